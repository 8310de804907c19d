// UMIP, SMIP non-device and SMIP device headers of the Grendavale image,
// each composed from a platform XML written here and compared with a byte
// image built by hand, every checksum recomputed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GrendavaleHeaders.h"
#include "GrendavaleHeadersTestSupport.h"

namespace {

using namespace grdvl_test;

// A header list together with the bytes it streams from offset 0.
struct Template {
    // Each node pairs the number of bytes it fills with its text, in the form WriteXml takes.
    HeaderList nodes;
    // The bytes those nodes should stream, back to back from offset 0.
    Bytes bytes;
};

// "0123456789abcdef" read as one 64-bit number and stored lowest byte first: 0x0123456789ABCDEF
// becomes EF CD AB 89 67 45 23 01.
const Bytes kEightByteNumber = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};

// Header list 1: a magic advancing 8 bytes, a long run of bytes that reaches
// into the checksummed sectors, and the little-endian number forms.
Template UmipTemplate()
{
    // 1600 bytes placed at offset 8 end at 1608, past 1024 and 1536, so the first two sectors get
    // non-zero checksums.
    const Bytes run = Pattern(1600, 0x5A);
    Template t;
    // Text nodes are padded with zeros to their size ("$UMP" fills 4 of 8 bytes). Digit nodes are
    // little-endian: "DEADBEEF" streams EF BE AD DE, and the 3-byte "AABBCC" streams CC BB AA.
    t.nodes = {{8, "$UMP\n"},
               {1600, HexDigits(run) + "\n"},
               {4, "DEADBEEF\n"},
               {3, "AABBCC\n"},
               {8, "0123456789abcdef\n"}};
    // In total 8 + 1600 + 4 + 3 + 8 = 1623 bytes.
    t.bytes = Join(Join(Join(Bytes{'$', 'U', 'M', 'P', 0, 0, 0, 0}, run), {0xEF, 0xBE, 0xAD, 0xDE, 0xCC, 0xBB, 0xAA}),
                   kEightByteNumber);
    return t;
}

// Header list 2: line ends inside and after the digits, and an 8-byte node.
Template NonDeviceTemplate()
{
    const Bytes run = Pattern(24, 0x33);
    Template t;
    // Offsets: the magic at 0, zeros at 4 to 15, AABBCCDD at 16, 11223344 at 20, the 8-byte number
    // at 24, the run at 32, "1\n2\n3\n4\n" read as 0x1234 at 56, and "0A\n0B\n" read as 0x0A0B at
    // 60.
    t.nodes = {{4, "$SNH\n"},
               {12, "000000000000000000000000\n"},
               {4, "AABBCCDD\n"},
               {4, "11223344\n"},
               {8, "0123456789abcdef\n"},
               {24, HexDigits(run) + "\n"},
               {4, "1\n2\n3\n4\n"},
               {2, "0A\n0B\n"}};
    // Bytes 4 to 16 are later overwritten by the frame words and the sealing byte, and bytes 24
    // and 28 by key indexes.
    t.bytes = Join(Join(Join(Join(Bytes{'$', 'S', 'N', 'H', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xDD, 0xCC, 0xBB,
                                        0xAA, 0x44, 0x33, 0x22, 0x11},
                                  kEightByteNumber),
                             run),
                        {0x34, 0x12, 0x00, 0x00}),
                   {0x0B, 0x0A});
    return t;
}

// Header list 3: a "$FIP" text node, an 8-byte node and bytes up to and
// past 0x800, where the rComp and HOB data replace them.
Template DeviceTemplate()
{
    // 0x800 - 34 bytes starting at offset 34 end exactly at 0x800, where the data-file sizes
    // start.
    const Bytes run = Pattern(0x800 - 34, 0x21);
    Template t;
    // Offsets: the magic at 0, zeros at 4 to 19, "$FIP" as text at 20, the number at 24, 0x0A0B at
    // 32, the run at 34, then 16 bytes of 0xFF and CAFEF00D from 0x800.
    t.nodes = {{4, "MIPD\n"},
               {16, std::string(32, '0') + "\n"},
               {4, "$FIP\n"},
               {8, "0123456789abcdef\n"},
               {2, "0A\n0B\n"},
               {0x800 - 34, HexDigits(run) + "\n"},
               {16, std::string(32, 'f') + "\n"},
               {4, "CAFEF00D\n"}};
    // Built with zeros at 0 to 3, which PutText then turns into the magic.
    t.bytes = Join(Join(Join(Join(Join(Bytes(4, 0), Bytes(16, 0)), {'$', 'F', 'I', 'P'}), kEightByteNumber),
                        Join({0x0B, 0x0A}, run)),
                   Join(Bytes(16, 0xFF), {0x0D, 0xF0, 0xFE, 0xCA}));
    PutText(t.bytes, 0, "MIPD");
    return t;
}

