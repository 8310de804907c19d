// UMIP and SMIP of the first two families' master image profile, composed
// from platform XML templates, key files and component files written here and
// compared with byte images laid out by hand, sector and block checksums
// recomputed in the test.
#include <string>

#include <gtest/gtest.h>

#include "FirstFamilyHeadersTestSupport.h"
#include "Headers.h"

namespace {

using namespace first_test;

// 126 sectors of 512 bytes starting at 1024 end at 1024 + 126 * 512 = 0x10000, the UMIP size.
constexpr size_t kUmipSize = 0x10000;
// Every SMIP template node must end at or before this size.
constexpr size_t kSmipSize = 0xFE00;

// Sector checksum k at 8 + 4k: XOR of [1024 + 512k, 1536 + 512k).
void PutSectorChecksums(Bytes& umip)
{
    // Slots are 4 bytes apart starting at offset 8. Slot k = 125 is at 508 and covers [65024,
    // 65536), the last sector.
    for (size_t k = 0; k < 126; ++k) {
        umip[8 + 4 * k] = Xor8(umip, 1024 + 512 * k, 1536 + 512 * k);
    }
}

class HeadersMipTest : public FirstFamilyHeaderTest {
protected:
    // Five key files "Public Key0" to "Public Key4"; returns their bytes.
    std::vector<Bytes> ConfigureKeys()
    {
        std::vector<Bytes> keys;
        for (int i = 0; i < 5; ++i) {
            // The seeds 0x30, 0x41, 0x52, 0x63 and 0x74 give five distinct keys.
            keys.push_back(KeyBytes(static_cast<uint8_t>(0x30 + 17 * i)));
            const std::string key = "Public Key" + std::to_string(i);
            // Each "Public Key" entry points at its written key file, and SMIP reads all five.
            Table()[key] = WriteKey(key + ".txt", keys.back());
        }
        return keys;
    }

