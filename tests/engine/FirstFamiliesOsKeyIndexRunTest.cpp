// The key index of the first two families' signed OS images, from the
// command line: only the key pairs 0 to 9 exist, so an OS security index
// byte outside them stops the run before any output is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "GrendavaleTestSupport.h"
#include "OSTestSupport.h"
#include "TestSupport.h"
#include "ToolOutput.h"

namespace {

using grdvl_engine_test::Concat;
using grdvl_engine_test::Pattern;
using grdvl_engine_test::Slice;
using kavru_test::Bytes;
using kavru_test::MatchesToolText;

// An OS XML of one image whose security index holds `osKeyIndex` in its
// OS byte (node 029D).
std::string OsXmlWithKeyIndex(const std::string& osKeyIndex, bool imageSigned) {
    os_test::OsImageXml image("kernel.bin", 0, 1);
    image.isSigned = imageSigned ? 1 : 0;
    std::string xml = os_test::OsXmlText({image});
    const std::string securityIndex = "<header>\n  <hdr_node offset=\"029C\" byte_cnt=\"1\">3</hdr_node>\n"
                                      "  <hdr_node offset=\"029D\" byte_cnt=\"1\">" + osKeyIndex +
                                      "</hdr_node>\n</header>\n";
    xml.insert(xml.find("<osip_header>"), securityIndex);
    return xml;
}

TEST(FirstFamiliesOsKeyIndexRun, SignedImageWithAKeyIndexOutsideZeroTo9StopsTheRun) {
    kavru_test::TempDir dir;
    dir.write("kernel.bin", Pattern(700, 41));
    const std::string tarnholmHead = "\nImage Type : OSUSB Stitching....\n";
    const struct {
        const char* platformType;
        std::vector<std::string> options;
        std::string head;  // standard output before the stop
    } platforms[] = {{"TRHD0", {"-G"}, tarnholmHead}, {"TRHC0", {}, tarnholmHead}, {"BRMA0", {}, " Stitching....\n"}};
    for (const auto& p : platforms) {
        for (const char* index : {"10", "12", "256"}) {
            SCOPED_TRACE(std::string(p.platformType) + " " + index);
            dir.write("os.xml", OsXmlWithKeyIndex(index, true));
            dir.write("c.txt",
                      "PlatformType=" + std::string(p.platformType) + "\nImageType=OSUSB\nImageName=out.bin\n");
            std::vector<std::string> args{"-c", "c.txt", "-k", "os.xml"};
            args.insert(args.end(), p.options.begin(), p.options.end());
            const kavru_test::RunResult result = kavru_test::RunTool(args, dir.path());

            const std::string source =
                " from the OS security index byte (hdr_node offset 029D) of os.xml is outside 0 to 9";
            EXPECT_EQ(result.status, 255);
            EXPECT_TRUE(MatchesToolText(result.out, "<BANNER>using XML file: [os.xml]\nusing Configuration file: "
                                                    "[c.txt]\n" + p.head + "ABORT: Key index " + index + source +
                                                    ": no key pair has it.\n"))
                << result.out;
            EXPECT_EQ(result.err, "Error: key index " + std::string(index) + source + "\n");
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
        }
    }
}

// The index is read only to sign: an unsigned image does not need one.
TEST(FirstFamiliesOsKeyIndexRun, UnsignedImageIgnoresTheOsKeyIndex) {
    kavru_test::TempDir dir;
    const Bytes kernel = Pattern(700, 42);
    dir.write("kernel.bin", kernel);
    dir.write("os.xml", OsXmlWithKeyIndex("12", false));
    for (const char* platformType : {"TRHC0", "BRMA0"}) {
        SCOPED_TRACE(platformType);
        dir.write("c.txt", "PlatformType=" + std::string(platformType) + "\nImageType=OSUSB\nImageName=out.bin\n");
        const kavru_test::RunResult result = kavru_test::RunTool({"-c", "c.txt", "-k", "os.xml"}, dir.path());
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        const Bytes out = kavru_test::ReadBytes(dir.file("out.bin"));
        ASSERT_EQ(out.size(), 512u + 1024u);
        EXPECT_TRUE(Slice(out, 512, 1024) == Concat({kernel, Bytes(1024 - 700, 0xFF)}));
    }
}

}  // namespace
