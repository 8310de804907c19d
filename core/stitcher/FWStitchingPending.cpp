// Temporary definitions of the writers that are still being built, so that
// the engine always links. Each writer's definition leaves this file when its
// real one is committed.
#include "FWStitching.h"

// clang-format off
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
// clang-format on
