// What a run leaves at its output name, through the tool itself, on the
// example sets copied into a scratch tree: a failed run (status 1, or a stop)
// leaves a previous image byte for byte and no file of its own; a successful
// run leaves only its output. An output that is one of the run's inputs, and
// an input that is not a regular file, are refused naming them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ExampleTree.h"
#include "TestSupport.h"
#include "ToolOutput.h"

namespace {

namespace fs = std::filesystem;
using kavru_test::Bytes;

// kOut is joined with "/" below, while kGrd and kFf are joined straight to file names, so those
// two must end with '/'.
const std::string& kOut = kavru_test::kExamplesOut;
const std::string& kGrd = kavru_test::kGrendavaleExamples;
const std::string& kFf = kavru_test::kFirstFamilyExamples;

class FailedRuns : public ::testing::Test {
protected:
    // Runs once for the whole suite. Every test shares this scratch tree, so each test removes the
    // outputs it makes.
    static void SetUpTestSuite() {
        root = std::make_unique<kavru_test::TempDir>();
        kavru_test::CopyExamples(*root);
        // OS descriptions whose image is missing: the header is composed
        // after the output is opened.
        for (const std::string& xml : {kGrd + "os.xml", kFf + "os.xml"}) {
            std::string text = kavru_test::ReadText(root->file(xml));
            // 16 is the length of "<image_filepath>". The replaced text runs from there to the
            // next '<', the element's content, in its first occurrence only.
            const size_t at = text.find("<image_filepath>") + 16;
            text.replace(at, text.find('<', at) - at, "missing-kernel.bin");
            // Dropping the last 4 characters strips ".xml": os.xml becomes os-missing.xml in the
            // same directory.
            root->write(xml.substr(0, xml.size() - 4) + "-missing.xml", text);
        }
        // Platform descriptions whose first MIP node lacks its size: the MIP
        // is composed after the output is opened.
        for (const std::string& xml : {kFf + "tarnholm-d0.xml", kFf + "brackmoore.xml"}) {
            std::string text = kavru_test::ReadText(root->file(xml));
            const std::string node = "name=\"magic\" byte_cnt=\"4\"";
            // The node must be present: find would give npos and replace would throw
            // std::out_of_range, failing the suite setup.
            text.replace(text.find(node), node.size(), "name=\"magic\"");
            // Written as tarnholm-d0-broken.xml and brackmoore-broken.xml beside the originals,
            // which stay untouched for the other cases.
            root->write(xml.substr(0, xml.size() - 4) + "-broken.xml", text);
        }
    }
    static void TearDownTestSuite() { root.reset(); }

    // The configuration `base` with `key` set to `value` (added when absent).
    static std::string Edited(const std::string& base, const kavru_test::ConfigEdits& edits) {
        // The result is passed as the -c argument, and in LeaveThePreviousImageAndNothingElse it
        // also replaces <CONFIG> in the expected output.
        return kavru_test::EditedConfig(*root, base, edits);
    }

    // Directory listings relative to the scratch root. A before-and-after comparison shows that a
    // run left no temporary or partial file behind.
    static std::set<std::string> Listing(const std::string& dir) { return kavru_test::Listing(*root, dir); }

    static kavru_test::RunResult Run(const std::vector<std::string>& args) {
        // The tool runs from the scratch root, so the relative example paths resolve there.
        return kavru_test::RunTool(args, root->path());
    }

