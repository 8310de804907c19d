// Compile-time checks of a layout written as a table of its fields: in
// ascending order, no two overlapping, the last one ending at the block's
// size. Gaps between fields are reserved bytes the writers leave as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layout {

struct Field {
    uint32_t offset;
    uint32_t size;
};

// True when the fields are ascending and do not overlap.
template <size_t N>
constexpr bool Disjoint(const Field (&fields)[N]) {
    for (size_t i = 1; i < N; ++i) {
        if (fields[i - 1].offset + fields[i - 1].size > fields[i].offset) {
            return false;
        }
    }
    return true;
}

// True when the fields are ascending, do not overlap and the last one ends
// exactly at `blockSize`.
template <size_t N>
constexpr bool Fits(const Field (&fields)[N], uint32_t blockSize) {
    return Disjoint(fields) && fields[N - 1].offset + fields[N - 1].size == blockSize;
}

}  // namespace layout
