// The Brackmoore integrated image from pre-signed parts, end to end through
// the built tool: every part checked byte by byte at its offset, the fills,
// the 36-byte FUPH and the BRMPB0 checksum word recomputed here, and the runs
// that must fail without leaving an image behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GrendavaleTestSupport.h"
#include "ImagePartsTestSupport.h"
#include "TestSupport.h"
#include "ToolOutput.h"

namespace {

using grdvl_engine_test::Concat;
using grdvl_engine_test::Pattern;
using image_parts_test::FileOf;
using image_parts_test::Part;
using kavru_test::Bytes;
using kavru_test::Le32;
using kavru_test::MatchesToolText;

// Offsets and sizes of the image, written out independently of the tool.
constexpr size_t kLowerAt = 0x20000;
constexpr size_t kUpperAt = 0x3F400;
constexpr size_t kICacheAt = 0x68000;
constexpr size_t kICacheEnd = 0xC4800;
constexpr size_t kVedAt = 0x1A6000;
constexpr size_t kPatchAt = 0x1D8000;
constexpr size_t kChecksumWordAt = 0x201E0;
constexpr size_t kMipSize = 0x20000;
constexpr size_t kLowerSize = 128000;
constexpr size_t kUpperSize = 0x28C00;

Bytes Zeros(size_t count) {
    return Bytes(count, 0);
}

void Put(Bytes& image, size_t offset, const Bytes& bytes) {
    if (image.size() < offset + bytes.size()) {
        image.resize(offset + bytes.size(), 0);
    }
    std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
}

Bytes WordsLe(const std::vector<uint32_t>& words) {
    Bytes bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return bytes;
}

// The 36-byte trailer: tag, MIP slot, firmware slot, iCache, resident,
// extended, patch and VED/BIOS words (sizes in 32-bit words), checksum.
Bytes Fuph(uint32_t icache, uint32_t resident, uint32_t extended, uint32_t patch, uint32_t vedOrBios) {
    return image_parts_test::Fuph(0x12000, {icache, resident, extended, patch, vedOrBios});
}

// XOR of the little-endian words of `image` outside [0x200, 0x4200).
uint32_t ChecksumOutsideSkip(const Bytes& image) {
    uint32_t sum = 0;
    for (size_t at = 0; at + 4 <= image.size(); at += 4) {
        if (at < 0x200 || at >= 0x4200) sum ^= Le32(image, at);
    }
    return sum;
}

class BrackmooreImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<kavru_test::TempDir>();
        dir->write("a0.xml", "<platform PlatformName=\"brackmoore\" Step=\"A0\"/>\n");
        dir->write("c0.xml", "<platform PlatformName=\"brackmoore\" Step=\"C0\"/>\n");
    }
    static void TearDownTestSuite() { dir.reset(); }

    struct Run {
        kavru_test::RunResult result;
        Bytes output;
        bool outputExists = false;
    };

    // Writes the parts and a configuration naming them, then runs the tool
    // with `options`; `name` keeps the runs' files apart.
    static Run RunWith(const std::string& name, const std::string& platform, const std::vector<Part>& parts,
                       const std::vector<std::string>& options, const std::string& xml = "a0.xml",
                       const std::string& extra = "") {
        std::string config = "PlatformType=" + platform + "\nImageType=FWUSB\nImageName=" + name + ".out\n";
        for (const Part& part : parts) {
            const std::string file = name + "-" + part.key + ".bin";
            dir->write(file, FileOf(part));
            config += part.key + "=" + file + "\n";
        }
        dir->write(name + ".txt", config + extra);
        std::vector<std::string> args{"-c", name + ".txt", "-k", xml};
        args.insert(args.end(), options.begin(), options.end());
        Run run{kavru_test::RunTool(args, dir->path()), {}, false};
        const std::string path = dir->file(name + ".out");
        run.outputExists = std::filesystem::exists(path);
        if (run.outputExists) run.output = kavru_test::ReadBytes(path);
        return run;
    }

    static std::unique_ptr<kavru_test::TempDir> dir;
};

std::unique_ptr<kavru_test::TempDir> BrackmooreImage::dir;

const Part kMip{"SIGNED_MIP_BIN", Pattern(kMipSize, 1), true};
const Part kLower{"Velun Signed FW", Pattern(kLowerSize, 2)};
const Part kUpper{"QV Signed FW", Pattern(kUpperSize, 3), true};
const Part kVed{"SIGNED_VED_FW", Pattern(5000, 4), true};
const Part kPatch{"SIGNED_PATCH_BIN", Pattern(3000, 5)};

