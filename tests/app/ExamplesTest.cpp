// The Tarnholm and Brackmoore example sets end to end: the generator writes
// the set into a scratch tree exactly as it is committed, and every example
// command line stitches there with status 0 and an output of the size its
// parts make, with the signed parts of the IFWIs at their fixed offsets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kavru_test::Bytes;

const std::string kSetDir = "examples/first-families";

std::string SourcePath(const std::string& relative) {
    return std::string(KAVRU_SOURCE_DIR) + "/" + relative;
}

struct Example {
    const char* output;  // in examples/out, without ".bin"
    const char* config;
    const char* xml;
    std::vector<std::string> options;
    size_t size;
};

// Sizes from the parts as generate.py makes them, without "$ARB" trailers.
const Example kExamples[] = {
    // Parts up to the ROM patch at 0x1D8000, the 0x10000-byte patch, the
    // 36-byte FUPH (C0: 32 bytes, no VED word).
    {"tarnholm-d0-ifwi", "tarnholm-d0-ifwi.txt", "tarnholm-d0.xml", {"-G"}, 0x1D8000 + 0x10000 + 36},
    {"tarnholm-c0-ifwi", "tarnholm-c0-ifwi.txt", "tarnholm-c0.xml", {"-G"}, 0x1D8000 + 0x10000 + 32},
    // UMIP then SMIP.
    {"tarnholm-d0-mip", "tarnholm-d0-mip.txt", "tarnholm-d0.xml", {"-M"}, 0x10000 + 0xFE00},
    {"tarnholm-c0-mip", "tarnholm-c0-mip.txt", "tarnholm-c0.xml", {"-M"}, 0x10000 + 0xFE00},
    // The FIP header, validation hooks, Vellora-FTL and x86 boot firmware.
    {"tarnholm-d0-upper-fw", "tarnholm-d0-upper-fw.txt", "tarnholm-d0.xml", {"-A"}, 144 + 3000 + 0x8000 + 0x19000},
    // The OSIP header block and a 70001-byte kernel in 137 blocks.
    {"tarnholm-d0-os", "tarnholm-d0-os.txt", "os.xml", {}, 512 + 137 * 512},
    {"brackmoore-a0-ifwi", "brackmoore-a0-ifwi.txt", "brackmoore.xml", {"-G"}, 0x1D8000 + 0x28000 + 36},
    // The second-stage BIOS of 0x20000 bytes follows the patch.
    {"brackmoore-pb0-ifwi", "brackmoore-pb0-ifwi.txt", "brackmoore.xml", {"-G"}, 0x1D8000 + 0x28000 + 0x20000 + 36},
    {"brackmoore-a0-mip", "brackmoore-a0-mip.txt", "brackmoore.xml", {"-M"}, 0x10000 + 0xFE00},
    {"brackmoore-a0-upper-fw", "brackmoore-a0-upper-fw.txt", "brackmoore.xml", {"-A"},
     144 + 3000 + 0x8000 + 0x19000},
    // Header, two key hashes, a key hash or zeros, the 16-byte trailer.
    {"brackmoore-a0-softsku", "brackmoore-a0-softsku.txt", "brackmoore.xml", {"-J"}, 288 + 32 + 32 + 32 + 16},
    {"brackmoore-a0-os", "brackmoore-a0-os.txt", "os.xml", {}, 512 + 137 * 512},
};

class FirstFamiliesExamples : public ::testing::Test {
protected:
    // One generator run for all tests: the scratch tree mirrors the
    // repository root, since the configurations name files from there.
    static void SetUpTestSuite() {
        root = std::make_unique<kavru_test::TempDir>();
        fs::create_directories(root->file("examples/out"));
        generated = kavru_test::RunProgram(
            {KAVRU_PYTHON, SourcePath(kSetDir + "/generate.py"), "--out", root->file(kSetDir)});
    }
    static void TearDownTestSuite() { root.reset(); }

    void SetUp() override { ASSERT_EQ(generated.status, 0) << generated.out << generated.err; }

    static Bytes Output(const std::string& name) {
        return kavru_test::ReadBytes(root->file("examples/out/" + name + ".bin"));
    }

    static kavru_test::RunResult Stitch(const Example& example) {
        std::vector<std::string> args{"-c", kSetDir + "/" + example.config, "-k", kSetDir + "/" + example.xml};
        args.insert(args.end(), example.options.begin(), example.options.end());
        return kavru_test::RunTool(args, root->path());
    }

    static Bytes Part(const std::string& path, size_t withoutTrailer) {
        Bytes bytes = kavru_test::ReadBytes(root->file(kSetDir + "/" + path));
        bytes.resize(withoutTrailer);
        return bytes;
    }

    static std::unique_ptr<kavru_test::TempDir> root;
    static kavru_test::RunResult generated;
};

std::unique_ptr<kavru_test::TempDir> FirstFamiliesExamples::root;
kavru_test::RunResult FirstFamiliesExamples::generated;

TEST_F(FirstFamiliesExamples, CommittedFilesAreWhatTheGeneratorWrites) {
    const fs::path committed = SourcePath(kSetDir);
    std::set<std::string> committedFiles, generatedFiles;
    for (const auto& entry : fs::recursive_directory_iterator(committed)) {
        if (entry.is_regular_file() && entry.path().filename() != "generate.py") {
            committedFiles.insert(fs::relative(entry.path(), committed).string());
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(root->file(kSetDir))) {
        if (entry.is_regular_file()) {
            generatedFiles.insert(fs::relative(entry.path(), root->file(kSetDir)).string());
        }
    }
    EXPECT_EQ(committedFiles, generatedFiles);
    for (const std::string& file : committedFiles) {
        if (generatedFiles.count(file) != 0) {
            EXPECT_TRUE(kavru_test::ReadBytes((committed / file).string()) ==
                        kavru_test::ReadBytes(root->file(kSetDir + "/" + file)))
                << file << " differs from what generate.py writes";
        }
    }
}

TEST_F(FirstFamiliesExamples, EveryListedExampleIsCheckedHere) {
    std::ifstream list(root->file(kSetDir + "/examples.txt"));
    std::set<std::string> listed, checked;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::string output, config, xml, options;
        words >> output >> config >> xml >> options;
        listed.insert(output + " " + config + " " + xml + " " + options);
    }
    for (const Example& example : kExamples) {
        const std::string options = example.options.empty() ? "-" : example.options[0];
        checked.insert(std::string(example.output) + " " + example.config + " " + example.xml + " " + options);
    }
    EXPECT_EQ(listed, checked);
}

