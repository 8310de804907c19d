// Tarnholm and Brackmoore firmware files of their own: the unsigned and
// signed upper firmware, the unsigned lower firmware and the security-engine
// firmware, each named by the configuration and laid out by hand here.
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "FirstFamiliesTestSupport.h"
#include "utils.h"

namespace {

using namespace first_families_test;
using kavru_test::ReadBytes;
using kavru_test::Xor8;

// Size of the signature record placed in front of a signed firmware file.
constexpr uint32_t kVrl = 480;
// Size of a FIP header. The test also uses it for the all-zero block written under -M.
constexpr uint32_t kFipSize = 144;
// The iCache image fills at most this many bytes, and it is padded to this size when shorter.
constexpr uint32_t kICacheSlot = 378880;
// Security index bytes, low byte first. A low byte of 3 selects key pair A for the signed upper
// firmware.
constexpr uint8_t kSecurityIndex[4] = {3, 0, 0, 0};

// A run of zero bytes, used for the gaps and slot fill the outputs are expected to contain.
Bytes Zeros(size_t count) { return Bytes(count, 0); }

// Configures keys, platform XML and five firmware components, each with a trailer. Every expected
// layout is built from the bytes without their trailers, so any trailer bytes in the output fail
// the comparison.
class FirmwareFilesTest : public FirstFamiliesEngineTest {
protected:
    // A trailer's two numbers are minimum then current version: the hooks' (4, 6) give the signed
    // upper VRL current 6 and minimum 4.
    void SetUp() override {
        FirstFamiliesEngineTest::SetUp();
        ConfigureKeys(3);
        xml = WritePlatformXml(kSecurityIndex);
        // Sizes large enough for the FIP header to read its version bytes from the components.
        punit = Pattern(0x400, 21);
        scu = Pattern(0x200, 22);
        hooks = Pattern(300, 23);
        vellora = Pattern(0x8000, 24);
        x86 = Pattern(0x19000, 25);
        Configure("Punit uCode", WithTrailer(punit, 1, 2));
        Configure("SCU uCode", WithTrailer(scu, 1, 2));
        Configure("Validation Hooks", WithTrailer(hooks, 4, 6));
        Configure("Vellora-FTL", WithTrailer(vellora, 1, 2));
        Configure("x86 FW Boot", WithTrailer(x86, 1, 2));
    }

    // A configuration naming every output after `name` in the directory.
    std::string WriteConfig(const std::string& platform) {
        // Every output key is set to "<key>.out" in the test directory, so Output(key) finds each
        // file without knowing which one a stitcher writes.
        std::string text = "PlatformType=" + platform + "\n";
        for (const char* key : {"ImageName", "STITCHED_QV_FW_OUTPUT", "STITCHED_SIGNED_QV_FW_OUTPUT",
                                "STITCHED_OMBREL_FW_OUTPUT"}) {
            text += std::string(key) + "=" + dir.file(std::string(key) + ".out") + "\n";
        }
        // Returns the config file's path, which the stitcher entry points take as an argument.
        return dir.write("config.txt", text);
    }

    // Reads back the file that the config named for `key`.
    Bytes Output(const std::string& key) { return ReadBytes(dir.file(key + ".out")); }

    // The upper firmware body, in file order: hooks, then Vellora-FTL, then x86, all without
    // trailers.
    Bytes UpperContent() const { return Concat({hooks, vellora, x86}); }

