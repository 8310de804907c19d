// Block and file checksums: 8-bit XOR, 32-bit word XOR, per-sector XOR and
// the file checksums with and without the "$ARB" trailer. Expected values are
// recomputed here from the bytes put in.
#include <string>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "MemoryBlock.h"
#include "StitchOptions.h"
#include "TestSupport.h"

using block_test::Bytes;
using block_test::Contents;
using block_test::Lit;
using block_test::RangeStopText;
using kavru_test::ArbTrailer;
using kavru_test::TempDir;
using kavru_test::Xor8;
using kavru_test::XorWords;

namespace {

// Fixture for every test below: each test gets its own scratch directory, and SetUp resets
// StitchOptions.
class ChecksumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forked children keep this test's scratch paths, which the messages name.
        GTEST_FLAG_SET(death_test_style, "fast");
        // StitchOptions is also reached through a process-wide instance (StitchOptions::Instance
        // in the header tests), so it is reset here to keep one test's settings out of the next.
        StitchOptions::ResetForTesting();
    }
    // write() creates a file and returns its path. file() only forms a path and creates nothing
    // there, which the missing-file tests depend on.
    TempDir dir;
};

// Pseudo-random bytes (a small LCG) so that every checksum is non-trivial.
Bytes Noise(size_t count, uint32_t seed)
{
    // Starts zero-filled and is then overwritten byte by byte; a count of 0 returns an empty
    // vector and leaves the seed unused.
    Bytes bytes(count);
    for (uint8_t& b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32. From seed 1 the first state is 0x41C64E6D +
        // 0x3039 = 0x41C67EA6.
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23 become the byte, 0xC6 for that first state. The lowest bits of a
        // power-of-two LCG repeat with short periods, which is why they are not used.
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

void Load(MemoryBlock& block, const Bytes& bytes)
{
    // The block must be at least bytes.size() long; the size is narrowed to the uint32_t that
    // SetBytes takes.
    block.SetBytes(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

TEST_F(ChecksumTest, ByteChecksumOfARange)
{
    MemoryBlock block("xor8", 144);
    const Bytes bytes = Noise(144, 1);
    Load(block, bytes);
    // Start and end are offsets, and the end may equal the block size (144 below) but not exceed
    // it.
    EXPECT_EQ(block.CalcBlockChecksum(3, 100), Xor8(bytes, 3, 100));
    // A start past the end is not an error: nothing is summed and the result is 0.
    EXPECT_EQ(block.CalcBlockChecksum(100, 3), 0);
    EXPECT_EQ(block.CalcBlockChecksum(0, 144), Xor8(bytes, 0, 144));
    // One byte past the 144-byte block stops the run instead of reading beyond it.
    EXPECT_STOPS(block.CalcBlockChecksum(0, 145),
                 Lit(" 145- end of calculation beyond block sizeCalcBlockChecksum\n"
                     "ABORT: CalcBlockChecksum - end of calculation beyond block size\n"));
}

TEST_F(ChecksumTest, InsertedByteMakesTheRangeXorToZero)
{
    // Three different old values at byte 7 all end in a zero XOR, so the result does not depend on
    // what the target byte held.
    for (const uint8_t before : {0x00, 0x5A, 0xFF}) {
        MemoryBlock block("header", 144);
        Load(block, Noise(144, 2));
        block.SetValue8(7, before);
        // Position 7 lies inside [0, 144), so the byte written there balances the whole range.
        block.InsertCheckSum(0, 144, 7);
        EXPECT_EQ(Xor8(Contents(block), 0, 144), 0) << "byte 7 held " << int(before);
    }
    // A position outside the range receives the XOR of the whole range.
    MemoryBlock block("outside", 16);
    const Bytes bytes = Noise(16, 3);
    Load(block, bytes);
    block.InsertCheckSum(0, 8, 12);
    EXPECT_EQ(block.GetValue8(12), Xor8(bytes, 0, 8));
}

TEST_F(ChecksumTest, WordChecksumCountsMissingTailBytesAsZero)
{
    MemoryBlock six("six", 8);
    Load(six, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x77, 0x88});
    // 01 02 03 04 XOR the tail 05 06 00 00: bytes 04 04 03 04, lowest first.
    EXPECT_EQ(six.DwordCheckSum(0, 6), 0x04030404u);
    // Word sums also refuse an end past the block, with a message worded differently from the byte
    // checksum's.
    EXPECT_STOPS(six.DwordCheckSum(0, 9),
                 Lit(" 9 is beyond block size ABORT: DwordCheckSum - end of calculation beyond block size\n"));

    MemoryBlock block("words", 288);
    const Bytes bytes = Noise(288, 4);
    Load(block, bytes);
    // 288 bytes are 72 whole words, so no tail padding is involved here.
    EXPECT_EQ(block.DwordCheckSum(0, 288), XorWords(bytes, 0, 288));
    // The target word is cleared first. The test only claims a zero word XOR from that start,
    // unlike the byte test above, which varied the old value.
    block.SetValue32(284, 0);
    block.InsertDwordCheckSum(0, 288, 284);
    EXPECT_EQ(XorWords(Contents(block), 0, 288), 0u);
}

TEST_F(ChecksumTest, SectorChecksumsGoFourBytesApart)
{
    // 0x10000 bytes from 1024 on hold (65536 - 1024) / 512 = 126 whole sectors, hence the loop
    // bound below.
    MemoryBlock umip("umip", 0x10000);
    const Bytes bytes = Noise(0x10000, 5);
    Load(umip, bytes);
    umip.InsertUmipCheckSum(1024, 0x10000, 8);
    const Bytes after = Contents(umip);
    for (uint32_t k = 0; k < 126; ++k) {
        // Sector k's XOR goes to byte 8 + 4k: sector 0 at 8 and sector 125 at 508, all below the
        // first summed byte at 1024.
        EXPECT_EQ(after[8 + 4 * k], Xor8(bytes, 1024 + 512 * k, 1024 + 512 * (k + 1))) << "sector " << k;
        // Within each 4-byte slot only the first byte changes; bytes 9 to 11 after it keep their
        // old values.
        EXPECT_EQ(Bytes(after.begin() + 9 + 4 * k, after.begin() + 12 + 4 * k),
                  Bytes(bytes.begin() + 9 + 4 * k, bytes.begin() + 12 + 4 * k));
    }
    // Everything from 512 on, including the whole summed area, is untouched.
    EXPECT_EQ(Bytes(after.begin() + 512, after.end()), Bytes(bytes.begin() + 512, bytes.end()));

    // A last partial sector is neither summed nor written; the range is summed
    // before any checksum byte lands inside it.
    MemoryBlock partial("partial", 1000);
    const Bytes partialBytes = Noise(1000, 6);
    Load(partial, partialBytes);
    // 1000 bytes give one full sector [0, 512) and a remainder of 488 bytes.
    partial.InsertUmipCheckSum(0, 1000, 8);
    Bytes expected = partialBytes;
    // The expected byte comes from partialBytes, the bytes as they were before any write.
    expected[8] = Xor8(partialBytes, 0, 512);
    EXPECT_EQ(Contents(partial), expected);

    EXPECT_STOPS(partial.InsertUmipCheckSum(0, 1001, 8),
                 Lit(" 1001 - XOR input size is bigger than block sizeInsertUmipCheckSum\n"
                     "ABORT: InsertUmipCheckSum - XOR input size is bigger than block size\n"));
    // With a start of 600, the stop text is the range form for 600 and 1000, not the size message
    // of the call above.
    EXPECT_STOPS(partial.InsertUmipCheckSum(600, 1100, 8), RangeStopText(600, 1000));
}

TEST_F(ChecksumTest, FileChecksums)
{
    const Bytes body = Noise(1000, 7);
    Bytes withTrailer = body;
    const Bytes trailer = ArbTrailer(3, 4, 5);
    withTrailer.insert(withTrailer.end(), trailer.begin(), trailer.end());
    // The 1000-byte body alone; component.bin adds the trailer after it.
    const std::string plain = dir.write("plain.bin", body);
    const std::string component = dir.write("component.bin", withTrailer);
    const std::string empty = dir.write("empty.bin", Bytes());

    // An empty path returns 0 without stopping, unlike a missing file in the next test.
    EXPECT_EQ(MemoryBlock::ChecksumOfFile(""), 0);
    EXPECT_EQ(MemoryBlock::ChecksumOfFile(empty), 0);
    // Without an offset, the trailer bytes are summed along with the body.
    EXPECT_EQ(MemoryBlock::ChecksumOfFile(component), Xor8(withTrailer, 0, withTrailer.size()));
    // With an offset, the bytes from 480 to the end are summed, trailer included.
    EXPECT_EQ(MemoryBlock::ChecksumOfFile(component, 480), Xor8(withTrailer, 480, withTrailer.size()));
    // An offset equal to the file size of 1000 leaves nothing to sum.
    EXPECT_EQ(MemoryBlock::ChecksumOfFile(plain, 1000), 0);
    // Dropping the trailer gives the plain body's XOR, and a file without a trailer is summed
    // whole.
    EXPECT_EQ(MemoryBlock::ChecksumOfFileWithOutARB(component), Xor8(body, 0, body.size()));
    EXPECT_EQ(MemoryBlock::ChecksumOfFileWithOutARB(plain), Xor8(body, 0, body.size()));
    // A missing file gives 0 here, whereas ChecksumOfFile stops on it in the next test.
    EXPECT_EQ(MemoryBlock::ChecksumOfFileWithOutARB(dir.file("missing.bin")), 0);
}

TEST_F(ChecksumTest, FileChecksumFailuresStop)
{
    const std::string missing = dir.file("missing.bin");
    EXPECT_STOPS(MemoryBlock::ChecksumOfFile(missing),
                 Lit("Error Opening File: " + missing + "\nABORT: Cannot read from " + missing + "\n"));
    // The offset form reports the missing file with different wording.
    EXPECT_STOPS(MemoryBlock::ChecksumOfFile(missing, 480),
                 Lit("Error in opening file: " + missing + "\nABORT: Cannot open file:" + missing + " \n"));
    // A "signed" file shorter than its signing record has nothing to sum.
    const std::string tooShort = dir.write("short.bin", Noise(100, 8));
    // 100 bytes is less than the offset of 480.
    EXPECT_STOPS(MemoryBlock::ChecksumOfFile(tooShort, 480),
                 Lit("ABORT: Checksum offset 480 lies outside " + tooShort + "\n"));
}
