// The Brackmoore stitcher's other roads: the OS image, the options hand-over
// and the single outputs of -M, -A and -J, end to end through the built tool
// where the command line reaches them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BrackmooreA0.h"
#include "BrackmooreOptions.h"
#include "OSTestSupport.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "TarnholmOptions.h"
#include "TestSupport.h"
#include "ToolOutput.h"

namespace {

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
        dir.write("config.txt", "PlatformType=BRMA0\nImageName=out.bin\n" + config);
        std::vector<std::string> args{"-c", "config.txt", "-k", xml};
        args.insert(args.end(), options.begin(), options.end());
        return kavru_test::RunTool(args, dir.path());
    }

    Bytes Output() const { return kavru_test::ReadBytes(dir.file("out.bin")); }
    bool OutputExists() const { return std::filesystem::exists(dir.file("out.bin")); }

    kavru_test::TempDir dir;
};

TEST_F(BrackmooreRun, OsImageTypeBuildsTheOsImageWhateverGSays) {
    const Bytes kernel = Pattern(1000, 31);
    dir.write("kernel.bin", Concat({kernel, kavru_test::ArbTrailer(1, 2, 3)}));
    os_test::OsImageXml image("kernel.bin", 0, 1);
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
    ASSERT_EQ(out.size(), 512u * 3);
    EXPECT_EQ(kavru_test::Le32(out, 0), os_test::kOsSignature);
    os_test::ExpectDescriptor(Slice(out, 0, 512), 0, os_test::Descriptor{0, 1, 1, 0x01100000, 0, 2, 0, 0});
    EXPECT_EQ(Slice(out, 512, 1024), Concat({kernel, os_test::Fill(24)}));
}

// The hand-over of the options object, in process. A configuration whose
// image type selects nothing keeps each job short and harmless.
class BrackmooreHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        StitchOptions::ResetForTesting();
        config = dir.write("config.txt", "PlatformType=BRMA0\nImageType=none\n");
        xml = dir.write("p.xml", "<platform PlatformName=\"brackmoore\" Step=\"A0\"/>\n");
        OverrideConfig::Instance()->Load(config);
    }

    kavru_test::TempDir dir;
    std::string config;
    std::string xml;
};

TEST_F(BrackmooreHandOver, KeepsTheOptionsItTookAndRefusesOthers) {
    BrackmooreA0 stitcher;
    EXPECT_EQ(stitcher.GetPlatform(), "BRMA0");
    EXPECT_FALSE(stitcher.SetOptions(nullptr, xml, config));
    EXPECT_EQ(stitcher.GetOptions(), nullptr);

    // Another family's options stay with the caller.
    TarnholmOptions tarnholm;
    EXPECT_FALSE(stitcher.SetOptions(&tarnholm, xml, config));
    EXPECT_EQ(stitcher.GetOptions(), nullptr);

    auto* first = new BrackmooreOptions();
    EXPECT_FALSE(stitcher.SetOptions(first, xml, config));  // the image type selects nothing
    ASSERT_EQ(stitcher.GetOptions(), first);
    EXPECT_EQ(first->GetPlatformXmlFileName(), xml);
    EXPECT_EQ(first->GetConfigFileName(), config);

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

}  // namespace
