// Trailers of the Tarnholm and Brackmoore outputs: the FUPH of part sizes that
// closes an image and the SUPH that closes a soft-SKU file.
#include "FWStitching.h"

void FWStitching::AddFUPHTarnholmD0(FILE*) {}
void FWStitching::AddFUPHTarnholmC0(FILE*) {}
void FWStitching::AddFUPHBrackmooreA0(FILE*) {}
void FWStitching::AddSUPH(FILE*) {}
