// Tarnholm and Brackmoore MIP, lower and upper firmware pieces and the IFWI
// body: offsets, gaps and contents laid out by hand, every 480-byte VRL
// checked by Python against the bytes it must cover and the key it must use.
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "FirstFamiliesTestSupport.h"

namespace {

using namespace first_families_test;
using kavru_test::Xor8;

// Size of the signature record in front of each signed piece.
constexpr uint32_t kVrl = 480;
// The UMIP is 0x10000 bytes and the SMIP 0xFE00, so together they are 0x1FE00. Behind a VRL and
// its 32-byte gap (512 bytes) that makes 0x20000.
constexpr uint32_t kUmipSize = 0x10000;
constexpr uint32_t kSmipSize = 0xFE00;
constexpr uint32_t kFipSize = 144;
// Key digit 3 selects pair A for the MIP; the other digits select pair B.
constexpr uint8_t kSecurityIndex[4] = {1, 0, 0, 3};  // low byte first

// A run of zero bytes for expected gaps and padding.
Bytes Zeros(size_t count) { return Bytes(count, 0); }

// Each test gets a fresh engine and XML. ConfigureFirmware must run before any lower, upper or
// body writer, because those read the five components from the options.
class FirstFamiliesWriterTest : public FirstFamiliesEngineTest {
protected:
    void SetUp() override {
        FirstFamiliesEngineTest::SetUp();
        // Key digit 3 is pair A, every other digit (key 1 of the lower
        // firmware among them) pair B.
        ConfigureKeys(3);
        xml = WritePlatformXml(kSecurityIndex);
    }

    // The firmware components, large enough for the version bytes the FIP
    // headers read; `x86` always ends in a trailer that must never show.
    void ConfigureFirmware(bool hooksTrailer, bool scuTrailer) {
        // Sizes large enough for the FIP header to read its version bytes from the components.
        punit = Pattern(0x400, 1);
        scu = Pattern(0x200, 2);
        hooks = Pattern(300, 3);
        vellora = Pattern(0x8000, 4);
        x86 = Pattern(0x19000, 5);
        Configure("Punit uCode", punit);
        // The SCU trailer (8, 9) gives the lower firmware VRL minimum 8 and current 9.
        Configure("SCU uCode", scuTrailer ? WithTrailer(scu, 8, 9) : scu);
        // The hooks trailer (4, 6) gives the upper firmware VRL minimum 4 and current 6.
        Configure("Validation Hooks", hooksTrailer ? WithTrailer(hooks, 4, 6) : hooks);
        Configure("Vellora-FTL", vellora);
        // The x86 trailer carries different versions (11, 12), and none of its bytes may appear in
        // an output.
        Configure("x86 FW Boot", WithTrailer(x86, 11, 12));
    }

    // The upper firmware body in order, without trailers.
    Bytes UpperContent() const { return Concat({hooks, vellora, x86}); }

