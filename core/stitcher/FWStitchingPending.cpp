// Temporary definitions of the writers that are still being built, so that
// the engine always links. Each writer's definition leaves this file when its
// real one is committed.
#include "FWStitching.h"

// clang-format off
bool FWStitching::WriteGrendavaleUmip(const std::string&, FILE*) { return false; }
bool FWStitching::WriteGrendavaleSmipNonDevice(const std::string&, FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSmipDevice(const std::string&, FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleBaselineOmbrelSize() { return false; }
bool FWStitching::WriteGrendavaleBaselineOmbrelToSmipDevice(const std::string&, const std::string&, uint32_t) { return false; }
bool FWStitching::WriteGrendavaleOmbrelAppletSizes() { return false; }
bool FWStitching::WriteGrendavaleOmbrelAppletSizesToSmipDevice(const std::string&, uint32_t) { return false; }
void FWStitching::WriteKeyHashes() {}
bool FWStitching::WriteGrendavaleScuWithFip(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleQVFirmware(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleMqvFirmware(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleVideoEncoderWithFip(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleVideoDecoderWithFip(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpat(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct0(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct1(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct2(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct3(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct4(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct5(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct6(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct7(FILE*, bool) { return false; }
bool FWStitching::WriteGrendavaleSpct8(FILE*, bool) { return false; }
bool FWStitching::AddFUPHGrendavaleA0(FILE*) { return false; }
// clang-format on
