// On-disk layout of the 64-byte "$ARB" trailer that component files may end
// with, checked at compile time. Nothing in the tool writes one: readers take
// the versions from it and leave it out of what they size, hash and copy.
#pragma once

#include <cstdint>
#include <cstring>

#include "LayoutCheck.h"

// The last 64 bytes of a file or block; 32-bit fields little-endian. The
// bytes after the OS identifier are not read.
namespace ArbLayout {
constexpr uint32_t kSize = 64;
constexpr uint32_t kTagOffset = 0;
constexpr char kTag[4] = {'$', 'A', 'R', 'B'};
constexpr uint32_t kMinimumVersionOffset = 4;
constexpr uint32_t kCurrentVersionOffset = 8;
constexpr uint32_t kOsIdOffset = 12;
constexpr uint32_t kFieldsEnd = 16;  // what a reader needs of the trailer
constexpr layout::Field kFields[] = {{kTagOffset, sizeof kTag},
                                     {kMinimumVersionOffset, 4},
                                     {kCurrentVersionOffset, 4},
                                     {kOsIdOffset, 4},
                                     {kFieldsEnd, kSize - kFieldsEnd}};
static_assert(layout::Fits(kFields, kSize), "trailer fields");
static_assert(kOsIdOffset + 4 == kFieldsEnd, "the read fields end with the OS identifier");

// Whether `bytes` (of `count` bytes) end with a trailer.
inline bool EndsWithTrailer(const uint8_t* bytes, uint64_t count) {
    return bytes != nullptr && count >= kSize &&
           std::memcmp(bytes + (count - kSize) + kTagOffset, kTag, sizeof kTag) == 0;
}
}  // namespace ArbLayout
