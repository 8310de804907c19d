// The Brackmoore operations no command line selects, run in process: the
// signed DnX file and the DnX with its CDPH header, the signed second-stage
// BIOS and the image composed from unsigned components. Records are verified
// by Python with the key pair their key index selects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BrackmooreA0.h"
#include "BlockTestSupport.h"
#include "BrackmooreA0TestSupport.h"
#include "GrendavaleTestSupport.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "TestSupport.h"

namespace {

using brackmoore_test::HexKey;
using brackmoore_test::KeyFileBytes;
using grdvl_engine_test::Concat;
using grdvl_engine_test::Pattern;
using grdvl_engine_test::Slice;
using kavru_test::Bytes;
using kavru_test::Le32;
using kavru_test::XorWords;

// Checks a 480-byte record: magic, offset, flag, word count and digest over
// the file `hashed`, and the signature with the modulus of `modulusKey`.
const char kVrlCheck[] = R"PY(
import hashlib, re, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

record, hashed, modulus_key, flag = sys.argv[1:5]
vrl = open(record, 'rb').read()[:480]
data = open(hashed, 'rb').read()
word = lambda at: int.from_bytes(vrl[at:at + 4], 'little')
problems = []
if word(128) != 0xE59FF052 or word(132) != 120 or word(160) != 480 or word(168) != int(flag):
    problems.append('header words')
if word(164) != len(data) // 4 or vrl[172:204] != hashlib.sha256(data).digest():
    problems.append('digest')
modulus = bytes(int(h, 16) for h in re.findall(r'\\x([0-9a-fA-F]{2})', open(modulus_key).read()))
public = rsa.RSAPublicNumbers(65537, int.from_bytes(modulus, 'big')).public_key()
try:
    public.verify(vrl[224:480][::-1], vrl[:224], padding.PKCS1v15(), hashes.SHA256())
except Exception:
    problems.append('signature')
print('OK' if not problems else 'FAIL ' + ' '.join(problems))
)PY";

// Runs kVrlCheck with the record, the hashed file, the key file and the flag as its arguments.
// Stdout and stderr are joined so a Python traceback or a "FAIL ..." list shows up in the
// assertion message; only a passing check yields exactly "OK\n".
std::string CheckVrl(const std::string& record, const std::string& hashed, const std::string& modulusKey,
                     int flag) {
    const auto r = kavru_test::RunPython(kVrlCheck, {record, hashed, modulusKey, std::to_string(flag)});
    return r.out + r.err;
}

// The 512-byte CDPH: tag, key index, the public key least significant byte
// first, zeros, and at 508 the word XOR of the header with `covered`.
Bytes Cdph(uint32_t keyIndex, const std::string& keyPath, const Bytes& covered) {
    // Every byte not set below stays zero. The checksum slot at 508..511 is still zero when the
    // XOR is taken, so the slot adds nothing to its own value.
    Bytes header(512, 0);
    header[0] = 'C', header[1] = 'D', header[2] = 'P', header[3] = 'H';
    // The key index goes into bytes 4 to 7, least significant byte first: index 2 gives 02 00 00
    // 00.
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(keyIndex >> (8 * i));
    const Bytes key = KeyFileBytes(keyPath);
    // KeyFileBytes returns the key most significant byte first, so copying through reverse
    // iterators puts its last byte at offset 8.
    std::copy(key.rbegin(), key.rend(), header.begin() + 8);
    // One XOR over the header words and the words of `covered`. In the signed DnX test `covered`
    // is the 480-byte record followed by the 3000-byte DnX, both whole numbers of words.
    const uint32_t checksum = XorWords(header, 0, 512) ^ XorWords(covered, 0, covered.size());
    for (int i = 0; i < 4; ++i) header[508 + i] = static_cast<uint8_t>(checksum >> (8 * i));
    return header;
}

// Key pairs: digits 2 and 3 are pair "b", every other digit pair "a", so a
// record that verifies with "b" was signed with the pair its index selects.
class BrackmooreSigning : public ::testing::Test {
protected:
    // The options and overrides are process-wide singletons. Each test therefore starts from reset
    // state and turns the Brackmoore option on before any stitcher call.
    void SetUp() override {
        StitchOptions::ResetForTesting();
        OverrideConfig::ResetForTesting();
        StitchOptions::Instance()->SetBrmOption(true);
        dnx = Pattern(3000, 41);
        // The DnX file carries an ARB trailer. dnx-content.bin holds the same bytes without it and
        // is the file the record's digest must cover.
        dnxFile = dir.write("dnx.bin", Concat({dnx, kavru_test::ArbTrailer(1, 2, 0)}));
        dnxContent = dir.write("dnx-content.bin", dnx);
        // The header bytes at 0314..0317 hold 3, 0, 0, 7. The second-stage BIOS test relies on the
        // low byte 3 selecting key pair "b".
        xml = dir.write("p.xml",
                        "<platform PlatformName=\"brackmoore\" Step=\"A0\"><header>"
                        "<hdr_node byte_cnt=\"1\" offset=\"0314\">3</hdr_node>"
                        "<hdr_node byte_cnt=\"1\" offset=\"0315\">0</hdr_node>"
                        "<hdr_node byte_cnt=\"1\" offset=\"0316\">0</hdr_node>"
                        "<hdr_node byte_cnt=\"1\" offset=\"0317\">7</hdr_node></header></platform>\n");
    }
    // Only the overrides are reset here; SetUp resets both before the next test.
    void TearDown() override { OverrideConfig::ResetForTesting(); }