Bytes ExpectedUmip(const Bytes& templateBytes, const Bytes& token = Bytes())
{
    // Order matters: template, then token, then sector sums over the result, then the seal. That
    // way the token is summed, and byte 7 balances the sector bytes.
    Bytes image(0x10000, 0);
    Put(image, 0, templateBytes);
    Put(image, 0x4000, token);
    // 126 sectors of 512 bytes from 1024 reach exactly 0x10000, as in InsertUmipCheckSum.
    for (size_t sector = 0; sector < 126; ++sector) {
        image[8 + 4 * sector] = Xor8(image, 1024 + 512 * sector, 1536 + 512 * sector);
    }
    // Byte 7 lies in the zero tail of the 8-byte magic node.
    SealXor(image, 7);
    return image;
}

void PutFrameWords(Bytes& image, uint32_t lengthInWords)
{
    for (const size_t offset : {4, 6, 8, 10}) {
        PutLe16(image, offset, 1);
    }
    PutLe32(image, 12, lengthInWords);
}

class GrendavaleMipTest : public GrendavaleHeaderTest {
protected:
    // Writes the XML with one header list per vector element, in order.
    std::string PlatformXml(const std::vector<HeaderList>& headers) { return WriteXml("platform.xml", headers); }

    std::string SampleXml()
    {
        // The lists come in the order UMIP, non-device, device, and each header reads its own
        // list.
        return PlatformXml({UmipTemplate().nodes, NonDeviceTemplate().nodes, DeviceTemplate().nodes});
    }

    // The device header as Compose leaves it for the sample template with
    // `rcomp` and `hob` as data files.
    Bytes ExpectedComposedDevice(const Bytes& rcomp, const Bytes& hob)
    {
        // 0xE800 bytes are the 0x3A00 words of the length field.
        Bytes image(0xE800, 0);
        Put(image, 0, DeviceTemplate().bytes);
        PutLe32(image, 0x800, static_cast<uint32_t>(rcomp.size()));
        Put(image, 0x804, rcomp);
        // The HOB size word follows the rComp bytes directly, with no alignment: for 5 rComp bytes
        // it sits at 0x809.
        PutLe32(image, 0x804 + rcomp.size(), static_cast<uint32_t>(hob.size()));
        Put(image, 0x808 + rcomp.size(), hob);
        // The frame words overwrite template bytes 4 to 15, which the 16-byte zero node had
        // filled.
        PutFrameWords(image, 0x3A00);
        SealXor(image, 16);
        return image;
    }
};

TEST_F(GrendavaleMipTest, UmipCarriesTemplateSectorChecksumsAndBlockChecksum)
{
    GrdvlUMIP_HeaderBlock umip;
    umip.Compose(SampleXml());

    const Bytes expected = ExpectedUmip(UmipTemplate().bytes);
    EXPECT_EQ(Contents(umip), expected);
    EXPECT_EQ(umip.GetBlockName(), "GrdvlUMIP_HeaderBlock");
    EXPECT_EQ(Xor8(expected, 0, expected.size()), 0);
    // The long node reaches both the first and the second sector.
    EXPECT_NE(expected[8], 0);
    EXPECT_NE(expected[12], 0);
    // Byte 16 is sector 2's slot (8 + 4 * 2), covering 2048 to 2559. That is beyond the run's end
    // at 1608, so it stays 0.
    EXPECT_EQ(expected[16], 0);
}

