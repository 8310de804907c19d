// The Tarnholm stitchers in process: what the factory makes, how SetOptions
// takes the options object over, and the operations no command line reaches
// (the signed DnX file and the image from unsigned components), whose
// verification records are checked by Python against the public key.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "FirstFamilyHeadersTestSupport.h"
#include "GrendavaleOptions.h"
#include "GrendavaleStitchOptions.h"
#include "GrendavaleTestSupport.h"
#include "IStitcher.h"
#include "OutputFile.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "StitcherFactory.h"
#include "TarnholmC0.h"
#include "TarnholmD0.h"
#include "TarnholmOptions.h"
#include "TestSupport.h"

namespace {

using grdvl_engine_test::Concat;
using grdvl_engine_test::Pattern;
using grdvl_engine_test::Slice;
using kavru_test::Bytes;

TEST(TarnholmFactory, EachIdentifierGetsItsSteppingsStitcher) {
    const struct {
        const char* platform;
        const char* own;
        bool d0;
    } cases[] = {{"TRHD0", "TRHD0", true}, {"TRHD1", "TRHD0", true}, {"TRHC0", "TRHC0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        StitcherFactory factory;
        IExternalStitcher* external = factory.CreateExternalStitcher(c.platform);
        auto* stitcher = dynamic_cast<TarnholmStitcher*>(external);
        ASSERT_NE(stitcher, nullptr);
        EXPECT_EQ(stitcher->GetPlatform(), c.own);
        EXPECT_EQ(stitcher->GetPatchOffset(), 0x1D8000u);
        EXPECT_EQ(dynamic_cast<TarnholmD0*>(stitcher) != nullptr, c.d0);
        EXPECT_EQ(dynamic_cast<TarnholmC0*>(stitcher) != nullptr, !c.d0);
        if (c.d0) {
            EXPECT_EQ(dynamic_cast<TarnholmD0*>(stitcher)->GetVedOffset(), 0x1A6000u);
        }
        EXPECT_EQ(stitcher->GetOptions(), nullptr);
        // Either interface destroys the whole stitcher.
        delete static_cast<IStitcher*>(stitcher);
    }
}

class TarnholmInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        StitchOptions::ResetForTesting();
        GrendavaleStitchOptions::ResetForTesting();
        OverrideConfig::ResetForTesting();
    }
    void TearDown() override {
        StitchOptions::ResetForTesting();
        OverrideConfig::ResetForTesting();
    }
    kavru_test::TempDir dir;
};

// Counts its own destruction.
class ProbeOptions : public TarnholmOptions {
public:
    explicit ProbeOptions(int& deaths) : deaths(deaths) {}
    ~ProbeOptions() override { ++deaths; }

private:
    int& deaths;
};

