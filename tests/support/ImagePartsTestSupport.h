// Input parts and the closing FUPH of the first two families' images, written
// out here for the image tests rather than taken from the stitchers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GrendavaleTestSupport.h"
#include "TestSupport.h"

namespace image_parts_test {

using kavru_test::Bytes;

// One input file: the bytes that go into an image, and whether the file
// carries a "$ARB" trailer behind them (which the image leaves out).
struct Part {
    std::string key;
    Bytes content;
    bool trailer = false;
};

inline Bytes FileOf(const Part& part) {
    return part.trailer ? grdvl_engine_test::Concat({part.content, kavru_test::ArbTrailer(1, 2, 0)})
                        : part.content;
}

// A FUPH: "UPH$", the MIP slot word, the family's firmware slot word, the
// given words, then the word that makes the XOR of all zero; little-endian.
inline Bytes Fuph(uint32_t firmwareSlot, std::vector<uint32_t> words) {
    words.insert(words.begin(), {0x24485055u, 0x8000u, firmwareSlot});
    uint32_t checksum = 0;
    for (uint32_t word : words) {
        checksum ^= word;
    }
    words.push_back(checksum);
    Bytes bytes;
    for (uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return bytes;
}

}  // namespace image_parts_test
