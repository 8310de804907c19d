// A finished output that cannot be put at its name (here the name has become
// a non-empty directory when the output is renamed onto it) ends every road
// alike: status 255, the output named with the system's reason, nothing
// reported as created and no temporary file left beside the name.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// `output` is also the name the preloaded rename hook turns into a directory for that run.
struct Road {
    const char* name;
    const char* output;  // under examples/out
    std::vector<std::string> args;
};

const char kFirst[] = "examples/first-families/";

// Builds "-c config -k xml" with both paths under kFirst, then appends the mode flag when one is
// given.
std::vector<std::string> FirstFamily(const char* config, const char* xml, const char* flag = nullptr) {
    std::vector<std::string> args = {"-c", std::string(kFirst) + config, "-k", std::string(kFirst) + xml};
    if (flag != nullptr) {
        args.push_back(flag);
    }
    return args;
}

// Both soft-SKU roads share an output name; the Grendavale roads pass only a config, and their own
// flags where they have them.
const Road kRoads[] = {
    {"TarnholmD0Image", "tarnholm-d0-ifwi.bin", FirstFamily("tarnholm-d0-ifwi.txt", "tarnholm-d0.xml", "-G")},
    {"TarnholmC0Image", "tarnholm-c0-ifwi.bin", FirstFamily("tarnholm-c0-ifwi.txt", "tarnholm-c0.xml", "-G")},
    {"TarnholmMip", "tarnholm-d0-mip.bin", FirstFamily("tarnholm-d0-mip.txt", "tarnholm-d0.xml", "-M")},
    {"TarnholmUpperFirmware", "tarnholm-d0-upper-fw.bin",
     FirstFamily("tarnholm-d0-upper-fw.txt", "tarnholm-d0.xml", "-A")},
    {"TarnholmOs", "tarnholm-d0-os.bin", FirstFamily("tarnholm-d0-os.txt", "os.xml")},
    {"BrackmooreImage", "brackmoore-a0-ifwi.bin", FirstFamily("brackmoore-a0-ifwi.txt", "brackmoore.xml", "-G")},
    {"BrackmooreImageWithChecksumWord", "brackmoore-pb0-ifwi.bin",
     FirstFamily("brackmoore-pb0-ifwi.txt", "brackmoore.xml", "-G")},
    {"BrackmooreMip", "brackmoore-a0-mip.bin", FirstFamily("brackmoore-a0-mip.txt", "brackmoore.xml", "-M")},
    {"BrackmooreUpperFirmware", "brackmoore-a0-upper-fw.bin",
     FirstFamily("brackmoore-a0-upper-fw.txt", "brackmoore.xml", "-A")},
    {"BrackmooreSoftSku", "brackmoore-a0-softsku.bin", FirstFamily("brackmoore-a0-softsku.txt", "brackmoore.xml", "-J")},
    {"BrackmooreSignedSoftSku", "brackmoore-a0-softsku.bin",
     FirstFamily("brackmoore-a0-softsku.txt", "brackmoore.xml", "--Generate Signed Soft Sku File")},
    {"BrackmooreOs", "brackmoore-a0-os.bin", FirstFamily("brackmoore-a0-os.txt", "os.xml")},
    {"GrendavaleImage", "grendavale-ifwi.bin", {"-c", "examples/grendavale/config-ifwi.txt"}},
    {"GrendavaleComponent", "grendavale-ifwi.bin", {"-c", "examples/grendavale/config-ifwi.txt", "-S"}},
    {"GrendavaleDnx", "grendavale-dnx.bin", {"-c", "examples/grendavale/config-dnx.txt", "-H"}},
    {"GrendavaleOs", "grendavale-os.bin", {"-c", "examples/grendavale/config-os.txt"}},
};

TEST(FailedCommit, StopsEveryRoadNamingTheOutputAndTheReason) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        // Each road gets a fresh directory, and the program runs inside it, so the relative
        // example paths resolve through the symlinks made below.
        const kavru_test::TempDir dir;
        fs::create_directories(dir.file("examples/out"));
        for (const char* family : {"grendavale", "first-families"}) {
            fs::create_directory_symlink(std::string(KAVRU_SOURCE_DIR) + "/examples/" + family,
                                         dir.file(std::string("examples/") + family));
        }
        // env sets the preload library and tells it which name to turn into a directory; the ASan
        // option turns off its check that its runtime is loaded first, which the preload would
        // otherwise trip.
        std::vector<std::string> argv = {"/usr/bin/env", "LD_PRELOAD=" KAVRU_RENAME_ONTO_DIRECTORY,
                                         std::string("KAVRU_TEST_RENAME_ONTO_DIRECTORY=") + road.output,
                                         "ASAN_OPTIONS=verify_asan_link_order=0", KAVRU_BINARY};
        argv.insert(argv.end(), road.args.begin(), road.args.end());
        const kavru_test::RunResult run = kavru_test::RunProgram(argv, dir.path());

        const std::string name = std::string("examples/out/") + road.output;
        // 255 is the exit status every road must share on this failure.
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        // The lowercase "Error:" line goes to stderr and the capitalised "ABORT:" line to stdout,
        // and both must name the path with the system's reason.
        EXPECT_NE(run.err.find("Error: cannot write the output " + name + ": Is a directory\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("ABORT: Cannot write the output " + name + ": Is a directory\n"), std::string::npos)
            << run.out;
        // No "created" anywhere in stdout means no road reported an output on this failure.
        EXPECT_EQ(run.out.find("created"), std::string::npos) << run.out;
        // Only the directory that took the name is left.
        std::set<std::string> left;
        // Collecting every entry shows that no temporary file is left next to the name.
        for (const auto& entry : fs::directory_iterator(dir.file("examples/out"))) {
            left.insert(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::set<std::string>{road.output});
        EXPECT_TRUE(fs::is_directory(dir.file(name)));
    }
}

}  // namespace
