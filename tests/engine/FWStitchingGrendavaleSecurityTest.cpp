// Security-engine (Ombrel) pieces: token and FW00 with their 0xFF regions
// and zero runs, applets FW1 to FW10 padded to 16 bytes with their VRL
// counted, the unsigned bundle, and a VRL that cannot be built.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "GrendavaleTestSupport.h"

namespace {

using namespace grdvl_engine_test;

// Zeros written after the token or FW00 region, whatever the file's length.
constexpr size_t kZeroRun = 296;

class SecurityPieceTest : public GrendavaleEngineTest {
protected:
    FWStitching engine;
};

TEST_F(SecurityPieceTest, TokenAndFw00FillTheirRegionsThenZeros) {
    struct Case {
        const char* name;
        const char* key;      // null: the token left unconfigured
        size_t size;
        bool sign;            // no key is configured: signing must not be needed
        Bytes expectedTail;   // what follows the file
        std::function<bool(FWStitching&, FILE*, bool)> write;
    };
    const auto token = [](FWStitching& e, FILE* f, bool s) { return e.WriteGrendavaleOmbrelTokenFirmware(f, s); };
    const auto fw00 = [](FWStitching& e, FILE* f, bool s) { return e.WriteGrendavaleOmbrel00Firmware(f, s); };
    // Regions are 4096 bytes for the token and 65536 for FW00, so 100 + 3996 bytes of 0xFF make
    // 4096. A file of that length or longer gets no 0xFF and is written whole before the zeros.
    // With no token the output is 5120 zeros, signed or not.
    const Case cases[] = {
        {"ShortToken", "ombrelToken", 100, false, Concat({Bytes(3996, 0xFF), Bytes(kZeroRun, 0)}), token},
        {"TokenOfExactly4096", "ombrelToken", 4096, false, Bytes(kZeroRun, 0), token},
        {"LongToken", "ombrelToken", 5000, false, Bytes(kZeroRun, 0), token},
        {"NoTokenSigned", nullptr, 0, true, Bytes(5120, 0), token},
        {"NoTokenUnsigned", nullptr, 0, false, Bytes(5120, 0), token},
        {"ShortFw00", "ombrelFw0", 1000, false, Concat({Bytes(64536, 0xFF), Bytes(kZeroRun, 0)}), fw00},
        {"LongFw00", "ombrelFw0", 65537, false, Bytes(kZeroRun, 0), fw00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the token key is cleared, so the NoToken cases see none; the FW00 cases configure
        // their own key each time.
        Table().erase("ombrelToken");
        const Bytes body = Pattern(c.size, 30);
        if (c.key != nullptr) {
            // The trailer goes into the stored file and the expected output holds the body alone,
            // so the writer must drop it.
            Configure(c.key, Concat({body, ArbTrailer(1, 1, 1)}));
        }
        bool ok = false;
        const Bytes out = RunWriter([&](FILE* f) { return c.write(engine, f, c.sign); }, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, Concat({body, c.expectedTail}));
    }
}

TEST_F(SecurityPieceTest, AppletsArePaddedToSixteenCountingTheirVrl) {
    using AppletWriter = bool (FWStitching::*)(FILE*, bool, uint32_t);
    struct Case {
        const char* name;
        const char* key;
        size_t size;
        size_t fill;
        uint8_t fillByte;
        AppletWriter write;
    };
    // Fill rounds the body plus a 728-byte VRL up to a multiple of 16, counted even when unsigned.
    // 728 + 100 = 828 rounds to 832, giving 4 bytes; 728 + 8 = 736 gives none; 728 + 1 gives 7.
    // FW2 fills with zeros instead of 0xFF.
    const Case cases[] = {
        {"Fw3Of100", "ombrelFW3", 100, 4, 0xFF, &FWStitching::WriteGrendavaleOmbrelFw3},
        {"Fw2FillsWithZeros", "ombrelFW2", 100, 4, 0x00, &FWStitching::WriteGrendavaleOmbrelFw2},
        {"AlreadyAligned", "ombrelFW7", 8, 0, 0xFF, &FWStitching::WriteGrendavaleOmbrelFw7},
        {"Fw10", "ombrelFW10", 1, 7, 0xFF, &FWStitching::WriteGrendavaleOmbrelFw10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes body = Pattern(c.size, 31);
        Configure(c.key, Concat({body, ArbTrailer(1, 1, 1)}));
        bool ok = false;
        const Bytes out = RunWriter(
            [&](FILE* f) { return (engine.*c.write)(f, false, static_cast<uint32_t>(c.size)); }, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, Concat({body, Bytes(c.fill, c.fillByte)}));
    }

    // FW1: resident, then iCache, then 0xFF up to 16 bytes with its 756-byte VRL.
    const Bytes resident = Pattern(10, 32);
    const Bytes iCache = Pattern(20, 33);
    Configure("ombrelFW1Resident", Concat({resident, ArbTrailer(1, 1, 1)}));
    // The iCache file has no trailer and is written as stored.
    Configure("ombrelFW1iCache", iCache);
    bool ok = false;
    // 30 is the combined length of the resident and iCache bodies.
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleOmbrelFw1(f, false, 30); }, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, Concat({resident, iCache, Bytes(14, 0xFF)}));  // 756 + 30 = 786 -> 800
}

TEST_F(SecurityPieceTest, SignedFw10CarriesTheFw9MagicAndCoversOnlyTheFile) {
    const Bytes body = Pattern(333, 34);
    // Stored with a trailer; only the 333-byte body is signed and written.
    Configure("ombrelFW10", Concat({body, ArbTrailer(9, 9, 9)}));
    SetSigning(Component::OmbrelFw10, 7, 0x123, 0x456);
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleOmbrelFw10(f, true, 333); }, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), 1072u);  // 728 + 333 = 1061 -> 1072
    EXPECT_EQ(Slice(out, kVrlSize, out.size()), Concat({body, Bytes(11, 0xFF)}));
    // Table 10's VRL carries the magic "OM09" and covers the body but not its 11 fill bytes.
    ExpectedVrl expected{"OM09", TestKeyPath(7), TestKeyPassPhrase(7), {{body, 0x123, 0x456}}};
    // Both versions are expected to be 1, not the 9s given to ArbTrailer.
    expected.currentVersion = 1;
    expected.minimumVersion = 1;
    EXPECT_TRUE(VrlIsValid(Slice(out, 0, kVrlSize), expected));
}