    static void PutKeys(Bytes& smip, const std::vector<Bytes>& keys)
    {
        for (size_t i = 0; i < keys.size(); ++i) {
            // Key i lands reversed in a 256-byte slot at 0x800 + 256 i, so the five keys fill
            // 0x800 to 0xCFF.
            Put(smip, 0x800 + 256 * i, Reversed(keys[i]));
        }
    }
};

// ---------------------------------------------------------------------------
// UMIP

TEST_F(HeadersMipTest, UmipWithShortTemplateHasEmptySectors)
{
    // The template is only 7 bytes and no token is configured, so every sector checksum is zero.
    const std::string xml = WriteXml({{}, {{4, "UMIP"}, {3, "AABBCC"}}});
    UMIP_HeaderBlock block;
    block.Compose(xml);

    Bytes expected(kUmipSize, 0);
    Put(expected, 0, {'U', 'M', 'I', 'P', 0xCC, 0xBB, 0xAA});
    // Set by hand instead of with SealXor: byte 7 is the XOR of the seven template bytes in front
    // of it.
    expected[7] = 'U' ^ 'M' ^ 'I' ^ 'P' ^ 0xCC ^ 0xBB ^ 0xAA;
    EXPECT_EQ(Contents(block), expected);
}

TEST_F(HeadersMipTest, UmipCarriesTemplateTokenAndChecksums)
{
    struct Case {
        const char* name;
        bool token;
    } cases[] = {{"without token", false}, {"with token", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset keeps the RPMB token flag of the token case out of the next case.
        StitchOptions::ResetForTesting();
        // Bytes 4 to 15 cover the first sector-checksum slots; the long run
        // reaches into sectors 0 and 1.
        const Bytes head = Pattern(12, 0xA0);
        // 1600 bytes starting at 16 end at 1616. They cover sector 0, [1024, 1536), in full and
        // the first 80 bytes of sector 1.
        const Bytes run = Pattern(1600, 0x5A);
        const std::string xml =
            WriteXml({{}, {{4, "$UMP"}, {12, HexDigits(head) + "\n"}, {1600, HexDigits(run) + "\n"}}});
        const Bytes token = Pattern(676, 0xC3);
        if (c.token) {
            // The token lands at 0x4000 without its trailer, and all 676 body bytes are used.
            Configure("RPMB_TOKEN_INPUT", Join(token, ArbTrailer(1, 2, 3)));
            Options().SetHasRPMBToken(true);
        }

        UMIP_HeaderBlock block;
        block.Compose(xml);

        Bytes expected(kUmipSize, 0);
        PutText(expected, 0, "$UMP");
        Put(expected, 4, head);
        Put(expected, 16, run);
        if (c.token) {
            Put(expected, 0x4000, token);
        }
        // Sector checksums go in before the seal, since the seal at byte 7 must cover them too.
        PutSectorChecksums(expected);
        SealXor(expected, 7);
        EXPECT_EQ(Contents(block), expected);
        // Bytes between the sector checksums keep the template.
        EXPECT_EQ(block.data[9], head[5]);
        EXPECT_EQ(block.data[11], head[7]);
        EXPECT_EQ(Xor8(Contents(block), 0, kUmipSize), 0);
    }
}

TEST_F(HeadersMipTest, UmipRefusesAShortToken)
{
    const std::string xml = WriteXml({{}, {{4, "UMIP"}}});
    // 600 bytes are fewer than the 676 the token takes, so the composition stops.
    Configure("RPMB_TOKEN_INPUT", Pattern(600, 1));
    Options().SetHasRPMBToken(true);
    UMIP_HeaderBlock block;
    EXPECT_STOPS(block.Compose(xml), RangeStopText(0, 600));
}

// ---------------------------------------------------------------------------
// SMIP

TEST_F(HeadersMipTest, SmipPlacesNodesAtTheirHexadecimalOffsets)
{
    const std::vector<Bytes> keys = ConfigureKeys();
    const Bytes tail = Pattern(20, 0x61);
    // Worked offsets: "4" is 4, "10" is 16, "0x20" is 32, "2a" is 42, and " 0x900 " is read as
    // 0x900 despite its spaces.
    const std::string xml = WriteXml({{{4, "$SMP", "0"},
                                       {8, "0123456789abcdef\n", "4"},
                                       // Offsets are hexadecimal without a prefix; TAB and CR vanish.
                                       {2, "1\t2&#13;34", "10"},
                                       {2, "0A0B", "0x20"},
                                       // An eight-byte gap (34 to 42) before it.
                                       {1, "FF", "2a"},
                                       {20, HexDigits(tail), " 0x900 "}}});
    SMIP_HeaderBlock block;
    block.Compose(xml);

    Bytes expected(kSmipSize, 0);
    PutText(expected, 0, "$SMP");
    // The eight-byte node's digits are stored reversed: 0123456789abcdef becomes EF CD AB 89 67 45
    // 23 01.
    Put(expected, 4, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
    // "1\t2&#13;34" loses its tab and CR, giving 1234, which is stored as 34 12.
    Put(expected, 16, {0x34, 0x12});
    Put(expected, 32, {0x0B, 0x0A});
    expected[42] = 0xFF;
    Put(expected, 0x900, tail);
    // The keys overwrite the template (key 1 lies at 0x900).
    PutKeys(expected, keys);
    SealXor(expected, 7);
    EXPECT_EQ(Contents(block), expected);
    // Key 2's first file byte ends its slot.
    EXPECT_EQ(block.data[0xAFF], keys[2][0]);
    // The slot's first byte, 0xA00, holds key byte 255, so a 256-byte key fills its slot exactly.
    EXPECT_EQ(block.data[0xA00], keys[2][255]);
}

TEST_F(HeadersMipTest, SmipSecurityFirmwareSizesOnlyWithAllThreeImages)
{
    struct Case {
        const char* name;
        bool extended;
        // Expected words at 184, 188, 720, 724, 728 (0: the template's bytes).
        uint32_t loadSize, pages, iCache, resident, extendedSize;
    } cases[] = {
        {"iCache and resident only", false, 0, 0, 0, 0, 0},
        {"all three", true, 0xE000, 0xE628, 0x5C800, 0x4000, 0x2000},
    };
    // The two template areas cover the words at 0xB8 = 184 to 199 and 0x2D0 = 720 to 731. Each
    // size word is therefore either written by the block or visibly keeps template bytes.
    const Bytes sizeArea = Pattern(16, 0xB1);
    const Bytes slotArea = Pattern(12, 0xB2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StitchOptions::ResetForTesting();
        const std::vector<Bytes> keys = ConfigureKeys();
        Configure("ICache_Image", Pattern(1000, 1));
        Configure("Resident_Image", Pattern(12288, 2));
        if (c.extended) {
            // The trailer lies outside Extended_FW's 6144 bytes.
            Configure("Extended_FW", Join(Pattern(6144, 3), ArbTrailer(1, 1, 1)));
        }
        const std::string xml = WriteXml(
            {{{4, "$SMP", "0"}, {16, HexDigits(sizeArea), "0xB8"}, {12, HexDigits(slotArea), "0x2D0"}}});

        SMIP_HeaderBlock block;
        block.Compose(xml);

        Bytes expected(kSmipSize, 0);
        PutText(expected, 0, "$SMP");
        Put(expected, 0xB8, sizeArea);
        Put(expected, 0x2D0, slotArea);
        // With only the iCache and resident images, none of the five words is written.
        if (c.extended) {
            PutLe32(expected, 184, c.loadSize);
            PutLe32(expected, 188, c.pages);
            PutLe32(expected, 720, c.iCache);
            PutLe32(expected, 724, c.resident);
            PutLe32(expected, 728, c.extendedSize);
        }
        PutKeys(expected, keys);
        SealXor(expected, 7);
        EXPECT_EQ(Contents(block), expected);
    }
}

TEST_F(HeadersMipTest, SmipRefusesBadTemplatesAndKeys)
{
    // Worked: a four-byte node at 8 reaches 0xC, so a node at 0xA overlaps it. Two bytes at 0xFDFF
    // end at 0xFE01, one byte past the block.
    struct Case {
        const char* name;
        HeaderList nodes;
        const char* missingKey;  // key left unconfigured, or null
        std::string expected;    // regular expression
    } cases[] = {
        {"offset followed by a letter", {{4, "$SMP", "0"}, {1, "01", "10h"}}, nullptr,
         Lit("Error parsing XML fileABORT: Invalid offset value in XML file")},
        {"offset inside the node before it", {{4, "$SMP", "0"}, {4, "01020304", "8"}, {1, "01", "0xA"}}, nullptr,
         Lit("Error parsing XML file\nABORT: SMIP template node 2 at offset 0xa overlaps the bytes before 0xc")},
        {"node beyond the block", {{4, "$SMP", "0"}, {2, "0102", "0xFDFF"}}, nullptr, RangeStopText(0xFDFF, 0xFE00)},
        {"offset far beyond the block", {{4, "$SMP", "0"}, {1, "01", "FFFFFFF0"}}, nullptr,
         RangeStopText(0xFFFFFFF0u, 0xFE00)},
        {"public key 3 not configured", {{4, "$SMP", "0"}}, "Public Key3",
         Lit("Error Opening File: \nABORT: Cannot read from ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StitchOptions::ResetForTesting();
        ConfigureKeys();
        if (c.missingKey != nullptr) {
            // Erasing one entry after ConfigureKeys leaves the other four keys readable.
            Table().erase(c.missingKey);
        }
        const std::string xml = WriteXml({c.nodes});
        SMIP_HeaderBlock block;
        EXPECT_STOPS(block.Compose(xml), c.expected);
    }
}

TEST_F(HeadersMipTest, SmipRefusesAMissingSecurityImage)
{
    ConfigureKeys();
    Configure("ICache_Image", Pattern(10, 1));
    // The path names a file in the scratch directory that is never written.
    Table()["Resident_Image"] = dir.file("missing-resident.bin");
    const std::string xml = WriteXml({{{4, "$SMP", "0"}}});
    SMIP_HeaderBlock block;
    EXPECT_STOPS(block.Compose(xml), Lit("The file does not exist: " + dir.file("missing-resident.bin") +
                                         "\nABORT: The file does not exist: "));
}

}  // namespace
