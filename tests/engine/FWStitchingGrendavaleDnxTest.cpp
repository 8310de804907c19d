// The DnX bundle: DnX module behind its VRL (magic from "dnxType", versions
// 0 and 0), the signed token and FW00 pieces, and the CDPH whose checksum
// words are recomputed here.
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "GrendavaleTestSupport.h"

namespace {

using namespace grdvl_engine_test;

// Each test uses the fixture's one engine, and the DnX type goes into the shared options, where
// DetermineDnXType reads it.
class DnxBundleTest : public GrendavaleEngineTest {
protected:
    FWStitching engine;

    void SetDnxType(std::string type) { Options().SetDnxType(type); }
};

TEST_F(DnxBundleTest, BundleIsDnxTokenFw00AndCdph) {
    const Bytes dnx = Pattern(1234, 60);
    const Bytes token = Pattern(100, 61);
    const Bytes fw00 = Pattern(1003, 62);
    Configure("dnx", Concat({dnx, ArbTrailer(7, 7, 7)}));
    Configure("ombrelToken", token);
    Configure("ombrelFw0", Concat({fw00, ArbTrailer(1, 1, 1)}));
    SetDnxType("dxxm");  // upper-cased when stored
    SetSigning(Component::Dnx, 1, 0xD000, 0xD100);
    SetSigning(Component::OmbrelToken, 2, 0xE000, 0xE100);
    SetSigning(Component::OmbrelFw00, 3, 0xF000, 0xF100);

    // Starts false, so the assertion fails unless the whole writer chain ran and returned true.
    bool ok = false;
    const Bytes out = RunWriter(
        [&](FILE* f) {
            // The && chain stops at the first writer that fails, and its order is the image order:
            // DnX, token, FW00, then the CDPH that checksums them.
            return engine.WriteGrendavaleDnX(f, true) && engine.WriteGrendavaleOmbrelTokenFirmware(f, true) &&
                   engine.WriteGrendavaleOmbrel00Firmware(f, true) && engine.WriteGrendavaleCdph(f);
        },
        &ok);
    ASSERT_TRUE(ok);

    // The DnX "$ARB" trailer is not written, so the token's VRL starts right after the 1234 DnX
    // bytes. Token and FW00 each take a fixed region (4096 and 65536 bytes) plus 296 zero bytes,
    // whatever their file size.
    const size_t tokenAt = kVrlSize + dnx.size();
    const size_t fw00At = tokenAt + kVrlSize + 4096 + 296;
    const size_t cdphAt = fw00At + kVrlSize + 65536 + 296;
    ASSERT_EQ(out.size(), cdphAt + 512);

    ExpectedVrl dnxVrl{"DxxM", TestKeyPath(1), TestKeyPassPhrase(1), {{dnx, 0xD000, 0xD100}}};
    dnxVrl.currentVersion = dnxVrl.minimumVersion = 0;
    EXPECT_TRUE(VrlIsValid(Slice(out, 0, kVrlSize), dnxVrl));
    EXPECT_EQ(Slice(out, kVrlSize, dnx.size()), dnx);

    // The 100-byte token is padded with 3996 bytes of 0xFF to 4096. Its VRL signs only the token's
    // own bytes, but the CDPH checksum below uses the padded region.
    const Bytes tokenRegion = Concat({token, Bytes(3996, 0xFF)});
    EXPECT_TRUE(VrlIsValid(Slice(out, tokenAt, kVrlSize),
                           {"$OMT", TestKeyPath(2), TestKeyPassPhrase(2), {{token, 0xE000, 0xE100}}}));
    EXPECT_EQ(Slice(out, tokenAt + kVrlSize, 4096 + 296), Concat({tokenRegion, Bytes(296, 0)}));

    const Bytes fw00Region = Concat({fw00, Bytes(65536 - fw00.size(), 0xFF)});
    EXPECT_TRUE(VrlIsValid(Slice(out, fw00At, kVrlSize),
                           {"OM00", TestKeyPath(3), TestKeyPassPhrase(3), {{fw00, 0xF000, 0xF100}}}));
    EXPECT_EQ(Slice(out, fw00At + kVrlSize, 65536 + 296), Concat({fw00Region, Bytes(296, 0)}));

    const Bytes cdph = Slice(out, cdphAt, 512);
    EXPECT_EQ(TextAt(cdph, 0), "CDPH");
    EXPECT_EQ(Le32(cdph, 4), 1u);
    EXPECT_EQ(Le32(cdph, 8), 3u);
    EXPECT_EQ(Slice(cdph, 12, 504 - 12), Bytes(504 - 12, 0));
    // This is the XOR over the CDPH's first 504 bytes, and both checksum words fold it in. The
    // second word also folds in both padded regions, not the raw files.
    const uint32_t header = WordXor(Slice(cdph, 0, 504));
    EXPECT_EQ(Le32(cdph, 504), WordXor(dnx) ^ header);
    EXPECT_EQ(Le32(cdph, 508), WordXor(tokenRegion) ^ header ^ WordXor(fw00Region));
}

TEST_F(DnxBundleTest, DnxTypeSelectsTheMagic) {
    const struct {
        const char* type;
        const char* magic;
    } cases[] = {{"DORM", "DORM"}, {"dxxm", "DxxM"}, {"DxXm", "DxxM"}, {"dfrm", "DFRM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        SetDnxType(c.type);
        // Case is ignored on input ("DxXm" gives "DxxM"), and the result is the four magic bytes
        // read as a little-endian word.
        EXPECT_EQ(engine.DetermineDnXType(), Le32(TextBytes(c.magic), 0));
    }
}

TEST_F(DnxBundleTest, UndefinedDnxTypeEndsTheRunBeforeAnyKey) {
    Configure("dnx", Pattern(10, 63));
    // Empty, three-letter and five-letter types are all refused. Stdout goes to stderr so the
    // death test's pattern sees both lines from the first byte of output.
    for (const char* type : {"", "DXX", "DORMX"}) {
        SCOPED_TRACE(type);
        SetDnxType(type);
        EXPECT_RUN_EXIT(
            {
                StdoutToStderr();
                RunWriter([&](FILE* f) { return engine.WriteGrendavaleDnX(f, true); });
            },
            ::testing::ExitedWithCode(255),
            "^Undefined DnX Type in Configuration File: Try --> DFRM or DORM or DXXM \n"
            "ABORT: Undefined DnX Type in Configuration File: Try --> DFRM or DORM or DXXM \n");
    }
}

}  // namespace
