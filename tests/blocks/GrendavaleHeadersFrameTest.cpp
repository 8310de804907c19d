// The 296-byte frame headers of the Grendavale image: the FIP headers of the
// SCU, QV, mQV and video firmware and the debug SPAT header, compared with
// byte images built by hand from the component files.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GrendavaleHeaders.h"
#include "GrendavaleHeadersTestSupport.h"

namespace {

using namespace grdvl_test;

// One 8-byte entry of a frame: version1 at +0, version2 at +2, the checksum byte at +4, and the
// last three bytes left zero.
struct Entry {
    uint16_t version1;
    uint16_t version2;
    uint8_t checksum;
};

// Frame with magic, version words 1, length 74 words, the entries from byte
// 20 on and byte 16 the XOR of the other bytes.
Bytes ExpectedFrame(const std::string& magic, const std::vector<Entry>& entries)
{
    // 296 bytes are the 74 four-byte words written as the length at offset 12.
    Bytes image(296, 0);
    PutText(image, 0, magic);
    // Four 16-bit version words of 1, at 4, 6, 8 and 10; their four 0x01 bytes cancel in any XOR.
    for (const size_t offset : {4, 6, 8, 10}) {
        PutLe16(image, offset, 1);
    }
    PutLe32(image, 12, 74);
    // Entry i starts at 20 + 8i; an empty list leaves every byte from 20 on at zero.
    for (size_t i = 0; i < entries.size(); ++i) {
        PutLe16(image, 20 + 8 * i, entries[i].version1);
        PutLe16(image, 22 + 8 * i, entries[i].version2);
        image[24 + 8 * i] = entries[i].checksum;
    }
    SealXor(image, 16);
    return image;
}

// Sums every byte of the file, including the trailer when the file has one.
uint8_t WholeXor(const Bytes& file)
{
    return Xor8(file, 0, file.size());
}

class GrendavaleFrameTest : public GrendavaleHeaderTest {};

TEST_F(GrendavaleFrameTest, VideoDecoderHeaderMatchesHandWrittenBytes)
{
    // The file is all zeros except the bytes at 256 and 257, which become the versions, so the
    // whole file's XOR is 0x12 ^ 0x34.
    Bytes file(258, 0);
    file[256] = 0x12;
    file[257] = 0x34;
    Configure("videoDecoder", file);

    VED_FIP_HeaderBlock header;
    header.Compose();

    Bytes expected(296, 0);
    // Each version takes a single file byte, zero-extended. Byte 24 is 0x12 ^ 0x34 = 0x26. Byte 16
    // is 0x24 ^ 0x56 ^ 0x45 ^ 0x44 ^ 0x4A = 0x39, because the version and checksum bytes cancel
    // and the words of 1 pair off.
    const Bytes head = {'$',  'V',  'E',  'D',  0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x4A, 0x00,
                        0x00, 0x00, 0x39, 0x00, 0x00, 0x00, 0x12, 0x00, 0x34, 0x00, 0x26, 0x00, 0x00, 0x00};
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(Contents(header), expected);
    EXPECT_EQ(header.GetBlockName(), "VED_FIP_HeaderBlock");
}

TEST_F(GrendavaleFrameTest, VideoHeadersTakeVersionsWithoutTrailerAndChecksumWithIt)
{
    // The encoder and decoder headers run through the same checks, each with its own key and
    // magic.
    const struct {
        const char* key;
        const char* magic;
        std::function<Bytes()> compose;
    } cases[] = {
        {"videoEncoder", "$VEC",
         [] {
             VEC_FIP_HeaderBlock h;
             h.Compose();
             return Contents(h);
         }},
        {"videoDecoder", "$VED",
         [] {
             VED_FIP_HeaderBlock h;
             h.Compose();
             return Contents(h);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // 300 bytes come before the trailer, so bytes 256 and 257 are not the last two bytes of
        // the content.
        const Bytes content = Pattern(300, 0x61);
        const Bytes file = Join(content, ArbTrailer(4, 5, 6));
        Configure(c.key, file);
        // The versions come from content bytes 256 and 257, while the checksum covers the file
        // with its trailer.
        EXPECT_EQ(c.compose(), ExpectedFrame(c.magic, {{content[256], content[257], WholeXor(file)}}));
        // Only 258 bytes before the trailer: the versions are its last two.
        const Bytes shortFile = Join(Pattern(258, 0x17), ArbTrailer(1, 1, 1));
        Configure(c.key, shortFile);
        EXPECT_EQ(c.compose(), ExpectedFrame(c.magic, {{shortFile[256], shortFile[257], WholeXor(shortFile)}}));
    }
}

TEST_F(GrendavaleFrameTest, VideoFileShorterThan258BytesStopsTheRun)
{
    // 257 bytes come before the trailer. The stop reports 257 although the file with its trailer
    // is longer, so the trailer is not counted as content.
    Configure("videoEncoder", Join(Pattern(257, 3), ArbTrailer(1, 1, 1)));
    VEC_FIP_HeaderBlock header;
    EXPECT_STOPS(header.Compose(), RangeStopText(257, 257));
}

TEST_F(GrendavaleFrameTest, QvHeaderCarriesQvAndOemHooksChecksumsTrailerIncluded)
{
    const Bytes qv = Join(Pattern(500, 9), ArbTrailer(7, 8, 9));
    const Bytes hooks = Pattern(33, 0xC4);
    Configure("qv", qv);
    Configure("oemhooks", hooks);

    QV_FIP_HeaderBlock header;
    header.Compose();

    // Both entries carry versions 1, 1, QV first and then the OEM hooks, each checksum taken over
    // its whole file.
    EXPECT_EQ(Contents(header), ExpectedFrame("QVFW", {{1, 1, WholeXor(qv)}, {1, 1, WholeXor(hooks)}}));
    EXPECT_NE(WholeXor(qv), Xor8(qv, 0, 500));  // the trailer does count here
}

TEST_F(GrendavaleFrameTest, QvHeaderStopsWithoutConfiguredFirmware)
{
    // Only the hooks are configured, so the missing qv entry stops Compose with the empty-filename
    // message.
    Configure("oemhooks", Pattern(4, 1));
    QV_FIP_HeaderBlock header;
    EXPECT_STOPS(header.Compose(), Lit("Config File error - empty filename provided \n"
                                       "ABORT: Config File error - empty filename provided "));
}

TEST_F(GrendavaleFrameTest, MqvChecksumCoversFileWithoutTrailerAndItsFill)
{
    // Each case pairs a file size with the fill that Compose is told to add after it.
    const struct {
        size_t size;
        bool trailer;
        uint32_t padding;
    } cases[] = {
        {0x20000, false, 0},
        {0x1FFFF, true, 1},
        {100, true, 0x20000 - 100},
        {101, false, 0x20000 - 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", padding " + std::to_string(c.padding));
        const Bytes content = Pattern(c.size, 0x3C);
        // A trailer, when present, is left out of the checksum, which is why inImage is built from
        // content alone.
        Configure("mqv", c.trailer ? Join(content, ArbTrailer(1, 2, 3)) : content);

        Mqv_FIP_HeaderBlock header;
        header.Compose(c.padding);

        // The expected checksum covers the content plus the padding bytes of 0xFF. n such bytes
        // add 0xFF when n is odd and nothing when n is even: size 100 with 130972 bytes of fill
        // adds nothing, and size 101 with 130971 adds 0xFF.
        const Bytes inImage = Join(content, Bytes(c.padding, 0xFF));
        EXPECT_EQ(Contents(header), ExpectedFrame("$mQV", {{1, 1, WholeXor(inImage)}}));
        // The block name uses a lowercase "m", unlike the class name.
        EXPECT_EQ(header.GetBlockName(), "mQV_FIP_HeaderBlock");
    }
}

TEST_F(GrendavaleFrameTest, MqvHeaderStopsForMissingFile)
{
    // A path that is never created. The stop names it in full, unlike the device data-file stops,
    // which name the label.
    const std::string absent = dir.file("absent-mqv.bin");
    Table()["mqv"] = absent;
    Mqv_FIP_HeaderBlock header;
    EXPECT_STOPS(header.Compose(0), Lit("The file does not exist: " + absent + "\nABORT: The file does not exist: "));
}

TEST_F(GrendavaleFrameTest, ScuHeaderLeavesChecksumsToEngineAndReturnsFileXor)
{
    // The expected versions 3, 3 below match the first two ArbTrailer arguments.
    const Bytes scu = Join(Pattern(1000, 0xA7), ArbTrailer(3, 3, 0));
    Configure("scu", scu);

    SCU_FIP_HeaderBlock header;
    // Compose returns the file's XOR, trailer included, instead of writing it into the block.
    const uint8_t fileXor = header.Compose();
    EXPECT_EQ(fileXor, WholeXor(scu));

    // Compose leaves both byte 16 and the entry checksum at 24 at zero.
    Bytes composed = ExpectedFrame("SCuC", {{3, 3, 0}});
    composed[16] = 0;
    EXPECT_EQ(Contents(header), composed);

    // The engine's completion gives the same form as every other FIP header.
    header.SetValue8(16, static_cast<uint8_t>(fileXor ^ header.CalcBlockChecksum(0, 296)));
    // Byte 24 was also 0, so writing the block XOR (now fileXor) puts the file checksum at 24 and
    // brings the whole XOR back to 0. Byte 16 has to be set first for this XOR to equal fileXor.
    header.SetValue8(24, header.CalcBlockChecksum(0, 296));
    EXPECT_EQ(Contents(header), ExpectedFrame("SCuC", {{3, 3, WholeXor(scu)}}));
}

// ---------------------------------------------------------------------------
// Debug SPAT header

TEST_F(GrendavaleFrameTest, SerialNumberChunksAreReadReversedAsHex)
{
    // The text is cut into 8-character chunks, and each chunk is reversed and read as hex up to
    // the first non-hex character. "ABC" reads as "CBA". "12345G78" reads as "87G54321", giving
    // 0x87. "1234567G" starts with G and gives 0. Unused words stay 0.
    const struct {
        const char* text;
        std::array<uint32_t, 4> words;
    } cases[] = {
        {"", {0, 0, 0, 0}},
        {"ABC", {0xCBA, 0, 0, 0}},
        {"0123456789ABCDEF", {0x76543210, 0xFEDCBA98, 0, 0}},
        {"0123456789ABCDEF00112233445566FF", {0x76543210, 0xFEDCBA98, 0x33221100, 0xFF665544}},
        {"1234567G", {0, 0, 0, 0}},
        {"12345G78", {0x87, 0, 0, 0}},
        {"ffffffff1", {0xFFFFFFFF, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SPAT_HeaderBlock spat;
        spat.ParseSerialNumber(c.text);
        EXPECT_EQ(spat.GetSerialNumberWords(), c.words);
    }
}

TEST_F(GrendavaleFrameTest, SerialNumberOfMoreThan32CharactersIsRefused)
{
    SPAT_HeaderBlock spat;
    // A valid value is set first, so the refusal below can be shown to leave it in place.
    spat.ParseSerialNumber("0123456789ABCDEF");
    const auto before = spat.GetSerialNumberWords();
    // 33 characters are one more than four 8-character words hold.
    EXPECT_THROW(spat.ParseSerialNumber(std::string(33, '1')), std::out_of_range);
    EXPECT_EQ(spat.GetSerialNumberWords(), before);
}

TEST_F(GrendavaleFrameTest, SpatHeaderCarriesKeyIndexUserIdAndSerialNumber)
{
    // The user ID is given as "0x" text and lands as the word 0x12345678 at offset 24.
    Options().SetUserID("0x12345678");
    Options().SetSerialNumber("0123456789ABCDEF");

    SPAT_HeaderBlock spat;
    spat.Compose();

    Bytes expected(296, 0);
    PutText(expected, 0, "SPAT");
    for (const size_t offset : {4, 6, 8, 10}) {
        PutLe16(expected, offset, 1);
    }
    PutLe32(expected, 12, 74);
    PutLe32(expected, 20, 255);  // key index not configured
    PutLe32(expected, 24, 0x12345678);
    // The two serial words 0x76543210 and 0xFEDCBA98, each stored lowest byte first.
    Put(expected, 28, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE});
    SealXor(expected, 16);
    EXPECT_EQ(Contents(spat), expected);
    EXPECT_EQ(spat.GetBlockName(), "SPAT_HeaderBlock");
}

TEST_F(GrendavaleFrameTest, SpatHeaderRefusesLongSerialNumberBeforeWritingAnything)
{
    // A key index is configured so that the later compose can show it at offset 20.
    Options().SetSpatKeyIndex(3);
    Options().SetSerialNumber(std::string(32, 'A') + "B");
    SPAT_HeaderBlock spat;
    EXPECT_THROW(spat.Compose(), std::out_of_range);
    // The throw comes before any byte is written and before the write offset moves.
    EXPECT_EQ(Contents(spat), Bytes(296, 0));
    EXPECT_EQ(spat.GetCurrentOffset(), 0u);

    // Nothing was streamed, so the same block still composes whole.
    Options().SetSerialNumber("");
    spat.Compose();
    EXPECT_EQ(Contents(spat)[0], 'S');
    EXPECT_EQ(Le32(Contents(spat), 20), 3u);
    // The sealed block XORs to 0 over all 296 bytes.
    EXPECT_EQ(Xor8(Contents(spat), 0, 296), 0);
}

}  // namespace
