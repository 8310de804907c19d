// Template streaming: StreamBytes conversions per byte count, the ASCII magic
// writer, the cursor, and whole templates streamed from an XML file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "MemoryBlock.h"
#include "StitchOptions.h"
#include "TestSupport.h"
#include "XmlHelper.h"

using block_test::Bytes;
using block_test::Contents;
using block_test::Lit;
using block_test::RangeStopText;
using kavru_test::TempDir;

namespace {

class StreamBytesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Forked children keep this test's scratch paths, which the messages name.
        GTEST_FLAG_SET(death_test_style, "fast");
        StitchOptions::ResetForTesting();
    }
};

struct StreamCase {
    uint32_t count;
    std::string text;
    Bytes expected;  // the bytes written from the cursor (count of them)
};

}  // namespace

TEST_F(StreamBytesTest, ConversionsPerByteCount)
{
    const StreamCase cases[] = {
        // count 1: "%2x" on the first two characters
        {1, "12", {0x12}},
        {1, "5A\n", {0x5A}},
        {1, "0x12", {0x00}},  // the prefix uses up the width
        {1, "", {0x00}},
        // count 2: "%4x", stored little-endian
        {2, "1234", {0x34, 0x12}},
        {2, "0102\n", {0x02, 0x01}},
        {2, "0x1234\n", {0x12, 0x00}},
        // count 3: pairs 0-1, 2-3, 4-5 land at +2, +1, +0
        {3, "AABBCC", {0xCC, 0xBB, 0xAA}},
        {3, "AABBCC\n", {0xCC, 0xBB, 0xAA}},
        {3, "0xAABB", {0xBB, 0xAA, 0x00}},  // "0x" is a pair of its own
        {3, "AABBC", {0x0C, 0xBB, 0xAA}},  // half a pair reads its one digit
        {3, "AAB", {0x00, 0x0B, 0xAA}},    // missing digits read as 0
        {3, "", {0x00, 0x00, 0x00}},
        // count 4: short texts left-padded with "0" to 8, then "%8x"
        {4, "1234", {0x34, 0x12, 0x00, 0x00}},
        {4, "0A0B0C0D\n", {0x0D, 0x0C, 0x0B, 0x0A}},
        {4, "12345678", {0x78, 0x56, 0x34, 0x12}},
        {4, "0x12345678\n", {0x56, 0x34, 0x12, 0x00}},  // only 8 characters are read
        {4, "0x1234", {0x00, 0x00, 0x00, 0x00}},        // padded to 000x1234
        // count 8: reversed, first character dropped, pairs swapped
        {8, "0123456789abcdef\n", {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {8, "0123456789abcdef", {0x0D, 0xEB, 0xC9, 0xA7, 0x85, 0x63, 0x41, 0x20}},
        {8, "0x0123456789abcdef\n", {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        // other counts: trimmed digit pairs in text order, left-padded with "0"
        {5, "0102", {0x00, 0x00, 0x00, 0x01, 0x02}},
        {5, "0102030405\n", {0x01, 0x02, 0x03, 0x04, 0x05}},
        {5, "\t0102030405060708", {0x01, 0x02, 0x03, 0x04, 0x05}},  // extra digits ignored
        {5, "0x0102030405", {0x00, 0x01, 0x02, 0x03, 0x04}},
        {16, "00112233445566778899aabbccddeeff\n",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {0, "FF", {}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " text \"" + c.text + "\"");
        ASSERT_EQ(c.expected.size(), c.count);
        MemoryBlock block("stream", 24);
        block.StreamBytes(1, "EE");  // start off 0 to show the cursor is used
        block.StreamBytes(c.count, c.text);
        EXPECT_EQ(block.GetCurrentOffset(), 1 + c.count);
        Bytes expected(24, 0);
        expected[0] = 0xEE;
        std::copy(c.expected.begin(), c.expected.end(), expected.begin() + 1);
        EXPECT_EQ(Contents(block), expected);
    }
}

// The byte conversions are those of sscanf's "%Nx": checked against sscanf
// itself for every short text over digits, prefixes, signs, blanks and
// non-digits, and for every conversion width in use.
TEST_F(StreamBytesTest, ConversionsReadTextAsSscanfDoes)
{
    const auto scan = [](const std::string& format, const std::string& text) {
        unsigned int value = 0;
        std::sscanf(text.c_str(), format.c_str(), &value);
        return value;
    };
    const std::string alphabet = "07aFxX -+g\t";
    std::vector<std::string> texts{"",          "FFFFFFFFFF", "123456789abc", "0X1f",   " 0x1f",
                                   "-0x1",      "+12",        "1x2",          "00x1",   "0a0b0c0d0e0f",
                                   "fedcba9876", "\t\n 5",    "5 6",          "0xx1"};
    for (const char a : alphabet) {
        texts.push_back(std::string(1, a));
        for (const char b : alphabet) {
            texts.push_back(std::string{a, b});
            for (const char c : alphabet) {
                texts.push_back(std::string{a, b, c});
            }
        }
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE("text \"" + text + "\"");
        MemoryBlock block("stream", 16);
        block.StreamBytes(1, text);
        EXPECT_EQ(block.GetValue8(0), static_cast<uint8_t>(scan("%2x", text)));
        block.StreamBytes(2, text);
        EXPECT_EQ(block.GetValue16(1), static_cast<uint16_t>(scan("%4x", text)));
        block.StreamBytes(4, text);
        const std::string padded = text.size() < 8 ? std::string(8 - text.size(), '0') + text : text;
        EXPECT_EQ(block.GetValue32(3), scan("%8x", padded));
        block.StreamBytes(3, text);
        for (uint32_t pair = 0; pair < 3; ++pair) {
            const std::string digits = pair * 2 < text.size() ? text.substr(pair * 2, 2) : std::string();
            EXPECT_EQ(block.GetValue8(7 + 2 - pair), static_cast<uint8_t>(scan("%2x", digits))) << pair;
        }
        // Other counts: the trimmed text, left-padded with "0", read by pairs with "%10x".
        block.StreamBytes(5, text);
        const size_t first = text.find_first_not_of(" \t\n\r\f\v");
        const std::string trimmed =
            first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
        const std::string digits = trimmed.size() < 10 ? std::string(10 - trimmed.size(), '0') + trimmed : trimmed;
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(block.GetValue8(10 + i), static_cast<uint8_t>(scan("%10x", digits.substr(2 * i, 2)))) << i;
        }
    }
}

TEST_F(StreamBytesTest, AsciiMagicWritesFourCharactersAndAdvancesByTheCount)
{
    MemoryBlock block("magic", 16);
    block.StreamBytesAsASCII(8, "$FIP");
    EXPECT_EQ(block.GetCurrentOffset(), 8u);
    block.StreamBytesAsASCII(4, "AB");
    block.StreamBytesAsASCII(4, "RVOMextra");
    EXPECT_EQ(Contents(block), (Bytes{'$', 'F', 'I', 'P', 0, 0, 0, 0, 'A', 'B', 0, 0, 'R', 'V', 'O', 'M'}));
    EXPECT_EQ(block.GetCurrentOffset(), 16u);
}

TEST_F(StreamBytesTest, StreamingPastTheEndStopsAtTheGuard)
{
    // The whole width of a multi-byte value must fit.
    EXPECT_STOPS(
        {
            MemoryBlock block("tail", 4);
            block.StreamBytes(2, "0000");
            block.StreamBytes(3, "AABBCC");
        },
        RangeStopText(2, 4));
    EXPECT_STOPS(
        {
            MemoryBlock block("tail", 6);
            block.StreamBytesAsASCII(4, "$FIP");
            block.StreamBytesAsASCII(4, "$FIP");
        },
        RangeStopText(4, 6));
    // A count above 102400 is reported, then the guard stops the write.
    EXPECT_STOPS(
        {
            MemoryBlock block("huge", 8);
            block.StreamBytes(102401, "00");
        },
        Lit("Error number of bytes 0x19001 blockSize: 0x8current stream ptr 0x 0\n") + RangeStopText(0, 8));
    // A cursor that a large count carried beyond the block is reported too.
    EXPECT_STOPS(
        {
            MemoryBlock block("beyond", 8);
            block.StreamBytesAsASCII(12, "$FIP");
            block.StreamBytes(1, "01");
        },
        Lit("Error number of bytes 0x1 blockSize: 0x8current stream ptr 0x c\n") + RangeStopText(12, 8));
}

TEST_F(StreamBytesTest, CursorIsNeverResetSoASecondComposeContinues)
{
    MemoryBlock block("twice", 8);
    for (int pass = 0; pass < 2; ++pass) {
        block.StreamBytesAsASCII(2, "AB");
        block.StreamBytes(2, "0102");
    }
    EXPECT_EQ(Contents(block), (Bytes{'A', 'B', 0x02, 0x01, 'A', 'B', 0x02, 0x01}));
    EXPECT_STOPS(block.StreamBytes(1, "01"), RangeStopText(8, 8));
}

namespace {

// A header list exercising each conversion as the XML access delivers it:
// the first line feed and every blank removed, the closing line feed kept.
const char* const kTemplateXml = R"(<?xml version="1.0"?>
<platform PlatformName="grendavale" Step="A0">
  <header>
    <hdr_node byte_cnt="8">$FIP</hdr_node>
    <hdr_node byte_cnt="1">
      5A
</hdr_node>
    <hdr_node byte_cnt="2">1234
</hdr_node>
    <hdr_node byte_cnt="3">AA BB CC
</hdr_node>
    <hdr_node byte_cnt="4">0A0B0C0D
</hdr_node>
    <hdr_node byte_cnt="8">0123456789abcdef
</hdr_node>
    <hdr_node byte_cnt="5">0102
</hdr_node>
  </header>
  <header>
    <hdr_node byte_cnt="4">SPCT</hdr_node>
    <hdr_node byte_cnt="4">$FIP
</hdr_node>
    <hdr_node byte_cnt="2">0102
</hdr_node>
  </header>
</platform>
)";

const Bytes kTemplateBytes = {
    '$',  'F',  'I',  'P',  0,    0,    0,    0,     // node 0, 8 bytes
    0x5A,                                            // count 1
    0x34, 0x12,                                      // count 2
    0xCC, 0xBB, 0xAA,                                // count 3
    0x0D, 0x0C, 0x0B, 0x0A,                          // count 4
    0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,  // count 8
    0x00, 0x00, 0x00, 0x01, 0x02,                    // count 5
};

}  // namespace

TEST_F(StreamBytesTest, TemplateStreamsEveryNodeFromTheCursor)
{
    TempDir dir;
    XmlHelper::Instance()->SetFile(dir.write("platform.xml", kTemplateXml));
    MemoryBlock block("template", 32);
    EXPECT_EQ(block.StreamTemplate("//platform/header[1]/hdr_node"), 31u);
    EXPECT_EQ(block.GetCurrentOffset(), 31u);
    Bytes expected = kTemplateBytes;
    expected.push_back(0);
    EXPECT_EQ(Contents(block), expected);

    // Streamed again on the same object, the template continues at byte 31.
    EXPECT_STOPS(block.StreamTemplate("//platform/header[1]/hdr_node"), RangeStopText(31, 32));
}

TEST_F(StreamBytesTest, TemplateHookCleansTextsAndChoosesTextNodes)
{
    TempDir dir;
    XmlHelper::Instance()->SetFile(dir.write("platform.xml", kTemplateXml));
    MemoryBlock block("hooked", 10);
    std::vector<uint32_t> seen;
    const uint32_t total = block.StreamTemplate("//platform/header[2]/hdr_node", [&](TemplateNode& node) {
        seen.push_back(node.index);
        if (node.index > 0) {
            node.text.erase(std::remove(node.text.begin(), node.text.end(), '\n'), node.text.end());
            node.asText = node.text == "$FIP";
        }
    });
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(Contents(block), (Bytes{'S', 'P', 'C', 'T', '$', 'F', 'I', 'P', 0x02, 0x01}));

    MemoryBlock none("no nodes", 4);
    EXPECT_EQ(none.StreamTemplate("//platform/header[7]/hdr_node"), 0u);
    EXPECT_EQ(none.GetCurrentOffset(), 0u);
}
