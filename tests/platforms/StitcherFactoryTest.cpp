// The stitcher factory and the Grendavale stitcher's interface operations, in
// process.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "BrackmooreA0.h"
#include "BrackmooreOptions.h"
#include "GrendavaleA0.h"
#include "GrendavaleOptions.h"
#include "GrendavaleStitchOptions.h"
#include "IStitcher.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "StitcherFactory.h"
#include "TarnholmOptions.h"
#include "TestSupport.h"

namespace {

// None stands for both a null options pointer and an object of none of the three families.
enum class Family { None, Tarnholm, Brackmoore, Grendavale };

// The first cast that succeeds decides the family, so a class derived from one of these reports
// that family.
Family FamilyOf(IOptions* options) {
    if (options == nullptr) return Family::None;
    if (dynamic_cast<TarnholmOptions*>(options)) return Family::Tarnholm;
    if (dynamic_cast<BrackmooreOptions*>(options)) return Family::Brackmoore;
    if (dynamic_cast<GrendavaleOptions*>(options)) return Family::Grendavale;
    return Family::None;
}

// Identifiers must match exactly: lower case, a leading or trailing space, the bare "BRMP" prefix
// and the empty string all give no options and no stitcher, and both flags stay false.
TEST(StitcherFactory, MakesTheFamilysOptionsAndStitcherByExactIdentifier) {
    const struct {
        const char* platform;
        Family options;
        bool stitcher;
        bool brm;
        bool brmp;
    } cases[] = {
        {"TRHC0", Family::Tarnholm, true, false, false},
        {"TRHD0", Family::Tarnholm, true, false, false},
        {"TRHD1", Family::Tarnholm, true, false, false},
        {"BRMA0", Family::Brackmoore, true, true, false},
        {"BRMB0", Family::Brackmoore, true, true, false},
        {"BRMC0", Family::Brackmoore, true, true, false},
        {"BRMPB0", Family::Brackmoore, true, false, true},
        {"GRDVLA0", Family::Grendavale, true, false, false},
        {"GRDVLB0", Family::Grendavale, true, false, false},
        {"GRDVLC0", Family::Grendavale, true, false, false},
        {"grdvla0", Family::None, false, false, false},
        {"BRMA0 ", Family::None, false, false, false},
        {" TRHD0", Family::None, false, false, false},
        {"BRMP", Family::None, false, false, false},
        {"", Family::None, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.platform + "'");
        // The reset keeps the Brm and Brmp flags from an earlier identifier out of this case's
        // checks.
        StitchOptions::ResetForTesting();
        StitcherFactory factory;
        std::unique_ptr<IOptions> options(factory.CreateStitcherOptions(c.platform));
        EXPECT_EQ(FamilyOf(options.get()), c.options);
        // Creating options sets these flags on the shared StitchOptions instance: Brm only for
        // BRMA0, BRMB0 and BRMC0, Brmp only for BRMPB0.
        EXPECT_EQ(StitchOptions::Instance()->GetBrmOption(), c.brm);
        EXPECT_EQ(StitchOptions::Instance()->GetBrmpOption(), c.brmp);
        std::unique_ptr<IExternalStitcher> stitcher(factory.CreateExternalStitcher(c.platform));
        EXPECT_EQ(stitcher != nullptr, c.stitcher);
        if (stitcher && c.options == Family::Grendavale) {
            // Every Grendavale stepping gets the A0 stitcher, with its own identifier.
            auto* grendavale = dynamic_cast<GrendavaleA0*>(stitcher.get());
            ASSERT_NE(grendavale, nullptr);
            EXPECT_EQ(grendavale->GetPlatform(), "GRDVLA0");
        }
        if (stitcher && c.options == Family::Brackmoore) {
            // Likewise every Brackmoore stepping, the plus variant included.
            auto* brackmoore = dynamic_cast<BrackmooreA0*>(stitcher.get());
            ASSERT_NE(brackmoore, nullptr);
            EXPECT_EQ(brackmoore->GetPlatform(), "BRMA0");
        }
        // CreateStitcher returns null for every identifier listed, including the valid ones.
        EXPECT_EQ(factory.CreateStitcher(c.platform), nullptr);
    }
}

class GrendavaleStitcher : public ::testing::Test {
protected:
    // All three singletons are cleared so that no options, paths or overrides carry in from
    // another test.
    void SetUp() override {
        StitchOptions::ResetForTesting();
        GrendavaleStitchOptions::ResetForTesting();
        OverrideConfig::ResetForTesting();
    }
    void TearDown() override { OverrideConfig::ResetForTesting(); }
    kavru_test::TempDir dir;
};

TEST_F(GrendavaleStitcher, OperationsWithoutAGrendavaleFormWriteNothing) {
    GrendavaleA0 stitcher;
    const std::string xml = dir.file("p.xml");
    const std::string config = dir.file("c.txt");
    EXPECT_FALSE(stitcher.StitchUnsignedMasterImageProfile(xml, config));
    EXPECT_FALSE(stitcher.StitchUnsignedVelunFirmware(xml, config));
    EXPECT_FALSE(stitcher.StitchUnsignedRomPatch(xml, config));
    EXPECT_FALSE(stitcher.StitchUnsignedQVFirmware(xml, config));
    // SignDnx is the only operation here that reports success, yet like the others it creates
    // neither file.
    EXPECT_TRUE(stitcher.SignDnx(config));
    // Without an options object there are no paths to work with.
    EXPECT_FALSE(stitcher.Stitch(config, xml));
    EXPECT_FALSE(stitcher.doStitching());
    EXPECT_FALSE(std::filesystem::exists(xml) || std::filesystem::exists(config));
}

// Counts its own destruction.
class ProbeOptions : public GrendavaleOptions {
public:
    // Holds a reference, so the counter must outlive the object.
    explicit ProbeOptions(int& deaths) : deaths(deaths) {}
    ~ProbeOptions() override { ++deaths; }

private:
    int& deaths;
};

TEST_F(GrendavaleStitcher, SetOptionsTakesOwnershipAndRunsTheJob) {
    // An image type the stitcher does not build: the job runs and fails
    // without creating the output.
    const std::string config = dir.write(
        "c.txt", "PlatformType=GRDVLA0\nImageType=FWSPI\nImageName=" + dir.file("out.bin") + "\n");
    const std::string xml = dir.write("p.xml", "<platform/>\n");
    int deaths = 0;
    {
        // Plain new is used because the stitcher takes ownership through SetOptions, and deleting
        // the stitcher must destroy whatever it still holds.
        IExternalStitcher* stitcher = new GrendavaleA0();
        auto* first = new ProbeOptions(deaths);
        ::testing::internal::CaptureStdout();
        // A null object is refused, and nothing is held afterward.
        EXPECT_FALSE(stitcher->SetOptions(nullptr, xml, config));
        // The false result comes from the job failing on the FWSPI image type; the object is still
        // kept and given both file names.
        EXPECT_FALSE(stitcher->SetOptions(first, xml, config));
        EXPECT_EQ(first->GetConfigFileName(), config);
        EXPECT_EQ(first->GetPlatformXmlFileName(), xml);
        // The same object again stays held; a null one changes nothing.
        EXPECT_FALSE(stitcher->SetOptions(first, xml, config));
        EXPECT_FALSE(stitcher->SetOptions(nullptr, xml, config));
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(dynamic_cast<GrendavaleA0*>(stitcher)->GetOptions(), first);
        // A different one replaces and destroys the first.
        EXPECT_FALSE(stitcher->SetOptions(new ProbeOptions(deaths), xml, config));
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The replacement destroyed the first object (1), and deleting the stitcher destroys the
        // replacement (2 below).
        EXPECT_EQ(deaths, 1);
        EXPECT_NE(out.find("\nError: Stitching cannot be completed.\n"), std::string::npos) << out;
        delete stitcher;
    }
    EXPECT_EQ(deaths, 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
}

TEST_F(GrendavaleStitcher, RefusesAnotherFamilysOptions) {
    GrendavaleA0 stitcher;
    TarnholmOptions options;
    // The Tarnholm object is refused and not held, so the stitcher never destroys this stack
    // object.
    EXPECT_FALSE(stitcher.SetOptions(&options, "p.xml", "c.txt"));
    EXPECT_EQ(stitcher.GetOptions(), nullptr);
}

}  // namespace
