// OS images marked signed on Tarnholm and Brackmoore: the 480-byte OS record
// in front of the image (verified by Python), made with the key of bits 8 to
// 15 of the OS XML's security index, and a layout that matches the OSIP
// header's block counts; in the writer and through the built tool, where the
// key files come from the configuration.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "FirstFamiliesTestSupport.h"
#include "GrendavaleStitchOptions.h"
#include "OSStitching.h"
#include "OSTestSupport.h"

namespace {

using namespace first_families_test;
using os_test::Descriptor;
using os_test::ExpectDescriptor;
using os_test::Fill;
using os_test::OsImageXml;

// The OS XML text with the security index nodes 029C..029F (low byte first).
std::string OsXmlWithIndex(const std::vector<OsImageXml>& images, const uint8_t index[4]) {
    std::string text = os_test::OsXmlText(images);
    std::string header = "<header>\n";
    const char* offsets[4] = {"029C", "029D", "029E", "029F"};
    for (int i = 0; i < 4; ++i) {
        header += std::string("  <hdr_node byte_cnt=\"1\" offset=\"") + offsets[i] + "\">" +
                  std::to_string(index[i]) + "</hdr_node>\n";
    }
    text.insert(text.rfind("</platform>"), header + "</header>\n");
    return text;
}

class OSStitchingFirstFamiliesTest : public FirstFamiliesEngineTest {
protected:
    void SetUp() override {
        FirstFamiliesEngineTest::SetUp();
        GrendavaleStitchOptions::Instance()->SetPlatformString("BRMB0");
        ConfigureKeys(3);
    }

    std::string Xml(const std::vector<OsImageXml>& images, const uint8_t index[4]) {
        return dir.write("os.xml", OsXmlWithIndex(images, index));
    }
};

struct SignedOsCase {
    const char* name;
    bool trailer;
    uint32_t current, minimum, osId;
};

TEST_F(OSStitchingFirstFamiliesTest, SignedImageGoesOutBehindItsOsRecord) {
    const SignedOsCase cases[] = {
        {"versions and OS identifier from the trailer", true, 4, 3, 12},
        {"no trailer: defaults and OS identifier 31", false, 1, 1, 31},
    };
    const uint8_t index[4] = {7, 3, 0, 9};  // key 3 from bits 8 to 15
    for (const SignedOsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes kernel = Pattern(1000, 50);
        const Bytes initrd = Pattern(600, 51);
        const std::string kernelPath =
            dir.write("kernel.bin", c.trailer ? WithTrailer(kernel, c.minimum, c.current, c.osId) : kernel);
        OsImageXml signedImage{kernelPath};
        signedImage.isSigned = 1;
        const std::string xml = Xml({signedImage, OsImageXml{dir.write("initrd.bin", initrd)}}, index);

        for (const bool signingVariant : {false, true}) {
            SCOPED_TRACE(signingVariant ? "signing variant" : "OS road");
            OSStitching os;
            const Bytes out = RunWriter([&](FILE* f) {
                signingVariant ? os.ExportImagesToBinary(f, xml) : os.ExportExternalImagesToBinary(f, xml);
            });
            // 480 + 1000 bytes fill 3 blocks; the unsigned image 2.
            ASSERT_EQ(out.size(), 3u * 512 + 2 * 512);
            EXPECT_EQ(Slice(out, 480, 1056), Concat({kernel, Fill(56)}));
            EXPECT_EQ(Slice(out, 1536, 1024), Concat({initrd, Fill(424)}));
            Expected480 vrl{kernel, KeyA()};
            vrl.current = c.current;
            vrl.minimum = c.minimum;
            vrl.flag = 1;
            vrl.word6 = (c.osId << 16) + 0xABCD;
            EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, 480), vrl));
        }

        // The header gives the signed image those 3 blocks.
        OSStitching os;
        os.osHeader.Compose(xml);
        const Bytes header(os.osHeader.data, os.osHeader.data + os.osHeader.length);
        ExpectDescriptor(header, 0, Descriptor{0, 0, 1, 0, 0, 3, 0, 0});
        ExpectDescriptor(header, 1, Descriptor{0, 0, 4, 0, 0, 2, 0, 0});
    }
}

// Without a key for the selected index the record cannot be made, and the
// image must not go out behind a blank one.
TEST_F(OSStitchingFirstFamiliesTest, ImageThatCannotBeSignedEndsTheRun) {
    Options().fileTable["Private Key5"] = "";
    OsImageXml signedImage{dir.write("kernel.bin", Pattern(100, 52))};
    signedImage.isSigned = 1;
    const uint8_t index[4] = {0, 5, 0, 0};
    const std::string xml = Xml({signedImage}, index);
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            OSStitching os;
            RunWriter([&](FILE* f) { os.ExportExternalImagesToBinary(f, xml); });
        },
        ::testing::ExitedWithCode(255), "VRL signing of .*kernel\\.bin failed");
}