TEST_F(GrendavaleMipTest, UmipCopiesRpmbTokenWithoutTrailerIntoItsSectors)
{
    const Bytes token = Pattern(676, 0x90);
    // Both the flag and the file entry are set for the token to be read.
    StitchOptions::Instance()->SetHasRPMBToken(true);
    StitchOptions::Instance()->fileTable["RPMB_TOKEN_INPUT"] =
        dir.write("token.bin", Join(token, ArbTrailer(1, 2, 3)));

    GrdvlUMIP_HeaderBlock umip;
    umip.Compose(SampleXml());

    // The token sits at 0x4000, in sectors 30 and 31 ((0x4000 - 1024) / 512 = 30), so their
    // checksums include it.
    EXPECT_EQ(Contents(umip), ExpectedUmip(UmipTemplate().bytes, token));
    // 0x4000 + 676 is the first byte after the token. It is 0, so no trailer byte was copied.
    EXPECT_EQ(Contents(umip)[0x4000 + 676], 0);
}

TEST_F(GrendavaleMipTest, UmipRefusesShortRpmbToken)
{
    StitchOptions::Instance()->SetHasRPMBToken(true);
    StitchOptions::Instance()->fileTable["RPMB_TOKEN_INPUT"] = dir.write("token.bin", Pattern(600, 1));
    const std::string xml = SampleXml();
    GrdvlUMIP_HeaderBlock umip;
    // A 600-byte token stops the run, while the 676-byte token above is accepted.
    EXPECT_STOPS(umip.Compose(xml), RangeStopText(0, 600));
}

TEST_F(GrendavaleMipTest, NonDeviceCarriesTemplateFrameAndKeyIndexes)
{
    GrendavaleStitchOptions& o = Options();
    o.SetSpct0KeyIndex(9);
    o.SetSpct8KeyIndex(7);
    o.SetSpatKeyIndex(1);
    o.SetRomPatchKeyIndex(2);
    o.SetOmbrelTokenKeyIndex(3);
    o.SetOmbrelFw00KeyIndex(4);
    o.SetSmipDeviceKeyIndex(5);
    o.SetSmipNonDeviceKeyIndex(6);
    // 0x102 is written only as its low byte, 0x02, at offset 52.
    o.SetScuKeyIndex(0x102);
    // An explicit 0 is written as 0 at offset 60, whereas slots with no index set hold 0xFF (96 to
    // 124 here).
    o.SetMqvKeyIndex(0);
    o.SetVideoDecoderKeyIndex(3);
    o.SetVideoEncoderKeyIndex(4);
    o.SetOmbrelFw1KeyIndex(5);
    o.SetOmbrelFw10KeyIndex(6);
    o.SetQvKeyIndex(1);  // the QV firmware has no byte of its own

    SMIPNonDevice_HeaderBlock nonDevice;
    nonDevice.Compose(SampleXml());

    Bytes expected(4096, 0);
    Put(expected, 0, NonDeviceTemplate().bytes);
    // 1024 words of 4 bytes are the block's 4096 bytes.
    PutFrameWords(expected, 1024);
    // The byte each key index should land on, one byte per 4-byte slot.
    const struct {
        size_t offset;
        uint8_t value;
    } keyBytes[] = {{24, 7},    {28, 1},    {32, 2},    {36, 3},    {40, 4},    {44, 5},    {48, 6},
                    {52, 0x02}, {60, 0},    {68, 3},    {72, 4},    {92, 5},    {96, 0xFF}, {100, 0xFF},
                    {104, 0xFF}, {108, 0xFF}, {112, 0xFF}, {116, 0xFF}, {120, 0xFF}, {124, 0xFF}, {128, 6}};
    for (const auto& key : keyBytes) {
        expected[key.offset] = key.value;
    }
    // Sealed after the key bytes, so that the seal covers them.
    SealXor(expected, 16);

    EXPECT_EQ(Contents(nonDevice), expected);
    // The 8-byte node keeps all sixteen digits although its line end was
    // removed: its bytes outside the key-index bytes 24 and 28 show them.
    EXPECT_EQ(Bytes(expected.begin() + 25, expected.begin() + 28), Bytes({0xCD, 0xAB, 0x89}));
    EXPECT_EQ(Bytes(expected.begin() + 29, expected.begin() + 32), Bytes({0x45, 0x23, 0x01}));
    // Line ends between the digits are removed before the conversion.
    EXPECT_EQ(expected[56], 0x34);
    EXPECT_EQ(expected[61], 0x0A);
}