TEST_F(TarnholmInProcess, SetOptionsTakesTheOptionsOverAndRunsTheJob) {
    // An image type no operation builds: every job fails without output.
    const std::string config = dir.write("c.txt", "PlatformType=TRHC0\nImageType=OSSPI\nImageName=" +
                                                      dir.file("out.bin") + "\n");
    const std::string xml = dir.write("p.xml", "<platform PlatformName=\"corvane\" Step=\"C0\"/>\n");
    int deaths = 0;
    {
        IExternalStitcher* stitcher = new TarnholmC0();
        auto* first = new ProbeOptions(deaths);
        GrendavaleOptions otherFamily;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(stitcher->SetOptions(nullptr, xml, config));
        EXPECT_FALSE(stitcher->SetOptions(&otherFamily, xml, config));
        EXPECT_FALSE(stitcher->SetOptions(first, xml, config));
        EXPECT_EQ(first->GetConfigFileName(), config);
        EXPECT_EQ(first->GetPlatformXmlFileName(), xml);
        // Through the other interface: the same operation of the same object.
        EXPECT_FALSE(dynamic_cast<IStitcher*>(stitcher)->SetOptions(first, xml, config));
        EXPECT_FALSE(stitcher->SetOptions(nullptr, xml, config));
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(dynamic_cast<TarnholmC0*>(stitcher)->GetOptions(), first);
        EXPECT_FALSE(stitcher->SetOptions(new ProbeOptions(deaths), xml, config));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(deaths, 1);
        EXPECT_NE(out.find("using XML file: [" + xml + "]\nusing Configuration file: [" + config +
                           "]\n\nImage Type : OSSPI Stitching....\n\nError: Stitching cannot be completed.\n"),
                  std::string::npos)
            << out;
        delete stitcher;
    }
    EXPECT_EQ(deaths, 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
}

// A stepping whose image operations fail without output.
template <class Stepping>
class FailingImages : public Stepping {
public:
    bool StitchPreSignedIntegratedFwImage(const std::string&, const std::string&) override { return false; }
    bool StitchPreSignedOSImage(const std::string&, const std::string&) override { return false; }
};

TEST_F(TarnholmInProcess, FailedImageOperationEndsTheRunPerStepping) {
    const std::string xml = dir.write("p.xml", "<platform/>\n");
    const struct {
        const char* imageType;
        bool c0;
        const char* lastLine;
    } cases[] = {
        {"FWUSB", false, "\nError: Stitching cannot be completed.\n"},
        {"OSUSB", false, "\nError: Stitching cannot be completed.\n"},
        // C0 closes with the done line whatever the result.
        {"FWUSB", true, "\n....Stitching Done!\n"},
        {"OSUSB", true, "\n....Stitching Done!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.imageType) + (c.c0 ? " C0" : " D0"));
        SetUp();
        StitchOptions::Instance()->SetIFWIFromSignedOption(true);
        const std::string config = dir.write("c.txt", std::string("ImageType=") + c.imageType + "\n");
        std::unique_ptr<TarnholmStitcher> stitcher;
        if (c.c0) {
            stitcher = std::make_unique<FailingImages<TarnholmC0>>();
        } else {
            stitcher = std::make_unique<FailingImages<TarnholmD0>>();
        }
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(stitcher->SetOptions(new TarnholmOptions(), xml, config));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "using XML file: [" + xml + "]\nusing Configuration file: [" + config + "]\n\nImage Type : " +
                           c.imageType + " Stitching....\n" + c.lastLine);
    }
}

// An operation's output reaches its name only when it was committed.
TEST_F(TarnholmInProcess, OutputOfAFailedOperationIsRemoved) {
    const std::string name = dir.file("image.bin");
    {
        OutputFile output(name);
        output.RequireOpen("", "%s");
        std::fputs("partial", output.get());
    }
    EXPECT_FALSE(std::filesystem::exists(name));
    {
        OutputFile output(name);
        output.RequireOpen("", "%s");
        std::fputs("whole", output.get());
        output.CommitOrStop();
    }
    EXPECT_EQ(kavru_test::ReadText(name), "whole");
}

// Checks a 480-byte VRL at `offset` of `image` with Python: magic, data
// offset, hashed word count and SHA-256 of `data` (0xFF-filled to whole
// words), and the signature over its first 224 bytes with the public key of
// tests/fixtures/keys/plain2048.pem, the key of the "a" hexadecimal key files.
::testing::AssertionResult VrlSigns(const kavru_test::TempDir& dir, const Bytes& image, size_t offset,
                                    const Bytes& data, uint32_t dataOffset) {
    if (image.size() < offset + 480) {
        return ::testing::AssertionFailure() << "no room for a VRL at " << offset;
    }
    const std::string recordPath = dir.write("vrl-record.bin", Slice(image, offset, 480));
    const std::string dataPath = dir.write("vrl-data.bin", data);
    const auto result = kavru_test::RunPython(
        "import sys, struct, hashlib\n"
        "from cryptography.hazmat.primitives import serialization, hashes\n"
        "from cryptography.hazmat.primitives.asymmetric import padding\n"
        "rec = open(sys.argv[1], 'rb').read()\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "key = serialization.load_pem_private_key(open(sys.argv[3], 'rb').read(), None).public_key()\n"
        "word = lambda at: struct.unpack_from('<I', rec, at)[0]\n"
        "assert rec[:128] == bytes(128), 'prefix'\n"
        "assert word(128) == 0xE59FF052 and word(132) == 120, 'magic'\n"
        "assert word(160) == int(sys.argv[4]), 'data offset %d' % word(160)\n"
        "padded = data + b'\\xff' * (-len(data) % 4)\n"
        "assert word(164) == len(padded) // 4, 'word count'\n"
        "assert rec[172:204] == hashlib.sha256(padded).digest(), 'digest'\n"
        "key.verify(rec[224:480][::-1], rec[:224], padding.PKCS1v15(), hashes.SHA256())\n"
        "print('verified')\n",
        {recordPath, dataPath, kavru_test::Fixture("keys/plain2048.pem"), std::to_string(dataOffset)});
    if (result.status != 0 || result.out != "verified\n") {
        return ::testing::AssertionFailure() << result.out << result.err;
    }
    return ::testing::AssertionSuccess();
}

// The bytes of a key file: "\\xHH" groups in file order.
Bytes KeyFileBytes(const std::string& path) {
    const std::string text = kavru_test::ReadText(path);
    Bytes bytes;
    for (size_t at = text.find("\\x"); at != std::string::npos; at = text.find("\\x", at + 4)) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(at + 2, 2), nullptr, 16)));
    }
    return bytes;
}

