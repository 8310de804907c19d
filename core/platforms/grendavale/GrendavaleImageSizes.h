// The bytes each piece of the signed Grendavale image takes, as the image
// declares them before a byte is written.
#pragma once

#include <cstdint>

#include "GrendavaleComponents.h"

// The size of `component`'s piece in the image, from its row and the
// configured files: its verification record when `sign`, then its content
// and fill (the zero run after an SMIP piece is the image's, not the
// piece's). ImagePart::kUnknownSize where it is known only once composed or
// where a file cannot be measured yet.
uint32_t GrdvlDeclaredPieceSize(GrdvlComponent component, bool sign);
