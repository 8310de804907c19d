// OS images marked signed on Tarnholm and Brackmoore: the 480-byte OS record
// in front of the image (verified by Python), made with the key of bits 8 to
// 15 of the OS XML's security index, and a layout that matches the OSIP
// header's block counts.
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

class OSStitchingFirstFamiliesTest : public FirstFamiliesEngineTest {
protected:
    void SetUp() override {
        FirstFamiliesEngineTest::SetUp();
        GrendavaleStitchOptions::Instance()->SetPlatformString("BRMB0");
        ConfigureKeys(3);
    }

    // The OS XML with the security index nodes 029C..029F (low byte first).
    std::string Xml(const std::vector<OsImageXml>& images, const uint8_t index[4]) {
        std::string text = os_test::OsXmlText(images);
        std::string header = "<header>\n";
        const char* offsets[4] = {"029C", "029D", "029E", "029F"};
        for (int i = 0; i < 4; ++i) {
            header += std::string("  <hdr_node byte_cnt=\"1\" offset=\"") + offsets[i] + "\">" +
                      std::to_string(index[i]) + "</hdr_node>\n";
        }
        text.insert(text.rfind("</platform>"), header + "</header>\n");
        return dir.write("os.xml", text);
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

}  // namespace