TEST_F(GrendavaleMipTest, NonDeviceWithoutNodesHoldsOnlyFixedFieldsAndDefaultKeys)
{
    SMIPNonDevice_HeaderBlock nonDevice;
    // Empty second and third lists mean no template bytes, only the frame and the key bytes.
    nonDevice.Compose(PlatformXml({UmipTemplate().nodes, {}, {}}));

    Bytes expected(4096, 0);
    PutFrameWords(expected, 1024);
    for (const size_t offset : {24, 28, 32, 36, 40, 44, 48, 52, 60, 68, 72, 92, 96, 100, 104, 108, 112, 116,
                                120, 124, 128}) {
        expected[offset] = 0xFF;
    }
    // 21 bytes 0xFF and the 0x04 of the length word 1024.
    expected[16] = 0xFB;
    EXPECT_EQ(Contents(nonDevice), expected);
}

TEST_F(GrendavaleMipTest, DeviceComposeStreamsTemplateDataFilesAndFrame)
{
    const Bytes rcomp = Pattern(5, 0x71);
    const Bytes hob = Pattern(3, 0x93);
    // 5 rComp bytes and 3 HOB bytes, as in ExpectedComposedDevice.
    Configure("rcompDataFile", rcomp);
    Configure("mqvHOBDataFile", hob);

    SMIPDevice_HeaderBlock device;
    device.Compose(SampleXml());

    const Bytes expected = ExpectedComposedDevice(rcomp, hob);
    EXPECT_EQ(Contents(device), expected);
    EXPECT_EQ(device.GetBlockName(), "SMIPDevice_HeaderBlock");
    // "$FIP" went in as text; the HOB size word follows the 5 rComp bytes.
    EXPECT_EQ(std::string(expected.begin() + 20, expected.begin() + 24), "$FIP");
    // The HOB size sits at 0x804 + 5 = 0x809.
    EXPECT_EQ(Le32(expected, 0x809), 3u);
    // The HOB bytes fill 0x80D to 0x80F.
    EXPECT_EQ(Bytes(expected.begin() + 0x80D, expected.begin() + 0x810), hob);
}

