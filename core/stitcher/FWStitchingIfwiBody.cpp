// Tarnholm and Brackmoore IFWI body, VED and second-stage BIOS pieces, and the
// security-engine firmware file.
#include "FWStitching.h"

bool FWStitching::WriteBrmFirmwareToFile(FILE*, const std::string&, const std::string&) { return false; }
bool FWStitching::WriteTrhmFirmwareToFile(FILE*, const std::string&, const std::string&) { return false; }
bool FWStitching::WriteUnsignedVedFW(FILE*, uint32_t) { return false; }
bool FWStitching::WriteUnsigned2ndStageBiosFW(FILE*, uint32_t, const std::string&) { return false; }
bool FWStitching::OmbrelFirmware(const std::string&) { return false; }