// The "a" key pair under every key name the signing may pick.
std::string KeyLines() {
    std::string lines;
    for (int i = 0; i < 5; ++i) {
        lines += "Public Key" + std::to_string(i) + "=" + kavru_test::Fixture("hexkeys/a-modulus.key") + "\n";
        lines += "Private Key" + std::to_string(i) + "=" + kavru_test::Fixture("hexkeys/a-private.key") + "\n";
    }
    return lines;
}

TEST_F(TarnholmInProcess, SignedDnxFileWithItsCdph) {
    const Bytes dnx = Pattern(1000, 81);
    dir.write("dnx.bin", Concat({dnx, kavru_test::ArbTrailer(3, 4, 0)}));
    const std::string output = dir.file("dnx-signed.bin");
    const std::string config = dir.write(
        "c.txt", "PlatformType=TRHD0\nImageType=FWUSB\n" + KeyLines() + "DnxFile_ToSign=" + dir.file("dnx.bin") +
                     "\nDnxFile_Signed=" + output + "\nDnxKey_Index=1\n");
    const std::string xml = dir.write("p.xml", "<platform PlatformName=\"corvane\" Step=\"D0\"/>\n");
    StitchOptions::Instance()->SetSignDnXOption(true);
    // -A and -M come after the DnX flag.
    StitchOptions::Instance()->SetUnSignedQVFirmware(true);
    StitchOptions::Instance()->SetMIPOption(true);

    TarnholmD0 stitcher;
    ::testing::internal::CaptureStdout();
    const bool result = stitcher.SetOptions(new TarnholmOptions(), xml, config);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << out;
    EXPECT_NE(out.find("Signing....\n" + output + " signed file created.\n"), std::string::npos) << out;

    // VRL, the DnX image without its trailer, CDPH.
    const Bytes file = kavru_test::ReadBytes(output);
    ASSERT_EQ(file.size(), 480u + 1000 + 512);
    EXPECT_TRUE(VrlSigns(dir, file, 0, dnx, 480));
    EXPECT_TRUE(Slice(file, 480, 1000) == dnx);
    const Bytes cdph = Slice(file, 1480, 512);
    EXPECT_EQ(grdvl_engine_test::TextAt(cdph, 0), "CDPH");
    EXPECT_EQ(kavru_test::Le32(cdph, 4), 1u);
    // Key index 1 takes its CDPH key from "Public Key1".
    const Bytes modulus = KeyFileBytes(kavru_test::Fixture("hexkeys/a-modulus.key"));
    EXPECT_TRUE(Slice(cdph, 8, 256) == Bytes(modulus.rbegin(), modulus.rend()));
    // The checksum word makes the words of header, image and VRL XOR to 0.
    EXPECT_EQ(kavru_test::XorWords(file, 0, file.size()), 0u);
}