TEST_F(GrendavaleMipTest, DeviceChecksumCoversKeyHashesWrittenInEngineOrder)
{
    Configure("rcompDataFile", Pattern(5, 0x71));
    Configure("mqvHOBDataFile", Pattern(3, 0x93));
    struct Component {
        const char* key;
        size_t offset;
        Bytes content;
    };
    // Each component's checksum byte offset and contents. romPatch and mqv carry trailers, and
    // these checksums include them, unlike the mqv header's own checksum.
    const std::vector<Component> components = {
        {"romPatch", 28, Join(Pattern(1027, 1), ArbTrailer(1, 1, 0))},
        {"ombrelFw0", 36, Pattern(300, 2)},
        {"scu", 60, Pattern(100, 3)},
        {"mqv", 76, Join(Pattern(77, 4), ArbTrailer(2, 2, 0))},
        {"qv", 84, Pattern(90, 5)},
        {"videoDecoder", 100, Pattern(400, 6)},
        {"videoEncoder", 108, Pattern(401, 7)},
        {"ombrelFW1Resident", 140, Pattern(50, 8)},
        {"ombrelFW2", 152, Pattern(60, 9)},
        {"ombrelFW5", 188, Pattern(61, 10)},
        {"ombrelFW10", 248, Pattern(62, 11)},
    };
    for (const Component& c : components) {
        Configure(c.key, c.content);
    }
    const std::string xml = SampleXml();

    // The engine's order: compose, versions, fresh UMIP and non-device
    // blocks, applet sizes, key hashes, component checksums last.
    SMIPDevice_HeaderBlock device;
    device.Compose(xml);
    // WriteDefaultVersions runs before the checksums, so later checksum bytes overwrite the low
    // byte of version pairs.
    device.WriteDefaultVersions();
    GrdvlUMIP_HeaderBlock umip;
    umip.Compose(xml);
    SMIPNonDevice_HeaderBlock nonDevice;
    nonDevice.Compose(xml);
    // The test writes these two values directly, and the seal at 16 must cover them.
    device.SetValue16(168, 235);
    device.SetValue32(180, 0x00EB0034);
    std::vector<Bytes> hashes;
    // Five 32-byte hashes go into slots 16 bytes apart from 0x7B0.
    for (uint32_t slot = 0; slot < 5; ++slot) {
        hashes.push_back(Pattern(32, static_cast<uint8_t>(0x10 * slot + 1)));
        MemoryBlock hash("hashBlock", 32);
        hash.SetBytes(0, hashes.back().data(), 32);
        device.WriteHash(hash, 0x7B0 + 16 * slot);
    }
    // Needs the composed UMIP and non-device blocks, because their sealing bytes feed device bytes
    // 4 and 52.
    device.WriteComponentChecksums(umip, nonDevice);

    Bytes expected = ExpectedComposedDevice(Pattern(5, 0x71), Pattern(3, 0x93));
    // Version pairs from WriteDefaultVersions: each offset here gets 1 and 1, while 32 gets 2, 2
    // and 40 gets 3, 3 below.
    for (const size_t offset : {24, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120, 128, 136, 144, 152, 160, 172, 184,
                                196, 208, 220, 232, 244, 256, 268, 280, 288, 296}) {
        PutLe16(expected, offset, 1);
        PutLe16(expected, offset + 2, 1);
    }
    PutLe16(expected, 32, 2);
    PutLe16(expected, 34, 2);
    PutLe16(expected, 40, 3);
    PutLe16(expected, 42, 3);
    PutLe16(expected, 168, 235);
    PutLe32(expected, 180, 0x00EB0034);
    for (size_t slot = 0; slot < 5; ++slot) {
        // Only the first 16 bytes of each 32-byte hash are stored.
        Put(expected, 0x7B0 + 16 * slot, Bytes(hashes[slot].begin(), hashes[slot].begin() + 16));
    }
    const Bytes umipBytes = ExpectedUmip(UmipTemplate().bytes);
    // Byte 4 takes UMIP byte 7, its sealing byte, in place of the low byte of the first frame
    // word.
    expected[4] = umipBytes[7];
    // Byte 52 takes the non-device block's sealing byte 16.
    expected[52] = Contents(nonDevice)[16];
    // Keys without a path give 0: the OEM hooks and applets 3, 4 and 6 to 9.
    for (const size_t offset : {92, 164, 176, 200, 212, 224, 236}) {
        expected[offset] = 0;
    }
    for (const Component& c : components) {
        // Each checksum is the whole file's XOR, trailer included.
        expected[c.offset] = Xor8(c.content, 0, c.content.size());
    }
    // Sealed last, after every other byte is in place.
    SealXor(expected, 16);

    EXPECT_EQ(Contents(device), expected);
    EXPECT_EQ(Xor8(Contents(device), 0, 0xE800), 0);
    // Versions came first, so FW2's checksum replaces the low byte of a pair.
    EXPECT_EQ(Bytes(expected.begin() + 153, expected.begin() + 156), Bytes({0x00, 0x01, 0x00}));
}