TEST_F(FirstFamiliesExamples, EachStitchesWithStatusZeroToItsSize) {
    for (const Example& example : kExamples) {
        SCOPED_TRACE(example.config);
        const kavru_test::RunResult run = Stitch(example);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        const std::string path = root->file("examples/out/" + std::string(example.output) + ".bin");
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), example.size);
    }
}

// The README's first-family commands, copied as they stand, run from the
// directory that holds the examples (here the scratch tree) with status 0.
TEST_F(FirstFamiliesExamples, ReadmeCommandsRunAsWritten) {
    std::ifstream readme(SourcePath("README.md"));
    const std::string prefix = "    kavru-stitcher ";
    size_t commands = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind(prefix, 0) != 0 || line.find(" -k ") == std::string::npos) {
            continue;
        }
        const std::string command = line.substr(prefix.size());
        SCOPED_TRACE(command);
        std::istringstream words(command);
        std::vector<std::string> args;
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        const kavru_test::RunResult run = kavru_test::RunTool(args, root->path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        ++commands;
    }
    EXPECT_EQ(commands, 5u);
}

// The trailer of the IFWIs: its little-endian words XOR to zero.
void ExpectFuphClosed(const Bytes& image, size_t fuphSize) {
    EXPECT_EQ(kavru_test::XorWords(image, image.size() - fuphSize, image.size()), 0u);
    EXPECT_EQ(kavru_test::Le32(image, image.size() - fuphSize), 0x24485055u);  // "UPH$"
}

TEST_F(FirstFamiliesExamples, IfwiPartsLieAtTheirOffsets) {
    constexpr size_t kVedAt = 0x1A6000, kPatchAt = 0x1D8000;
    ASSERT_EQ(Stitch(kExamples[0]).status, 0);
    const Bytes d0 = Output("tarnholm-d0-ifwi");
    ASSERT_EQ(d0.size(), kExamples[0].size);
    EXPECT_TRUE(Bytes(d0.begin(), d0.begin() + 0x20000) == Part("tarnholm/signed-mip.bin", 0x20000));
    EXPECT_TRUE(Bytes(d0.begin() + kVedAt, d0.begin() + kVedAt + 150000) == Part("tarnholm/signed-ved.bin", 150000));
    EXPECT_TRUE(Bytes(d0.begin() + kPatchAt, d0.end() - 36) == Part("tarnholm/signed-rom-patch.bin", 0x10000));
    ExpectFuphClosed(d0, 36);

    ASSERT_EQ(Stitch(kExamples[1]).status, 0);
    const Bytes c0 = Output("tarnholm-c0-ifwi");
    ASSERT_EQ(c0.size(), kExamples[1].size);
    EXPECT_TRUE(Bytes(c0.begin() + kPatchAt, c0.end() - 32) == Part("tarnholm/signed-rom-patch.bin", 0x10000));
    ExpectFuphClosed(c0, 32);

    ASSERT_EQ(Stitch(kExamples[6]).status, 0);
    const Bytes a0 = Output("brackmoore-a0-ifwi");
    ASSERT_EQ(a0.size(), kExamples[6].size);
    EXPECT_TRUE(Bytes(a0.begin() + 0x20000, a0.begin() + 0x20000 + 128000) ==
                Part("brackmoore/velun-signed-fw.bin", 128000));
    EXPECT_TRUE(Bytes(a0.begin() + kVedAt, a0.begin() + kVedAt + 204800) == Part("brackmoore/signed-ved.bin", 204800));
    EXPECT_TRUE(Bytes(a0.begin() + kPatchAt, a0.end() - 36) == Part("brackmoore/signed-rom-patch.bin", 0x28000));
    ExpectFuphClosed(a0, 36);
}

TEST_F(FirstFamiliesExamples, PlusIfwiChecksumWordClosesTheImageOutsideTheSkippedRegion) {
    ASSERT_EQ(Stitch(kExamples[7]).status, 0);
    const Bytes pb0 = Output("brackmoore-pb0-ifwi");
    ASSERT_EQ(pb0.size(), kExamples[7].size);
    const size_t body = pb0.size() - 36;
    // The word at 0x201E0 is the XOR of the words outside [0x200, 0x4200)
    // taken while the lower firmware's word 480 still stood there, so the
    // finished image's words there XOR to that lower-firmware word.
    const Bytes lower = Part("brackmoore/velun-signed-fw.bin", 128000);
    EXPECT_EQ(kavru_test::XorWords(pb0, 0, 0x200) ^ kavru_test::XorWords(pb0, 0x4200, body),
              kavru_test::Le32(lower, 480));
    EXPECT_NE(kavru_test::Le32(pb0, 0x201E0), kavru_test::Le32(lower, 480));
    EXPECT_TRUE(Bytes(pb0.begin() + body - 0x20000, pb0.begin() + body) ==
                Part("brackmoore/signed-2nd-stage-bios.bin", 0x20000));
    ExpectFuphClosed(pb0, 36);
}

}  // namespace
