// Byte primitives of every on-disk format: little-endian loads and stores and
// the two XOR checksums the images use. Byte order is spelled out here rather
// than taken from the host, so the output does not depend on the machine.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t LoadLe16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

inline uint32_t LoadLe32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline void StoreLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The 8-bit XOR of `count` bytes.
inline uint8_t Xor8(const uint8_t* bytes, size_t count) {
    uint8_t checksum = 0;
    for (size_t i = 0; i < count; ++i) {
        checksum ^= bytes[i];
    }
    return checksum;
}

// XOR of the little-endian 32-bit words of `count` bytes; a last partial word
// takes zero for its missing bytes.
inline uint32_t XorWordsLe(const uint8_t* bytes, size_t count) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        sum ^= LoadLe32(bytes + i);
    }
    for (size_t shift = 0; i < count; ++i, shift += 8) {
        sum ^= static_cast<uint32_t>(bytes[i]) << shift;
    }
    return sum;
}