const char kRunHead[] = "<BANNER>using XML file: [a0.xml]\nusing Configuration file: [<ANY>\n Stitching....\n";

TEST_F(BrackmooreImage, SignedPartsLandAtTheirOffsetsWithZeroFillsAndTheTrailer) {
    const Part icache{"ICache_Image", Pattern(100000, 6)};
    const Run run = RunWith("full", "BRMA0", {kMip, kLower, kUpper, icache, kVed, kPatch}, {"-G"});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_TRUE(MatchesToolText(run.result.out,
                                std::string(kRunHead) +
                                    "\nOutput File Name : full.outGenerating Final IFWI image.\n"
                                    "Firmware created at: full.out\n\n....Stitching Done!\n<STOPWATCH>"))
        << run.result.out;
    EXPECT_EQ(run.result.err, "");

    Bytes expected;
    Put(expected, 0, kMip.content);
    Put(expected, kLowerAt, kLower.content);
    Put(expected, kUpperAt, kUpper.content);
    Put(expected, kICacheAt, icache.content);
    Put(expected, kICacheAt + 100000, Zeros(278880));
    ASSERT_EQ(expected.size(), kICacheEnd);
    Put(expected, kVedAt, kVed.content);
    Put(expected, kPatchAt, kPatch.content);
    Put(expected, expected.size(), Fuph(94720, 0, 0, 3000 / 4, 5000 / 4));
    EXPECT_EQ(run.output.size(), expected.size());
    EXPECT_TRUE(run.output == expected);
}

TEST_F(BrackmooreImage, FullICacheSlotAndFourKiBSlotsThenTheBiosBehindThePatch) {
    // An iCache image that fills its slot gets no fill; an aligned extended
    // image still gains a whole 4 KiB; the BIOS follows the patch directly.
    const Part icache{"ICache_Image", Pattern(378880, 7)};
    const Part extended{"Extended_FW", Pattern(8192, 8), true};
    const Part resident{"Resident_Image", Pattern(5000, 9)};
    const Part bios{"SIGNED_2ND_STAGE_BIOS", Pattern(1000, 10), true};
    const Run run = RunWith("slots", "BRMA0", {kMip, kLower, kUpper, icache, extended, resident, kPatch, bios},
                            {"-G"});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;

    Bytes expected = Concat({kMip.content, kLower.content, kUpper.content, icache.content, extended.content,
                             Zeros(4096), resident.content, Zeros(8192 - 5000)});
    ASSERT_EQ(expected.size(), kICacheEnd + 12288 + 8192);
    Put(expected, kPatchAt, kPatch.content);
    Put(expected, expected.size(), bios.content);
    Put(expected, expected.size(), Fuph(94720, 8192 / 4, 12288 / 4, 3000 / 4, 1000 / 4));
    EXPECT_EQ(run.output.size(), expected.size());
    EXPECT_TRUE(run.output == expected);
}

