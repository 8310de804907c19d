// The Brackmoore stitcher's other roads: the OS image, the options hand-over
// and the single outputs of -M, -A and -J, end to end through the built tool
// where the command line reaches them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BrackmooreA0.h"
#include "BrackmooreA0TestSupport.h"
#include "BrackmooreOptions.h"
#include "OSTestSupport.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "TarnholmOptions.h"
#include "TestSupport.h"
#include "ToolOutput.h"

namespace {

using brackmoore_test::HexKey;
using brackmoore_test::KeyFileBytes;
using kavru_test::MatchesToolText;
using os_test::Bytes;
using os_test::Concat;
using os_test::Pattern;
using os_test::Slice;

class BrackmooreRun : public ::testing::Test {
protected:
    // Runs the tool on `config` (PlatformType and ImageName added) with the
    // platform (or OS) XML `xml`.
    kavru_test::RunResult Run(const std::string& config, const std::string& xml,
                              const std::vector<std::string>& options) {
        // The fixed lines come first and the caller's configuration is appended after them, so
        // every run names its output out.bin. That is the file Output and OutputExists look for.
        dir.write("config.txt", "PlatformType=BRMA0\nImageName=out.bin\n" + config);
        // The configuration and XML arguments always come before the caller's options, which are
        // appended in the order given.
        std::vector<std::string> args{"-c", "config.txt", "-k", xml};
        args.insert(args.end(), options.begin(), options.end());
        return kavru_test::RunTool(args, dir.path());
    }

    Bytes Output() const { return kavru_test::ReadBytes(dir.file("out.bin")); }
    bool OutputExists() const { return std::filesystem::exists(dir.file("out.bin")); }