    static std::unique_ptr<kavru_test::TempDir> root;
};

std::unique_ptr<kavru_test::TempDir> FailedRuns::root;

// One failing run: the configuration, the key and value edits applied to it, the options appended
// after "-c", the expected status, and the expected end of stdout and all of stderr.
struct FailedRoad {
    const char* name;
    std::string output;  // in examples/out
    std::string config;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> options;
    // 1 marks a failed operation, which still prints the stopwatch; 255 marks a stop, which does
    // not.
    int status;
    std::string outTail;  // the end of standard output
    std::string err;      // the whole of standard error, <ANY> for getopt's lines
};

TEST_F(FailedRuns, LeaveThePreviousImageAndNothingElse) {
    const std::string notThere = "The file does not exist: ";
    // The expected stdout tail of the two -M roads that use the "-broken" platform XML; those
    // roads expect an empty stderr.
    const std::string xmlStop = "\n\nKAVRU Stitcher Fatal Error: Nodes are missing from input XML file.\nProgram terminating...";
    const FailedRoad roads[] = {
        {"GrendavaleIfwi", "grendavale-ifwi.bin", kGrd + "config-ifwi.txt", {{"ombrelFw0", "missing.bin"}}, {}, 255,
         "ABORT: Cannot read from missing.bin\n", "Error Opening File: missing.bin\n"},
        {"GrendavalePreSignedIfwi", "grendavale-ifwi-presigned.bin", kGrd + "config-presigned.txt", {}, {"-G"}, 255,
         "ABORT: The file does not exist: \n", notThere + "examples/out/presigned/smipNonDevice.bin\n"},
        {"GrendavaleDnx", "grendavale-dnx.bin", kGrd + "config-dnx.txt", {{"dnxPassphrase", "wrong"}}, {"-H"}, 1,
         "using Configuration file: [<CONFIG>]\n",
         "<ANY>invalid option -- 'H'\n\nError: could not sign the DnX module with key 0 "
         "(examples/grendavale/keys/key0.pem): its verification record came back with 0 bytes instead of 728; "
         "the key file under \"Key0\" did not open with the pass phrase under \"dnxPassphrase\": correct the "
         "pass phrase, or \"dnxKeyIndex\" if it selects the wrong key\n"},
        {"GrendavaleSingleComponent", "grendavale-ifwi.bin", kGrd + "config-ifwi.txt", {{"spat", ""}}, {"--spat"},
         255, "ABORT: Error stitching the SPAT, please provide a file for spat in the configuration file \n\n",
         "<ANY>unrecognized option '--spat'\n"},
        {"GrendavaleOs", "grendavale-os.bin", kGrd + "config-os.txt", {{"platformXML", kGrd + "os-missing.xml"}}, {},
         255, "ABORT: The file does not exist: \n", notThere + "missing-kernel.bin\n"},
        {"TarnholmOs", "tarnholm-d0-os.bin", kFf + "tarnholm-d0-os.txt", {}, {"-k", kFf + "os-missing.xml"}, 255,
         "ABORT: The file does not exist: \n", notThere + "missing-kernel.bin\n"},
        {"BrackmooreOs", "brackmoore-a0-os.bin", kFf + "brackmoore-a0-os.txt", {}, {"-k", kFf + "os-missing.xml"},
         255, "ABORT: The file does not exist: \n", notThere + "missing-kernel.bin\n"},
        {"TarnholmG", "tarnholm-d0-ifwi.bin", kFf + "tarnholm-d0-ifwi.txt", {{"SIGNED_PATCH_BIN", "missing.bin"}},
         {"-k", kFf + "tarnholm-d0.xml", "-G"}, 255, "ABORT: The file does not exist: \n", notThere + "missing.bin\n"},
        {"TarnholmM", "tarnholm-d0-mip.bin", kFf + "tarnholm-d0-mip.txt", {}, {"-k", kFf + "tarnholm-d0-broken.xml", "-M"},
         255, xmlStop, ""},
        {"TarnholmA", "tarnholm-d0-upper-fw.bin", kFf + "tarnholm-d0-upper-fw.txt", {{"x86 FW Boot", "missing.bin"}},
         {"-k", kFf + "tarnholm-d0.xml", "-A"}, 255, "ABORT: The file does not exist: \n", notThere + "missing.bin\n"},
        {"BrackmooreG", "brackmoore-a0-ifwi.bin", kFf + "brackmoore-a0-ifwi.txt", {{"SIGNED_PATCH_BIN", "missing.bin"}},
         {"-k", kFf + "brackmoore.xml", "-G"}, 255, "ABORT: The file does not exist: \n", notThere + "missing.bin\n"},
        {"BrackmooreM", "brackmoore-a0-mip.bin", kFf + "brackmoore-a0-mip.txt", {}, {"-k", kFf + "brackmoore-broken.xml", "-M"},
         255, xmlStop, ""},
        {"BrackmooreA", "brackmoore-a0-upper-fw.bin", kFf + "brackmoore-a0-upper-fw.txt",
         {{"x86 FW Boot", "missing.bin"}}, {"-k", kFf + "brackmoore.xml", "-A"}, 255,
         "ABORT: The file does not exist: \n", notThere + "missing.bin\n"},
        {"SoftSkuUnsigned", "brackmoore-a0-softsku.bin", kFf + "brackmoore-a0-softsku.txt",
         {{"SoftFuse PrivateKey", "missing.key"}}, {"-k", kFf + "brackmoore.xml", "-J"}, 255,
         "ABORT: The file does not exist: \n", notThere + "missing.key\n"},
        {"SoftSkuSigned", "brackmoore-a0-softsku.bin", kFf + "brackmoore-a0-softsku.txt",
         {{"SoftFuse PrivateKey", "missing.key"}}, {"-k", kFf + "brackmoore.xml", "--Generate Signed Soft Sku File"},
         255, "ABORT: The file does not exist: \n", "<ANY>\n" + notThere + "missing.key\n"},
    };
    for (const FailedRoad& road : roads) {
        SCOPED_TRACE(road.name);
        // Edited once per road and reused by both passes below.
        const std::string config = Edited(road.config, road.edits);
        std::vector<std::string> args{"-c", config};
        args.insert(args.end(), road.options.begin(), road.options.end());
        const std::string output = root->file(kOut + "/" + road.output);
        // The pass over a previous image comes first. Each pass removes the output at its end, so
        // the second pass starts with no file there.
        for (const bool previous : {true, false}) {
            SCOPED_TRACE(previous ? "over a previous image" : "no previous image");
            // Seeding with 0x1234 plus the status makes the bytes for status-1 and status-255
            // roads differ, so one road's leftover image cannot pass as another's.
            const Bytes before = kavru_test::XorshiftBytes(4096, 0x1234u + road.status, 3);
            if (previous) {
                kavru_test::WriteBytes(output, before);
            }
            // Taken after the previous image is written, so that image belongs to the expected
            // listing.
            const std::set<std::string> listing = Listing(kOut);
            const std::set<std::string> rootListing = Listing(".");
            kavru_test::RunResult run = Run(args);
            EXPECT_EQ(run.status, road.status) << run.out << run.err;
            // A failed operation ends with the stopwatch, a stop without it.
            const size_t stopwatch = run.out.rfind("Elapsed Stitching Time: ");
            EXPECT_EQ(stopwatch != std::string::npos, road.status == 1) << run.out;
            if (stopwatch != std::string::npos) {
                // Cutting from the last "Elapsed Stitching Time: " lets `outTail` describe the
                // text just before the stopwatch. GrendavaleDnx, the only status-1 road, ends with
                // its "using Configuration file" line.
                run.out.erase(stopwatch);
            }
            std::string tail = road.outTail;
            const size_t marker = tail.find("<CONFIG>");
            // 8 is the length of "<CONFIG>". The path the tool echoes is the edited
            // configuration's, which changes per road.
            if (marker != std::string::npos) tail.replace(marker, 8, config);
            EXPECT_GE(run.out.size(), tail.size());
            // The min keeps substr in range when stdout is shorter than the tail. For "ab" against
            // "xyz" it compares all of "ab", and the EXPECT_GE above has already failed.
            EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), tail.size())), tail) << run.out;
            // MatchesToolText lets <ANY> stand for getopt's lines, whose program-name prefix is
            // not pinned here.
            EXPECT_TRUE(kavru_test::MatchesToolText(run.err, road.err)) << run.err;
            if (previous) {
                EXPECT_EQ(kavru_test::ReadBytes(output), before);
            } else {
                EXPECT_FALSE(fs::exists(output));
            }
            EXPECT_EQ(Listing(kOut), listing);
            // The root listing checks the working directory too, where a temporary file would land
            // if an output had no directory part.
            EXPECT_EQ(Listing("."), rootListing);
            fs::remove(output);
        }
    }
}