    // Writes config.txt anew on each call, so a later call replaces the earlier configuration.
    // `extra` goes after the key lines.
    std::string Config(const std::string& extra) {
        std::string text = "PlatformType=BRMA0\nImageName=" + dir.file("out.bin") + "\n";
        // Only key slots 0 to 4 are filled. Indices 2 and 3 map to pair "b", so a record that
        // passes the check with "b" shows the index chose its key, because a record signed with
        // "a" would fail.
        for (int i = 0; i <= 4; ++i) {
            const std::string pair = (i == 2 || i == 3) ? "b" : "a";
            text += "Public Key" + std::to_string(i) + "=" + HexKey(pair + "-modulus.key") + "\n";
            text += "Private Key" + std::to_string(i) + "=" + HexKey(pair + "-private.key") + "\n";
        }
        return dir.write("config.txt", text + extra);
    }

    kavru_test::TempDir dir;
    Bytes dnx;
    std::string dnxFile, dnxContent, xml;
};

TEST_F(BrackmooreSigning, SignedDnxIsItsRecordTheDnxAndTheCdph) {
    // Key index 2 selects "Public Key2" and "Private Key2", which is pair "b".
    const std::string config = Config("DnxFile_ToSign=" + dnxFile + "\nDnxFile_Signed=" + dir.file("signed.bin") +
                                      "\nDnxKey_Index=2\n");
    BrackmooreA0 stitcher;
    ::testing::internal::CaptureStdout();
    const bool result = stitcher.SignDnx(config);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << out;
    EXPECT_NE(out.find("Signing....\n" + dir.file("signed.bin") + " signed file created.\n"), std::string::npos)
        << out;

    // 480 + 3000 + 512: the record, the DnX without its trailer, the CDPH.
    const Bytes signedFile = kavru_test::ReadBytes(dir.file("signed.bin"));
    // 3992 bytes: the trailer of dnx.bin is absent from the signed file.
    ASSERT_EQ(signedFile.size(), 480u + 3000 + 512);
    // Flag 1 for a DnX record; the BIOS record further down is checked with flag 0.
    EXPECT_EQ(CheckVrl(dir.file("signed.bin"), dnxContent, HexKey("b-modulus.key"), 1), "OK\n");
    EXPECT_EQ(Slice(signedFile, 480, 3000), dnx);
    const Bytes vrl = Slice(signedFile, 0, 480);
    // The CDPH checksum covers the record and the DnX together, which are the first 3480 bytes of
    // the signed file.
    EXPECT_EQ(Slice(signedFile, 3480, 512), Cdph(2, HexKey("b-modulus.key"), Concat({vrl, dnx})));
}

TEST_F(BrackmooreSigning, DnxTakenAsSignedGetsOnlyTheCdphOfItsKeyIndex) {
    // Index 3 names "Public Key3" for the CDPH and stands as 3 in it.
    const std::string config = Config("DnxFile_Input=" + dnxFile + "\nDnxFile_Output=" + dir.file("cdph.bin") +
                                      "\nDnxKey_Index=3\n");
    BrackmooreA0 stitcher;
    ::testing::internal::CaptureStdout();
    // The input is dnx.bin with its trailer, yet the expected output starts with the bare 3000
    // bytes.
    const bool result = stitcher.GenerateDnxWithCDPH(config);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << out;
    EXPECT_NE(out.find("Stitching....\n"), std::string::npos) << out;
    const Bytes file = kavru_test::ReadBytes(dir.file("cdph.bin"));
    // No record is prepended here, so the CDPH checksum covers only the DnX.
    EXPECT_EQ(file, Concat({dnx, Cdph(3, HexKey("b-modulus.key"), dnx)}));
}

