// MemoryBlock: guarded access, whole-block operations, file and key loading.
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "MemoryBlock.h"
#include "StitchOptions.h"
#include "TestSupport.h"

using block_test::Bytes;
using block_test::Contents;
using block_test::KeyFileText;
using block_test::Lit;
using block_test::RangeStopText;
using block_test::SampleKey;
using kavru_test::ArbTrailer;
using kavru_test::ReadBytes;
using kavru_test::TempDir;

namespace {

// Drives MemoryBlock through width-checked value access, whole-block edits (fill, reverse, resize,
// append), file writes, and loads from whole files, file segments and hex key files. Each test
// starts with a fresh scratch directory and reset options. Stop paths run as death tests through
// EXPECT_STOPS. They are matched against exact message text: RangeStopText builds the out-of-range
// message from an offset and a length, and Lit wraps literal text. Trailer cases rely on
// ArbTrailer producing 64 bytes and on the block noticing it only when those bytes end the block.
class MemoryBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forked children keep this test's scratch paths, which the messages name.
        GTEST_FLAG_SET(death_test_style, "fast");
        // Called before every test, so each test starts from the same option state rather than
        // whatever an earlier test set.
        StitchOptions::ResetForTesting();
    }
    // Scratch directory for the files the tests write; file() gives a path and write() creates a
    // file with the given contents.
    TempDir dir;
};

// Values wrap through the uint8_t cast, e.g. Sequence(3, 0xFE) gives FE FF 00.
Bytes Sequence(size_t count, uint8_t first = 0)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// `a` is taken by value, so the caller's vector stays untouched and the result is a copy of a
// followed by b.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One guarded write of the given width at `offset`.
void WriteWidth(MemoryBlock& block, uint32_t width, uint32_t offset)
{
    // Any width other than 1 or 2 does a 32-bit write. Each value's low byte (A1, B2, D4) is
    // nonzero, so the check after a fitting write can see it at `offset`.
    switch (width) {
    case 1:
        block.SetValue8(offset, 0xA1);
        break;
    case 2:
        block.SetValue16(offset, 0xA2B2);
        break;
    default:
        block.SetValue32(offset, 0xA4B4C4D4);
        break;
    }
}

// The value read is discarded; the call exists only to hit the read-side guard.
void ReadWidth(const MemoryBlock& block, uint32_t width, uint32_t offset)
{
    switch (width) {
    case 1:
        block.GetValue8(offset);
        break;
    case 2:
        block.GetValue16(offset);
        break;
    default:
        block.GetValue32(offset);
        break;
    }
}

}  // namespace

TEST_F(MemoryBlockTest, AccessGuardTestsTheWholeWidth)
{
    constexpr uint32_t kLength = 16;
    // A case fits exactly when fromEnd >= width, so the guard must cover offset + width and not
    // just offset. For example, width 4 at length-3 is offset 13, whose last byte would be 16, one
    // past the end. The stop text still names the starting offset and the length.
    struct Case {
        uint32_t width;
        uint32_t fromEnd;  // offset = length - fromEnd
        bool fits;
    } cases[] = {
        {1, 1, true},  {1, 0, false}, {2, 2, true},  {2, 1, false},
        {4, 4, true},  {4, 2, false}, {4, 1, false}, {4, 3, false},
    };
    for (const Case& c : cases) {
        const uint32_t offset = kLength - c.fromEnd;
        SCOPED_TRACE("width " + std::to_string(c.width) + " at length-" + std::to_string(c.fromEnd));
        // A new zeroed block per case keeps one case's write from satisfying the next case's
        // nonzero check.
        MemoryBlock block("guarded", kLength);
        if (c.fits) {
            WriteWidth(block, c.width, offset);
            ReadWidth(block, c.width, offset);
            EXPECT_NE(block.data[offset], 0);
        } else {
            EXPECT_STOPS(WriteWidth(block, c.width, offset), RangeStopText(offset, kLength));
            EXPECT_STOPS(ReadWidth(block, c.width, offset), RangeStopText(offset, kLength));
        }
    }
}

// A block that was never sized stops with an allocation message, while one sized to zero gets as
// far as the range guard and reports offset 0 against length 0.
TEST_F(MemoryBlockTest, UnallocatedAndEmptyBlocksStopDifferently)
{
    MemoryBlock never("never sized");
    EXPECT_STOPS(never.SetValue8(0, 1),
                 Lit("Memory Block is not allocated.ABORT: Memory Block is not allocated.\n"));
    MemoryBlock empty("sized to zero");
    empty.SetSize(0);
    EXPECT_STOPS(empty.SetValue8(0, 1), RangeStopText(0, 0));
}

