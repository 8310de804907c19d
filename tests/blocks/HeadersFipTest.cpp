// The 144-byte FIP headers of the first two families: the Brackmoore lower
// and upper headers and the Tarnholm header, composed from a platform XML and
// component files written here. Version bytes are picked from the files at
// offsets written out by hand and every checksum is recomputed.
#include <string>

#include <gtest/gtest.h>

#include "FirstFamilyHeadersTestSupport.h"
#include "Headers.h"

namespace {

using namespace first_test;

// Header list 3: "$FIP" and 140 bytes that reach the end of the header, so
// every byte an entry keeps is visibly the template's.
Bytes TemplateBytes()
{
    // The 144 bytes are the size of a FIP header, so every byte that no entry writes can be
    // compared with the 0x90 pattern.
    return Join(Bytes{'$', 'F', 'I', 'P'}, Pattern(140, 0x90));
}

std::vector<HeaderList> FipXml()
{
    // Only the third header list holds nodes. The first two stay empty, so a header read from the
    // wrong list shows up as missing bytes.
    return {{}, {}, {{4, "$FIP"}, {140, HexDigits(Pattern(140, 0x90)) + "\n"}}};
}

// Byte entry+0 keeps whatever the image had; the two version bytes and then the checksum follow
// it.
void PutEntry(Bytes& image, size_t entry, uint8_t version1, uint8_t version2, uint8_t checksum)
{
    image[entry + 1] = version1;
    image[entry + 2] = version2;
    image[entry + 3] = checksum;
}

uint8_t XorAll(const Bytes& bytes)
{
    // Byte XOR over the whole buffer, including the trailer when the buffer holds one.
    return Xor8(bytes, 0, bytes.size());
}

class HeadersFipTest : public FirstFamilyHeaderTest {
protected:
    void SetUp() override
    {
        FirstFamilyHeaderTest::SetUp();
        // Every test of this fixture composes from this one XML path.
        xml = WriteXml(FipXml());
    }

    // Component files large enough for their version offsets; the hooks and
    // SCU files carry trailers, so the with- and without-trailer checksums
    // differ.
    void ConfigureUpperComponents()
    {
        // 102400 bytes reach past 0x18FEF, the x86 version offset, and 32768 bytes end exactly at
        // 0x7FFF, the Vellora one.
        x86 = Pattern(102400, 0x01);
        vellora = Pattern(32768, 0x02);
        hooksBody = Pattern(600, 0x03);
        hooks = Join(hooksBody, ArbTrailer(4, 5, 6));
        Configure("x86 FW Boot", x86);
        Configure("Vellora-FTL", vellora);
        Configure("Validation Hooks", hooks);
    }

    void ConfigureLowerComponents()
    {
        punit = Join(Pattern(1024, 0x04), ArbTrailer(1, 2, 3));
        scuBody = Pattern(300, 0x05);
        scu = Join(scuBody, ArbTrailer(7, 8, 9));
        Configure("Punit uCode", punit);
        Configure("SCU uCode", scu);
    }

    // The upper entries as their own files give them; the hooks checksum
    // with or without the trailer.
    void PutUpperEntriesFromFiles(Bytes& image, bool hooksWithTrailer) const
    {
        // For these three entries the byte at the higher offset is taken first, so the versions go
        // in descending order.
        PutEntry(image, 8, x86[0x18FEF], x86[0x18FEE], XorAll(x86));
        PutEntry(image, 20, vellora[0x7FFF], vellora[0x7FFE], XorAll(vellora));
        // hooks[1] and hooks[0] are body bytes in either case; only the checksum depends on
        // hooksWithTrailer.
        PutEntry(image, 16, hooks[1], hooks[0], XorAll(hooksWithTrailer ? hooks : hooksBody));
    }

