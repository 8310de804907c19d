// A finished output read in place: the mapping shows the file's bytes, and
// anything that cannot be mapped is left to the stream reads that report it.
// The word XOR the in-place sums are made of, on hand-worked values.
#include <gtest/gtest.h>

#include <string>

#include "ByteOrder.h"
#include "MappedFile.h"
#include "TestSupport.h"

namespace {

using kavru_test::Bytes;
using kavru_test::TempDir;

TEST(MappedFile, ShowsTheBytesOfARegularFile) {
    TempDir dir;
    const Bytes bytes{0x00, 0x11, 0x22, 0x33, 0x44};
    const MappedFile mapped(dir.write("image.bin", bytes));
    ASSERT_TRUE(mapped.Mapped());
    ASSERT_EQ(mapped.size(), bytes.size());
    EXPECT_EQ(Bytes(mapped.data(), mapped.data() + mapped.size()), bytes);
}

TEST(MappedFile, LeavesWhatItCannotMapToTheStreamReads) {
    TempDir dir;
    for (const std::string& path : {dir.write("empty.bin", Bytes{}), dir.file("missing.bin"), dir.path(),
                                    std::string("/dev/null"), std::string("/dev/zero")}) {
        const MappedFile mapped(path);
        EXPECT_FALSE(mapped.Mapped()) << path;
        EXPECT_EQ(mapped.size(), 0u) << path;
    }
}

// Lengths on both sides of the two-words-a-step loop and of a partial last
// word, over the bytes 01 02 03 ...
TEST(XorWordsLe, XorsLittleEndianWordsAndZeroFillsAPartialLastWord) {
    const struct {
        size_t count;
        uint32_t sum;
    } cases[] = {
        {0, 0}, {3, 0x00030201}, {4, 0x04030201}, {8, 0x0C040404}, {12, 0x000F0E0D},
        {13, 0x000F0E00}, {16, 0x10000000}, {17, 0x10000011},
    };
    Bytes bytes(17);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i + 1);
    }
    for (const auto& c : cases) {
        EXPECT_EQ(XorWordsLe(bytes.data(), c.count), c.sum) << c.count << " bytes";
    }
    // Misaligned start: the words are read byte by byte.
    EXPECT_EQ(XorWordsLe(bytes.data() + 1, 8), 0x05040302u ^ 0x09080706u);
}

}  // namespace