TEST_F(TarnholmInProcess, ImageFromUnsignedComponents) {
    // Security index bytes 1, 0, 0, 1 (low byte first): key 1 throughout.
    const std::string xml = dir.write(
        "p.xml", first_test::XmlText({{{4, "SMIP", "0"}, {1, "1", "029C"}, {1, "0", "029D"}, {1, "0", "029E"},
                                       {1, "1", "029F"}},
                                      {{4, "UMIP"}},
                                      {{4, "$FIP"}}}));
    const Bytes punit = Pattern(3000, 91), scu = Pattern(2000, 92), hooks = Pattern(1500, 93);
    // The FIP header reads version bytes near the ends of these two.
    const Bytes ftl = Pattern(0x8000, 94), x86 = Pattern(0x19000, 95);
    const Bytes ved = Pattern(4000, 96), patch = Pattern(804, 97);
    std::string inputLines = "ImageType=FWUSB\nImageName=" + dir.file("out.bin") + "\n" + KeyLines();
    const struct {
        const char* key;
        const Bytes& content;
    } inputs[] = {{"Punit uCode", punit}, {"SCU uCode", scu},        {"Validation Hooks", hooks},
                  {"Vellora-FTL", ftl},   {"x86 FW Boot", x86},       {"UNSIGNED_VED_FW", ved},
                  {"SIGNED_PATCH_BIN", patch}};
    for (const auto& input : inputs) {
        inputLines += std::string(input.key) + "=" +
                      dir.write(std::string(input.key) + ".bin",
                                Concat({input.content, kavru_test::ArbTrailer(2, 5, 0)})) +
                      "\n";
    }

    for (const bool d0 : {true, false}) {
        SCOPED_TRACE(d0 ? "D0" : "C0");
        SetUp();
        dir.write("c.txt", std::string("PlatformType=") + (d0 ? "TRHD0" : "TRHC0") + "\n" + inputLines);
        std::unique_ptr<TarnholmStitcher> stitcher;
        if (d0) {
            stitcher = std::make_unique<TarnholmD0>();
        } else {
            stitcher = std::make_unique<TarnholmC0>();
        }
        ::testing::internal::CaptureStdout();
        const bool result = stitcher->StitchIntegratedFwImage(xml, dir.file("c.txt"));
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result) << out;
        EXPECT_NE(out.find("Firmware created at: " + dir.file("out.bin") + "\n"), std::string::npos) << out;

        const Bytes image = kavru_test::ReadBytes(dir.file("out.bin"));
        const size_t fuphSize = d0 ? 36 : 32;
        ASSERT_EQ(image.size(), 0x1D8000u + 804 + fuphSize);
        // The body: the MIP piece fills 128 KiB, the lower firmware's VRL
        // covers Punit and SCU 1024 bytes from its start, the upper firmware
        // follows.
        EXPECT_TRUE(VrlSigns(dir, image, 0x20000, Concat({punit, scu}), 1024));
        EXPECT_TRUE(Slice(image, 0x20000 + 1024, 5000) == Concat({punit, scu}));
        const size_t upper = 0x20000 + 1024 + 5000;
        const Bytes upperFiles = Concat({hooks, ftl, x86});
        EXPECT_TRUE(Slice(image, upper + 480 + 144, upperFiles.size()) == upperFiles);
        // D0: zeros up to the VED offset, the VED image behind the VRL it
        // was signed into. C0 has no VED image. Then zeros up to the patch,
        // the patch, the FUPH (D0: counting the VED image with its VRL).
        size_t end = upper + 480 + 144 + upperFiles.size();
        if (d0) {
            EXPECT_TRUE(Slice(image, end, 0x1A6000 - end) == Bytes(0x1A6000 - end, 0));
            EXPECT_TRUE(VrlSigns(dir, image, 0x1A6000, ved, 480));
            EXPECT_TRUE(Slice(image, 0x1A6000 + 480, 4000) == ved);
            end = 0x1A6000 + 480 + 4000;
        }
        EXPECT_TRUE(Slice(image, end, 0x1D8000 - end) == Bytes(0x1D8000 - end, 0));
        EXPECT_TRUE(Slice(image, 0x1D8000, 804) == patch);
        const Bytes fuph = Slice(image, 0x1D8000 + 804, fuphSize);
        EXPECT_EQ(grdvl_engine_test::TextAt(fuph, 0), "UPH$");
        EXPECT_EQ(kavru_test::Le32(fuph, 24), 804u / 4);
        if (d0) {
            EXPECT_EQ(kavru_test::Le32(fuph, 28), (4000u + 480) / 4);
        }
        EXPECT_EQ(kavru_test::XorWords(fuph, 0, fuphSize), 0u);
    }
}