    std::string xml;
    Bytes x86, vellora, hooks, hooksBody, punit, scu, scuBody;
};

// ---------------------------------------------------------------------------
// Lower header

TEST_F(HeadersFipTest, LowerHeaderFromComponentFiles)
{
    ConfigureLowerComponents();
    Lower_FIP_HeaderBlock block;
    block.Compose("ignored");

    Bytes expected(144, 0);
    PutText(expected, 0, "$FIP");
    // The lower header starts from zeros, not from the XML template. Only the magic, byte 4, the
    // two entries and the seal at byte 7 are set.
    expected[4] = 0x24;
    // For Punit the versions are the last two body bytes, 1022 and then 1023, in ascending order,
    // unlike the upper entries.
    PutEntry(expected, 12, punit[1022], punit[1023], XorAll(punit));  // trailer included
    PutEntry(expected, 24, scu[256], scu[257], XorAll(scu));
    // Byte 7 is set last so that the XOR of all 144 bytes is zero, which the checks below confirm.
    SealXor(expected, 7);
    EXPECT_EQ(Contents(block), expected);
    EXPECT_EQ(Xor8(Contents(block), 0, 144), 0);
    EXPECT_EQ(block.GetCurrentOffset(), 144u);
}

TEST_F(HeadersFipTest, LowerHeaderFromTheSignedLowerFirmware)
{
    // The component keys stay unset: reading them would stop the run.
    Options().SetIFWIFromSignedOption(true);
    // The signed firmware runs 100 bytes past 0x1F400, and those bytes fall outside both checksum
    // ranges.
    const Bytes velun = Pattern(0x1F400 + 100, 0x44);
    Configure("Velun Signed FW", velun);

    Lower_FIP_HeaderBlock block;
    block.Compose("");

    Bytes expected(144, 0);
    PutText(expected, 0, "$FIP");
    expected[4] = 0x24;
    // Worked: the Punit segment is [0x400, 0x7400). Its versions at 2046 and 2047 are segment
    // offsets 1022 and 1023, the same offsets as in the separate Punit file.
    PutEntry(expected, 12, velun[2046], velun[2047], Xor8(velun, 0x400, 0x7400));
    // The SCU segment is [0x7400, 0x1F400). Versions at 0x7500 and 0x7501 are segment offsets 256
    // and 257, as in the separate SCU file.
    PutEntry(expected, 24, velun[0x7500], velun[0x7501], Xor8(velun, 0x7400, 0x1F400));
    SealXor(expected, 7);
    EXPECT_EQ(Contents(block), expected);
}

// ---------------------------------------------------------------------------
// Upper header

TEST_F(HeadersFipTest, UpperHeaderFromComponentFiles)
{
    struct Case {
        const char* name;
        bool fromSigned;  // -G with an empty "QV Signed FW" still reads the files
    } cases[] = {{"without -G", false}, {"-G without a signed upper firmware", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Options are reset for each case so that the -G setting of one case does not reach the
        // next.
        StitchOptions::ResetForTesting();
        Options().SetIFWIFromSignedOption(c.fromSigned);
        // An empty "QV Signed FW" entry makes -G fall back to the separate component files.
        Table()["QV Signed FW"] = "";
        ConfigureUpperComponents();
        const Bytes iCache = Join(Pattern(50, 0x06), ArbTrailer(1, 1, 1));
        Configure("ICache_Image", iCache);

        Upper_FIP_HeaderBlock block;
        block.Compose(xml, "BRMB0");

        Bytes expected = TemplateBytes();
        PutUpperEntriesFromFiles(expected, true);
        // Only the iCache entry is configured; 32 and 36 keep the template.
        PutEntry(expected, 28, iCache[48], iCache[49], XorAll(iCache));
        SealXor(expected, 7);
        EXPECT_EQ(Contents(block), expected);
    }
}

TEST_F(HeadersFipTest, UpperHeaderFromTheSignedUpperFirmware)
{
    Options().SetIFWIFromSignedOption(true);
    const Bytes signedQv = Pattern(0x28C00, 0x77);
    Configure("QV Signed FW", signedQv);
    const Bytes resident = Pattern(4096, 0x08);
    const Bytes extended = Join(Pattern(10, 0x09), ArbTrailer(2, 2, 2));
    Configure("Resident_Image", resident);
    Configure("Extended_FW", extended);

    Upper_FIP_HeaderBlock block;
    block.Compose(xml, "BRMPB0");

    Bytes expected = TemplateBytes();
    // Worked: the x86 segment [0xFC00, 0x28C00) is 0x19000 = 102400 bytes long, and 0x28BEF -
    // 0xFC00 = 0x18FEF, the version offset used in the separate x86 file.
    PutEntry(expected, 8, signedQv[0x28BEF], signedQv[0x28BEE], Xor8(signedQv, 0xFC00, 0x28C00));
    // The Vellora segment [0x7C00, 0xFC00) is 32768 bytes long. 0xFBFF and 0xFBFE are its last two
    // bytes, as 0x7FFF and 0x7FFE are in the separate file.
    PutEntry(expected, 20, signedQv[0xFBFF], signedQv[0xFBFE], Xor8(signedQv, 0x7C00, 0xFC00));
    // The hooks segment starts at 624, so its versions are segment bytes 1 and 0; no hooks file is
    // configured in this test.
    PutEntry(expected, 16, signedQv[625], signedQv[624], Xor8(signedQv, 624, 0x7C00));
    PutEntry(expected, 32, resident[4094], resident[4095], XorAll(resident));
    // Resident and Extended still come from their own files under -G. Their versions are the last
    // two body bytes, 4094/4095 and 8/9, and their checksums include the trailer.
    PutEntry(expected, 36, extended[8], extended[9], XorAll(extended));
    SealXor(expected, 7);
    EXPECT_EQ(Contents(block), expected);
}

// ---------------------------------------------------------------------------
// Tarnholm header

TEST_F(HeadersFipTest, TarnholmHeaderFromComponentFiles)
{
    struct Case {
        const char* name;
        bool signedVed, unsignedVed;
    } cases[] = {{"no VED", false, false}, {"unsigned VED", false, true}, {"signed VED", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StitchOptions::ResetForTesting();
        ConfigureUpperComponents();
        ConfigureLowerComponents();
        // Security images are configured but have no entry in this header.
        Configure("ICache_Image", Pattern(64, 0x0A));
        const Bytes vedBody = Pattern(1000, 0x0B);
        const Bytes ved = Join(vedBody, ArbTrailer(3, 3, 3));
        // Only the key that matches the case is configured. When both flags are false, the VED
        // file is configured but not used, and entry 44 keeps the template.
        Configure(c.signedVed ? "SIGNED_VED_FW" : "UNSIGNED_VED_FW", ved);
        Options().SetSignedVedFirmware(c.signedVed);
        Options().SetUnSignedVedFirmware(c.unsignedVed);

        FIP_HeaderBlock block;
        block.Compose("TRHD0", xml, false);

        Bytes expected = TemplateBytes();
        // The Tarnholm header takes the hooks checksum without the trailer.
        PutUpperEntriesFromFiles(expected, false);
        PutEntry(expected, 12, punit[1022], punit[1023], XorAll(punit));
        // Unlike the lower header, this one leaves the trailer out of the SCU checksum but keeps
        // it in the Punit checksum.
        PutEntry(expected, 24, scu[256], scu[257], XorAll(scuBody));
        if (c.signedVed) {
            // From byte 480 to the end, trailer included.
            PutEntry(expected, 44, 0, 0, Xor8(ved, 480, ved.size()));
        } else if (c.unsignedVed) {
            // An unsigned VED checksums only its body. Both VED variants write zero version bytes.
            PutEntry(expected, 44, 0, 0, XorAll(vedBody));
        }
        SealXor(expected, 7);
        EXPECT_EQ(Contents(block), expected);
    }
}

TEST_F(HeadersFipTest, TarnholmHeaderLowerEntriesFromTheSignedLowerFirmware)
{
    struct Case {
        const char* name;
        const char* platform;
        bool ifwiFromSigned, external;
        size_t velunSize;  // 0: no signed lower firmware configured
    } cases[] = {
        {"external without -G", "TRHD1", false, true, 0x17400},
        {"-G", "TRHC0", true, false, 0x17400},
        // The file ends inside the Punit segment: the rest reads as zeros.
        {"short signed file", "TRHD0", false, true, 0x7000},
        {"Brackmoore identifier", "BRMA0", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StitchOptions::ResetForTesting();
        ConfigureUpperComponents();
        Options().SetIFWIFromSignedOption(c.ifwiFromSigned);
        Bytes velun = Pattern(c.velunSize, 0x55);
        // A size of zero leaves "Velun Signed FW" unconfigured.
        if (c.velunSize != 0) {
            Configure("Velun Signed FW", velun);
        }

        FIP_HeaderBlock block;
        block.Compose(c.platform, xml, c.external);

        Bytes expected = TemplateBytes();
        PutUpperEntriesFromFiles(expected, false);
        if (c.velunSize == 0) {
            // With BRMA0, -G set and no signed lower firmware, composition goes on: checksum bytes
            // 15 and 27 are cleared, and the version bytes keep the template.
            expected[15] = 0;
            expected[27] = 0;
        } else {
            // A short file is read as if it were zero-extended to 0x17400, so the expected copy is
            // padded the same way before versions and checksums are taken from it.
            velun.resize(0x17400, 0);
            PutEntry(expected, 12, velun[2046], velun[2047], Xor8(velun, 0x400, 0x7400));
            // In this header the SCU segment ends at 0x17400, not at 0x1F400 as in the lower
            // header.
            PutEntry(expected, 24, velun[0x7500], velun[0x7501], Xor8(velun, 0x7400, 0x17400));
        }
        SealXor(expected, 7);
        EXPECT_EQ(Contents(block), expected);
    }
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(HeadersFipTest, RefusesWhatCannotBeRead)
{
    {
        SCOPED_TRACE("Punit file ending before its second version byte");
        // 1023 bytes hold offset 1022 but not offset 1023, where the second Punit version byte
        // sits.
        Configure("Punit uCode", Pattern(1023, 1));
        Configure("SCU uCode", Pattern(300, 2));
        Lower_FIP_HeaderBlock block;
        EXPECT_STOPS(block.Compose(""), RangeStopText(1023, 1023));
    }
    {
        SCOPED_TRACE("security image of one byte");
        StitchOptions::ResetForTesting();
        ConfigureUpperComponents();
        // Worked: Extended versions are read at size - 2 and size - 1, so for a one-byte file the
        // first offset wraps to 0xFFFFFFFF as a 32-bit value.
        Configure("Extended_FW", Bytes{0x42});
        Upper_FIP_HeaderBlock block;
        EXPECT_STOPS(block.Compose(xml, "BRMA0"), RangeStopText(0xFFFFFFFFu, 1));
    }
    {
        SCOPED_TRACE("-G without a signed lower firmware");
        StitchOptions::ResetForTesting();
        Options().SetIFWIFromSignedOption(true);
        Lower_FIP_HeaderBlock block;
        // No "Velun Signed FW" is configured, so the open fails with an empty name.
        EXPECT_STOPS(block.Compose(""), Lit("Error Opening File: \nABORT: Cannot read from "));
    }
    {
        SCOPED_TRACE("unsigned VED flag without its file");
        StitchOptions::ResetForTesting();
        ConfigureUpperComponents();
        ConfigureLowerComponents();
        // The unsigned-VED flag without a "UNSIGNED_VED_FW" entry stops with an empty filename.
        Options().SetUnSignedVedFirmware(true);
        FIP_HeaderBlock block;
        EXPECT_STOPS(block.Compose("TRHD0", xml, false),
                     Lit("Config File error - empty filename provided \nABORT: Config File error - empty filename provided "));
    }
    {
        SCOPED_TRACE("template longer than the header");
        StitchOptions::ResetForTesting();
        // 282 hex digits make a 141-byte node after the four-byte magic, 145 bytes in all against
        // a 144-byte header.
        const std::string longXml = WriteXml({{}, {}, {{4, "$FIP"}, {141, std::string(282, '1')}}}, "", "long.xml");
        Upper_FIP_HeaderBlock block;
        EXPECT_STOPS(block.Compose(longXml, "BRMA0"), RangeStopText(4, 144));
    }
    {
        SCOPED_TRACE("second composition of one header");
        StitchOptions::ResetForTesting();
        ConfigureUpperComponents();
        Upper_FIP_HeaderBlock block;
        block.Compose(xml, "BRMA0");
        // After the first composition the offset stands at 144, and the second composition stops
        // there.
        EXPECT_STOPS(block.Compose(xml, "BRMA0"), RangeStopText(144, 144));
    }
}

}  // namespace