TEST_F(MemoryBlockTest, ValuesAreStoredLittleEndianAndReadBack)
{
    MemoryBlock block("values", 12);
    block.SetValue32(0, 0x11223344);
    block.SetValue16(4, 0x5566);
    block.SetValue8(6, 0x77);
    block.InsertDwordValue(8, 0x8899AABB);
    // Byte 7 is never written and stays zero, which shows the 16-bit write at 4 and the 8-bit
    // write at 6 touch only their own bytes.
    EXPECT_EQ(Contents(block), (Bytes{0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x77, 0x00, 0xBB, 0xAA, 0x99, 0x88}));
    EXPECT_EQ(block.GetValue16(4), 0x5566);
    EXPECT_EQ(block.GetValue32(8), 0x8899AABBu);
    // As a worked value, the first six bytes XOR to 0x77 (44^33^22^11^66^55).
    EXPECT_EQ(block.GetCalculatedBlockChecksum(6), 0x77);
    EXPECT_EQ(block.GetCalculatedBlockChecksum(12), 0);  // outside: 0, no stop
    EXPECT_EQ(block.GetCurrentOffset(), 0u);            // only streaming moves the cursor
}

TEST_F(MemoryBlockTest, SetSizeRefusesMoreThanOneGibibyteAndKeepsTheBlock)
{
    MemoryBlock block("resized", 4);
    block.SetValue8(0, 9);
    // 0x40000001 is one byte over 0x40000000 (1 GiB). The refused resize returns false and leaves
    // the old contents in place.
    EXPECT_FALSE(block.SetSize(0x40000001));
    EXPECT_EQ(Contents(block), (Bytes{9, 0, 0, 0}));
    EXPECT_TRUE(block.SetSize(6));
    // After a successful resize the earlier byte 9 is gone and all six bytes read zero.
    EXPECT_EQ(Contents(block), Bytes(6, 0));

    // The constructor applies the same limit and leaves the block unallocated rather than
    // stopping.
    MemoryBlock tooBig("too big", 0x40000001);
    EXPECT_EQ(tooBig.length, 0u);
    EXPECT_EQ(tooBig.data, nullptr);
}

TEST_F(MemoryBlockTest, FillAndReverse)
{
    MemoryBlock block("fill", 6);
    // The end is exclusive: Fill(1, 4) writes indexes 1 to 3, and Fill(5, 5) writes nothing.
    block.Fill(1, 4, 0xEE);
    block.Fill(5, 5, 0x11);  // empty range
    block.SetValue8(5, 0x01);
    EXPECT_EQ(Contents(block), (Bytes{0, 0xEE, 0xEE, 0xEE, 0, 0x01}));
    block.ReverseBytes();
    EXPECT_EQ(Contents(block), (Bytes{0x01, 0, 0xEE, 0xEE, 0xEE, 0}));
    // The range 4 to 7 on a 6-byte block stops, and its message carries 6 twice rather than the
    // start 4 or the end 7.
    EXPECT_STOPS(block.Fill(4, 7, 0), RangeStopText(6, 6));
}