    std::string xml;
    Bytes punit, scu, hooks, vellora, x86;
};

// ---- Upper firmware, unsigned ----

struct UpperFileCase {
    // Label for SCOPED_TRACE.
    const char* name;
    const char* platform;
    // True selects StitchQVFirmwareForExternal, false selects QVFirmware.
    bool external;
    // Bytes in front of the content: kFipSize, or 0 when no header is written.
    size_t headerSize;
    bool mipFlag = false;  // -M set: the header is never composed
};

// Five platform and option combinations. In each the file is the optional header followed by the
// three components, trailers removed.
TEST_F(FirmwareFilesTest, UnsignedUpperFirmwareIsHeaderThenHooksFtlAndX86) {
    Configure("Velun Signed FW", Pattern(0x17400, 26));  // read by the external header
    // BRMC0 through the external route writes no header. Under -M the header space is kept but
    // filled with zeros.
    const UpperFileCase cases[] = {
        {"Brackmoore, upper FIP header", "BRMA0", false, kFipSize},
        {"Tarnholm D0, first FIP header", "TRHD0", false, kFipSize},
        {"Tarnholm D1, external FIP header", "TRHD1", true, kFipSize},
        {"Brackmoore for -A of the first family: no header", "BRMC0", true, 0},
        {"Tarnholm D0 with -M: a header of zeros", "TRHD0", true, kFipSize, true},
    };
    for (const UpperFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every case so the -M value of one case does not carry into the next.
        Options().SetMIPOption(c.mipFlag);
        const std::string config = WriteConfig(c.platform);
        // A new engine per case so no header or state composed for one platform is reused.
        FWStitching engine;
        // Stdout is captured to find the "Firmware created at" line naming the output.
        testing::internal::CaptureStdout();
        const bool ok = c.external ? engine.StitchQVFirmwareForExternal(c.platform, xml, config)
                                   : engine.QVFirmware(c.platform, xml, config);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok);
        EXPECT_NE(out.find("Firmware created at: " + dir.file("STITCHED_QV_FW_OUTPUT.out") + "\n"),
                  std::string::npos)
            << out;
        const Bytes file = Output("STITCHED_QV_FW_OUTPUT");
        // Trailers leave no byte: the size is the header plus exactly the three bodies.
        ASSERT_EQ(file.size(), c.headerSize + UpperContent().size());
        if (c.mipFlag) {
            EXPECT_EQ(Slice(file, 0, kFipSize), Zeros(kFipSize));
        } else if (c.headerSize != 0) {
            EXPECT_EQ(TextAt(file, 0), "$FIP");
            // The header's bytes XOR to zero, so its checksum byte balances the other 143.
            EXPECT_EQ(Xor8(file, 0, kFipSize), 0);
        }
        EXPECT_EQ(Slice(file, c.headerSize, UpperContent().size()), UpperContent());
    }
}

// ---- Upper firmware, signed ----

// Security index low byte 3: key pair A; the hooks' trailer gives the
// versions and leaves no byte in the file.
TEST_F(FirmwareFilesTest, SignedUpperFirmwareIsVrlThenHeaderAndComponents) {
    // Both platforms give the same layout: VRL, FIP header, then content.
    for (const char* platform : {"BRMA0", "TRHD0"}) {
        SCOPED_TRACE(platform);
        FWStitching engine;
        EXPECT_TRUE(engine.SignedQVFirmware(platform, xml, WriteConfig(platform)));
        const Bytes file = Output("STITCHED_SIGNED_QV_FW_OUTPUT");
        // 480 + 144 + the content size; no trailer bytes and no gap.
        ASSERT_EQ(file.size(), kVrl + kFipSize + UpperContent().size());
        EXPECT_EQ(TextAt(file, kVrl), "$FIP");
        EXPECT_EQ(Slice(file, kVrl + kFipSize, UpperContent().size()), UpperContent());
        // The VRL signs everything after it, header included, with key pair A.
        Expected480 vrl{Slice(file, kVrl, file.size() - kVrl), KeyA()};
        vrl.current = 6;
        vrl.minimum = 4;
        EXPECT_TRUE(Vrl480IsValid(Slice(file, 0, kVrl), vrl));
    }
}

// ---- Lower firmware, unsigned ----

