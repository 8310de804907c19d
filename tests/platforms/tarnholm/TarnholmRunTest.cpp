// The Tarnholm stitchers end to end through the built tool: the IFWI from
// pre-signed parts of TRHD0/TRHD1 and TRHC0 checked byte by byte against the
// input files at their offsets with the FUPH recomputed here, the OS image,
// and how refused runs end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "FirstFamilyHeadersTestSupport.h"
#include "GrendavaleTestSupport.h"
#include "ImagePartsTestSupport.h"
#include "OSTestSupport.h"
#include "TestSupport.h"
#include "ToolOutput.h"

namespace {

using grdvl_engine_test::Concat;
using grdvl_engine_test::Pattern;
using grdvl_engine_test::Slice;
using image_parts_test::FileOf;
using image_parts_test::Part;
using kavru_test::Bytes;
using kavru_test::MatchesToolText;

constexpr size_t kVedOffset = 0x1A6000;
constexpr size_t kPatchOffset = 0x1D8000;
constexpr size_t kICacheSlot = 378880;

// The image as expected, appended piece by piece.
struct Expected {
    Bytes image;
    Expected& Add(const Bytes& bytes) {
        image.insert(image.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Expected& Zeros(size_t count) { return Add(Bytes(count, 0)); }
    Expected& ZerosTo(size_t offset) { return Zeros(offset - image.size()); }
};

// A FUPH of part sizes behind this family's firmware slot word.
Bytes Fuph(std::vector<uint32_t> words) {
    return image_parts_test::Fuph(0x10000, std::move(words));
}

class TarnholmRun : public ::testing::Test {
protected:
    struct Outcome {
        kavru_test::RunResult result;
        bool exists = false;
        Bytes output;
    };

    // Writes the parts' files, the platform XML (`xmlText`, or a bare corvane
    // platform of `xmlStep`) and a
    // configuration of `platformType` and `imageType` naming the parts (then
    // the `extra` lines), and runs the tool with -c, -k and `flags`.
    Outcome Run(const std::string& platformType, const std::string& imageType,
                const std::vector<Part>& parts, const std::vector<std::string>& flags,
                const std::string& extra = "") {
        dir.write("platform.xml", !xmlText.empty() ? xmlText
                                                   : "<platform PlatformName=\"corvane\" Step=\"" + xmlStep +
                                                         "\"/>\n");
        int fileCount = 0;
        std::string config = "PlatformType=" + platformType + "\nImageType=" + imageType +
                             "\nImageName=out.bin\n";
        for (const Part& part : parts) {
            const std::string name = "part" + std::to_string(fileCount++) + ".bin";
            dir.write(name, FileOf(part));
            config += part.key + "=" + name + "\n";
        }
        dir.write("c.txt", config + extra);
        std::vector<std::string> args{"-c", "c.txt", "-k", "platform.xml"};
        args.insert(args.end(), flags.begin(), flags.end());
        Outcome outcome{kavru_test::RunTool(args, dir.path()), false, {}};
        outcome.exists = std::filesystem::exists(dir.file("out.bin"));
        if (outcome.exists) {
            outcome.output = kavru_test::ReadBytes(dir.file("out.bin"));
        }
        return outcome;
    }

    kavru_test::TempDir dir;
    std::string xmlStep = "D0";
    std::string xmlText;
};

const char kImageDone[] =
    "Firmware created at: out.bin\n\n....Stitching Done!\n<STOPWATCH>";

std::string Head(const std::string& imageType) {
    return "<BANNER>using XML file: [platform.xml]\nusing Configuration file: [c.txt]\n\nImage Type : " +
           imageType + " Stitching....\n";
}

TEST_F(TarnholmRun, D0ImageFromPreSignedPartsAlsoForTRHD1) {
    const Bytes mip = Pattern(1000, 1), lower = Pattern(777, 2), upper = Pattern(1234, 3);
    const Bytes iCache = Pattern(100, 4), extended = Pattern(4096, 5), resident = Pattern(5000, 6);
    const Bytes ved = Pattern(2002, 7), patch = Pattern(3000, 8);
    const std::vector<Part> parts = {
        {"SIGNED_MIP_BIN", mip, true},  {"Velun Signed FW", lower},       {"QV Signed FW", upper, true},
        {"ICache_Image", iCache, true}, {"Extended_FW", extended},        {"Resident_Image", resident, true},
        {"SIGNED_VED_FW", ved},         {"SIGNED_PATCH_BIN", patch, true},
    };
    Expected expected;
    expected.Add(mip).Add(lower).Add(upper);
    expected.Add(iCache).Zeros(kICacheSlot - 100);
    // An exact multiple of 4 KiB still gains a whole 4 KiB.
    expected.Add(extended).Zeros(4096).Add(resident).Zeros(8192 - 5000);
    expected.ZerosTo(kVedOffset).Add(ved).ZerosTo(kPatchOffset).Add(patch);
    // iCache slot, resident and extended slots, patch and VED in words.
    expected.Add(Fuph({94720, 8192 / 4, 8192 / 4, 3000 / 4, 2002 / 4}));

    for (const char* platformType : {"TRHD0", "TRHD1"}) {
        SCOPED_TRACE(platformType);
        const Outcome run = Run(platformType, "FWUSB", parts, {"-G"});
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_TRUE(MatchesToolText(run.result.out,
                                    Head("FWUSB") + "Generating Final IFWI image.\n" + kImageDone))
            << run.result.out;
        EXPECT_EQ(run.result.err, "");
        ASSERT_EQ(run.output.size(), expected.image.size());
        EXPECT_TRUE(run.output == expected.image);
    }
}

TEST_F(TarnholmRun, D0PartsLeftOutMoveUpAndTheUnsignedVedIsOnlyCounted) {
    // No signed MIP (an empty entry), lower or upper firmware: the iCache
    // image opens the image and fills its slot exactly; no extended or
    // resident image, no patch. The unsigned VED image is not placed, yet the
    // FUPH counts it with the VRL its signing would add.
    xmlStep = "D1";
    const Bytes iCache = Pattern(kICacheSlot, 9);
    const Outcome run = Run("TRHD0", "FWUSB",
                            {{"ICache_Image", iCache, true}, {"UNSIGNED_VED_FW", Pattern(1000, 10)}},
                            {"-G"}, "SIGNED_MIP_BIN=\n");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "Platform Type in the platform XML does not match expected TRHD0\n");
    EXPECT_TRUE(run.output == Expected().Add(iCache).Add(Fuph({94720, 0, 0, 0, (1000 + 480) / 4})).image);
}

TEST_F(TarnholmRun, D0VedImageRightWhereThePartsEndOrRefusedBeyond) {
    const struct {
        size_t mipSize;
        bool refused;
    } cases[] = {{kVedOffset, false}, {kVedOffset + 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mipSize);
        const Bytes mip = Pattern(c.mipSize, 11), ved = Pattern(64, 12);
        const Outcome run =
            Run("TRHD0", "FWUSB", {{"SIGNED_MIP_BIN", mip}, {"SIGNED_VED_FW", ved}}, {"-G"});
        if (c.refused) {
            EXPECT_EQ(run.result.status, 255);
            EXPECT_EQ(run.result.err,
                      "Error: SIGNED_VED_FW must start at offset 0x1A6000 but the image already "
                      "reaches 0x1A6004\n");
            EXPECT_TRUE(MatchesToolText(run.result.out,
                                        Head("FWUSB") + "Generating Final IFWI image.\nABORT: Cannot pad to "
                                                        "offset 0x1A6000: the image already reaches 0x1A6004\n"))
                << run.result.out;
        } else {
            EXPECT_EQ(run.result.status, 0) << run.result.err;
            EXPECT_TRUE(run.output == Expected().Add(mip).Add(ved).Add(Fuph({0, 0, 0, 0, 16})).image);
        }
    }
}

TEST_F(TarnholmRun, C0ImageFromPreSignedPartsHasNoUpperFirmwareNorVed) {
    xmlStep = "C0";
    const Bytes mip = Pattern(2048, 21), lower = Pattern(999, 22), iCache = Pattern(378879, 23);
    const Bytes extended = Pattern(1, 24), resident = Pattern(12288, 25), patch = Pattern(0x28000, 26);
    const Outcome run = Run("TRHC0", "FWUSB",
                            {{"SIGNED_MIP_BIN", mip, true},
                             {"Velun Signed FW", lower, true},
                             {"QV Signed FW", Pattern(500, 27)},
                             {"ICache_Image", iCache},
                             {"Extended_FW", extended, true},
                             {"Resident_Image", resident},
                             {"SIGNED_VED_FW", Pattern(600, 28)},
                             {"SIGNED_PATCH_BIN", patch}},
                            {"-G"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_TRUE(MatchesToolText(run.result.out, Head("FWUSB") + kImageDone)) << run.result.out;
    EXPECT_EQ(run.result.err, "");
    Expected expected;
    expected.Add(mip).Add(lower).Add(iCache).Zeros(1);
    expected.Add(extended).Zeros(4095).Add(resident).Zeros(4096);
    expected.ZerosTo(kPatchOffset).Add(patch);
    // The 32-byte FUPH has no VED word.
    expected.Add(Fuph({94720, 16384 / 4, 4096 / 4, 0x28000 / 4}));
    ASSERT_EQ(run.output.size(), expected.image.size());
    EXPECT_TRUE(run.output == expected.image);
    // The image ends no later than 0x200000 plus the FUPH.
    EXPECT_EQ(run.output.size(), 0x200000u + 32);
}

TEST_F(TarnholmRun, C0ImageWithoutG) {
    // -A selects nothing on C0; without -G the signed parts stay out even
    // when configured.
    xmlStep = "C0";
    const Bytes patch = Pattern(40, 31);
    const struct {
        const char* name;
        std::vector<Part> parts;
        Bytes image;
    } cases[] = {
        {"patch", {{"SIGNED_MIP_BIN", Pattern(16, 32)}, {"SIGNED_PATCH_BIN", patch, true}},
         Expected().ZerosTo(kPatchOffset).Add(patch).Add(Fuph({0, 0, 0, 10})).image},
        {"nothing", {{"ICache_Image", Pattern(16, 33)}}, Fuph({94720, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Run("TRHC0", "FWUSB", c.parts, {"-A"});
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_TRUE(MatchesToolText(run.result.out, Head("FWUSB") + kImageDone)) << run.result.out;
        EXPECT_TRUE(run.output == c.image);
        EXPECT_FALSE(std::filesystem::exists(dir.file("kavru_stitcher_qv_generic_output_filename.bin")));
    }
}

TEST_F(TarnholmRun, OsImageOnBothSteppings) {
    // The OSIP header itself is the OS header's business; here: one header
    // block, then the image and its 0xFF fill. C0 still checks the firmware
    // file set on this road, D0 does not look at it.
    const Bytes kernel = Pattern(700, 41);
    dir.write("kernel.bin", Concat({kernel, kavru_test::ArbTrailer(1, 1, 0)}));
    dir.write("os.xml", os_test::OsXmlText({os_test::OsImageXml("kernel.bin", 0, 1)}));
    const std::string missingPatch = "SIGNED_PATCH_BIN=missing.bin\n";
    const struct {
        const char* platformType;
        std::string extra;
        int status;
    } cases[] = {
        {"TRHD0", missingPatch, 0},
        {"TRHC0", "", 0},
        {"TRHC0", missingPatch, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platformType) + " " + c.extra);
        std::filesystem::remove(dir.file("out.bin"));
        dir.write("c.txt", "PlatformType=" + std::string(c.platformType) + "\nImageType=OSUSB\nImageName=out.bin\n" + c.extra);
        const auto result = kavru_test::RunTool({"-c", "c.txt", "-k", "os.xml", "-G"}, dir.path());
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status != 0) {
            EXPECT_EQ(result.err, "The file does not exist: missing.bin\n");
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
            continue;
        }
        EXPECT_TRUE(MatchesToolText(result.out, "<BANNER>using XML file: [os.xml]\nusing Configuration file: "
                                                "[c.txt]\n\nImage Type : OSUSB Stitching....\n\n....Stitching "
                                                "Done!\n<STOPWATCH>"))
            << result.out;
        const Bytes out = kavru_test::ReadBytes(dir.file("out.bin"));
        ASSERT_EQ(out.size(), 512u + 1024u);
        EXPECT_EQ(kavru_test::Le32(out, 0), os_test::kOsSignature);
        EXPECT_TRUE(Slice(out, 512, 1024) == Concat({kernel, Bytes(1024 - 700, 0xFF)}));
    }
}

// Key files "Public Key0" to "Public Key4" holding `keys`, as parts.
std::vector<Part> KeyParts(std::vector<Bytes>& keys) {
    std::vector<Part> parts;
    for (int i = 0; i < 5; ++i) {
        keys.push_back(Pattern(256, 60 + i));
        const std::string text = block_test::KeyFileText(keys.back());
        parts.push_back({"Public Key" + std::to_string(i), Bytes(text.begin(), text.end())});
    }
    return parts;
}

// UMIP template (header 2), SMIP template (header 1), FIP (header 3).
const std::string kMipXml = first_test::XmlText({{{4, "SMIP", "0"}}, {{4, "UMIP"}, {2, "ABCD"}}, {{4, "$FIP"}}});

TEST_F(TarnholmRun, UnsignedMipAndUpperFirmware) {
    xmlText = kMipXml;
    std::vector<Bytes> keys;
    std::vector<Part> parts = KeyParts(keys);
    const Bytes hooks = Pattern(3000, 70), ftl = Pattern(2000, 71), x86 = Pattern(1001, 72);
    parts.push_back({"Validation Hooks", hooks, true});
    parts.push_back({"Vellora-FTL", ftl});
    parts.push_back({"x86 FW Boot", x86, true});

    const std::string head = "<BANNER>using XML file: [platform.xml]\nusing Configuration file: [c.txt]\n";
    const std::string mipLines =
        "\nGenerating Final MIP image.\nUnsigned MIP created at: out.bin\n\n....Stitching Done!\n<STOPWATCH>";
    const std::string qvLines = "Stitching QV Firmware \n" + std::string(kImageDone);
    const struct {
        const char* platformType;
        std::vector<std::string> flags;
        bool mip;  // else the upper firmware
    } cases[] = {
        // -G has no effect beside -M; -A wins over -M on D0 and selects nothing on C0.
        {"TRHD0", {"-M", "-G"}, true},
        {"TRHC0", {"-A", "-M"}, true},
        {"TRHD1", {"-M", "-A"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platformType);
        const Outcome run = Run(c.platformType, "FWUSB", parts, c.flags);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_TRUE(MatchesToolText(run.result.out, head + (c.mip ? mipLines : qvLines))) << run.result.out;
        if (c.mip) {
            // UMIP then SMIP, each whole and closed by its XOR byte.
            ASSERT_EQ(run.output.size(), 0x10000u + 0xFE00u);
            EXPECT_EQ(grdvl_engine_test::TextAt(run.output, 0), "UMIP");
            EXPECT_EQ(kavru_test::Xor8(run.output, 0, 0x10000), 0);
            EXPECT_EQ(grdvl_engine_test::TextAt(run.output, 0x10000), "SMIP");
            EXPECT_EQ(kavru_test::Xor8(run.output, 0x10000, 0x1FE00), 0);
            EXPECT_TRUE(Slice(run.output, 0x10800, 256) == first_test::Reversed(keys[0]));
        } else {
            // The 144-byte FIP header, then the three files without trailers.
            ASSERT_EQ(run.output.size(), 144u + 3000 + 2000 + 1001);
            EXPECT_EQ(kavru_test::Xor8(run.output, 0, 144), 0);
            EXPECT_TRUE(Slice(run.output, 144, 6001) == Concat({hooks, ftl, x86}));
        }
    }
}

TEST_F(TarnholmRun, OutputThatCannotBeCreatedStopsTheRun) {
    const std::string head = "<BANNER>using XML file: [platform.xml]\nusing Configuration file: [c.txt]\n";
    const std::string abort = "ABORT: Cannot write to nodir/out.bin.\n";
    std::vector<Bytes> keys;
    const std::vector<Part> keyParts = KeyParts(keys);
    const struct {
        const char* platformType;
        const char* imageType;
        std::vector<std::string> flags;
        std::string out;
        std::string err;
    } cases[] = {
        {"TRHD0", "FWUSB", {"-G"}, Head("FWUSB") + abort, "Could Not open OutputFile for Writing the IFWI\n"},
        {"TRHC0", "FWUSB", {"-A"}, Head("FWUSB") + abort, "Could Not open OutputFile for Writing the IFWI\n"},
        {"TRHD1", "OSUSB", {"-G"}, Head("OSUSB") + abort, "Error Opening File: nodir/out.bin\n"},
        {"TRHD0", "FWUSB", {"-M"}, head + "\nGenerating Final MIP image.\n" + abort,
         "Could Not open OutputFile for Writing the Unsigned MIP\n"},
        {"TRHC0", "FWUSB", {"-M"}, head + "\nGenerating Final MIP image.\n" + abort,
         "Could Not open Output File for Writing the Unsigned MIP\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platformType) + " " + c.flags[0]);
        xmlStep = std::string(c.platformType).substr(3);
        const Outcome run = Run(c.platformType, c.imageType, keyParts, c.flags, "ImageName=nodir/out.bin\n");
        EXPECT_EQ(run.result.status, 255);
        EXPECT_TRUE(MatchesToolText(run.result.out, c.out)) << run.result.out;
        EXPECT_EQ(run.result.err, c.err + "Error: cannot open the output nodir/out.bin: No such file or directory\n");
    }
}

// Runs that build no image: the exit status, the whole standard output after
// the image-type line and the whole standard error.
TEST_F(TarnholmRun, RefusedRuns) {
    const std::string cannot = "\nError: Stitching cannot be completed.\n<STOPWATCH>";
    const struct {
        const char* name;
        const char* platformType;
        const char* imageType;
        std::vector<Part> parts;
        std::vector<std::string> flags;
        int status;
        std::string out;  // after the head
        std::string err;
    } cases[] = {
        {"D0WithoutG", "TRHD0", "FWUSB", {{"SIGNED_MIP_BIN", Pattern(8, 51)}}, {}, 1, cannot, ""},
        {"D0Spi", "TRHD0", "FWSPI", {}, {"-G"}, 1, cannot, ""},
        {"D0OsSpi", "TRHD1", "OSSPI", {}, {"-G"}, 1, cannot, ""},
        {"D0Empty", "TRHD0", "", {}, {"-G"}, 1, cannot, ""},
        {"C0Unknown", "TRHC0", "fwusb", {}, {"-G"}, 1, cannot, ""},
        // C0 requires the signed lower firmware with -G.
        {"C0WithoutLowerFirmware", "TRHC0", "FWUSB", {{"SIGNED_MIP_BIN", Pattern(8, 52)}}, {"-G"}, 255,
         "ABORT: Config File error - empty filename provided \n", "Config File error - empty filename provided \n"},
        {"ICacheBeyondItsSlot", "TRHD0", "FWUSB", {{"ICache_Image", Pattern(kICacheSlot + 1, 53)}}, {"-G"}, 255,
         "Generating Final IFWI image.\nABORT: ICache_Image: part0.bin is larger than its slot of 378880 bytes.\n",
         "Invalid input file size for ICache_Image.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xmlStep = std::string(c.platformType).substr(3);
        const Outcome run = Run(c.platformType, c.imageType, c.parts, c.flags);
        EXPECT_EQ(run.result.status, c.status);
        EXPECT_TRUE(MatchesToolText(run.result.out, Head(c.imageType) + c.out)) << run.result.out;
        EXPECT_EQ(run.result.err, c.err);
        // A refused image type opens no output; a stopped run leaves none.
        EXPECT_FALSE(run.exists);
        std::filesystem::remove(dir.file("out.bin"));
    }
}

}  // namespace