TEST_F(FailedRuns, SuccessfulRunsLeaveOnlyTheirOutput) {
    const struct {
        const char* name;
        std::string output;
        std::vector<std::string> args;
    } roads[] = {
        {"GrendavaleIfwi", "grendavale-ifwi.bin", {"-c", kGrd + "config-ifwi.txt"}},
        {"GrendavaleDnx", "grendavale-dnx.bin", {"-c", kGrd + "config-dnx.txt", "-H"}},
        {"TarnholmOs", "tarnholm-d0-os.bin", {"-c", kFf + "tarnholm-d0-os.txt", "-k", kFf + "os.xml"}},
        {"BrackmoorePlusG", "brackmoore-pb0-ifwi.bin", {"-c", kFf + "brackmoore-pb0-ifwi.txt", "-k", kFf + "brackmoore.xml", "-G"}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const std::string output = root->file(kOut + "/" + road.output);
        // Over a previous image, which is replaced whole.
        kavru_test::WriteBytes(output, Bytes(10 * 1024 * 1024, 0xA5));
        std::set<std::string> listing = Listing(kOut);
        const kavru_test::RunResult run = Run(road.args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(Listing(kOut), listing);
        EXPECT_LT(kavru_test::ReadBytes(output).size(), 10u * 1024 * 1024);
        struct stat info;
        ASSERT_EQ(stat(output.c_str(), &info), 0);
        // stat follows symbolic links, so this shows that the name leads to a regular file once
        // the run has replaced the old image.
        EXPECT_TRUE(S_ISREG(info.st_mode));
        fs::remove(output);
    }
}

TEST_F(FailedRuns, AnOutputThatIsAnInputIsRefused) {
    const std::string kernel = kFf + "common/os-kernel.bin";
    const struct {
        const char* name;
        std::string input;  // also the output
        std::string config;
        std::vector<std::string> options;
    } cases[] = {
        // Read before the output is opened.
        {"GrendavaleComponent", kGrd + "components/ombrel-fw02.bin", kGrd + "config-ifwi.txt", {}},
        {"PlatformXml", kFf + "tarnholm-d0.xml", kFf + "tarnholm-d0-mip.txt", {"-k", kFf + "tarnholm-d0.xml", "-M"}},
        // Read after it: the image was being written to its temporary file.
        {"OsKernel", kernel, kFf + "tarnholm-d0-os.txt", {"-k", kFf + "os.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = kavru_test::ReadBytes(root->file(c.input));
        // The input's directory, whose listing shows that no temporary output was left beside the
        // input.
        const std::string dir = c.input.substr(0, c.input.rfind('/'));
        const std::set<std::string> listing = Listing(dir);
        // ImageName is set to the input's own path, so the output names the same file.
        std::vector<std::string> args{"-c", Edited(c.config, {{"ImageName", c.input}})};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const kavru_test::RunResult run = Run(args);
        EXPECT_EQ(run.status, 255);
        // The text starts at "he output" so one string serves both streams. stdout needs "ABORT:
        // T" before it, and substr(10) drops "he output " (10 characters) to follow stderr's
        // "Error: the output ".
        const std::string text = "he output " + c.input + " is the same file as the input " + c.input + "\n";
        EXPECT_NE(run.out.find("ABORT: T" + text), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("Error: the output " + text.substr(10)), std::string::npos) << run.err;
        // The refused run must not have touched the input.
        EXPECT_EQ(kavru_test::ReadBytes(root->file(c.input)), before);
        EXPECT_EQ(Listing(dir), listing);
    }
    // The same file under another path.
    const std::string other = "./" + kFf + "../first-families/common/os-kernel.bin";
    const kavru_test::RunResult run =
        Run({"-c", Edited(kFf + "tarnholm-d0-os.txt", {{"ImageName", other}}), "-k", kFf + "os.xml"});
    EXPECT_EQ(run.status, 255);
    // The message names the output as the configuration spells it and the input as the platform
    // XML names it.
    EXPECT_NE(run.out.find("ABORT: The output " + other + " is the same file as the input " + kernel), std::string::npos)
        << run.out;
}

TEST_F(FailedRuns, InputsThatAreNotRegularFilesAreRefused) {
    const std::string fifo = root->file("fifo.txt");
    // A FIFO in the scratch root, named like a configuration file, for the -c and -k cases.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(root->file("a-directory"));
    std::vector<std::pair<std::string, std::string>> zeroKeys;
    // Key0 to Key7 all name /dev/zero, a character device, so whichever key is read first is
    // refused.
    for (int i = 0; i < 8; ++i) zeroKeys.push_back({"Key" + std::to_string(i), "/dev/zero"});
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string refused;
    } cases[] = {
        {"ConfigurationFifo", {"-c", "fifo.txt"}, "fifo.txt"},
        {"ConfigurationZero", {"-c", "/dev/zero"}, "/dev/zero"},
        {"PlatformXmlFifo", {"-c", kFf + "tarnholm-d0-mip.txt", "-k", "fifo.txt", "-M"}, "fifo.txt"},
        {"KeyFileZero", {"-c", Edited(kGrd + "config-ifwi.txt", zeroKeys)}, "/dev/zero"},
        {"ComponentDirectory", {"-c", Edited(kGrd + "config-ifwi.txt", {{"scu", "a-directory"}})}, "a-directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> listing = Listing(kOut);
        const kavru_test::RunResult run = Run(c.args);
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.out.find("ABORT: The input " + c.refused + " is not a regular file\n"), std::string::npos)
            << run.out;
        // Each refusal is reported on both streams, in stdout's "ABORT: The input" form and
        // stderr's "Error: the input" form.
        EXPECT_NE(run.err.find("Error: the input " + c.refused + " is not a regular file\n"), std::string::npos)
            << run.err;
        // A refused input must stop the run before any output or temporary file appears in
        // examples/out.
        EXPECT_EQ(Listing(kOut), listing);
    }
}

}  // namespace