    // gtest builds a new fixture for each test, so every test gets its own empty directory, and
    // files written by one test are not visible to another.
    kavru_test::TempDir dir;
};

TEST_F(BrackmooreRun, OsImageTypeBuildsTheOsImageWhateverGSays) {
    const Bytes kernel = Pattern(1000, 31);
    // The file carries a trailer after the 1000 kernel bytes. The image below holds only those
    // 1000 bytes, so the trailer is not copied.
    dir.write("kernel.bin", Concat({kernel, kavru_test::ArbTrailer(1, 2, 3)}));
    os_test::OsImageXml image("kernel.bin", 0, 1);
    // This destination is what the descriptor check at the first block expects to find.
    image.destination = 0x01100000;
    dir.write("os.xml", os_test::OsXmlText({image}));

    // The family's file set still applies, and with -G it asks for the patch.
    dir.write("patch.bin", Pattern(64, 32));
    const auto result = Run("ImageType=OSUSB\nSIGNED_PATCH_BIN=patch.bin\n", "os.xml", {"-G"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(MatchesToolText(result.out, "<BANNER>using XML file: [os.xml]\nusing Configuration file: "
                                            "[config.txt]\n Stitching....\n\n....Stitching Done!\n<STOPWATCH>"))
        << result.out;
    EXPECT_EQ(result.err, "");

    // 1000 bytes without the trailer: two 512-byte blocks, 24 bytes of fill.
    const Bytes out = Output();
    // One 512-byte descriptor block, then the 1000 kernel bytes padded to 1024 (two blocks): 3 ×
    // 512 = 1536 bytes in all.
    ASSERT_EQ(out.size(), 512u * 3);
    EXPECT_EQ(kavru_test::Le32(out, 0), os_test::kOsSignature);
    os_test::ExpectDescriptor(Slice(out, 0, 512), 0, os_test::Descriptor{0, 1, 1, 0x01100000, 0, 2, 0, 0});
    // The second and third blocks are the kernel followed by the 24 fill bytes, as produced by
    // os_test::Fill.
    EXPECT_EQ(Slice(out, 512, 1024), Concat({kernel, os_test::Fill(24)}));
}

// The hand-over of the options object, in process. A configuration whose
// image type selects nothing keeps each job short and harmless.
class BrackmooreHandOver : public ::testing::Test {
protected:
    // Both singletons are reset before the configuration is loaded, so no options or overrides
    // left by an earlier test reach this one. The stitcher reads the loaded configuration, which
    // selects no image.
    void SetUp() override {
        StitchOptions::ResetForTesting();
        OverrideConfig::ResetForTesting();
        config = dir.write("config.txt", "PlatformType=BRMA0\nImageType=none\n");
        xml = dir.write("p.xml", "<platform PlatformName=\"brackmoore\" Step=\"A0\"/>\n");
        OverrideConfig::Instance()->Load(config);
    }
    // The overrides are cleared again so the loaded configuration does not leak into later tests
    // in the same process.
    void TearDown() override { OverrideConfig::ResetForTesting(); }

    kavru_test::TempDir dir;
    std::string config;
    std::string xml;
};

TEST_F(BrackmooreHandOver, KeepsTheOptionsItTookAndRefusesOthers) {
    BrackmooreA0 stitcher;
    EXPECT_EQ(stitcher.GetPlatform(), "BRMA0");
    // A null pointer is refused and nothing is stored, so GetOptions stays null.
    EXPECT_FALSE(stitcher.SetOptions(nullptr, xml, config));
    EXPECT_EQ(stitcher.GetOptions(), nullptr);

    // Another family's options stay with the caller.
    TarnholmOptions tarnholm;
    // The Tarnholm object lives on the stack. If the stitcher kept it, later replacing or freeing
    // it would go wrong, so it must be refused here.
    EXPECT_FALSE(stitcher.SetOptions(&tarnholm, xml, config));
    EXPECT_EQ(stitcher.GetOptions(), nullptr);

    // The test never deletes this object or the second one. After a successful hand-over, the
    // stitcher holds the pointer.
    auto* first = new BrackmooreOptions();
    // The hand-over still happens even though the call returns false. The pointer is stored and
    // both file names are recorded in it.
    EXPECT_FALSE(stitcher.SetOptions(first, xml, config));  // the image type selects nothing
    ASSERT_EQ(stitcher.GetOptions(), first);
    EXPECT_EQ(first->GetPlatformXmlFileName(), xml);
    EXPECT_EQ(first->GetConfigFileName(), config);

    // Passing the same pointer again keeps it in place, so it must not be freed, and it updates
    // its XML name. The return value is ignored because the image type still selects nothing.
    stitcher.SetOptions(first, "other.xml", config);
    EXPECT_EQ(stitcher.GetOptions(), first);
    EXPECT_EQ(first->GetPlatformXmlFileName(), "other.xml");

    // A null object changes nothing; a new one replaces (and frees) the first.
    EXPECT_FALSE(stitcher.SetOptions(nullptr, xml, config));
    EXPECT_EQ(stitcher.GetOptions(), first);
    auto* second = new BrackmooreOptions();
    stitcher.SetOptions(second, xml, config);
    EXPECT_EQ(stitcher.GetOptions(), second);
}

// A platform XML with an SMIP (header 1), UMIP (header 2) and upper FIP
// (header 3) template, each opening with four ASCII characters.
const char kPlatformXml[] =
    "<?xml version=\"1.0\"?>\n<platform PlatformName=\"brackmoore\" Step=\"A0\">\n"
    "  <header><hdr_node byte_cnt=\"4\" offset=\"0\">SMPH</hdr_node></header>\n"
    "  <header><hdr_node byte_cnt=\"4\">UMPH</hdr_node></header>\n"
    "  <header><hdr_node byte_cnt=\"4\">$FIP</hdr_node></header>\n"
    "</platform>\n";

std::string PublicKeys() {
    std::string lines;
    for (int i = 0; i <= 4; ++i) {
        lines += "Public Key" + std::to_string(i) + "=" + HexKey("a-modulus.key") + "\n";
    }
    return lines;
}

TEST_F(BrackmooreRun, UnsignedMipIsTheUmipThenTheSmipUnderItsOwnName) {
    dir.write("p.xml", kPlatformXml);
    // Sizes of the family's file set are not checked for the MIP.
    dir.write("ved.bin", Pattern(204801, 33));
    const struct {
        const char* name;
        std::string config;
        const char* output;
    } cases[] = {
        {"MIP_BIN names the output", "MIP_BIN=mip.bin\n", "mip.bin"},
        {"ImageName stands in", "", "out.bin"},
    };
    // Each case removes its output after checking it, so no MIP file stays in the shared directory
    // for the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Run(PublicKeys() + "SIGNED_VED_FW=ved.bin\n" + c.config, "p.xml", {"-M"});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(MatchesToolText(result.out, std::string("<BANNER>using XML file: [p.xml]\nusing Configuration "
                                                            "file: [config.txt]\n\nGenerating Final MIP image.\n"
                                                            "Unsigned MIP file created at: ") +
                                                    c.output + "\n\n....Stitching Done!\n<STOPWATCH>"))
            << result.out;
        const Bytes out = kavru_test::ReadBytes(dir.file(c.output));
        // The UMIP takes the first 0x10000 bytes and the SMIP the following 0xFE00.
        ASSERT_EQ(out.size(), 0x10000u + 0xFE00u);
        EXPECT_EQ(Slice(out, 0, 4), Bytes({'U', 'M', 'P', 'H'}));
        // The UMIP's bytes XOR to zero across its whole 64 KiB, so the image carries a byte
        // checksum somewhere inside it.
        EXPECT_EQ(kavru_test::Xor8(out, 0, 0x10000), 0);
        EXPECT_EQ(Slice(out, 0x10000, 4), Bytes({'S', 'M', 'P', 'H'}));
        // Public key 0, least significant byte first.
        const Bytes key = KeyFileBytes(HexKey("a-modulus.key"));
        // 0x800 bytes into the SMIP sit the 256 key bytes, reversed from the order in the key
        // file.
        EXPECT_EQ(Slice(out, 0x10000 + 0x800, 256), Bytes(key.rbegin(), key.rend()));
        std::filesystem::remove(dir.file(c.output));
    }
}

