// The engine writer of each Grendavale component, keyed by the component's
// row, for the operations that pick pieces by component.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "GrendavaleComponents.h"

class FWStitching;

// At most one of the three is set: the shape of the component's writer.
// The UMIP and the applet bundle have writers of their own shape and none
// here.
struct GrdvlPieceWriter {
    bool (FWStitching::*plain)(FILE* file, bool sign) = nullptr;
    // Composed from the platform XML.
    bool (FWStitching::*fromXml)(const std::string& platformXml, FILE* file, bool sign) = nullptr;
    // An applet, with the byte count its caller measured.
    bool (FWStitching::*sized)(FILE* file, bool sign, uint32_t size) = nullptr;
};

const GrdvlPieceWriter& GrdvlWriterOf(GrdvlComponent component);