    FWStitching engine;
    std::string xml;
    Bytes punit, scu, hooks, vellora, x86;
};

// ---- Unsigned MIP ----

TEST_F(FirstFamiliesWriterTest, UnsignedMipIsUmipThenSmip) {
    for (const bool tarnholm : {true, false}) {
        SCOPED_TRACE(tarnholm ? "Tarnholm" : "Brackmoore");
        // A new engine per family, so nothing composed for one family is reused by the other.
        FWStitching fresh;
        bool ok = false;
        const Bytes out = RunWriter([&](FILE* f) {
            ok = tarnholm ? fresh.WriteTarnholmHeaders(xml, f) : fresh.WriteBrackmooreHeaders(xml, f);
        });
        EXPECT_TRUE(ok);
        // 0x1FE00 is the UMIP plus the SMIP, with no VRL in front when unsigned.
        ASSERT_EQ(out.size(), 0x1FE00u);
        EXPECT_EQ(TextAt(out, 0), "UMIP");
        // Template values go in little-endian; byte 7 is the checksum.
        EXPECT_EQ(Slice(out, 4, 3), (Bytes{0x04, 0x03, 0x02}));
        // XOR over the whole UMIP is zero because its checksum byte balances it.
        EXPECT_EQ(Xor8(out, 0, kUmipSize), 0);  // the UMIP's checksum byte closes it
        EXPECT_EQ(TextAt(out, kUmipSize), "SMIP");
        EXPECT_EQ(Slice(out, kUmipSize + 0x10, 4), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
        // The SMIP closes the same way, from 0x10000 to the end.
        EXPECT_EQ(Xor8(out, kUmipSize, out.size()), 0);
    }
}

// ---- Signed MIP ----

TEST_F(FirstFamiliesWriterTest, ComposedMipIsSignedOverItsSmip) {
    // Both headers are composed from the XML before WriteMIP, which writes them out.
    engine.umipHeader.Compose(xml);
    engine.smipHeader.Compose(xml);
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { ok = engine.WriteMIP(f, 3, "TRHD0"); });
    EXPECT_TRUE(ok);
    // 512 bytes of VRL and gap, then 0x1FE00 of UMIP and SMIP.
    ASSERT_EQ(out.size(), 0x20000u);
    EXPECT_EQ(Slice(out, kVrl, 32), Zeros(32));
    EXPECT_EQ(TextAt(out, 512), "UMIP");
    // 0x10200 = 512 + 0x10000, where the UMIP ends.
    EXPECT_EQ(TextAt(out, 0x10200), "SMIP");
    // Only the SMIP is signed, and the VRL records where it sits in the piece.
    Expected480 vrl{Slice(out, 0x10200, kSmipSize), KeyA()};
    vrl.offset = 0x10200;
    EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, kVrl), vrl));
}

// The whole MIP image is loaded, only its SMIP region is hashed, and its
// trailer gives the versions but never reaches the output.
TEST_F(FirstFamiliesWriterTest, MipFromFileSignsItsSmipRegion) {
    // A ready-made UMIP and SMIP image; its trailer (5, 7) becomes minimum 5 and current 7 in the
    // VRL.
    const Bytes mip = Pattern(0x1FE00, 6);
    Configure("MIP_BIN", WithTrailer(mip, 5, 7));
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { ok = engine.WriteMIP(f, 3, "BRMA0"); });
    EXPECT_TRUE(ok);
    ASSERT_EQ(out.size(), 0x20000u);
    EXPECT_EQ(Slice(out, kVrl, 32), Zeros(32));
    // The image is copied whole at offset 512, without its trailer.
    EXPECT_EQ(Slice(out, 512, mip.size()), mip);
    // The SMIP at 0x10000 of the loaded image lands at 0x10200 of the output.
    Expected480 vrl{Slice(mip, 0x10000, kSmipSize), KeyA()};
    vrl.offset = 0x10200;
    vrl.current = 7;
    vrl.minimum = 5;
    EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, kVrl), vrl));
    // After the write the MIP file option reads false.
    EXPECT_FALSE(Options().GetMipFileOption());
}

TEST_F(FirstFamiliesWriterTest, SignedMipIsAppendedForTheImageFromSignedParts) {
    // With the signed-parts option the already signed MIP is copied as is; only its trailer is
    // dropped.
    const Bytes signedMip = Pattern(0x20000, 7);
    Configure("SIGNED_MIP_BIN", WithTrailer(signedMip, 1, 2));
    Options().SetIFWIFromSignedOption(true);
    testing::internal::CaptureStdout();
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { ok = engine.WriteMIP(f, 3, "TRHD0"); });
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Generating Final IFWI image.\n"), std::string::npos);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, signedMip);
}