TEST_F(MemoryBlockTest, ArbTrailerIsRecognisedOnlyAtTheEnd)
{
    // The trailer is 64 bytes, as the "trailer alone" and 63-byte cases show. In the early-tag
    // case the trailer is followed by one extra byte, giving 10 + 64 + 1 = 75, so nothing is
    // recognised and the full size is reported.
    const Bytes trailer = ArbTrailer(2, 3, 4);
    struct Case {
        const char* what;
        Bytes bytes;
        bool hasTrailer;
        uint32_t sizeWithout;
    } cases[] = {
        {"trailer alone", trailer, true, 0},
        {"trailer after data", Concat(Sequence(36), trailer), true, 36},
        {"63 bytes", Bytes(trailer.begin(), trailer.end() - 1), false, 63},
        {"tag one byte early", Concat(Concat(Sequence(10), trailer), Bytes{0}), false, 75},
        {"no tag", Sequence(100), false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The block is sized exactly to the bytes, so any trailer ends where the block ends.
        MemoryBlock block(c.what, static_cast<uint32_t>(c.bytes.size()));
        block.SetBytes(0, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(block.HasArbHeader(), c.hasTrailer);
        EXPECT_EQ(block.GetBlockSizeWithoutArb(), c.sizeWithout);
    }
}

TEST_F(MemoryBlockTest, WriteToFileLeavesOutTheTrailerOnlyWhenAsked)
{
    const Bytes body = Sequence(20, 0x40);
    const Bytes withTrailer = Concat(body, ArbTrailer(1, 2, 3));
    MemoryBlock block("writer", static_cast<uint32_t>(withTrailer.size()));
    block.SetBytes(0, withTrailer.data(), block.length);

    // With dropArb the 20-byte body is written, and without it all 84 bytes are.
    for (const bool dropArb : {true, false}) {
        const std::string path = dir.file(dropArb ? "dropped.bin" : "whole.bin");
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputc(0x99, file);  // written at the stream's position, after this byte
        block.WriteToFile(file, dropArb);
        std::fclose(file);
        EXPECT_EQ(ReadBytes(path), Concat(Bytes{0x99}, dropArb ? body : withTrailer));
    }

    // A block that is nothing but a trailer writes zero bytes when the trailer is dropped.
    MemoryBlock trailerOnly("trailer only", 64);
    const Bytes trailer = ArbTrailer(0, 0, 0);
    trailerOnly.SetBytes(0, trailer.data(), 64);
    const std::string path = dir.file("nothing.bin");
    FILE* file = std::fopen(path.c_str(), "wb");
    trailerOnly.WriteToFile(file, true);
    std::fclose(file);
    EXPECT_TRUE(ReadBytes(path).empty());
}

TEST_F(MemoryBlockTest, WriteToFileStopsOnAMissingStreamOrAFailedWrite)
{
    // The block name appears in the write-failure message checked below.
    MemoryBlock block("Full Disk Block", 8);
    EXPECT_STOPS(block.WriteToFile(nullptr, false),
                 Lit("MemoryBlock: Invalid file pointer\nABORT: MemoryBlock: Invalid file pointer\n"));
    // /dev/full opens for writing, but every write to it fails for lack of space, which reaches
    // WriteToFile's failed-write stop.
    EXPECT_STOPS(
        {
            FILE* full = std::fopen("/dev/full", "wb");
            block.WriteToFile(full, false);
        },
        Lit("ABORT: Cannot write Full Disk Block to /dev/full\n"));
}

TEST_F(MemoryBlockTest, AppendJoinsBlocksAndCanDropTheOthersTrailer)
{
    const Bytes tail = Sequence(8, 0x80);
    // 8 data bytes plus the 64-byte trailer give 72.
    MemoryBlock other("other", 72);
    const Bytes otherBytes = Concat(tail, ArbTrailer(5, 6, 7));
    other.SetBytes(0, otherBytes.data(), 72);

    MemoryBlock dropped("dropped", 3);
    dropped.SetValue8(0, 0xAB);
    // The byte from "01" lands at cursor 0, replacing 0xAB, and moves the cursor to 1.
    dropped.StreamBytes(1, "01");  // cursor at 1
    // Dropping the trailer appends only the 8 data bytes: 3 + 8 = 11. The cursor is left where
    // streaming put it.
    EXPECT_EQ(dropped.AppendMemoryBlock(other, true), 11u);
    EXPECT_EQ(Contents(dropped), Concat(Bytes{0x01, 0, 0}, tail));
    EXPECT_EQ(dropped.GetCurrentOffset(), 1u);

    MemoryBlock kept("kept", 1);
    // Keeping the trailer appends all 72 bytes: 1 + 72 = 73.
    EXPECT_EQ(kept.AppendMemoryBlock(other, false), 73u);
    EXPECT_EQ(Contents(kept), Concat(Bytes{0}, otherBytes));

    MemoryBlock self("self", 3);
    self.SetBytes(0, Bytes{1, 2, 3}.data(), 3);
    // Appending a block to itself copies its original three bytes, doubling it to six.
    EXPECT_EQ(self.AppendMemoryBlock(self, true), 6u);
    EXPECT_EQ(Contents(self), (Bytes{1, 2, 3, 1, 2, 3}));
}

TEST_F(MemoryBlockTest, LoadFromFileTakesTheFileWholeOrWithoutItsTrailer)
{
    // 936 body bytes plus the 64-byte trailer make the 1000-byte file.
    const Bytes body = Sequence(936, 7);
    const std::string path = dir.write("component.bin", Concat(body, ArbTrailer(1, 1, 1)));

    MemoryBlock whole("whole");
    // The unsized block with `true` takes all 1000 bytes, trailer included.
    whole.LoadFromFile(path, true);
    EXPECT_EQ(whole.length, 1000u);
    EXPECT_EQ(Contents(whole), ReadBytes(path));

    MemoryBlock sized("same size", 936);
    // The block already sized to 936 with `false` receives only the first 936 bytes, i.e. the
    // body.
    sized.LoadFromFile(path, false);
    EXPECT_EQ(Contents(sized), body);

    const std::string missing = dir.file("missing.bin");
    // A missing file produces an open error followed by the read-failure stop.
    EXPECT_STOPS(whole.LoadFromFile(missing, true),
                 Lit("Error Opening File: " + missing + "\nABORT: Cannot read from " + missing + "\n"));
}

TEST_F(MemoryBlockTest, LoadFromFileSegmentChecksItsBounds)
{
    const Bytes file = Sequence(64, 0x10);
    const std::string path = dir.write("segment.bin", file);

    MemoryBlock fresh("fresh");
    // End is exclusive: bytes 8 to 19 (12 bytes) go into a block sized to fit them.
    fresh.LoadFromFileSegment(path, 8, 20);
    EXPECT_EQ(Contents(fresh), Bytes(file.begin() + 8, file.begin() + 20));

    MemoryBlock sized("sized", 16);
    // Four bytes fill the front of the 16-byte block and the remaining 12 stay zero.
    sized.LoadFromFileSegment(path, 60, 64);
    EXPECT_EQ(Contents(sized), Concat(Bytes(file.end() - 4, file.end()), Bytes(12, 0)));

    // A reversed range stops, naming the end 8 against length 16.
    EXPECT_STOPS(sized.LoadFromFileSegment(path, 20, 8), RangeStopText(8, 16));
    // Seventeen bytes cannot fit in 16, and the stop names the start 0.
    EXPECT_STOPS(sized.LoadFromFileSegment(path, 0, 17), RangeStopText(0, 16));
    // A segment that runs past the end of the file is a short read.
    EXPECT_STOPS(fresh.LoadFromFileSegment(path, 60, 72), Lit("ABORT: Cannot read from " + path + "\n"));
}

TEST_F(MemoryBlockTest, KeyFilesLoadInFileOrderWithEitherLineEnd)
{
    const Bytes key = SampleKey();
    for (const char* lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd[0] == '\r' ? "CRLF" : "LF");
        // The same path is rewritten for each line ending, and a fresh 256-byte block receives it.
        const std::string path = dir.write("key.txt", KeyFileText(key, lineEnd));
        MemoryBlock block("key", 256);
        block.LoadFromHexFile(path);
        EXPECT_EQ(Contents(block), key);
    }
    // The last line needs no line end.
    std::string text = KeyFileText(key);
    text.pop_back();
    MemoryBlock block("key", 256);
    block.LoadFromHexFile(dir.write("noend.txt", text));
    EXPECT_EQ(Contents(block), key);
}

TEST_F(MemoryBlockTest, MalformedKeyFilesStop)
{
    // The good text has 16 lines of 65 characters each, so 15 * 65 keeps fifteen whole lines.
    const std::string good = KeyFileText(SampleKey());
    const std::string firstLine = good.substr(0, 65);
    // Builds the two-part corrupt-key message with the reported line length.
    auto corrupt = [](const std::string& path, int lineLength) {
        return Lit("Corrupt key file: " + path + ", " + std::to_string(lineLength) +
                   ".\n Try dos2unix on the file.  Remove excess blank line.\n" +
                   "ABORT: Corrupt key file: " + path + ", " + std::to_string(lineLength) +
                   ".\n Try dos2unix on the file.  Remove excess blank line.\n");
    };
    // The message is built from the path because the path is only known after the file is written.
    struct Case {
        const char* what;
        std::string text;
        std::function<std::string(const std::string&)> message;
    } cases[] = {
        {"blank line at the end", good + "\n", [&](const std::string& p) { return corrupt(p, 1); }},
        {"short line", firstLine.substr(0, 62) + "\n" + good, [&](const std::string& p) { return corrupt(p, 63); }},
        {"line longer than 79", std::string(80, '0') + "\n", [&](const std::string& p) { return corrupt(p, 79); }},
        {"fifteen lines", good.substr(0, 15 * 65), [&](const std::string& p) { return corrupt(p, 0); }},
        {"seventeen lines", good + firstLine, [](const std::string&) { return RangeStopText(256, 256); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("bad.txt", c.text);
        MemoryBlock block("key", 256);
        // The reported lengths include the line end (62 characters plus newline give 63). Lines
        // longer than 79 are reported as 79, and running out of lines reports 0. A seventeenth
        // line instead overruns the 256-byte block and hits the range guard at 256.
        EXPECT_STOPS(block.LoadFromHexFile(path), c.message(path));
    }
}
