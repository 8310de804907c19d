// The common configuration loader: platform and image type checks, output
// names, key-hash files and the registration primitives.
#include <string>

#include "ConfigTestSupport.h"
#include "StitchingConfig.h"

namespace {

using config_test::ConfigTest;
using config_test::RunInChild;

// One loader run that must stop the process. It holds the configuration text, the loader to call
// and the exact standard error and standard output text expected. When thirdFamilyLoader is true
// the case calls LoadGrendavaleConfigurationFile, otherwise LoadConfigurationFile.
struct TypeErrorCase {
    const char* name;
    const char* config;
    bool thirdFamilyLoader;
    std::string err;
    std::string out;
};

class TypeErrorTest : public ConfigTest, public ::testing::WithParamInterface<TypeErrorCase> {};

// A wrong type ends the process, so the loader runs inside RunInChild. The parent then compares
// the child's exit status and both captured streams. The same expected status, 255, holds for
// every case.
TEST_P(TypeErrorTest, StopsTheRunWithBothMessages) {
    const TypeErrorCase& c = GetParam();
    const std::string path = UseConfig(c.config);
    const auto result = RunInChild([&] {
        StitchingConfig config;
        // Only the loader entry point differs between cases: the configuration file and the
        // expected texts come from the parameter.
        if (c.thirdFamilyLoader) {
            config.LoadGrendavaleConfigurationFile(path);
        } else {
            config.LoadConfigurationFile(path);
        }
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
}

// Each case's name field becomes its test name. In the first case there is no PlatformType line,
// so both messages end with an empty value: standard error has "chosen " then a line end, and
// standard output has "chosen: " then a line end.
INSTANTIATE_TEST_SUITE_P(
    Loaders, TypeErrorTest,
    ::testing::Values(
        TypeErrorCase{"PlatformTypeAbsent", "ImageType=FWUSB\n", false, "Wrong PlatformType chosen \n",
                      "ABORT: Wrong PlatformType chosen: \n"},
        TypeErrorCase{"PlatformTypeUnknownStepping", "PlatformType=GRDVLB0\n", true,
                      "Wrong PlatformType chosen GRDVLB0\n", "ABORT: Wrong PlatformType chosen: GRDVLB0\n"},
        // The platform type is checked first.
        TypeErrorCase{"BothWrongReportsPlatform", "PlatformType=trhd0\nImageType=fwusb\n", false,
                      "Wrong PlatformType chosen trhd0\n", "ABORT: Wrong PlatformType chosen: trhd0\n"},
        TypeErrorCase{"ImageTypeLowerCase", "PlatformType=TRHD0\nImageType=fwusb\n", false,
                      "Wrong Image Type chosen in configuration File: fwusb\n",
                      "ABORT: Wrong Image Type chosen in configuration File: fwusb\n"},
        // The third family's loader writes nothing to standard error first.
        TypeErrorCase{"ImageTypeLowerCaseThirdFamily", "PlatformType=GRDVLA0\nImageType=fwusb\n", true, "",
                      "ABORT: Wrong Image Type chosen in configuration File: fwusb\n"}),
    [](const ::testing::TestParamInfo<TypeErrorCase>& info) { return info.param.name; });

// With no ImageType line, or with an empty value, the result is FWUSB, the same as writing FWUSB.
// Each of the other three names selects its own value. Every pass uses PlatformType BRMB0 and
// expects the load to succeed.
TEST_F(ConfigTest, ImageTypeSelectsTheStitchingValue) {
    const struct {
        const char* line;
        StitchingConfig::TStitchingValue expected;
    } cases[] = {{"", StitchingConfig::FWUSB},         {"ImageType=\n", StitchingConfig::FWUSB},
                 {"ImageType=FWSPI\n", StitchingConfig::FWSPI}, {"ImageType=OSUSB\n", StitchingConfig::OSUSB},
                 {"ImageType=OSSPI\n", StitchingConfig::OSSPI}, {"ImageType=FWUSB\n", StitchingConfig::FWUSB}};
    for (const auto& c : cases) {
        // The loop loads several files within one test. Both singletons are therefore reset at the
        // top of each pass, so an override value or table entry from the previous pass cannot be
        // read.
        OverrideConfig::ResetForTesting();
        StitchOptions::ResetForTesting();
        const std::string path = UseConfig(std::string("PlatformType=BRMB0\n") + c.line);
        StitchingConfig config;
        EXPECT_TRUE(config.LoadConfigurationFile(path));
        // The ImageType line is streamed into the failure message, so a failing pass shows which
        // input it came from.
        EXPECT_EQ(config.stitchingValue, c.expected) << c.line;
    }
}

// One load with some output-name lines, and the five names expected afterwards: the image name,
// then the MIP, QV, signed QV and ombrel names.
struct OutputNameCase {
    const char* name;
    std::string lines;
    std::string image, mip, qv, signedQv, ombrel;
};

// These are the names a component gets when neither its own key nor ImageName gives a non-empty
// value. The parameter cases and EmptyImageNameKeepsTheEarlierOutputName both use them.
const std::string kMipDefault = "kavru_stitcher_mip_generic_output_filename.bin";
const std::string kQvDefault = "kavru_stitcher_qv_generic_output_filename.bin";
const std::string kSignedQvDefault = "kavru_stitcher_signed_qv_generic_output_filename.bin";
const std::string kOmbrelDefault = "kavru_stitcher_ombrel_generic_output_filename.bin";

class OutputNameTest : public ConfigTest, public ::testing::WithParamInterface<OutputNameCase> {};

// Each component name takes its own key if it is non-empty, otherwise ImageName if that is
// non-empty, otherwise its default. For example, in "ImageNameAndQv" the QV name is qv.bin and the
// other three are out.bin. outputFileName itself stays empty when ImageName is absent.
TEST_P(OutputNameTest, FallsBackToImageNameThenToTheDefault) {
    const OutputNameCase& c = GetParam();
    const std::string path = UseConfig("PlatformType=TRHD0\n" + c.lines);
    StitchingConfig config;
    // ASSERT stops the test when the load fails, so the field checks never read the fields of a
    // failed load.
    ASSERT_TRUE(config.LoadConfigurationFile(path));
    EXPECT_EQ(config.outputFileName, c.image);
    EXPECT_EQ(config.mipOutputFileName, c.mip);
    EXPECT_EQ(config.qvFwOutputFileName, c.qv);
    EXPECT_EQ(config.signedQvFwOutputFileName, c.signedQv);
    EXPECT_EQ(config.ombrelFwOutputFileName, c.ombrel);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputNameTest,
    ::testing::Values(
        OutputNameCase{"NothingGiven", "", "", kMipDefault, kQvDefault, kSignedQvDefault, kOmbrelDefault},
        OutputNameCase{"ImageNameOnly", "ImageName=out.bin\n", "out.bin", "out.bin", "out.bin", "out.bin",
                       "out.bin"},
        OutputNameCase{"ImageNameAndQv", "ImageName=out.bin\nSTITCHED_QV_FW_OUTPUT=qv.bin\n", "out.bin", "out.bin",
                       "qv.bin", "out.bin", "out.bin"},
        OutputNameCase{"EachOwnName",
                       "MIP_BIN=m.bin\nSTITCHED_QV_FW_OUTPUT=q.bin\nSTITCHED_SIGNED_QV_FW_OUTPUT=s.bin\n"
                       "STITCHED_OMBREL_FW_OUTPUT=o.bin\n",
                       "", "m.bin", "q.bin", "s.bin", "o.bin"},
        OutputNameCase{"EmptyValuesFallBack", "ImageName=\nMIP_BIN=\n", "", kMipDefault, kQvDefault,
                       kSignedQvDefault, kOmbrelDefault}),
    [](const ::testing::TestParamInfo<OutputNameCase>& info) { return info.param.name; });

// A value already in outputFileName survives a load whose file has no ImageName, because the
// loader only overwrites it with a given name.
TEST_F(ConfigTest, EmptyImageNameKeepsTheEarlierOutputName) {
    const std::string path = UseConfig("PlatformType=TRHD0\n");
    StitchingConfig config;
    config.outputFileName = "earlier.bin";
    config.LoadConfigurationFile(path);
    EXPECT_EQ(config.outputFileName, "earlier.bin");
    // Without a given name the others take their defaults, not the kept name.
    EXPECT_EQ(config.mipOutputFileName, kMipDefault);
}

// A file of exactly 32 bytes is registered under its key. A 33-byte file prints a notice on
// standard output and gets no entry. The file written with a trailer is still registered, so the
// size check accepts that layout too.
TEST_F(ConfigTest, KeyHashFilesOfExactly32BytesAreRegistered) {
    const std::string hash2 = WriteSized("h2.bin", 32);
    const std::string hash3 = WriteSized("h3.bin", 33);
    const std::string hash4 = WriteSized("h4.bin", 32, true);  // 96 bytes with its trailer
    const std::string path = UseConfig("PlatformType=BRMA0\nPublic KeyHash2=" + hash2 + "\nPublic KeyHash3=" +
                                       hash3 + "\nPublic KeyHash4=" + hash4 + "\n");
    StitchingConfig config;
    // Standard output is captured before the load so the notice can be compared. Only the KeyHash3
    // line is expected, so the two accepted files print nothing.
    testing::internal::CaptureStdout();
    config.LoadConfigurationFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File for Public KeyHash3 not equal to 32 bytes. Attempting to Create Hash.\n");
    // fileTable is the StitchOptions singleton's map from key to path. operator[] inserts an empty
    // entry for a missing key, so absence is tested with count.
    auto& table = StitchOptions::Instance()->fileTable;
    EXPECT_EQ(table.count("Public KeyHash2"), 1u);
    EXPECT_EQ(table["Public KeyHash2"], hash2);
    EXPECT_EQ(table.count("Public KeyHash3"), 0u);
    EXPECT_EQ(table["Public KeyHash4"], hash4);
}

// Unlike a file of the wrong size, a path to a file that does not exist produces no message and no
// table entry.
TEST_F(ConfigTest, MissingKeyHashFileIsSkippedSilently) {
    const std::string path = UseConfig("PlatformType=BRMA0\nPublic KeyHash2=" + dir.file("none.bin") + "\n");
    StitchingConfig config;
    testing::internal::CaptureStdout();
    config.LoadConfigurationFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(StitchOptions::Instance()->fileTable.count("Public KeyHash2"), 0u);
}

// Component keys are copied as written, without any check that the file exists. A key with an
// empty value, like one that never appears in the file, gets no entry.
TEST_F(ConfigTest, ComponentPathsAreCopiedUnchecked) {
    const std::string path = UseConfig("PlatformType=TRHC0\nSCU uCode=/no/such/scu.bin\nPunit uCode=\n"
                                       "Validation Hooks=hooks.bin\n");
    StitchingConfig config;
    config.LoadConfigurationFile(path);
    auto& table = StitchOptions::Instance()->fileTable;
    EXPECT_EQ(table["SCU uCode"], "/no/such/scu.bin");
    EXPECT_EQ(table["Validation Hooks"], "hooks.bin");
    EXPECT_EQ(table.count("Punit uCode"), 0u);
    EXPECT_EQ(table.count("x86 FW Boot"), 0u);
}

// One _addRequired call that must stop the run. It holds the configuration text, the key, whether
// the file's existence is checked, and the expected streams.
struct RequiredCase {
    const char* name;
    std::string lines;
    const char* key;
    bool checkFile;
    bool readBefore;  // an earlier get of the key
    std::string err;
    std::string out;
};

class RequiredTest : public ConfigTest, public ::testing::WithParamInterface<RequiredCase> {};

TEST_P(RequiredTest, StopsTheRun) {
    const RequiredCase& c = GetParam();
    // No load call follows: _addRequired finds the key through OverrideConfig once UseConfig has
    // installed the text. The returned path is therefore not needed here.
    UseConfig(c.lines);
    const auto result = RunInChild([&] {
        StitchingConfig config;
        // In "AbsentButReadBefore" this earlier get makes the absent key count as present with an
        // empty value, so the "has not been set" message replaces the "does not exist" one.
        if (c.readBefore) {
            OverrideConfig::Instance()->get(c.key);
        }
        config._addRequired(c.key, c.checkFile);
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
}

// An absent key writes only to standard output. An empty value writes the same sentence to both
// streams. A missing checked file names the key on standard error, while the standard output line
// ends right after the colon.
INSTANTIATE_TEST_SUITE_P(
    Registration, RequiredTest,
    ::testing::Values(
        RequiredCase{"Absent", "A=1\n", "Public Key3", true, false, "",
                     "ABORT: Required Item: Public Key3 does not exist in the configuration file.\n"},
        RequiredCase{"Empty", "Public Key3=\n", "Public Key3", true, false,
                     "Required file: Public Key3 has not been set in the configuration file.\n",
                     "ABORT: Required file: Public Key3 has not been set in the configuration file.\n"},
        // A key asked for earlier counts as present with the empty value.
        RequiredCase{"AbsentButReadBefore", "A=1\n", "MIP_BIN", false, true,
                     "Required file: MIP_BIN has not been set in the configuration file.\n",
                     "ABORT: Required file: MIP_BIN has not been set in the configuration file.\n"},
        RequiredCase{"CheckedFileMissing", "UPATCH_BIN=/no/such/patch.bin\n", "UPATCH_BIN", true, false,
                     "The file does not exist: UPATCH_BIN\n", "ABORT: The file does not exist: \n"}),
    [](const ::testing::TestParamInfo<RequiredCase>& info) { return info.param.name; });

// With checkFile false, a path into a directory that does not exist is registered exactly as given
// and the run goes on.
TEST_F(ConfigTest, RequiredOutputIsRegisteredWithoutCheck) {
    UseConfig("UPATCH_OUT=/no/such/dir/out.bin\n");
    StitchingConfig config;
    config._addRequired("UPATCH_OUT", false);
    EXPECT_EQ(StitchOptions::Instance()->fileTable["UPATCH_OUT"], "/no/such/dir/out.bin");
}

// _addOptional returns true and registers the key only when its value names an existing file. An
// empty value or an absent key returns false and adds no entry. A non-empty value naming a missing
// file stops the run, so that call is made in a child, last.
TEST_F(ConfigTest, OptionalKeyRegistersOnlyAnExistingFile) {
    const std::string present = WriteSized("k.bin", 4);
    UseConfig("Private Key0=" + present + "\nPrivate Key1=\nPrivate Key2=" + dir.file("gone.bin") + "\n");
    StitchingConfig config;
    EXPECT_TRUE(config._addOptional("Private Key0"));
    EXPECT_FALSE(config._addOptional("Private Key1"));
    EXPECT_FALSE(config._addOptional("Private Key4"));
    auto& table = StitchOptions::Instance()->fileTable;
    EXPECT_EQ(table["Private Key0"], present);
    EXPECT_EQ(table.count("Private Key1"), 0u);
    EXPECT_EQ(table.count("Private Key4"), 0u);

    const auto result = RunInChild([&] { config._addOptional("Private Key2"); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "The file does not exist: " + dir.file("gone.bin") + "\n");
}

// AddOmbrelFiles registers the ombrel keys first. Verify returns true for an existing file and
// false for an empty value or an unconfigured key, yet the lookup leaves that key in the table.
// MIP_BIN has an empty entry although the file never sets it. A non-empty path to a missing file
// stops the run.
TEST_F(ConfigTest, VerifyTellsWhetherAConfiguredFileIsThere) {
    const std::string present = WriteSized("icache.bin", 8);
    UseConfig("ICache_Image=" + present + "\nResident_Image=\nExtended_FW=" + dir.file("gone.bin") + "\n");
    StitchingConfig config;
    config.AddOmbrelFiles();
    auto& table = StitchOptions::Instance()->fileTable;
    EXPECT_TRUE(config.Verify("ICache_Image"));
    EXPECT_FALSE(config.Verify("Resident_Image"));
    EXPECT_FALSE(config.Verify("Never_Configured"));
    EXPECT_EQ(table.count("Never_Configured"), 1u);
    EXPECT_EQ(table["MIP_BIN"], "");

    const auto result = RunInChild([&] { config.Verify("Extended_FW"); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "ABORT: The file does not exist: \n");
}

// Unlike _addOptional, SetVelunSignedFirmwarePath creates the entry even when the configuration
// has no such key, with an empty value.
TEST_F(ConfigTest, VelunSignedFirmwarePathIsCopiedEvenWhenAbsent) {
    UseConfig("PlatformType=TRHD0\n");
    StitchingConfig config;
    config.SetVelunSignedFirmwarePath();
    auto& table = StitchOptions::Instance()->fileTable;
    ASSERT_EQ(table.count("Velun Signed FW"), 1u);
    EXPECT_EQ(table["Velun Signed FW"], "");
}

}  // namespace
