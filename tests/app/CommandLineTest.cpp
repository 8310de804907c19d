// The generic command-line pass, run through the built tool and in process.
#include <getopt.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kavruStitchermain.h"

namespace {

const char kGenericUsage[] =
    "This program is used to build firmware and OS images\n"
    "\n"
    "   Options\t\tDescription\n"
    "\n"
    "  -h --help\t\tprint this help message and exit\n"
    "  -k platform.xml\tspecify the platform XML file\n"
    "  -c Config.txt  \tspecify the Configuration file\n"
    "  -G             \tGenerate final IFWI image from signed components\n"
    "  -M             \tGenerate unsigned   MIP file\n"
    "  -A             \tGenerate unsigned Upper Firmware (QV, Supplemental, Hooks)\n"
    "  -J             \tGenerate Unsigned Soft Sku File\n"
    "  -V --version   \tprint the version number and exit.\n"
    "\n"
    "usage:\n"
    "  to Stitch ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -G \n"
    "\n"
    "  to Generate Unsigned Upper Firmware (QV, Supplemental, Hooks) ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -A\n"
    "\n"
    "  to Generate an UnSigned MIP file : output designated by 'ImageName'----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -M\n"
    "\n"
    "  to Generate an OS image: \n"
    "      kavru-stitcher -k platform.xml -c config.txt\n"
    "\n"
    "  to Generate Unsigned Soft Sku file ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -J\n"
    "\n"
    "Both platform.xml and config.txt files are required.\n";

// The banner carries the compiler's build date and time ("Jan  7 2013",
// "13:22:27"); everything else in it is fixed.
const std::regex kBanner(
    "\nKavru Stitcher 1\\.2\\.0 \n"
    "\n"
    "Build date and time: [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
    "\n");

// Splits the banner off the start of `out`; fails the test when it is not
// the first output.
std::string AfterBanner(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, kBanner, std::regex_constants::match_continuous)) {
        ADD_FAILURE() << "output does not start with the banner:\n" << out;
        return out;
    }
    return m.suffix();
}

const char kStopwatch[] = "Elapsed Stitching Time: [0-9]+\\.[0-9]{2} s\n\n";

struct ToolCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string afterBanner;  // exact, or a regex when `stopwatch` is set
    bool stopwatch;
    const char* stderrPart;   // must appear on standard error ("" for none)
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

class GenericPassTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(GenericPassTool, PrintsExactlyAndEndsWithStatus) {
    const ToolCase& c = GetParam();
    const auto r = kavru_test::RunTool(c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string rest = AfterBanner(r.out);
    if (c.stopwatch) {
        EXPECT_TRUE(std::regex_match(rest, std::regex(c.afterBanner))) << rest;
    } else {
        EXPECT_EQ(rest, c.afterBanner);
    }
    if (*c.stderrPart == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenericPassTool,
    ::testing::Values(
        ToolCase{"NoArgument", {}, 1, kGenericUsage, false, ""},
        ToolCase{"Version", {"-V"}, 0, "", false, ""},
        ToolCase{"LongVersionBeforeOtherOptions", {"--version", "-c", "cfg", "-h"}, 0, "", false, ""},
        ToolCase{"Help", {"-h"}, 0, kGenericUsage, false, ""},
        ToolCase{"LongHelpBeforeVersion", {"--help", "-V"}, 0, kGenericUsage, false, ""},
        // A run that gets past the generic pass goes on to the configuration
        // check of the run dispatch.
        ToolCase{"ConfigAndPlatformXml", {"-c", "cfg", "-k", "x.xml"}, 255,
                 "ABORT: The file does not exist: \n", false, "The file does not exist: configurationFile"},
        ToolCase{"UnknownOptionIsReportedAndSkipped", {"-c", "cfg", "-Q"}, 255,
                 "ABORT: The file does not exist: \n", false, "invalid option -- 'Q'"}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// Runs the generic pass in this process on a writable copy of `args`.
struct InProcessRun {
    kavruStitchermain driver;
    std::string out;
    bool result = false;

    explicit InProcessRun(std::vector<std::string> args) {
        args.insert(args.begin(), "kavru-stitcher");
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        optind = 0;  // full re-initialisation of getopt for a new vector
        opterr = 0;
        ::testing::internal::CaptureStdout();
        result = driver.ParseGenericOptions(static_cast<int>(args.size()), argv.data());
        out = ::testing::internal::GetCapturedStdout();
        opterr = 1;
    }
};

TEST(GenericPass, RecordsTheLastConfigAndPlatformXml) {
    InProcessRun run({"-c", "first.txt", "-G", "stray", "--Config File=second.txt", "-k",
                      "p.xml", "-M", "-Z", "-k", "q.xml"});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.driver.GetConfigFile(), "second.txt");
    EXPECT_EQ(run.driver.GetPlatformXml(), "q.xml");
    EXPECT_EQ(AfterBanner(run.out), "");
}

TEST(GenericPass, LeavesPathsEmptyWithoutOptions) {
    InProcessRun run({"-G"});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.driver.GetConfigFile(), "");
    EXPECT_EQ(run.driver.GetPlatformXml(), "");
}

}  // namespace