// Only the key pairs 0 to 9 exist: index 21 must not take "Public Key2".
TEST_F(BrackmooreSigning, DnxKeyIndexOutsideZeroTo9StopsTheRun) {
    // Both "-1" and values above 9 with one to five digits must be refused. Each pass rewrites
    // config.txt with the index under test.
    for (const char* index : {"10", "21", "12345", "-1"}) {
        SCOPED_TRACE(index);
        const std::string config = Config("DnxFile_Input=" + dnxFile + "\nDnxFile_ToSign=" + dnxFile +
                                          "\nDnxFile_Output=" + dir.file("cdph.bin") + "\nDnxFile_Signed=" +
                                          dir.file("signed.bin") + "\nDnxKey_Index=" + index + "\n");
        const std::string source = " from \"DnxKey_Index\" in " + config;
        // The expected text is an error line and an abort line with ".*" between them. Both lines
        // name the key and the configuration file the index came from.
        const std::string stops = std::string("Error: key index ") + index + source + " is outside 0 to 9\n" +
                                  ".*ABORT: Key index " + index + source + " is outside 0 to 9: no key pair has it.\n";
        BrackmooreA0 stitcher;
        // Both operations read one configuration that names the inputs and outputs of each, and
        // both must stop on the same index.
        EXPECT_STOPS(stitcher.GenerateDnxWithCDPH(config), stops);
        EXPECT_STOPS(stitcher.SignDnx(config), stops);
        // The run stops before anything is written, so neither output file may appear.
        EXPECT_FALSE(std::filesystem::exists(dir.file("cdph.bin")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("signed.bin")));
    }
}