// Writing the content without its VRL would shift every later piece.
TEST_F(SecurityPieceTest, WrongPassPhraseFailsThePieceAndWritesNothing) {
    Configure("ombrelFW3", Pattern(100, 35));
    SetSigning(Component::OmbrelFw3, 2, 0, 0);
    // Replaces the pass phrase SetSigning gave, so the VRL cannot be built and the applet must not
    // appear without it.
    Options().SetOmbrelFw3PassPhrase("not-the-pass-phrase");
    testing::internal::CaptureStderr();
    // Starts true, so EXPECT_FALSE shows the writer reported failure itself.
    bool ok = true;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleOmbrelFw3(f, true, 100); }, &ok);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("Ombrel FW3"), std::string::npos) << err;
}

TEST_F(SecurityPieceTest, KeyIndexOutsideZeroToSevenEndsTheRun) {
    Configure("ombrelFW3", Pattern(100, 36));
    SetSigning(Component::OmbrelFw3, 2, 0, 0);
    // Set after SetSigning so it overrides key index 2; 8 is one past the range the message names.
    Options().SetOmbrelFw3KeyIndex(8);
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            RunWriter([&](FILE* f) { return engine.WriteGrendavaleOmbrelFw3(f, true, 100); });
        },
        ::testing::ExitedWithCode(255), "ABORT: Grendavale Key Index must be between 0-7\n");
}

TEST_F(SecurityPieceTest, AppletBundleIsTheElevenFilesWithoutTrailers) {
    const char* const keys[] = {"ombrelFW1Resident", "ombrelFW1iCache", "ombrelFW2", "ombrelFW3",
                                "ombrelFW4",         "ombrelFW5",       "ombrelFW6", "ombrelFW7",
                                "ombrelFW8",         "ombrelFW9",       "ombrelFW10"};
    Bytes expected;
    // Seeds 40 to 50 give each of the eleven files its own length and pattern. Odd seeds add a
    // trailer, which must not reach the output.
    uint32_t seed = 40;
    for (const char* key : keys) {
        const Bytes body = Pattern(seed, seed);
        Configure(key, seed % 2 ? Concat({body, ArbTrailer(1, 1, 1)}) : body);
        // The bundle is the bodies in key order, with no fill between them.
        expected = Concat({expected, body});
        ++seed;
    }
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleOmbrelAppletsFirmware(f); }, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, expected);
}

}  // namespace
