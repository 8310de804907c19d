// Tarnholm and Brackmoore MIP, lower and upper firmware writers.
#include "FWStitching.h"

// These writers and loaders, down to SCUandPunit, ignore their arguments: each bool writer returns
// false without writing to the FILE, and each Load function returns at once and changes nothing.
bool FWStitching::WriteBrackmooreHeaders(const std::string&, FILE*) { return false; }
bool FWStitching::WriteTarnholmHeaders(const std::string&, FILE*) { return false; }
void FWStitching::LoadLowerFIPHeader(const std::string&, const std::string&) {}
void FWStitching::LoadExternalLowerFIPHeader(const std::string&, const std::string&) {}
void FWStitching::LoadBrackmooreA0Headers(const std::string&, const std::string&) {}
void FWStitching::LoadTarnholmD0Headers(const std::string&, const std::string&) {}
void FWStitching::LoadTarnholmC0Headers(const std::string&, const std::string&) {}
bool FWStitching::VerifySMIPHeaderValues(const std::string&, const std::string&) { return false; }
// WriteMIP and WriteSignedMIP return false for every offset and name, so a caller cannot tell from
// the result which input it was given.
bool FWStitching::WriteMIP(FILE*, uint32_t, const std::string&) { return false; }
bool FWStitching::WriteSignedMIP(FILE*, uint32_t) { return false; }
bool FWStitching::WriteBrmLowerFW(FILE*, uint32_t, const std::string&) { return false; }
bool FWStitching::WriteCrvLowerFW(FILE*, uint32_t) { return false; }
bool FWStitching::WriteBrmUpperFW(FILE*, uint32_t) { return false; }
bool FWStitching::WriteCrvUpperFW(FILE*, uint32_t) { return false; }
// The QV entry points and SCUandPunit also return false, so a caller that checks the result stops
// on them as on any failed stitch.
bool FWStitching::QVFirmware(const std::string&, const std::string&, const std::string&) { return false; }
bool FWStitching::StitchQVFirmwareForExternal(const std::string&, const std::string&,
                                              const std::string&) { return false; }
bool FWStitching::SignedQVFirmware(const std::string&, const std::string&, const std::string&) {
    return false;
}
bool FWStitching::SCUandPunit(const std::string&, const std::string&, const std::string&) { return false; }
