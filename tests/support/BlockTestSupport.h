// Helpers shared by the block tests: fatal-stop expectations that see both
// the standard-error line and the "ABORT: " line, key files written from
// known bytes, and block contents as byte vectors.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryBlock.h"
#include "TestSupport.h"

namespace block_test {

using kavru_test::Bytes;

// Escapes a literal text for a death-test regular expression.
inline std::string Lit(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Runs `statement` in a death test with standard output joined to standard
// error, so the regex sees the error line followed by the "ABORT: " line.
#define EXPECT_STOPS(statement, regex)                                      \
    EXPECT_RUN_EXIT(                                                            \
        {                                                                   \
            std::fflush(stdout);                                            \
            dup2(2, 1);                                                     \
            statement;                                                      \
        },                                                                  \
        ::testing::ExitedWithCode(255), regex)

// The two lines of a guarded access outside a block.
inline std::string RangeStopText(uint64_t offset, uint32_t length)
{
    char abortLine[160];
    std::snprintf(abortLine, sizeof abortLine,
                  "ABORT: Trying to access beyond Memory Block range. Attempt offset: 0x%llx on block size 0x%x",
                  static_cast<unsigned long long>(offset), length);
    return Lit("Trying to access beyond Memory Block range. Attempt offset: " + std::to_string(offset) +
               " on block size " + std::to_string(length) + "\n" + abortLine);
}

// A key file as the first two families store it: sixteen "\xNN" groups per
// line, most significant byte first, each line ended by `lineEnd`.
inline std::string KeyFileText(const Bytes& key, const std::string& lineEnd = "\n")
{
    std::string text;
    for (size_t i = 0; i < key.size(); ++i) {
        char group[5];
        std::snprintf(group, sizeof group, "\\x%02x", key[i]);
        text += group;
        if (i % 16 == 15) {
            text += lineEnd;
        }
    }
    return text;
}

// 256 distinct-looking key bytes: byte i is (i * 7 + 3) mod 256.
inline Bytes SampleKey()
{
    Bytes key(256);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return key;
}

inline Bytes Contents(const MemoryBlock& block)
{
    return block.data == nullptr ? Bytes() : Bytes(block.data, block.data + block.length);
}

inline Bytes Slice(const MemoryBlock& block, uint32_t offset, uint32_t count)
{
    return Bytes(block.data + offset, block.data + offset + count);
}

}  // namespace block_test