// The signed MIP made from the same XML passes the check; one changed SMIP
// byte stops the run.
TEST_F(FirstFamiliesWriterTest, SmipCheckComparesTheSignedMipWithTheXml) {
    engine.umipHeader.Compose(xml);
    engine.smipHeader.Compose(xml);
    // The signed MIP produced here matches the XML, so the check passes.
    Bytes signedMip = RunWriter([&](FILE* f) { engine.WriteMIP(f, 3, "TRHD0"); });
    const std::string path = dir.write("signed_mip.bin", signedMip);
    FWStitching checker;
    EXPECT_TRUE(checker.VerifySMIPHeaderValues(xml, path));

    // Flips one bit 0x100 bytes into the SMIP, so the values calculated from the file no longer
    // match the XML.
    signedMip[0x10200 + 0x100] ^= 0x01;
    const std::string changed = dir.write("changed_mip.bin", signedMip);
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            FWStitching other;
            other.VerifySMIPHeaderValues(xml, changed);
        },
        ::testing::ExitedWithCode(255),
        "Error:Invalid SMIP binary provided as input\n(.|\n)*ABORT: Calculated SMIP values are not matching");
}

// Appending to no stream would write nothing and still report success.
TEST_F(FirstFamiliesWriterTest, WritersHandedNoStreamEndTheRun) {
    // The signed-parts option and the signed files make each writer take its append route, which
    // must also refuse a null stream.
    Options().SetIFWIFromSignedOption(true);
    Configure("SIGNED_MIP_BIN", Pattern(100, 15));
    Configure("Velun Signed FW", Pattern(100, 16));
    Configure("QV Signed FW", Pattern(100, 17));
    // Each call must end the run with code 255 instead of returning.
    EXPECT_RUN_EXIT(engine.WriteMIP(nullptr, 3, "TRHD0"), ::testing::ExitedWithCode(255), "no output file");
    EXPECT_RUN_EXIT(engine.WriteBrmLowerFW(nullptr, 3, "BRMA0"), ::testing::ExitedWithCode(255), "no output file");
    EXPECT_RUN_EXIT(engine.WriteCrvUpperFW(nullptr, 3), ::testing::ExitedWithCode(255), "no output file");
}

// ---- Lower firmware ----

struct LowerCase {
    // Label for SCOPED_TRACE.
    const char* name;
    bool brackmoore;
    bool scuTrailer;
    // Sets the plus variant option, under which the Brackmoore A0 fallback versions are not used.
    bool plusVariant;
    // Versions the VRL must carry: from the SCU trailer, from the Brackmoore fallback, or 1 and 1.
    uint32_t current, minimum;
};

TEST_F(FirstFamiliesWriterTest, LowerFirmwareIsSignedWithKeyOneBehindItsGap) {
    const LowerCase cases[] = {
        {"Brackmoore, SCU trailer", true, true, false, 9, 8},
        // Without a trailer the Brackmoore A0 microcode versions apply...
        {"Brackmoore, no trailer", true, false, false, 0x30142008, 0x29142008},
        // ...but not on the plus variant.
        {"Brackmoore plus, no trailer", true, false, true, 1, 1},
        {"Tarnholm, SCU trailer", false, true, false, 9, 8},
        {"Tarnholm, no trailer", false, false, false, 1, 1},
    };
    for (const LowerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every case, so the plus variant affects only its own case.
        Options().SetBrmpOption(c.plusVariant);
        // Reconfigured per case, so the SCU trailer is present only where the case asks for it.
        ConfigureFirmware(false, c.scuTrailer);
        FWStitching fresh;
        Bytes out;
        Bytes header;
        // For Brackmoore the expected header bytes are copied from the engine's own lower FIP
        // header. That gives the size term; for Tarnholm the header stays empty.
        if (c.brackmoore) {
            fresh.LoadLowerFIPHeader("BRMA0", xml);
            header = Bytes(fresh.lowerFipHeader.data, fresh.lowerFipHeader.data + kFipSize);
            out = RunWriter([&](FILE* f) { EXPECT_TRUE(fresh.WriteBrmLowerFW(f, 3, "BRMA0")); });
        } else {
            out = RunWriter([&](FILE* f) { EXPECT_TRUE(fresh.WriteCrvLowerFW(f, 3)); });
        }
        // 880 = 1024 - 144: the Brackmoore FIP header fills the end of the gap, so punit starts at
        // 1024 for both families.
        const uint32_t signedStart = c.brackmoore ? 880 : 1024;
        ASSERT_EQ(out.size(), signedStart + header.size() + punit.size() + scu.size());
        // The gap between the VRL and the signed data is zero bytes: 400 for Brackmoore, 544 for
        // Tarnholm.
        EXPECT_EQ(Slice(out, kVrl, signedStart - kVrl), Zeros(signedStart - kVrl));
        if (c.brackmoore) {
            EXPECT_EQ(TextAt(out, 880), "$FIP");
            EXPECT_EQ(out[884], 0x24);
            // The Brackmoore FIP header's bytes XOR to zero.
            EXPECT_EQ(Xor8(out, 880, 880 + kFipSize), 0);
        }
        EXPECT_EQ(Slice(out, 1024, punit.size() + scu.size()), Concat({punit, scu}));
        // The VRL signs from signedStart to the end with key 1 (pair B) and records that offset.
        Expected480 vrl{Slice(out, signedStart, out.size() - signedStart), KeyB()};
        vrl.offset = signedStart;
        vrl.current = c.current;
        vrl.minimum = c.minimum;
        EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, kVrl), vrl));
    }
}