// The operations behind flags no command line sets, selected by setting the
// flag in the store. The patch is stitched through a temporary file in the
// working directory, so the run works in the test's own directory.
class TarnholmSelected : public TarnholmInProcess {
protected:
    void SetUp() override {
        TarnholmInProcess::SetUp();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        xml = dir.write("p.xml", first_test::XmlText({{{4, "SMIP", "0"}, {1, "1", "029C"}, {1, "2", "02A0"}},
                                                      {{4, "UMIP"}},
                                                      {{4, "$FIP"}}}));
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        TarnholmInProcess::TearDown();
    }

    void Select(void (StitchOptions::*select)(bool), const std::string& config, bool withKeys = true) {
        (StitchOptions::Instance()->*select)(true);
        dir.write("c.txt", config + (withKeys ? KeyLines() : ""));
    }

    bool Run(TarnholmStitcher& stitcher, void (StitchOptions::*select)(bool), const std::string& config,
             bool withKeys = true) {
        Select(select, config, withKeys);
        ::testing::internal::CaptureStdout();
        const bool result = stitcher.SetOptions(new TarnholmOptions(), xml, dir.file("c.txt"));
        out = ::testing::internal::GetCapturedStdout();
        return result;
    }

    std::filesystem::path previous;
    std::string xml;
    std::string out;
};

// Only the key pairs 0 to 9 exist: index 12 must not sign with pair 1.
TEST_F(TarnholmSelected, DnxKeyIndexOutsideZeroTo9StopsTheRun) {
    dir.write("dnx.bin", Pattern(64, 108));
    const struct {
        const char* index;
        std::string stops;
    } cases[] = {
        {"10", ""},
        {"12", ""},
        {"1000", ""},
        {"-1", ""},
        {"1x", "Invalid DnxKey_Index: 1x\n.*ABORT: DnxKey_Index: 1x is not a key index from 0 to 9.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        TarnholmC0 stitcher;
        const std::string config = "PlatformType=TRHC0\nDnxFile_ToSign=dnx.bin\nDnxFile_Signed=signed.bin\n"
                                   "DnxKey_Index=" + std::string(c.index) + "\n";
        Select(&StitchOptions::SetSignDnXOption, config);
        const std::string source = std::string(" from \"DnxKey_Index\" in ") + dir.file("c.txt");
        const std::string outOfRange = std::string("Error: key index ") + c.index + source +
                                       " is outside 0 to 9\n.*ABORT: Key index " + c.index + source +
                                       " is outside 0 to 9: no key pair has it.\n";
        EXPECT_STOPS(stitcher.SetOptions(new TarnholmOptions(), xml, dir.file("c.txt")),
                     c.stops.empty() ? outOfRange : c.stops);
        EXPECT_FALSE(std::filesystem::exists(dir.file("signed.bin")));
    }
}

// The lower firmware file: C0 loads the configuration alone, D0 also
// requires the key files.
TEST_F(TarnholmSelected, UnsignedLowerFirmware) {
    const Bytes punit = Pattern(0x400, 109), scu = Pattern(0x300, 110);
    dir.write("punit.bin", punit);
    dir.write("scu.bin", Concat({scu, kavru_test::ArbTrailer(1, 1, 0)}));
    // The engine composes the whole FIP header, upper entries included.
    dir.write("hooks.bin", Pattern(16, 111));
    dir.write("ftl.bin", Pattern(0x8000, 112));
    dir.write("x86.bin", Pattern(0x19000, 113));
    const std::string files = "ImageName=lower.bin\nPunit uCode=punit.bin\nSCU uCode=scu.bin\n"
                              "Validation Hooks=hooks.bin\nVellora-FTL=ftl.bin\nx86 FW Boot=x86.bin\n";
    {
        TarnholmC0 stitcher;
        ASSERT_TRUE(Run(stitcher, &StitchOptions::SetUnSignedVelunFirmware, "PlatformType=TRHC0\n" + files, false))
            << out;
        EXPECT_NE(out.find("Stitching SCU & Punit....\n"), std::string::npos) << out;
        // Room for the record and the gap before the Punit, then both files.
        EXPECT_TRUE(kavru_test::ReadBytes(dir.file("lower.bin")) == Concat({Bytes(544, 0), punit, scu}));
    }
    TarnholmD0 stitcher;
    Select(&StitchOptions::SetUnSignedVelunFirmware, "PlatformType=TRHD0\n" + files, false);
    EXPECT_STOPS(stitcher.SetOptions(new TarnholmOptions(), xml, dir.file("c.txt")),
                 "ABORT: Required Item: Public Key0 does not exist in the configuration file.");
}

TEST_F(TarnholmSelected, UnsignedRomPatch) {
    const Bytes patch = Pattern(1000, 101);
    dir.write("patch.bin", Concat({patch, kavru_test::ArbTrailer(1, 1, 0)}));
    TarnholmD0 stitcher;
    ASSERT_TRUE(Run(stitcher, &StitchOptions::SetUnStitchedPatchOption,
                    "PlatformType=TRHD0\nUPATCH_BIN=patch.bin\nUPATCH_OUT=patch-out.bin\n"))
        << out;
    // 272-byte header, the patch without its trailer, the empty override list.
    const Bytes file = kavru_test::ReadBytes(dir.file("patch-out.bin"));
    ASSERT_EQ(file.size(), 272u + 1000 + 8);
    EXPECT_TRUE(Slice(file, 272, 1000) == patch);
    EXPECT_EQ(grdvl_engine_test::TextAt(file, 1272, 8), "RVOMRVOE");
    EXPECT_EQ(kavru_test::XorWords(file, 0, file.size()), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("_tmp_patch1.bin")));
}

