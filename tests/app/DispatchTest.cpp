// The run dispatch and the family command lines, end to end through the built
// tool: every way a run ends between the generic pass and the stitcher's
// operation, with its exact output and exit status.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolOutput.h"

namespace {

using kavru_test::MatchesToolText;

// The first lines both families' usage texts share.
#define USAGE_HEAD \
    "This program is used to build firmware and OS images\n\n   Options\t\tDescription\n\n" \
    "  -h --help\t\tprint this help message and exit\n" \
    "  -k platform.xml\tspecify the platform XML file\n" \
    "  -c Config.txt  \tspecify the Configuration file\n" \
    "  -G             \tGenerate final IFWI image from signed components\n"

// Runs the built stitcher tool once per table row and checks its exit status and its whole
// standard output and standard error against expected text. A suite-wide temporary directory is
// filled once with a platform XML file and the configuration files below, and every row runs the
// tool inside it, so rows may name those files by bare name. Expected text is built from the usage
// strings and abort lines declared here, joined with the markers that MatchesToolText interprets.
// Rows cover aborts before any options object exists, command lines a family parser rejects, and
// runs that reach the stitcher. The Tarnholm usage text declared first is expected verbatim
// whenever a Tarnholm command line is too short or refused.
const char kTarnholmUsage[] =
    USAGE_HEAD
    "  -A             \tGenerate unsigned Upper Firmware (QV, Supplemental, Hooks)\n"
    "  -M             \tGenerate unsigned   MIP file\n"
    "  -V --version   \tprint the version number and exit.\n"
    "\n"
    "usage:  to Stitch ----\n"
    "  to Generate Unsigned Upper Firmware (QV, Supplemental, Hooks) ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -A\n"
    "\n"
    "  to Generate an UnSigned MIP file : output designated by 'ImageName'----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -M\n"
    "  to Generate a VRL Signed MIP file with provided keys: input designated by 'MIP_BIN' ----\n"
    "                                                        output designated by 'ImageName'----\n"
    "  kavru-stitcher -k platform.xml -c config.txt -G \n"
    "\n"
    "Both platform.xml and config.txt files are required.\n";

// Expected verbatim for Brackmoore rows that stop at usage. Unlike the Tarnholm text it lists -J
// and neither -A nor -M, yet a row passing -J with -M still gets this usage with status 1 rather
// than an invalid-option message.
const char kBrackmooreUsage[] =
    USAGE_HEAD
    "  -J             \tGenerate Unsigned Soft Sku File\n"
    "  -V --version   \tprint the version number and exit.\n"
    "\n"
    "usage:  to Stitch ----\n"
    "  kavru-stitcher -k platform.xml -c config.txt -G \n"
    "\n"
    "  to Generate Unsigned Soft Sku file ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -J\n"
    "\n"
    "Both platform.xml and config.txt files are required.\n";

// The configuration files every case may name, relative to the run's
// directory.
const struct {
    // File name written into the run directory and given to -c. grd-missingxml.txt points
    // platformXML at missing.xml, which is never written, so the missing-file abort is reached.
    const char* name;
    // Written verbatim. lower.txt holds a lower-case platform type, which with its row shows the
    // type is matched case-sensitively. notype.txt holds none, so the factory reports an empty
    // platform name.
    const char* text;
} kConfigs[] = {
    {"grd.txt", "PlatformType=GRDVLA0\nplatformXML=p.xml\nImageType=FWSPI\nImageName=out.bin\n"},
    {"grd-notype.txt", "PlatformType=GRDVLA0\nplatformXML=p.xml\nImageName=out.bin\n"},
    {"grd-noxml.txt", "PlatformType=GRDVLA0\nImageType=FWUSB\n"},
    {"grd-missingxml.txt", "PlatformType=GRDVLA0\nplatformXML=missing.xml\n"},
    {"grdb0.txt", "PlatformType=GRDVLB0\nplatformXML=p.xml\n"},
    {"trh.txt", "PlatformType=TRHD0\n"},
    {"brm.txt", "PlatformType=BRMA0\n"},
    {"brmp.txt", "PlatformType=BRMPB0\n"},
    {"xyz.txt", "PlatformType=XYZ\n"},
    {"lower.txt", "PlatformType=grdvla0\nplatformXML=p.xml\n"},
    {"notype.txt", "ImageType=FWUSB\n"},
};

// One row: the argument list after the program name and the expected ending. name becomes the
// gtest test name through the lambda at the end of the instantiation, so each must be unique and
// use only letters, digits and underscores.
struct DispatchCase {
    const char* name;
    std::vector<std::string> args;
    // Exit status as RunTool reports it; the rows expect 0, 1 or 255.
    int status;
    std::string out;  // whole standard output, with the markers of ToolOutput.h
    std::string err;  // whole standard error, likewise
};

// gtest calls this to describe the parameter in failure messages. Printing only the name keeps
// those messages short instead of dumping the vector and strings.
void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

// Standard output lines for the two file-check aborts; both end in a space before the newline. The
// matching standard error line carries the subject instead, e.g. "provided configurationFile" or
// "provided Platform XML File".
const char kAbortEmpty[] = "ABORT: Config File error - empty filename provided \n";
const char kAbortMissing[] = "ABORT: The file does not exist: \n";
// Standard output when no options object exists for the platform type. The standard error line
// adds "for platform" and the type as read, which is empty if the configuration has none.
const char kNoOptions[] = "ABORT:  Error in creating Stitcher Options\n\n";
// Printed when a family parser rejects the command line; the text after Details is left to the
// marker rather than fixed.
const char kParseFailed[] = "\n Error Could not process the supplied options!\nDetails: <ANY>\n";

// Parameterized fixture whose directory is static, so all rows share one set of files created
// once.
class Dispatch : public ::testing::TestWithParam<DispatchCase> {
protected:
    // Runs once before the first row. p.xml declares PlatformName grendavale and Step A0, and it
    // is the only XML file written, so any other name given to -k or platformXML is missing.
    static void SetUpTestSuite() {
        dir = std::make_unique<kavru_test::TempDir>();
        dir->write("p.xml", "<platform PlatformName=\"grendavale\" Step=\"A0\"/>\n");
        for (const auto& config : kConfigs) {
            dir->write(config.name, config.text);
        }
    }
    // Releases the directory after the last row so it does not outlive the suite.
    static void TearDownTestSuite() { dir.reset(); }
    static std::unique_ptr<kavru_test::TempDir> dir;
};

// Out-of-class definition the static member needs; it stays null outside the suite's setup and
// teardown.
std::unique_ptr<kavru_test::TempDir> Dispatch::dir;

// Each expectation is non-fatal, so a wrong status still lets both streams be compared and
// reported.
TEST_P(Dispatch, PrintsExactlyAndEndsWithStatus) {
    const DispatchCase& c = GetParam();
    // Arguments go in without a program name. The directory is where the tool runs, which is how
    // bare file names in the rows resolve.
    const auto r = kavru_test::RunTool(c.args, dir->path());
    EXPECT_EQ(r.status, c.status);
    // On a mismatch the actual stream is appended to the failure, so it can be read against the
    // row.
    EXPECT_TRUE(MatchesToolText(r.out, c.out)) << "standard output:\n" << r.out;
    EXPECT_TRUE(MatchesToolText(r.err, c.err)) << "standard error:\n" << r.err;
}

// Rows follow the tool's order of checks: configuration file and platform XML first, then the
// platform type, then the family parser, then the stitcher. Aborts end with status 255 and no
// stopwatch line, while parse and stitching failures end with status 1 and one. Tarnholm and
// Brackmoore show usage with status 0 when at most four words follow the program name, and
// attached forms such as -ctrh.txt count as one word each. The last row shows the generic pass
// reporting an unrecognized long option while the family pass still accepts it.
INSTANTIATE_TEST_SUITE_P(
    Runs, Dispatch,
    ::testing::Values(
        // Configuration file and platform XML checks, before any options object.
        DispatchCase{"NoConfigFile", {"-k", "p.xml"}, 255,
                     std::string("<BANNER>") + kAbortEmpty,
                     "Config File error - empty filename provided configurationFile\n"},
        DispatchCase{"MissingConfigFile", {"-c", "nothere.txt", "-k", "p.xml"}, 255,
                     std::string("<BANNER>") + kAbortMissing,
                     "The file does not exist: configurationFile\n"},
        DispatchCase{"GrendavaleWithoutPlatformXmlKey", {"-c", "grd-noxml.txt"}, 255,
                     std::string("<BANNER>") + kAbortEmpty,
                     "Config File error - empty filename provided Platform XML File\n"},
        // -k does not stand in for the configuration key.
        DispatchCase{"GrendavaleWithMissingPlatformXml", {"-c", "grd-missingxml.txt", "-k", "p.xml"},
                     255, std::string("<BANNER>") + kAbortMissing,
                     "The file does not exist: Platform XML File\n"},
        DispatchCase{"TarnholmWithoutK", {"-c", "trh.txt", "-G", "x", "y"}, 255,
                     std::string("<BANNER>") + kAbortEmpty,
                     "Config File error - empty filename provided platformXmlFile\n"},
        DispatchCase{"TarnholmWithMissingK", {"-c", "trh.txt", "-k", "missing.xml", "-G"}, 255,
                     std::string("<BANNER>") + kAbortMissing,
                     "The file does not exist: platformXmlFile\n"},
        // The XML check comes before the platform type is looked at.
        DispatchCase{"NoPlatformTypeNoK", {"-c", "notype.txt"}, 255,
                     std::string("<BANNER>") + kAbortEmpty,
                     "Config File error - empty filename provided platformXmlFile\n"},
        DispatchCase{"GrendavaleB0WithoutK", {"-c", "grdb0.txt"}, 255,
                     std::string("<BANNER>") + kAbortEmpty,
                     "Config File error - empty filename provided platformXmlFile\n"},
        // Platform types the factory has no options for.
        DispatchCase{"UnknownPlatformType", {"-c", "xyz.txt", "-k", "p.xml"}, 255,
                     std::string("<BANNER>") + kNoOptions,
                     " Error in creating Stitcher Options for platform XYZ\n"},
        DispatchCase{"NoPlatformType", {"-c", "notype.txt", "-k", "p.xml"}, 255,
                     std::string("<BANNER>") + kNoOptions,
                     " Error in creating Stitcher Options for platform \n"},
        DispatchCase{"LowerCasePlatformType", {"-c", "lower.txt", "-k", "p.xml"}, 255,
                     std::string("<BANNER>") + kNoOptions,
                     " Error in creating Stitcher Options for platform grdvla0\n"},
        // Grendavale command line: parse failures return normally (stopwatch).
        DispatchCase{"GrendavaleRefusesK", {"-c", "grd.txt", "-k", "p.xml"}, 1,
                     std::string("<BANNER>") + kParseFailed + "<STOPWATCH>", ""},
        DispatchCase{"GrendavaleB0WithK", {"-c", "grdb0.txt", "-k", "p.xml"}, 1,
                     std::string("<BANNER>") + kParseFailed + "<STOPWATCH>", ""},
        DispatchCase{"GrendavaleRepeatedFlag", {"-c", "grd.txt", "-S", "-S"}, 1,
                     std::string("<BANNER>") + kParseFailed + "<STOPWATCH>",
                     "<ANY>invalid option -- 'S'\n<ANY>invalid option -- 'S'\n"},
        DispatchCase{"GrendavaleTraceWithoutValue", {"-c", "grd.txt", "-t"}, 1,
                     std::string("<BANNER>") + kParseFailed + "<STOPWATCH>",
                     "<ANY>invalid option -- 't'\n"},
        // A parsed Grendavale command line shows the banner again; an image
        // type the stitcher does not build fails after the configuration is
        // loaded.
        DispatchCase{"GrendavaleUnsupportedImageType", {"-c", "grd.txt", "stray"}, 1,
                     "<BANNER><BANNER>\nImage Type : FWSPI using Configuration file: [grd.txt]\n"
                     "\nImage Type : FWSPI  Stitching....\n"
                     "\nError: Stitching cannot be completed.\n<STOPWATCH>",
                     ""},
        DispatchCase{"GrendavaleNoImageType", {"-c", "grd-notype.txt"}, 1,
                     "<BANNER><BANNER>\nImage Type :  using Configuration file: [grd-notype.txt]\n"
                     "\nImage Type :   Stitching....\n"
                     "\nError: Stitching cannot be completed.\n<STOPWATCH>",
                     ""},
        // Tarnholm: four words or fewer after the program name only show usage.
        DispatchCase{"TarnholmShortCommandLine", {"-ctrh.txt", "-kp.xml", "-G"}, 0,
                     std::string("<BANNER>") + kTarnholmUsage, ""},
        DispatchCase{"TarnholmRefusesJ", {"-c", "trh.txt", "-k", "p.xml", "-J"}, 1,
                     std::string("<BANNER>") + kTarnholmUsage, "<ANY>invalid option -- 'J'\n"},
        DispatchCase{"TarnholmRefusesSignDnX", {"-c", "trh.txt", "-k", "p.xml", "--Sign DnX"}, 1,
                     std::string("<BANNER>") + kTarnholmUsage,
                     "<ANY>unrecognized option '--Sign DnX'\n"},
        // Parsed: the stitcher runs -A, which wins over -M, and stops at the
        // first upper-firmware file the configuration does not name.
        DispatchCase{"TarnholmSeveralActions", {"-c", "trh.txt", "-k", "p.xml", "-A", "-M", "-A"}, 255,
                     "<BANNER>using XML file: [p.xml]\nusing Configuration file: [trh.txt]\n"
                     "Stitching QV Firmware \n" + std::string(kAbortEmpty),
                     "Config File error - empty filename provided Validation Hooks\n"},
        // No action and no image type: nothing to build.
        DispatchCase{"TarnholmNoAction", {"-c", "trh.txt", "-k", "p.xml"}, 1,
                     "<BANNER>using XML file: [p.xml]\nusing Configuration file: [trh.txt]\n"
                     "\nImage Type :  Stitching....\n\nError: Stitching cannot be completed.\n<STOPWATCH>",
                     ""},
        // Brackmoore: one action, one -c and one -k.
        DispatchCase{"BrackmooreRepeatedAction", {"-c", "brm.txt", "-k", "p.xml", "-G", "-G"}, 1,
                     std::string("<BANNER>") + kBrackmooreUsage, ""},
        DispatchCase{"BrackmooreTwoActions", {"-c", "brm.txt", "-k", "p.xml", "-J", "-M"}, 1,
                     std::string("<BANNER>") + kBrackmooreUsage, ""},
        DispatchCase{"BrackmooreRepeatedConfig", {"-c", "brm.txt", "-k", "p.xml", "-c", "brm.txt", "-J"},
                     1, std::string("<BANNER>") + kBrackmooreUsage, ""},
        DispatchCase{"BrackmooreRepeatedPlatformXml", {"-k", "p.xml", "-c", "brm.txt", "-k", "p.xml"}, 1,
                     std::string("<BANNER>") + kBrackmooreUsage, ""},
        DispatchCase{"BrackmooreShortCommandLine", {"-cbrm.txt", "-kp.xml", "-J"}, 0,
                     std::string("<BANNER>") + kBrackmooreUsage, ""},
        // The generic pass does not know the long option; the family pass
        // selects the signed soft-SKU file, whose key file is not configured.
        DispatchCase{"BrackmooreSignedSoftSkuLongOption",
                     {"-c", "brmp.txt", "-k", "p.xml", "--Generate Signed Soft Sku File"}, 255,
                     "<BANNER>using XML file: [p.xml]\nusing Configuration file: [brmp.txt]\n"
                     "ABORT: Required Item: SoftFuse PublicKey does not exist in the configuration file.\n",
                     "<ANY>unrecognized option '--Generate Signed Soft Sku File'\n"}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

}  // namespace
