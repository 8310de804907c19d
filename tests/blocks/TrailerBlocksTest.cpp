// FUPH and SUPH trailers, the soft-SKU header and the ROM patch header of the
// first two families, compared with bytes laid out by hand.
#include <string>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "Headers.h"
#include "StitchOptions.h"
#include "TestSupport.h"

using block_test::Bytes;
using block_test::Contents;
using block_test::KeyFileText;
using block_test::Lit;
using block_test::SampleKey;
using kavru_test::Le32;
using kavru_test::TempDir;
using kavru_test::XorWords;

namespace {

// SetUp writes the sample key file into this test's scratch directory and records its path in
// keyPath.
class TrailerBlocksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forked children keep this test's scratch paths, which the messages name.
        GTEST_FLAG_SET(death_test_style, "fast");
        StitchOptions::ResetForTesting();
        keyPath = dir.write("public_key.txt", KeyFileText(SampleKey()));
    }
    TempDir dir;
    std::string keyPath;
};

// Overwrites in place, so bytes must already reach offset plus value.size().
void Put(Bytes& bytes, size_t offset, const Bytes& value)
{
    std::copy(value.begin(), value.end(), bytes.begin() + offset);
}

// The blocks store the key byte-reversed, so SampleKey()[0] ends up at the last key byte.
Bytes ReversedKey()
{
    const Bytes key = SampleKey();
    return Bytes(key.rbegin(), key.rend());
}

}  // namespace

// Platform names must match exactly. Lowercase "trhc0" and the empty name fall back to the
// 144-byte size, like the GRDVL names.
TEST_F(TrailerBlocksTest, FuphSizeFollowsThePlatform)
{
    struct Case {
        const char* platform;
        uint32_t size;
    } cases[] = {
        {"TRHC0", 32},   {"TRHD0", 36},   {"TRHD1", 36},   {"BRMA0", 36}, {"BRMB0", 36},
        {"BRMC0", 36},   {"BRMPB0", 36},  {"GRDVLA0", 144}, {"GRDVLB0", 144},
        {"trhc0", 144},  {"", 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        FUPH_HeaderBlock fuph(c.platform);
        EXPECT_EQ(fuph.GetBlockName(), "FUPH_HeaderBlock");
        // A freshly constructed block is all zeros, with the cursor at 0.
        EXPECT_EQ(Contents(fuph), Bytes(c.size, 0));
        EXPECT_EQ(fuph.GetCurrentOffset(), 0u);
    }
    SUPHHeaderBlock suph;
    EXPECT_EQ(suph.GetBlockName(), "SUPHHeaderBlock");
    EXPECT_EQ(Contents(suph), Bytes(16, 0));
}

TEST_F(TrailerBlocksTest, SoftSkuHeaderCarriesTheReversedKeyAndXorsToZero)
{
    SoftSkuBlock block;
    EXPECT_EQ(block.GetBlockName(), "SoftSkuBlock");
    block.Compose(3, 0x120, keyPath);  // only the low 8 bits of the size are kept

    // The header is the 8-byte lead-in, then the 256-byte key at bytes 8 to 263, then zeros up to
    // the checksum word at 284.
    Bytes expected(288, 0);
    Put(expected, 0, {'$', 'S', 'F', '$', 0x03, 0x20, 0x01, 0x01});
    Put(expected, 8, ReversedKey());
    // The checksum is the XOR of the first 71 words, stored little-endian, so XOR over all 288
    // bytes comes to zero.
    const uint32_t checksum = XorWords(expected, 0, 284);
    Put(expected, 284, {static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8),
                        static_cast<uint8_t>(checksum >> 16), static_cast<uint8_t>(checksum >> 24)});

    const Bytes composed = Contents(block);
    EXPECT_EQ(composed, expected);
    EXPECT_EQ(composed[263], SampleKey()[0]);  // most significant key byte last
    EXPECT_EQ(XorWords(composed, 0, 288), 0u);
}

TEST_F(TrailerBlocksTest, PatchHeaderCarriesSizesAndTheReversedKey)
{
    PatchHeaderBlock block;
    EXPECT_EQ(block.GetBlockName(), "PatchHeaderBlock");
    block.Compose(keyPath, 0x1000, 8);

    Bytes expected(272, 0);
    // The size 0x1000 and the value 8 are stored little-endian at bytes 4 and 8. The word at 12
    // stays zero, and the key fills bytes 16 to 271.
    Put(expected, 0, {'$', 'P', 'C', 'H', 0x00, 0x10, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00});
    Put(expected, 16, ReversedKey());
    const Bytes composed = Contents(block);
    EXPECT_EQ(composed, expected);
    EXPECT_EQ(Le32(composed, 12), 0u);
    EXPECT_EQ(composed[271], SampleKey()[0]);
}

TEST_F(TrailerBlocksTest, KeyFileFaultsStopTheComposition)
{
    const std::string missing = dir.file("missing_key.txt");
    EXPECT_STOPS(
        {
            SoftSkuBlock block;
            block.Compose(1, 32, missing);
        },
        Lit("ABORT: Cannot read from " + missing + "\n"));
    // A key file cut short must not leave the rest of the key zero.
    const std::string shortKey = dir.write("short_key.txt", KeyFileText(SampleKey()).substr(0, 8 * 65));
    // The truncated file must stop with a corrupt-key message instead of composing a header with a
    // partly zero key.
    EXPECT_STOPS(
        {
            PatchHeaderBlock block;
            block.Compose(shortKey, 16, 8);
        },
        Lit("ABORT: Corrupt key file: " + shortKey + ", 0."));
}