TEST_F(FirstFamiliesWriterTest, SignedLowerFirmwareIsAppendedForTheImageFromSignedParts) {
    // 128000 bytes of already signed lower firmware; only its trailer is removed.
    const Bytes velun = Pattern(128000, 8);
    Configure("Velun Signed FW", WithTrailer(velun, 1, 2));
    Options().SetIFWIFromSignedOption(true);
    // BRMPB0 and the Tarnholm writer both copy it unchanged.
    EXPECT_EQ(RunWriter([&](FILE* f) { EXPECT_TRUE(engine.WriteBrmLowerFW(f, 3, "BRMPB0")); }), velun);
    EXPECT_EQ(RunWriter([&](FILE* f) { EXPECT_TRUE(engine.WriteCrvLowerFW(f, 3)); }), velun);
}

// ---- Upper firmware ----

TEST_F(FirstFamiliesWriterTest, UpperFirmwareTakesItsVersionsFromTheHooks) {
    // Brackmoore configures a hooks trailer, so its versions are 6 and 4. Tarnholm has none, so
    // its versions default to 1 and 1.
    for (const bool brackmoore : {true, false}) {
        SCOPED_TRACE(brackmoore ? "Brackmoore, hooks trailer" : "Tarnholm, no hooks trailer");
        ConfigureFirmware(brackmoore, true);
        FWStitching fresh;
        Bytes out;
        if (brackmoore) {
            // Brackmoore composes the upper FIP header; Tarnholm loads the lower one. In both
            // cases the header written carries the same bytes 4 to 6.
            fresh.upperFipHeader.Compose(xml, "BRMA0");
            out = RunWriter([&](FILE* f) { EXPECT_TRUE(fresh.WriteBrmUpperFW(f, 3)); });
        } else {
            fresh.LoadLowerFIPHeader("TRHD0", xml);
            out = RunWriter([&](FILE* f) { EXPECT_TRUE(fresh.WriteCrvUpperFW(f, 3)); });
        }
        ASSERT_EQ(out.size(), kVrl + kFipSize + UpperContent().size());
        EXPECT_EQ(TextAt(out, kVrl), "$FIP");
        EXPECT_EQ(Slice(out, kVrl + 4, 3), (Bytes{0x08, 0x07, 0x06}));
        // The FIP header's bytes XOR to zero.
        EXPECT_EQ(Xor8(out, kVrl, kVrl + kFipSize), 0);
        EXPECT_EQ(Slice(out, kVrl + kFipSize, UpperContent().size()), UpperContent());
        // The VRL signs the FIP header and content with key 3 (pair A).
        Expected480 vrl{Slice(out, kVrl, out.size() - kVrl), KeyA()};
        vrl.current = brackmoore ? 6 : 1;
        vrl.minimum = brackmoore ? 4 : 1;
        EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, kVrl), vrl));
    }
}