TEST_F(BrackmooreRun, UnsignedUpperFirmwareIsTheFipHeaderThenItsThreeFiles) {
    dir.write("p.xml", kPlatformXml);
    // The FIP header takes version bytes from near the ends of the FTL and
    // x86 images, so those two have their full sizes.
    const Bytes hooks = Pattern(700, 34), ftl = Pattern(0x8000, 35), x86 = Pattern(0x19000, 36);
    // Hooks and x86 have a trailer appended to them, and ftl has none. The expected body below
    // holds only their 700 and 0x19000 bytes, so the trailers are left out.
    dir.write("hooks.bin", Concat({hooks, kavru_test::ArbTrailer(4, 5, 0)}));
    dir.write("ftl.bin", ftl);
    dir.write("x86.bin", Concat({x86, kavru_test::ArbTrailer(6, 7, 0)}));
    const auto result = Run("Validation Hooks=hooks.bin\nVellora-FTL=ftl.bin\nx86 FW Boot=x86.bin\n"
                            "STITCHED_QV_FW_OUTPUT=qv.bin\n",
                            "p.xml", {"-A"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(MatchesToolText(result.out, "<BANNER>using XML file: [p.xml]\nusing Configuration file: "
                                            "[config.txt]\nStitching QV Firmware....\nFirmware created at: qv.bin\n"
                                            "\n....Stitching Done!\n<STOPWATCH>"))
        << result.out;
    const Bytes out = kavru_test::ReadBytes(dir.file("qv.bin"));
    // A 144-byte FIP header, then the three bodies back to back: 144 + 700 + 0x8000 + 0x19000
    // bytes.
    ASSERT_EQ(out.size(), 144u + 700 + 0x8000 + 0x19000);
    EXPECT_EQ(Slice(out, 0, 4), Bytes({'$', 'F', 'I', 'P'}));
    // The header's bytes XOR to zero, just like the UMIP above.
    EXPECT_EQ(kavru_test::Xor8(out, 0, 144), 0);
    EXPECT_EQ(Slice(out, 144, 700 + 0x8000 + 0x19000), Concat({hooks, ftl, x86}));
    // The upper firmware goes only to STITCHED_QV_FW_OUTPUT. The configured ImageName file is
    // never written.
    EXPECT_FALSE(OutputExists());
}

// Builds the soft-SKU file from the key files by itself and compares; for
// the signed file it also checks the record's digest and verifies its
// signature with the SoftFuse key. Prints "OK" or what differs.
const char kSoftSkuCheck[] = R"PY(
import hashlib, re, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

def key(path):
    return bytes(int(h, 16) for h in re.findall(r'\\x([0-9a-fA-F]{2})', open(path).read()))

softfuse, key2, hash3, out, signed = sys.argv[1:6]
header = bytearray(288)
header[0:4] = b'$SF$'
header[4:8] = bytes([3, 32, 1, 1])
header[8:264] = key(softfuse)[::-1]
word = 0
for at in range(0, 288, 4):
    word ^= int.from_bytes(header[at:at + 4], 'little')
header[284:288] = word.to_bytes(4, 'little')
hash2 = hashlib.sha256(b'\x01\x00\x01\x00' + key(key2)).digest()[::-1]
block = bytes(header) + hash2 + open(hash3, 'rb').read()[:32] + bytes(32)
suph = [0x24485055, 3, 32]
suph.append(suph[0] ^ suph[1] ^ suph[2])
expected = block + b''.join(w.to_bytes(4, 'little') for w in suph)

data = open(out, 'rb').read()
problems = []
if signed == '1':
    vrl, data = data[:480], data[480:]
    word_at = lambda at: int.from_bytes(vrl[at:at + 4], 'little')
    if word_at(128) != 0xE59FF052 or word_at(160) != 480 or word_at(164) != len(block) // 4:
        problems.append('header words')
    if vrl[172:204] != hashlib.sha256(block).digest():
        problems.append('digest')
    n = int.from_bytes(key(softfuse), 'big')
    public = rsa.RSAPublicNumbers(65537, n).public_key()
    try:
        public.verify(vrl[224:480][::-1], vrl[:224], padding.PKCS1v15(), hashes.SHA256())
    except Exception:
        problems.append('signature')
if data != expected:
    problems.append('content')
print('OK' if not problems else 'FAIL ' + ' '.join(problems))
)PY";

TEST_F(BrackmooreRun, SoftSkuFilesCarryHeaderKeyHashesAndTrailerSignedOrNot) {
    dir.write("p.xml", kPlatformXml);
    const std::string hash3 = dir.write("hash3.bin", Pattern(32, 37));
    // The SoftFuse modulus goes into the soft-SKU header, and the private key is used only to sign
    // it. Key2 is hashed, and the first 32 bytes of hash3.bin are copied as they are.
    const std::string config = "SoftFuse PublicKey=" + HexKey("a-modulus.key") +
                               "\nSoftFuse PrivateKey=" + HexKey("a-private.key") +
                               "\nPublic Key2=" + HexKey("b-modulus.key") + "\nPublic KeyHash3=hash3.bin\n";
    const struct {
        const char* option;
        const char* startLine;
        const char* signedFlag;
    } cases[] = {
        {"-J", "Stitching & Signing Unsigned Soft Sku File....\n", "0"},
        {"--Generate Signed Soft Sku File", "Stitching Signed Soft Sku File....\n", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // The long option is passed as a single argument, spaces included.
        const auto result = Run(config, "p.xml", {c.option});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(MatchesToolText(result.out, std::string("<BANNER>using XML file: [p.xml]\nusing Configuration "
                                                            "file: [config.txt]\n") +
                                                    c.startLine +
                                                    "Stitching using CreateHash: 2 ...Creating Public Key Hash\n"
                                                    "Stitching using PublicKeyHash: 3 ...Stitching using CreateHash: "
                                                    "4 ...Creating Public Key Hash\n\n....Stitching Done!\n"
                                                    "<STOPWATCH>"))
            << result.out;
        // The argument order matches sys.argv[1:6] in the script: the SoftFuse modulus, the Key2
        // modulus, the hash file, the output and the signed flag.
        const auto check = kavru_test::RunPython(kSoftSkuCheck, {HexKey("a-modulus.key"),
                                                                 HexKey("b-modulus.key"), hash3,
                                                                 dir.file("out.bin"), c.signedFlag});
        // On a mismatch the script prints FAIL and names the checks that differ: header words,
        // digest, signature or content. Its error stream is shown to explain a crash.
        EXPECT_EQ(check.out, "OK\n") << check.err;
    }
}

}  // namespace
