// The FUPH of part sizes (36 bytes; 32 for TRHC0) and the SUPH, compared with
// words written out by hand; every trailer's words must XOR to zero.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "FirstFamiliesTestSupport.h"

namespace {

using namespace first_families_test;

constexpr uint32_t kTag = 0x24485055;  // "UPH$"

enum class Fuph { TarnholmD0, TarnholmC0, Brackmoore };

// The expected trailer: the words before the checksum, then their XOR.
Bytes Trailer(std::vector<uint32_t> words) {
    uint32_t checksum = 0;
    for (const uint32_t w : words) {
        checksum ^= w;
    }
    Bytes bytes;
    words.push_back(checksum);
    for (const uint32_t w : words) {
        const Bytes one = Words({w});
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

struct FuphCase {
    const char* name;
    Fuph form;
    // Configures inputs and flags for the case.
    void (*setUp)(FirstFamiliesEngineTest&, StitchOptions&);
    std::vector<uint32_t> words;  // before the checksum word
};

class SizeTrailerTest : public FirstFamiliesEngineTest {
protected:
    Bytes Write(Fuph form) {
        return RunWriter([&](FILE* f) {
            switch (form) {
            case Fuph::TarnholmD0: engine.AddFUPHTarnholmD0(f); break;
            case Fuph::TarnholmC0: engine.AddFUPHTarnholmC0(f); break;
            case Fuph::Brackmoore: engine.AddFUPHBrackmooreA0(f); break;
            }
        });
    }
    FWStitching engine;
};

const FuphCase kFuphCases[] = {
    {"nothing configured, D0", Fuph::TarnholmD0, [](FirstFamiliesEngineTest&, StitchOptions&) {},
     {kTag, 0x8000, 0x10000, 0, 0, 0, 0, 0}},
    {"nothing configured, C0", Fuph::TarnholmC0, [](FirstFamiliesEngineTest&, StitchOptions&) {},
     {kTag, 0x8000, 0x10000, 0, 0, 0, 0}},
    {"nothing configured, Brackmoore", Fuph::Brackmoore, [](FirstFamiliesEngineTest&, StitchOptions&) {},
     {kTag, 0x8000, 0x12000, 0, 0, 0, 0, 0}},
    // 5000 bytes round down to 4096 and gain 4096; an aligned 8192 gains a whole 4096.
    {"security parts by the 4 KiB rule, C0", Fuph::TarnholmC0,
     [](FirstFamiliesEngineTest& t, StitchOptions&) {
         t.Configure("ICache_Image", Pattern(100, 1));
         t.Configure("Resident_Image", Pattern(5000, 2));
         t.Configure("Extended_FW", Pattern(8192, 3));
     },
     {kTag, 0x8000, 0x10000, 94720, 2048, 3072, 0}},
    // The resident image's "$ARB" trailer does not count: 4096 bytes give 8192.
    {"resident size without its trailer, D0", Fuph::TarnholmD0,
     [](FirstFamiliesEngineTest& t, StitchOptions&) {
         Bytes resident = Pattern(4096, 4);
         const Bytes arb = kavru_test::ArbTrailer(1, 2, 3);
         resident.insert(resident.end(), arb.begin(), arb.end());
         t.Configure("Resident_Image", resident);
     },
     {kTag, 0x8000, 0x10000, 0, 2048, 0, 0, 0}},
    {"signed patch, D0", Fuph::TarnholmD0,
     [](FirstFamiliesEngineTest& t, StitchOptions& o) {
         t.Configure("SIGNED_PATCH_BIN", Pattern(4000, 5));
         o.SetHasPatch(true);
     },
     {kTag, 0x8000, 0x10000, 0, 0, 0, 1000, 0}},
    // A patch file without the has-patch flag is not counted.
    {"patch without its flag, D0", Fuph::TarnholmD0,
     [](FirstFamiliesEngineTest& t, StitchOptions&) {
         t.Configure("SIGNED_PATCH_BIN", Pattern(4000, 5));
     },
     {kTag, 0x8000, 0x10000, 0, 0, 0, 0, 0}},
    // The unsigned VED image counts with the 480-byte VRL put before it.
    {"unsigned VED, D0", Fuph::TarnholmD0,
     [](FirstFamiliesEngineTest& t, StitchOptions& o) {
         t.Configure("UNSIGNED_VED_FW", Pattern(1000, 6));
         o.SetUnSignedVedFirmware(true);
     },
     {kTag, 0x8000, 0x10000, 0, 0, 0, 0, 370}},
    {"signed VED wins over unsigned, D0", Fuph::TarnholmD0,
     [](FirstFamiliesEngineTest& t, StitchOptions& o) {
         t.Configure("SIGNED_VED_FW", Pattern(2000, 7));
         t.Configure("UNSIGNED_VED_FW", Pattern(1000, 6));
         o.SetSignedVedFirmware(true);
         o.SetUnSignedVedFirmware(true);
     },
     {kTag, 0x8000, 0x10000, 0, 0, 0, 0, 500}},
    {"signed BIOS wins over VED, Brackmoore", Fuph::Brackmoore,
     [](FirstFamiliesEngineTest& t, StitchOptions& o) {
         t.Configure("SIGNED_2ND_STAGE_BIOS", Pattern(8000, 8));
         t.Configure("SIGNED_VED_FW", Pattern(2000, 7));
         o.SetSigned2ndStageBIOS(true);
         o.SetSignedVedFirmware(true);
     },
     {kTag, 0x8000, 0x12000, 0, 0, 0, 0, 2000}},
    // While a BIOS flag is set the VED files are not looked at, not even a
    // flagged one that does not exist.
    {"unsigned BIOS, VED not looked at, Brackmoore", Fuph::Brackmoore,
     [](FirstFamiliesEngineTest& t, StitchOptions& o) {
         t.Configure("UNSIGNED_2ND_STAGE_BIOS", Pattern(1000, 9));
         o.fileTable["SIGNED_VED_FW"] = t.dir.file("absent.bin");
         o.SetUnSigned2ndStageBIOS(true);
         o.SetSignedVedFirmware(true);
     },
     {kTag, 0x8000, 0x12000, 0, 0, 0, 0, 370}},
    {"no BIOS: the VED rule, Brackmoore", Fuph::Brackmoore,
     [](FirstFamiliesEngineTest& t, StitchOptions& o) {
         t.Configure("UNSIGNED_VED_FW", Pattern(1000, 6));
         o.SetUnSignedVedFirmware(true);
     },
     {kTag, 0x8000, 0x12000, 0, 0, 0, 0, 370}},
    // TRHC0 has no VED word: a flagged VED image changes nothing.
    {"VED ignored, C0", Fuph::TarnholmC0,
     [](FirstFamiliesEngineTest& t, StitchOptions& o) {
         t.Configure("SIGNED_VED_FW", Pattern(2000, 7));
         o.SetSignedVedFirmware(true);
     },
     {kTag, 0x8000, 0x10000, 0, 0, 0, 0}},
};

TEST_F(SizeTrailerTest, WordsFollowTheConfiguredParts) {
    for (const FuphCase& c : kFuphCases) {
        SCOPED_TRACE(c.name);
        StitchOptions::ResetForTesting();
        c.setUp(*this, Options());
        const Bytes out = Write(c.form);
        EXPECT_EQ(out, Trailer(c.words));
        EXPECT_EQ(WordXor(out), 0u);
    }
}

// Appended at the stream's position, after what the image already holds.
TEST_F(SizeTrailerTest, AppendsBehindTheImage) {
    const Bytes image = Pattern(1000, 10);
    const Bytes out = RunWriter([&](FILE* f) {
        std::fwrite(image.data(), 1, image.size(), f);
        engine.AddFUPHTarnholmD0(f);
    });
    ASSERT_EQ(out.size(), 1036u);
    EXPECT_EQ(Slice(out, 0, 1000), image);
    EXPECT_EQ(Slice(out, 1000, 36), Trailer({kTag, 0x8000, 0x10000, 0, 0, 0, 0, 0}));
}

TEST_F(SizeTrailerTest, ConfiguredFileThatDoesNotExistEndsTheRun) {
    Options().fileTable["Extended_FW"] = dir.file("missing_extended.bin");
    EXPECT_RUN_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            Write(Fuph::Brackmoore);
        },
        ::testing::ExitedWithCode(255), "missing_extended\\.bin");
}

TEST_F(SizeTrailerTest, SuphCarriesTheKeyHashCount) {
    for (const uint32_t count : {0u, 3u}) {
        SCOPED_TRACE(count);
        FWStitching fresh;
        fresh.keyHashCount = count;
        const Bytes out = RunWriter([&](FILE* f) { fresh.AddSUPH(f); });
        EXPECT_EQ(out, Trailer({kTag, count, 32}));
        EXPECT_EQ(WordXor(out), 0u);
    }
}

}  // namespace