TEST_F(FirstFamiliesWriterTest, SignedUpperFirmwareIsAppendedWhenConfigured) {
    // When QV Signed FW is configured, both writers copy it without its trailer, even without the
    // signed-parts option.
    const Bytes qv = Pattern(0x28C00, 9);
    Configure("QV Signed FW", WithTrailer(qv, 1, 2));
    EXPECT_EQ(RunWriter([&](FILE* f) { EXPECT_TRUE(engine.WriteBrmUpperFW(f, 3)); }), qv);
    EXPECT_EQ(RunWriter([&](FILE* f) { EXPECT_TRUE(engine.WriteCrvUpperFW(f, 3)); }), qv);
}

// ---- IFWI body ----

struct BodyCase {
    const char* name;
    const char* platform;
    bool brackmoore;
};

// Security index 10, 0, 0, 3: the MIP is signed with key 3 (pair A), the
// lower firmware with key 1 (pair B) and the upper with key 10, whose first
// digit selects pair 1 (B) too.
TEST_F(FirstFamiliesWriterTest, IfwiBodyChainsTheSignedPiecesAndTheSecurityFirmware) {
    // One platform per family, each with its own header loader and body writer.
    const BodyCase cases[] = {{"Tarnholm D0", "TRHD0", false}, {"Brackmoore B0", "BRMB0", true}};
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trailers present, so the lower versions come from SCU and the upper versions from
        // hooks.
        ConfigureFirmware(true, true);
        const Bytes iCache = Pattern(1000, 10);
        const Bytes extended = Pattern(100, 11);
        const Bytes resident = Pattern(5000, 12);
        Configure("ICache_Image", iCache);
        Configure("Extended_FW", extended);
        Configure("Resident_Image", resident);
        FWStitching fresh;
        Bytes out;
        if (c.brackmoore) {
            fresh.LoadBrackmooreA0Headers(c.platform, xml);
            out = RunWriter([&](FILE* f) { EXPECT_TRUE(fresh.WriteBrmFirmwareToFile(f, c.platform, xml)); });
        } else {
            fresh.LoadTarnholmD0Headers(c.platform, xml);
            out = RunWriter([&](FILE* f) { EXPECT_TRUE(fresh.WriteTrhmFirmwareToFile(f, c.platform, xml)); });
        }
        // The lower piece starts at 0x20000, right after the signed MIP.
        const size_t lower = 0x20000;
        // 880 or 1024 bytes into the lower piece, as in the lower firmware test.
        const size_t lowerSigned = lower + (c.brackmoore ? 880 : 1024);
        // Only Brackmoore has a FIP header in the lower piece.
        const size_t upper = lowerSigned + (c.brackmoore ? kFipSize : 0) + punit.size() + scu.size();
        const size_t security = upper + kVrl + kFipSize + UpperContent().size();
        // The security firmware has three slots. The iCache slot is 378880 bytes. Each other part
        // takes (size / 4096 + 1) pages of 4 KiB: 100 bytes take 1 page (4096), 5000 bytes take 2
        // (8192).
        ASSERT_EQ(out.size(), security + 378880 + 4096 + 8192);

        // The MIP VRL signs only the SMIP, with pair A.
        Expected480 mip{Slice(out, 0x10200, kSmipSize), KeyA()};
        mip.offset = 0x10200;
        EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, kVrl), mip));
        Expected480 lowerVrl{Slice(out, lowerSigned, upper - lowerSigned), KeyB()};
        // The lower VRL's offset is counted from the start of the lower piece, not from the start
        // of the file.
        lowerVrl.offset = static_cast<uint32_t>(lowerSigned - lower);
        lowerVrl.current = 9;
        lowerVrl.minimum = 8;
        EXPECT_TRUE(Vrl480IsValid(Slice(out, lower, kVrl), lowerVrl));
        Expected480 upperVrl{Slice(out, upper + kVrl, security - upper - kVrl), KeyB()};
        upperVrl.current = 6;
        upperVrl.minimum = 4;
        // The upper VRL sits at the start of the upper piece and signs what follows it.
        EXPECT_TRUE(Vrl480IsValid(Slice(out, upper, kVrl), upperVrl));

        // iCache in its 378880-byte slot, then extended and resident images
        // each in their 4 KiB-rule slot.
        EXPECT_EQ(Slice(out, security, 378880), Concat({iCache, Zeros(378880 - iCache.size())}));
        EXPECT_EQ(Slice(out, security + 378880, 4096), Concat({extended, Zeros(4096 - extended.size())}));
        // 5000 bytes of resident image fill 8192 with 3192 zeros.
        EXPECT_EQ(Slice(out, security + 378880 + 4096, 8192), Concat({resident, Zeros(8192 - resident.size())}));
    }
}