TEST_F(FirmwareFilesTest, UnsignedLowerFirmwareKeepsTheSignedLayoutGap) {
    {
        FWStitching engine;
        EXPECT_TRUE(engine.SCUandPunit("TRHC0", xml, WriteConfig("TRHC0")));
        // TRHC0 writes no FIP header. Its 544 zero bytes equal the 1024-byte punit offset of the
        // signed Tarnholm lower firmware less the 480-byte VRL.
        EXPECT_EQ(Output("ImageName"), Concat({Zeros(544), punit, scu}));
    }
    {
        FWStitching engine;
        EXPECT_TRUE(engine.SCUandPunit("BRMA0", xml, WriteConfig("BRMA0")));
        // BRMA0 puts a FIP header directly in front of punit and SCU, with no gap.
        const Bytes file = Output("ImageName");
        ASSERT_EQ(file.size(), kFipSize + punit.size() + scu.size());
        EXPECT_EQ(TextAt(file, 0), "$FIP");
        EXPECT_EQ(file[4], 0x24);
        EXPECT_EQ(Slice(file, kFipSize, punit.size() + scu.size()), Concat({punit, scu}));
    }
}

TEST_F(FirmwareFilesTest, FirmwareFileFailuresEndTheRun) {
    // One config serves both failures below; only the file table changes between them.
    const std::string config = WriteConfig("BRMA0");
    // The output name is a directory: it cannot be opened for writing.
    dir.write("STITCHED_QV_FW_OUTPUT.out/inside", Bytes{1});
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            FWStitching engine;
            engine.QVFirmware("BRMA0", xml, config);
        },
        ::testing::ExitedWithCode(255),
        "Error Opening File: .*STITCHED_QV_FW_OUTPUT\\.out\n(.|\n)*ABORT: Cannot write to .*STITCHED_QV_FW_OUTPUT\\.out");
    // A path that does not exist; the failure must print that path.
    Options().fileTable["SCU uCode"] = dir.file("no_scu.bin");
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            FWStitching engine;
            engine.SCUandPunit("TRHD0", xml, config);
        },
        ::testing::ExitedWithCode(255), "no_scu\\.bin");
}

// ---- Security-engine firmware ----

TEST_F(FirmwareFilesTest, SecurityFirmwareFillsEachPartToItsSlot) {
    // Exactly the slot size, so the iCache gets no padding; its trailer is dropped.
    const Bytes iCache = Pattern(kICacheSlot, 27);
    const Bytes extended = Pattern(4096, 28);
    // A one-byte part, to show the padding up to 4 KiB.
    const Bytes resident = Pattern(1, 29);
    Configure("ICache_Image", WithTrailer(iCache, 1, 2));
    Configure("Extended_FW", extended);
    Configure("Resident_Image", resident);
    FWStitching engine;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(engine.OmbrelFirmware(WriteConfig("BRMA0")));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Firmware created at: " +
                                                          dir.file("STITCHED_OMBREL_FW_OUTPUT.out")),
              std::string::npos);
    // An aligned 4096 bytes gain a whole 4 KiB; one byte is followed by 4095 zeros.
    EXPECT_EQ(Output("STITCHED_OMBREL_FW_OUTPUT"),
              Concat({iCache, extended, Zeros(4096), resident, Zeros(4095)}));
}

// An iCache image beyond its slot would push the other parts off their
// offsets: it is refused before the output is created.
TEST_F(FirmwareFilesTest, SecurityFirmwareRefusesAnOversizedICacheOrAMissingPart) {
    const std::string config = WriteConfig("BRMA0");
    // One byte over the slot; the message must give both sizes.
    Configure("ICache_Image", Pattern(kICacheSlot + 1, 30));
    Configure("Extended_FW", Pattern(10, 31));
    Configure("Resident_Image", Pattern(10, 32));
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            FWStitching engine;
            engine.OmbrelFirmware(config);
        },
        ::testing::ExitedWithCode(255), "ICache_Image .*378881 bytes, larger than its 378880-byte slot");
    // The size check runs before the output is opened, so no output file is left behind.
    EXPECT_FALSE(Utilities::FileCheckNoAbort(dir.file("STITCHED_OMBREL_FW_OUTPUT.out")));

    // A valid iCache, so only the empty Resident_Image name can stop this run.
    Configure("ICache_Image", Pattern(10, 30));
    Options().fileTable["Resident_Image"] = "";
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            FWStitching engine;
            engine.OmbrelFirmware(config);
        },
        ::testing::ExitedWithCode(255), "Resident_Image\n(.|\n)*ABORT: Config File error - empty filename");
}

}  // namespace
