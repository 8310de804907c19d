// Firmware pieces behind their FIP headers (SCU, QV, mQV, video encoder and
// decoder): layout, header fields, 0xFF fills, region limits and the VRL,
// checked against bytes recomputed here and verified by Python.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "GrendavaleTestSupport.h"

namespace {

using namespace grdvl_engine_test;

// These are the FIP header size and the fixed regions that the SCU (100 KiB) and mQV (128 KiB)
// firmware are padded out to.
constexpr size_t kHeader = 296;
constexpr size_t kScuRegion = 102400;
constexpr size_t kMqvRegion = 131072;

class FirmwarePieceTest : public GrendavaleEngineTest {
protected:
    FWStitching engine;

    // Frame words every FIP header carries, and the whole header XORing to zero.
    static void ExpectFrame(const Bytes& header, const std::string& magic) {
        EXPECT_EQ(TextAt(header, 0), magic);
        for (const size_t offset : {4, 6, 8, 10}) {
            EXPECT_EQ(Le16(header, offset), 1u) << offset;
        }
        EXPECT_EQ(Le32(header, 12), 74u);
        EXPECT_EQ(Xor8(header, 0, kHeader), 0u);
    }

    // A video file: its bytes 256 and 257 become the header's version words.
    static Bytes VideoFile(size_t size, uint32_t seed) {
        // The file must be at least 258 bytes for these two writes; the decoder case uses exactly
        // 258.
        Bytes file = Pattern(size, seed);
        file[256] = 0x21;
        file[257] = 0x43;
        return file;
    }
};

TEST_F(FirmwarePieceTest, SignedScuIsHeaderFileAndFillBehindItsVrl) {
    // 100000 bytes leave 2400 bytes of the 102400-byte region for 0xFF fill. The ARB trailer is in
    // the stored file but not in the output.
    const Bytes body = Pattern(100000, 1);
    const Bytes stored = Concat({body, ArbTrailer(1, 2, 3)});
    Configure("scu", stored);
    SetSigning(Component::Scu, 1, 0x11000, 0x22000);

    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleScuWithFip(f, true); }, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kVrlSize + kHeader + kScuRegion);
    const Bytes header = Slice(out, kVrlSize, kHeader);
    ExpectFrame(header, "SCuC");
    EXPECT_EQ(Le16(header, 20), 3u);
    EXPECT_EQ(Le16(header, 22), 3u);
    EXPECT_EQ(header[24], Xor8(stored, 0, stored.size()));  // the file as stored, trailer included
    const Bytes expectedTail = Concat({body, Bytes(2400, 0xFF)});
    EXPECT_EQ(Slice(out, kVrlSize + kHeader, kScuRegion), expectedTail);
    // The VRL signs the header together with the filled region, not just the firmware bytes.
    EXPECT_TRUE(VrlIsValid(Slice(out, 0, kVrlSize),
                           {"SCuC", TestKeyPath(1), TestKeyPassPhrase(1),
                            {{Concat({header, expectedTail}), 0x11000, 0x22000}}}));
}

TEST_F(FirmwarePieceTest, SignedQvPutsTheHooksBeforeTheFirmware) {
    // QV has no fixed region: the hooks file sits directly in front of the firmware with no fill,
    // and the QV trailer is dropped, so 1301 bytes follow the header.
    const Bytes hooks = Pattern(300, 2);
    const Bytes qv = Pattern(1001, 3);
    const Bytes qvStored = Concat({qv, ArbTrailer(1, 1, 1)});
    Configure("oemhooks", hooks);
    Configure("qv", qvStored);
    SetSigning(Component::Qv, 4, 0x400, 0x800);

    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleQVFirmware(f, true); }, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kVrlSize + kHeader + hooks.size() + qv.size());
    const Bytes header = Slice(out, kVrlSize, kHeader);
    ExpectFrame(header, "QVFW");
    // Byte 24 is the byte XOR of the stored QV file and byte 32 that of the hooks file.
    EXPECT_EQ(header[24], Xor8(qvStored, 0, qvStored.size()));
    EXPECT_EQ(header[32], Xor8(hooks, 0, hooks.size()));
    EXPECT_EQ(Slice(out, kVrlSize + kHeader, hooks.size() + qv.size()), Concat({hooks, qv}));
    // Here the VRL covers everything after itself: header, hooks and firmware.
    EXPECT_TRUE(VrlIsValid(Slice(out, 0, kVrlSize), {"QVFW", TestKeyPath(4), TestKeyPassPhrase(4),
                                                     {{Slice(out, kVrlSize, out.size()), 0x400, 0x800}}}));
}