TEST_F(BrackmooreImage, WithoutGOnlyTheTailAtItsOffsets) {
    // The signed body parts are configured but not used without -G. Without
    // them no lower firmware lies at 0x20000, so the plus variant has nothing
    // for its checksum word either: its image too is the parts and the FUPH,
    // however long the parts are and wherever they reach 0x201E0.
    const struct {
        const char* name;
        const char* platform;
        std::vector<Part> parts;
        Bytes expected;
    } cases[] = {
        {"lone-bios", "BRMB0", {kMip, {"SIGNED_2ND_STAGE_BIOS", Pattern(2000, 11)}},
         Concat({Pattern(2000, 11), Fuph(0, 0, 0, 0, 500)})},
        {"lone-ved", "BRMB0", {kVed}, Concat({Zeros(kVedAt), kVed.content, Fuph(0, 0, 0, 0, 1250)})},
        {"ved-and-patch", "BRMB0", {kVed, kPatch},
         Concat({Zeros(kVedAt), kVed.content, Zeros(kPatchAt - kVedAt - 5000), kPatch.content,
                 Fuph(0, 0, 0, 750, 1250)})},
        // A VED image keeps the signed BIOS out of the image (and the trailer).
        {"ved-over-bios", "BRMB0", {kVed, {"SIGNED_2ND_STAGE_BIOS", Pattern(2000, 12)}},
         Concat({Zeros(kVedAt), kVed.content, Fuph(0, 0, 0, 0, 1250)})},
        {"nothing", "BRMB0", {}, Fuph(0, 0, 0, 0, 0)},
        // A signed BIOS across 0x201E0 keeps its bytes there.
        {"plus-long-bios", "BRMPB0", {kMip, {"SIGNED_2ND_STAGE_BIOS", Pattern(0x21000, 15)}},
         Concat({Pattern(0x21000, 15), Fuph(0, 0, 0, 0, 0x21000 / 4)})},
        // Short of 0x201E0: not grown up to the word.
        {"plus-lone-bios", "BRMPB0", {{"SIGNED_2ND_STAGE_BIOS", Pattern(0x5000, 16)}},
         Concat({Pattern(0x5000, 16), Fuph(0, 0, 0, 0, 0x5000 / 4)})},
        // Neither whole words nor past the skipped region: no checksum to fail.
        {"plus-partial-word", "BRMPB0", {{"SIGNED_2ND_STAGE_BIOS", Pattern(0x4201, 17)}},
         Concat({Pattern(0x4201, 17), Fuph(0, 0, 0, 0, 0x4201 / 4)})},
        {"plus-short-bios", "BRMPB0", {{"SIGNED_2ND_STAGE_BIOS", Pattern(0x300, 18)}},
         Concat({Pattern(0x300, 18), Fuph(0, 0, 0, 0, 0x300 / 4)})},
        // The zero fill before the VED image stays zero.
        {"plus-lone-ved", "BRMPB0", {kVed}, Concat({Zeros(kVedAt), kVed.content, Fuph(0, 0, 0, 0, 1250)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = RunWith(c.name, c.platform, c.parts, {});
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.output.size(), c.expected.size());
        EXPECT_TRUE(run.output == c.expected);
    }
}

TEST_F(BrackmooreImage, PlusVariantCarriesTheChecksumWordOfEverythingOutsideTheSkippedRegion) {
    const Part icache{"ICache_Image", Pattern(100000, 13)};
    const Part bios{"SIGNED_2ND_STAGE_BIOS", Pattern(1000, 14)};
    const struct {
        const char* name;
        std::vector<Part> parts;
        Bytes body;  // the image before the word is written
        uint32_t fuphICache;
        uint32_t fuphBios;
    } cases[] = {
        // The word replaces bytes of the lower firmware and counts them.
        {"plus-full", {kMip, kLower, kUpper, icache, kPatch},
         [&] {
             Bytes b = Concat({kMip.content, kLower.content, kUpper.content, icache.content, Zeros(278880)});
             Put(b, kPatchAt, kPatch.content);
             return b;
         }(),
         94720, 0},
        {"plus-with-bios", {kMip, kLower, kUpper, kPatch, bios},
         [&] {
             Bytes b = Concat({kMip.content, kLower.content, kUpper.content});
             Put(b, kPatchAt, kPatch.content);
             Put(b, b.size(), bios.content);
             return b;
         }(),
         0, 1000 / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run run = RunWith(c.name, "BRMPB0", c.parts, {"-G"});
        ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        Bytes expected = c.body;
        const uint32_t word = ChecksumOutsideSkip(c.body);
        Put(expected, kChecksumWordAt, WordsLe({word}));
        Put(expected, expected.size(), Fuph(c.fuphICache, 0, 0, 750, c.fuphBios));
        EXPECT_EQ(run.output.size(), expected.size());
        EXPECT_TRUE(run.output == expected);
    }
}

TEST_F(BrackmooreImage, EverySteppingButThePlusOneBuildsTheSameBytes) {
    const std::vector<Part> parts = {kVed, kPatch};
    const Run a0 = RunWith("step-a0", "BRMA0", parts, {});
    ASSERT_EQ(a0.result.status, 0);
    EXPECT_EQ(a0.result.err, "");
    for (const char* platform : {"BRMB0", "BRMC0"}) {
        SCOPED_TRACE(platform);
        // A C0 platform XML is only warned about: the stitcher expects BRMA0.
        const Run run = RunWith(std::string("step-") + platform, platform, parts, {}, "c0.xml");
        ASSERT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "Platform Type in the platform XML does not match expected BRMA0\n");
        EXPECT_TRUE(run.output == a0.output);
    }
}

struct FailureCase {
    const char* name;
    const char* platform;
    std::vector<Part> parts;
    std::vector<std::string> options;
    std::string extra;  // more configuration lines
    int status;
    std::string outTail;  // standard output after the run's first lines
    std::string err;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const char kOutputName[] = "\nOutput File Name : fail.out";
const char kGenerating[] = "Generating Final IFWI image.\n";
const char kRefused[] = "Firmware Stitching Error \n";
const char kChecksumError[] = "Error occured while trying to calculate checksum. ";

class BrackmooreImageFailure : public BrackmooreImage, public ::testing::WithParamInterface<FailureCase> {};

// No failing run leaves an image behind, whether it stops the run (255) or
// ends it with status 1.
TEST_P(BrackmooreImageFailure, PrintsWhyAndLeavesNoImage) {
    const FailureCase& c = GetParam();
    const Run run = RunWith("fail", c.platform, c.parts, c.options, "a0.xml", c.extra);
    EXPECT_EQ(run.result.status, c.status);
    EXPECT_TRUE(MatchesToolText(run.result.out, std::string(kRunHead) + c.outTail)) << run.result.out;
    EXPECT_TRUE(MatchesToolText(run.result.err, c.err)) << run.result.err;
    EXPECT_FALSE(run.outputExists);
}

const Part kNearlyLower{"Velun Signed FW", Pattern(kLowerSize - 1, 2)};

INSTANTIATE_TEST_SUITE_P(
    Runs, BrackmooreImageFailure,
    ::testing::Values(
        // The plus variant's checksum needs whole words.
        FailureCase{"PlusImageOfPartialWord", "BRMPB0",
                    {kMip, kLower, kUpper, kPatch, {"SIGNED_2ND_STAGE_BIOS", Pattern(1001, 20)}}, {"-G"}, "", 1,
                    std::string(kOutputName) + kGenerating + "\n....Stitching Done!\n<STOPWATCH>",
                    std::string(kChecksumError) + "Dword checksum input must be an integer number of Dwords.\n" +
                        kRefused},
        FailureCase{"EmptySignedMipEntry", "BRMA0", {kLower, kUpper, kPatch}, {"-G"}, "SIGNED_MIP_BIN=\n", 255,
                    std::string(kOutputName) + kGenerating + "ABORT: Empty config file entry for SIGNED_MIP_BIN.\n\n",
                    "Empty config file entry found.\n"},
        // Parts that do not fit their slot or run into a fixed offset would
        // need a negative fill.
        FailureCase{"ICacheLargerThanItsSlot", "BRMA0", {kMip, kLower, kUpper, {"ICache_Image", Pattern(378881, 22)},
                    kPatch}, {"-G"}, "", 255,
                    std::string(kOutputName) + kGenerating +
                        "ABORT: ICache_Image: fail-ICache_Image.bin is larger than its 378880-byte slot.\n",
                    "Invalid input file size for ICache_Image.\n"},
        FailureCase{"PartsRunIntoTheVedOffset", "BRMA0",
                    {kMip, kLower, kUpper, {"ICache_Image", Pattern(10, 23)}, {"Extended_FW", Pattern(921600, 24)},
                     kVed, kPatch},
                    {"-G"}, "", 255,
                    std::string(kOutputName) + kGenerating +
                        "ABORT: Total size of the ingredients exceed the start of VED Offset\n"
                        "Supply different set of ingredients\n",
                    "\nTotal size of the ingredients exceed the start of VED Offset\n"
                    "Supply different set of ingredients\n"},
        FailureCase{"PartsRunIntoThePatchOffset", "BRMA0",
                    {kMip, kLower, kUpper, {"Resident_Image", Pattern(0x170000, 25)}, kPatch}, {"-G"}, "", 255,
                    std::string(kOutputName) + kGenerating +
                        "ABORT: Total size of the ingredients exceed the start of ROM Patch Offset\n"
                        "Supply different set of ingredients\n",
                    "\nTotal size of the ingredients exceed the start of ROM Patch Offset\n"
                    "Supply different set of ingredients\n"},
        // The set-up refuses what the image cannot hold before the output exists.
        FailureCase{"LowerFirmwareOfWrongSize", "BRMA0", {kMip, kNearlyLower, kUpper, kPatch}, {"-G"}, "", 255,
                    "ABORT: Velun Signed FW: fail-Velun Signed FW.bin is not equal to 125K.\n",
                    "Invalid input file size for Velun Signed FW.\n"},
        FailureCase{"NoPatchWithG", "BRMA0", {kMip, kLower, kUpper}, {"-G"}, "", 255,
                    "ABORT: SCU Boot ROM Patch is required for stitching IFWI\n", "SCU Boot ROM Patch file missing\n"},
        FailureCase{"OutputCannotBeCreated", "BRMA0", {kVed}, {}, "ImageName=missing/fail.out\n", 255,
                    "\nOutput File Name : missing/fail.outABORT: Cannot write to missing/fail.out.\n",
                    "Could Not open OutputFile for Writing the IFWI\nError: cannot open the output missing/fail.out: "
                    "No such file or directory\n"},
        // An image type that selects no image is no success.
        FailureCase{"LowerCaseImageType", "BRMA0", {kVed}, {}, "ImageType=fwusb\n", 1,
                    "\n....Stitching Done!\n<STOPWATCH>",
                    "Error: Image Type \"fwusb\" selects no image; use FWUSB or OSUSB\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
