// The family option parsers on their own: what each reads from the
// configuration and prints for the image type.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BrackmooreOptions.h"
#include "GrendavaleOptions.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "TarnholmOptions.h"
#include "TestSupport.h"

namespace {

// The config names only the platform, so every parser returns an empty image type; the families
// differ only in the printed label, with one space after the colon for Tarnholm, two for
// Grendavale, and nothing at all for Brackmoore.
TEST(ImageType, EachFamilyPrintsItsOwnForm) {
    kavru_test::TempDir dir;
    const std::string config = dir.write("cfg.txt", "PlatformType=GRDVLA0\n");
    const struct {
        const char* family;
        std::function<std::string()> read;
        const char* printed;
    } cases[] = {
        {"Tarnholm", [&] { return TarnholmOptions().GetImageType(config); }, "\nImage Type : "},
        {"Brackmoore", [&] { return BrackmooreOptions().GetImageType(config); }, ""},
        {"Grendavale", [&] { return GrendavaleOptions().GetImageType(config); }, "\nImage Type :  "},
    };
    for (const auto& c : cases) {
        // Both singletons are reset before each family so that what one parser reads cannot affect
        // the next.
        StitchOptions::ResetForTesting();
        OverrideConfig::ResetForTesting();
        ::testing::internal::CaptureStdout();
        const std::string imageType = c.read();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.family;
        EXPECT_EQ(imageType, "") << c.family;
    }
    // A final reset keeps overrides from this test out of later tests.
    OverrideConfig::ResetForTesting();
}

}  // namespace