TEST_F(GrendavaleMipTest, DeviceDataFilesUpTo4KiBAreAcceptedAndLargerOnesRefused)
{
    // The limit is 4096 bytes per file. 4097 stops the run, and rComp is checked first when both
    // files are too large.
    const struct {
        size_t rcomp;
        size_t hob;
        const char* stop;
    } cases[] = {
        {4096, 0, nullptr},
        {0, 4096, nullptr},
        {0, 0, nullptr},
        {4097, 0, "rComp file size is greater than 4KB"},
        {10, 4097, "mqvHOB file size is greater than 4KB"},
        {4097, 4097, "rComp file size is greater than 4KB"},
    };
    // A device list holding only the magic, so everything from 4 up to 0x800 stays zero apart from
    // the frame words.
    const std::string xml = PlatformXml({{}, {}, {{4, "MIPD\n"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE("rComp " + std::to_string(c.rcomp) + ", HOB " + std::to_string(c.hob));
        const Bytes rcomp = Pattern(c.rcomp, 0x44);
        const Bytes hob = Pattern(c.hob, 0x55);
        Configure("rcompDataFile", rcomp);
        Configure("mqvHOBDataFile", hob);
        SMIPDevice_HeaderBlock device;
        if (c.stop != nullptr) {
            EXPECT_STOPS(device.Compose(xml), Lit(std::string("ABORT: ") + c.stop));
            continue;
        }
        device.Compose(xml);
        const Bytes bytes = Contents(device);
        EXPECT_EQ(Le32(bytes, 0x800), c.rcomp);
        EXPECT_EQ(Bytes(bytes.begin() + 0x804, bytes.begin() + 0x804 + c.rcomp), rcomp);
        EXPECT_EQ(Le32(bytes, 0x804 + c.rcomp), c.hob);
        EXPECT_EQ(Bytes(bytes.begin() + 0x808 + c.rcomp, bytes.begin() + 0x808 + c.rcomp + c.hob), hob);
        // Everything after the HOB bytes XORs to zero.
        EXPECT_EQ(Xor8(bytes, 0x808 + c.rcomp + c.hob, bytes.size()), 0);
        // The seal at 16 makes the whole block XOR to 0 for every accepted size.
        EXPECT_EQ(Xor8(bytes, 0, bytes.size()), 0);
    }
}

TEST_F(GrendavaleMipTest, DeviceStopsForMissingDataFilesNamingTheirLabel)
{
    const std::string xml = PlatformXml({{}, {}, {{4, "MIPD\n"}}});
    SMIPDevice_HeaderBlock device;
    // The missing rComp entry is reported by its label, not by a path.
    EXPECT_STOPS(device.Compose(xml), Lit("Config File error - empty filename provided rcompDataFile\n"
                                          "ABORT: Config File error - empty filename provided "));
    Configure("rcompDataFile", Pattern(4, 1));
    // The HOB entry points to a path that is never created, and the stop again names the label,
    // not the path.
    Table()["mqvHOBDataFile"] = dir.file("absent.bin");
    EXPECT_STOPS(device.Compose(xml),
                 Lit("The file does not exist: mqvHOBDataFile\nABORT: The file does not exist: "));
}

TEST_F(GrendavaleMipTest, DeviceChecksumOfMissingComponentFileStopsTheRun)
{
    const std::string xml = PlatformXml({UmipTemplate().nodes, {}, {{4, "MIPD\n"}}});
    Configure("rcompDataFile", Bytes());
    Configure("mqvHOBDataFile", Bytes());
    const std::string absent = dir.file("absent-qv.bin");
    // qv is the only component with a path set, and that file does not exist.
    Table()["qv"] = absent;
    SMIPDevice_HeaderBlock device;
    device.Compose(xml);
    GrdvlUMIP_HeaderBlock umip;
    umip.Compose(xml);
    SMIPNonDevice_HeaderBlock nonDevice;
    nonDevice.Compose(xml);
    // Compose has already passed. The missing file stops the run only when checksums are taken,
    // with ChecksumOfFile's wording.
    EXPECT_STOPS(device.WriteComponentChecksums(umip, nonDevice),
                 Lit("Error Opening File: " + absent + "\nABORT: Cannot read from " + absent));
}

TEST_F(GrendavaleMipTest, DeviceWriteHashRefusesShortHashAndSlotsPastTheEnd)
{
    SMIPDevice_HeaderBlock device;
    MemoryBlock shortHash("hashBlock", 8);
    // For an 8-byte hash the stop names byte 15 against size 8, so a hash needs 16 bytes.
    EXPECT_STOPS(device.WriteHash(shortHash, 0x7B0), RangeStopText(15, 8));
    MemoryBlock hash("hashBlock", 32);
    // This slot ends exactly at 0xE800.
    device.WriteHash(hash, 0xE800 - 16);  // the last slot that fits
    // One byte later, the slot would end at 0xE801.
    EXPECT_STOPS(device.WriteHash(hash, 0xE800 - 15), RangeStopText(0xE800 - 15, 0xE800));
}

}  // namespace