// The OS road through the built tool: "ImageType" "OSUSB", the OS XML given
// with -k, the key files only in the configuration.
class FirstFamiliesOsRun : public ::testing::Test {
protected:
    // Key 3 of the security index {7, 3, 0, 9}; pair B under 0 and 4, so a
    // record made with another configured pair fails the check.
    static constexpr uint8_t kIndex[4] = {7, 3, 0, 9};

    static std::string KeyLines(int digit, const KeyPair& pair) {
        const std::string d = std::to_string(digit);
        return "Public Key" + d + "=" + pair.modulus + "\nPrivate Key" + d + "=" + pair.privateExponent + "\n";
    }

    kavru_test::RunResult Run(const std::string& platformType, const std::string& keyLines) {
        std::filesystem::remove(dir.file("out.bin"));
        dir.write("c.txt", "PlatformType=" + platformType + "\nImageType=OSUSB\nImageName=out.bin\n" + keyLines);
        return kavru_test::RunTool({"-c", "c.txt", "-k", "os.xml"}, dir.path());
    }

    // A signed kernel whose trailer gives versions 4 and 3 and OS 12, then an
    // unsigned initrd.
    void WriteInputs() {
        dir.write("kernel.bin", WithTrailer(kernel, 3, 4, 12));
        dir.write("initrd.bin", initrd);
        OsImageXml signedImage{"kernel.bin"};
        signedImage.isSigned = 1;
        dir.write("os.xml", OsXmlWithIndex({signedImage, OsImageXml{"initrd.bin"}}, kIndex));
    }

    const Bytes kernel = Pattern(1000, 53);
    const Bytes initrd = Pattern(600, 54);
    kavru_test::TempDir dir;
};

TEST_F(FirstFamiliesOsRun, SignedImageIsSignedWithTheConfiguredPairTheSecurityIndexSelects) {
    WriteInputs();
    const std::string keys = KeyLines(0, KeyB()) + KeyLines(3, KeyA()) + KeyLines(4, KeyB());
    for (const char* platformType : {"TRHD0", "TRHC0", "BRMA0"}) {
        SCOPED_TRACE(platformType);
        const kavru_test::RunResult result = Run(platformType, keys);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(result.err, "");

        const Bytes out = kavru_test::ReadBytes(dir.file("out.bin"));
        // Header; 480 + 1000 bytes in 3 blocks; 600 bytes in 2 blocks.
        ASSERT_EQ(out.size(), 512u * (1 + 3 + 2));
        const Bytes header = Slice(out, 0, 512);
        ExpectDescriptor(header, 0, Descriptor{0, 0, 1, 0, 0, 3, 0, 0});
        ExpectDescriptor(header, 1, Descriptor{0, 0, 4, 0, 0, 2, 0, 0});
        Expected480 vrl{kernel, KeyA()};
        vrl.current = 4;
        vrl.minimum = 3;
        vrl.flag = 1;
        vrl.word6 = (12u << 16) + 0xABCD;
        EXPECT_TRUE(Vrl480IsValid(Slice(out, 512, 480), vrl));
        EXPECT_EQ(Slice(out, 512 + 480, 1056), Concat({kernel, Fill(56)}));
        EXPECT_EQ(Slice(out, 4 * 512, 1024), Concat({initrd, Fill(424)}));
    }
}

// The pair must be configured whole; the message names the key to set and
// where the index came from, and no image is left behind.
TEST_F(FirstFamiliesOsRun, SignedImageWithoutItsKeyPairEndsTheRun) {
    WriteInputs();
    const std::string missing = dir.file("missing.key");
    const struct {
        const char* name;
        std::string keys;
        std::string problem;
    } cases[] = {
        {"private half not set", KeyLines(0, KeyA()) + "Public Key3=" + KeyA().modulus + "\n",
         "set \"Private Key3\" in c.txt"},
        {"public half names no file", "Public Key3=" + missing + "\nPrivate Key3=" + KeyA().privateExponent + "\n",
         "\"Public Key3\" in c.txt names a file that does not exist: " + missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const kavru_test::RunResult result = Run("TRHD0", c.keys);
        const std::string message =
            "os.xml marks an OS image signed with key 3 (bits 8 to 15 of its security index): " + c.problem;
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, "Error: " + message + "\n");
        EXPECT_NE(result.out.find("ABORT: " + message + "\n"), std::string::npos) << result.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
    }
}

}  // namespace
