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

// Spelled out byte by byte: the compiler makes one load of it.
inline uint64_t LoadLe64(const uint8_t* at) {
    return static_cast<uint64_t>(at[0]) | static_cast<uint64_t>(at[1]) << 8 | static_cast<uint64_t>(at[2]) << 16 |
           static_cast<uint64_t>(at[3]) << 24 | static_cast<uint64_t>(at[4]) << 32 |
           static_cast<uint64_t>(at[5]) << 40 | static_cast<uint64_t>(at[6]) << 48 |
           static_cast<uint64_t>(at[7]) << 56;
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
    // Two words a step, for the 4 MiB sums of an image: the low half gathers
    // the even words, the high half the odd ones.
    uint64_t pairs = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        pairs ^= LoadLe64(bytes + i);
    }
    uint32_t sum = static_cast<uint32_t>(pairs) ^ static_cast<uint32_t>(pairs >> 32);
    for (; i + 4 <= count; i += 4) {
        sum ^= LoadLe32(bytes + i);
    }
    for (size_t shift = 0; i < count; ++i, shift += 8) {
        sum ^= static_cast<uint32_t>(bytes[i]) << shift;
    }
    return sum;
}