TEST_F(TarnholmSelected, SignedMipSignsTheSmipWithTheTopByteKey) {
    const Bytes mip = Pattern(0x1FE00, 102);
    dir.write("mip.bin", mip);
    TarnholmD0 stitcher;
    ASSERT_TRUE(Run(stitcher, &StitchOptions::SetSignedMipOption,
                    "PlatformType=TRHD0\nImageName=signed-mip.bin\nMIP_BIN=mip.bin\n"))
        << out;
    EXPECT_NE(out.find("Signed Mip signed-mip.bin generated.\n\n....Stitching Done!\n"), std::string::npos) << out;
    // VRL, 32 zero bytes, the MIP; the record covers the SMIP region.
    const Bytes file = kavru_test::ReadBytes(dir.file("signed-mip.bin"));
    ASSERT_EQ(file.size(), 480u + 32 + 0x1FE00);
    EXPECT_TRUE(VrlSigns(dir, file, 0, Slice(mip, 0x10000, 0xFE00), 0x10200));
    EXPECT_TRUE(Slice(file, 480, 32) == Bytes(32, 0));
    EXPECT_TRUE(Slice(file, 512, 0x1FE00) == mip);
}

TEST_F(TarnholmSelected, SignedUpperFirmware) {
    const Bytes hooks = Pattern(300, 103), ftl = Pattern(0x8000, 104), x86 = Pattern(0x19000, 105);
    dir.write("hooks.bin", hooks);
    dir.write("ftl.bin", ftl);
    dir.write("x86.bin", x86);
    // The FIP header has entries of the lower firmware too.
    dir.write("punit.bin", Pattern(0x400, 106));
    dir.write("scu.bin", Pattern(0x200, 107));
    TarnholmD0 stitcher;
    ASSERT_TRUE(Run(stitcher, &StitchOptions::SetSignedQVFirmware,
                    "PlatformType=TRHD0\nImageName=qv.bin\nValidation Hooks=hooks.bin\nVellora-FTL=ftl.bin\n"
                    "x86 FW Boot=x86.bin\nPunit uCode=punit.bin\nSCU uCode=scu.bin\n"))
        << out;
    EXPECT_NE(out.find("Stitching Signed QV Firmware....\n"), std::string::npos) << out;
    // VRL, then the FIP header and the three files it covers.
    const Bytes file = kavru_test::ReadBytes(dir.file("qv.bin"));
    const Bytes files = Concat({hooks, ftl, x86});
    ASSERT_EQ(file.size(), 480u + 144 + files.size());
    EXPECT_TRUE(VrlSigns(dir, file, 0, Slice(file, 480, 144 + files.size()), 480));
    EXPECT_TRUE(Slice(file, 624, files.size()) == files);
}

}  // namespace