TEST_F(BrackmooreSigning, SecondStageBiosIsSignedWithTheSecurityIndexLowByte) {
    const Bytes bios = Pattern(2048, 42);
    const std::string biosFile = dir.write("bios.bin", Concat({bios, kavru_test::ArbTrailer(5, 6, 0)}));
    const std::string biosContent = dir.write("bios-content.bin", bios);
    BrackmooreA0 stitcher;

    ::testing::internal::CaptureStderr();
    // Without UNSIGNED_2ND_STAGE_BIOS the call returns false and writes exactly this line to
    // stderr.
    EXPECT_FALSE(stitcher.Sign2ndStageBIOS(xml, Config("")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Invalid Config File Entry. UNSIGNED_2ND_STAGE_BIOS entry missing \n");

    // Returns the singletons to SetUp's state, so nothing from the failed call carries into the
    // second one.
    StitchOptions::ResetForTesting();
    OverrideConfig::ResetForTesting();
    StitchOptions::Instance()->SetBrmOption(true);
    ::testing::internal::CaptureStdout();
    // The second configuration adds only the BIOS entry. The signed file goes to ImageName,
    // out.bin.
    const bool result = stitcher.Sign2ndStageBIOS(xml, Config("UNSIGNED_2ND_STAGE_BIOS=" + biosFile + "\n"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << out;
    EXPECT_NE(out.find(" Signed 2nd Stage BIOS file created.\n....Signing Done!\n"), std::string::npos) << out;
    const Bytes file = kavru_test::ReadBytes(dir.file("out.bin"));
    // 2528 bytes: the record and the BIOS, with the bios.bin trailer dropped.
    ASSERT_EQ(file.size(), 480u + 2048);
    // Low byte 3 of the security index: key pair "b".
    EXPECT_EQ(CheckVrl(dir.file("out.bin"), biosContent, HexKey("b-modulus.key"), 0), "OK\n");
    EXPECT_EQ(Slice(file, 480, 2048), bios);
}

// The image composed from unsigned components: the body the engine signs
// (MIP, lower and upper firmware), then the signed VED image and ROM patch at
// their offsets and the trailer. The body's records are the engine's; here
// only their places and the stitcher's tail are checked.
class BrackmooreComposedImage : public BrackmooreSigning {
protected:
    // Replaces the fixture's xml with a platform XML whose first header sits at offset 0. The test
    // expects the second header's "UMPH" at byte 512.
    std::string ComposedConfig(const std::string& extra) {
        const std::string platformXml = dir.write(
            "platform.xml",
            "<?xml version=\"1.0\"?>\n<platform PlatformName=\"brackmoore\" Step=\"A0\">\n"
            "  <header><hdr_node byte_cnt=\"4\" offset=\"0\">SMPH</hdr_node></header>\n"
            "  <header><hdr_node byte_cnt=\"4\">UMPH</hdr_node></header>\n"
            "  <header><hdr_node byte_cnt=\"4\">$FIP</hdr_node></header>\n</platform>\n");
        xml = platformXml;
        // Each component is written into the temporary directory and named by its configuration
        // key. `extra` adds either the signed VED image and patch, or the conflicting entries.
        return Config("Punit uCode=" + dir.write("punit.bin", punit) + "\nSCU uCode=" + dir.write("scu.bin", scu) +
                      "\nValidation Hooks=" + dir.write("hooks.bin", hooks) +
                      "\nVellora-FTL=" + dir.write("ftl.bin", ftl) + "\nx86 FW Boot=" + dir.write("x86.bin", x86) +
                      "\n" + extra);
    }

    // Fixed sizes let the test compute its offsets: 0x2000 + 0x2000 behind the lower header, and
    // 700 + 0x8000 + 0x19000 behind the upper one.
    const Bytes punit = Pattern(0x2000, 43), scu = Pattern(0x2000, 44), hooks = Pattern(700, 45);
    const Bytes ftl = Pattern(0x8000, 46), x86 = Pattern(0x19000, 47);
};

TEST_F(BrackmooreComposedImage, TailFollowsTheSignedBodyAtFixedOffsets) {
    const Bytes ved = Pattern(5000, 48), patch = Pattern(3000, 49);
    const std::string config = ComposedConfig("SIGNED_VED_FW=" + dir.write("ved.bin", ved) +
                                              "\nSIGNED_PATCH_BIN=" + dir.write("patch.bin", patch) + "\n");
    BrackmooreA0 stitcher;
    ::testing::internal::CaptureStdout();
    const bool result = stitcher.StitchIntegratedFwImage(xml, config);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << out;
    EXPECT_NE(out.find("Firmware created at: " + dir.file("out.bin") + "\n"), std::string::npos) << out;

    const Bytes image = kavru_test::ReadBytes(dir.file("out.bin"));
    // upperAt = 0x20000 + 1024 + 0x2000 + 0x2000 = 0x24400. The 1024 bytes are what precedes punit
    // in the lower part.
    const size_t lowerAt = 0x20000, upperAt = lowerAt + 1024 + punit.size() + scu.size();
    // bodyEnd = 0x24400 + 624 + 700 + 0x8000 + 0x19000 = 0x4592C. From there up to 0x1A6000 the
    // image must be zeros.
    const size_t bodyEnd = upperAt + 624 + hooks.size() + ftl.size() + x86.size();
    // The VED image sits at 0x1A6000 and the patch at 0x1D8000, followed by a 36-byte trailer of
    // eight words and their XOR.
    ASSERT_EQ(image.size(), 0x1D8000 + patch.size() + 36);
    EXPECT_EQ(Slice(image, 512, 4), Bytes({'U', 'M', 'P', 'H'}));
    EXPECT_EQ(Slice(image, lowerAt + 1024, punit.size() + scu.size()), Concat({punit, scu}));
    EXPECT_EQ(Slice(image, upperAt + 624, bodyEnd - upperAt - 624), Concat({hooks, ftl, x86}));
    EXPECT_EQ(Slice(image, bodyEnd, 0x1A6000 - bodyEnd), Bytes(0x1A6000 - bodyEnd, 0));
    EXPECT_EQ(Slice(image, 0x1A6000, ved.size()), ved);
    EXPECT_EQ(Slice(image, 0x1A6000 + ved.size(), 0x1D8000 - 0x1A6000 - ved.size()),
              Bytes(0x1D8000 - 0x1A6000 - ved.size(), 0));
    EXPECT_EQ(Slice(image, 0x1D8000, patch.size()), patch);
    // Trailer: tag, MIP and firmware slots, no security firmware, patch and
    // VED words, checksum.
    const size_t fuph = 0x1D8000 + patch.size();
    // 750 and 1250 are the word counts of the 3000-byte patch and the 5000-byte VED image.
    const uint32_t words[] = {0x24485055, 0x8000, 0x12000, 0, 0, 0, 750, 1250};
    // The ninth word must equal the XOR of the eight words before it.
    uint32_t checksum = 0;
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(Le32(image, fuph + 4 * i), words[i]) << "FUPH word " << i;
        checksum ^= words[i];
    }
    EXPECT_EQ(Le32(image, fuph + 32), checksum);
}

TEST_F(BrackmooreComposedImage, UnsignedBiosBesideAVedImageStopsTheRunWithoutAnImage) {
    const std::string config = ComposedConfig("SIGNED_VED_FW=" + dir.write("ved.bin", Pattern(100, 50)) +
                                              "\nUNSIGNED_2ND_STAGE_BIOS=" + dir.write("bios.bin", Pattern(64, 51)) +
                                              "\n");
    // The threadsafe style re-executes the test binary for the child instead of forking the
    // current process state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The stitcher prints its abort to stdout, so the child redirects stdout to stderr, where the
    // death-test pattern is matched. The child must exit with 255.
    EXPECT_RUN_EXIT(
        {
            grdvl_engine_test::StdoutToStderr();
            BrackmooreA0 stitcher;
            stitcher.StitchIntegratedFwImage(xml, config);
        },
        ::testing::ExitedWithCode(255),
        "ABORT: Error: Invalid Config File Entries. Either VED FW or 2nd Stage BIOS can be mentioned in the config "
        "file");
    // The abort comes before any image is written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
}

}  // namespace