// ---- VED and second-stage BIOS ----

TEST_F(FirstFamiliesWriterTest, VedPieceTakesItsVersionsFromItsTrailer) {
    const Bytes ved = Pattern(1000, 13);
    // The trailer (2, 3) gives minimum 2 and current 3, and it is dropped from the output.
    Configure("UNSIGNED_VED_FW", WithTrailer(ved, 2, 3));
    const Bytes out = RunWriter([&](FILE* f) { EXPECT_TRUE(engine.WriteUnsignedVedFW(f, 3)); });
    ASSERT_EQ(out.size(), kVrl + ved.size());
    EXPECT_EQ(Slice(out, kVrl, ved.size()), ved);
    Expected480 vrl{ved, KeyA()};
    vrl.current = 3;
    vrl.minimum = 2;
    EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, kVrl), vrl));
}

// The BIOS is loaded without its trailer, so its VRL keeps the default
// versions; 1001 bytes are hashed as 1004 (0xFF fill).
TEST_F(FirstFamiliesWriterTest, BiosPieceKeepsTheDefaultVersions) {
    // 1001 bytes make 251 dwords of 4 bytes, 1004 in all. The word at VRL byte 164 must hold 251.
    const Bytes bios = Pattern(1001, 14);
    Configure("UNSIGNED_2ND_STAGE_BIOS", WithTrailer(bios, 2, 3));
    const Bytes out = RunWriter([&](FILE* f) { EXPECT_TRUE(engine.WriteUnsigned2ndStageBiosFW(f, 3, "BRMA0")); });
    ASSERT_EQ(out.size(), kVrl + bios.size());
    EXPECT_EQ(Slice(out, kVrl, bios.size()), bios);
    EXPECT_EQ(Le32(out, 164), 251u);
    EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, kVrl), Expected480{bios, KeyA()}));
}

// Nothing configures UNSIGNED_2ND_STAGE_BIOS here, so its empty name ends the run.
TEST_F(FirstFamiliesWriterTest, MissingVedOrBiosEndsTheRun) {
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            RunWriter([&](FILE* f) { engine.WriteUnsigned2ndStageBiosFW(f, 3, "BRMA0"); });
        },
        ::testing::ExitedWithCode(255), "UNSIGNED_2ND_STAGE_BIOS\n(.|\n)*ABORT: Config File error - empty filename");
    // A configured path that does not exist; the exit message must name it.
    Options().fileTable["UNSIGNED_VED_FW"] = dir.file("absent_ved.bin");
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            RunWriter([&](FILE* f) { engine.WriteUnsignedVedFW(f, 3); });
        },
        ::testing::ExitedWithCode(255), "absent_ved\\.bin");
}

}  // namespace