// Unsigned pieces start directly with the header; the fill rules are those
// of the signed piece.
TEST_F(FirmwarePieceTest, UnsignedPiecesHaveTheirLayoutAndFill) {
    struct Case {
        const char* name;
        const char* key;
        Bytes body;         // the firmware without trailer
        bool withTrailer;
        std::string magic;
        // This is the number of 0xFF bytes expected after the body.
        size_t fill;
        std::function<bool(FWStitching&, FILE*)> write;
    };
    // The cases cover a short region, an exactly full region with no fill, odd and even mQV fills,
    // and the video pieces, which take no fill. Trailers are added to some cases to show they are
    // never written.
    const Case cases[] = {
        {"ScuFillsItsRegion", "scu", Pattern(kScuRegion - 5, 4), false, "SCuC", 5,
         [](FWStitching& e, FILE* f) { return e.WriteGrendavaleScuWithFip(f, false); }},
        {"ScuOfExactlyItsRegion", "scu", Pattern(kScuRegion, 5), true, "SCuC", 0,
         [](FWStitching& e, FILE* f) { return e.WriteGrendavaleScuWithFip(f, false); }},
        {"MqvOddFill", "mqv", Pattern(kMqvRegion - 3, 6), true, "$mQV", 3,
         [](FWStitching& e, FILE* f) { return e.WriteGrendavaleMqvFirmware(f, false); }},
        {"MqvEvenFill", "mqv", Pattern(1000, 7), false, "$mQV", kMqvRegion - 1000,
         [](FWStitching& e, FILE* f) { return e.WriteGrendavaleMqvFirmware(f, false); }},
        {"MqvOfExactlyItsRegion", "mqv", Pattern(kMqvRegion, 8), false, "$mQV", 0,
         [](FWStitching& e, FILE* f) { return e.WriteGrendavaleMqvFirmware(f, false); }},
        {"VideoEncoder", "videoEncoder", VideoFile(999, 9), true, "$VEC", 0,
         [](FWStitching& e, FILE* f) { return e.WriteGrendavaleVideoEncoderWithFip(f, false); }},
        {"VideoDecoder", "videoDecoder", VideoFile(258, 10), false, "$VED", 0,
         [](FWStitching& e, FILE* f) { return e.WriteGrendavaleVideoDecoderWithFip(f, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FWStitching fresh;  // each header composes once per engine
        // When present, the trailer is part of the configured file but must not appear in the
        // output.
        const Bytes stored = c.withTrailer ? Concat({c.body, ArbTrailer(4, 5, 6)}) : c.body;
        Configure(c.key, stored);
        bool ok = false;
        const Bytes out = RunWriter([&](FILE* f) { return c.write(fresh, f); }, &ok);
        ASSERT_TRUE(ok);
        // The expected size is header, body without trailer, then fill; for ScuFillsItsRegion that
        // is 296 + 102395 + 5.
        ASSERT_EQ(out.size(), kHeader + c.body.size() + c.fill);
        const Bytes header = Slice(out, 0, kHeader);
        ExpectFrame(header, c.magic);
        EXPECT_EQ(Slice(out, kHeader, out.size()), Concat({c.body, Bytes(c.fill, 0xFF)}));
        // Each 0xFF fill byte flips the byte XOR, so an odd fill adds 0xFF and an even one
        // cancels. MqvOddFill (3 bytes) expects the body's XOR ^ 0xFF, and MqvEvenFill (130072
        // bytes) the body's XOR alone.
        if (c.magic == "$mQV") {
            // The mQV checksum covers the firmware without trailer and its fill.
            EXPECT_EQ(header[24], static_cast<uint8_t>(Xor8(c.body, 0, c.body.size()) ^ (c.fill % 2 ? 0xFF : 0)));
        } else {
            // Other pieces checksum the file as stored, trailer included, and their fill does not
            // enter it.
            EXPECT_EQ(header[24], Xor8(stored, 0, stored.size()));
        }
        if (c.magic == "$VEC" || c.magic == "$VED") {
            EXPECT_EQ(Le16(header, 20), 0x21u);
            EXPECT_EQ(Le16(header, 22), 0x43u);
        }
    }
}

// A firmware larger than its region would be written whole behind a VRL
// that covers only the region's start.
TEST_F(FirmwarePieceTest, FirmwareLargerThanItsRegionIsRefusedNamingTheFile) {
    struct Case {
        const char* key;
        size_t size;
        std::function<bool(FWStitching&, FILE*)> write;
    };
    // Each firmware is one byte over its region before its trailer is appended.
    const Case cases[] = {
        {"scu", kScuRegion + 1, [](FWStitching& e, FILE* f) { return e.WriteGrendavaleScuWithFip(f, true); }},
        {"mqv", kMqvRegion + 1, [](FWStitching& e, FILE* f) { return e.WriteGrendavaleMqvFirmware(f, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Configure returns the file's path, which the refusal message must contain.
        const std::string path = Configure(c.key, Concat({Pattern(c.size, 11), ArbTrailer(1, 1, 1)}));
        testing::internal::CaptureStderr();
        // Starts true, so the test proves that the writer itself returns false.
        bool ok = true;
        const Bytes out = RunWriter([&](FILE* f) { return c.write(engine, f); }, &ok);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        // Nothing reaches the stream: no VRL or header is written before the refusal.
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err.find(path), std::string::npos) << err;
        // The size reported is the firmware's size without its trailer, e.g. 102401 bytes for SCU.
        EXPECT_NE(err.find(std::to_string(c.size) + " bytes"), std::string::npos) << err;
    }
}

}  // namespace
