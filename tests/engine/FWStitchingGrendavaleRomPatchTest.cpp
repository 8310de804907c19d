// The ROM patch piece that ends the image at 4 MiB: header fields and
// checksum byte written out by hand, the piece at its image offsets with a
// verified VRL, and the refusal of a piece that already passed 4 MiB.
#include <cinttypes>
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "GrendavaleTestSupport.h"

namespace {

using namespace grdvl_engine_test;

constexpr size_t kImageEnd = 0x400000;
constexpr size_t kPatchRegion = 0x3CFC00;
constexpr size_t kHeader = 296;

class RomPatchTest : public GrendavaleEngineTest {
protected:
    FWStitching engine;

    // Zeros up to `offset`, written here rather than by the engine.
    static void ZerosTo(FILE* f, size_t offset) {
        const Bytes zeros(offset, 0);
        ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), f), zeros.size());
    }

    // The header the piece must carry for these files as stored.
    static Bytes ExpectedHeader(const Bytes& patchStored, size_t patchSize, const Bytes& parametersStored,
                                size_t parameterSize) {
        Bytes header(kHeader, 0);
        const auto put32 = [&header](size_t at, size_t value) {
            for (size_t i = 0; i < 4; ++i) {
                header[at + i] = static_cast<uint8_t>(value >> (8 * i));
            }
        };
        const Bytes magic = TextBytes("RPCH");
        std::copy(magic.begin(), magic.end(), header.begin());
        put32(4, patchSize / 4);
        put32(8, parameterSize / 4);
        for (const size_t at : {16, 18, 20, 22}) {
            header[at] = 1;  // 16-bit version words
        }
        header[12] = Xor8(header, 0, kHeader) ^ Xor8(patchStored, 0, patchStored.size()) ^
                     Xor8(parametersStored, 0, parametersStored.size());
        return header;
    }
};

TEST_F(RomPatchTest, UnsignedPieceEndsTheOutputAtFourMiB) {
    const Bytes patch = Pattern(1001, 70);
    const Bytes patchStored = Concat({patch, ArbTrailer(1, 1, 1)});
    Configure("romPatch", patchStored);
    struct Case {
        const char* name;
        Bytes parameters;  // empty: no parameter file, the default "RVOM" "RVOE"
    };
    const Case cases[] = {{"DefaultParameters", {}}, {"TenByteParameterFile", Pattern(10, 71)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FWStitching fresh;  // header and default parameters compose once per engine
        Table().erase("romPatchParameter");
        if (!c.parameters.empty()) {
            Configure("romPatchParameter", c.parameters);
        }
        const Bytes parameters = c.parameters.empty() ? TextBytes("RVOMRVOE") : c.parameters;
        bool ok = false;
        const Bytes out = RunWriter([&](FILE* f) { return fresh.WriteGrendavaleRomPatchFirmware(f, false); }, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(out.size(), kImageEnd);
        const Bytes piece = Concat({ExpectedHeader(patchStored, patch.size(), parameters, parameters.size()),
                                    patch, parameters});
        EXPECT_EQ(Slice(out, 0, piece.size()), piece);
        EXPECT_EQ(Slice(out, piece.size(), kImageEnd), Bytes(kImageEnd - piece.size(), 0));
    }
}

TEST_F(RomPatchTest, SignedPieceSitsAtItsImageOffsets) {
    const Bytes patch = Pattern(300, 72);
    Configure("romPatch", patch);
    SetSigning(Component::RomPatch, 4, 0xFFFF0000, 0x3CFC00);
    bool ok = false;
    const Bytes out = RunWriter(
        [&](FILE* f) {
            ZerosTo(f, kPatchRegion);
            return engine.WriteGrendavaleRomPatchFirmware(f, true);
        },
        &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kImageEnd);
    const Bytes header = ExpectedHeader(patch, patch.size(), TextBytes("RVOMRVOE"), 8);
    EXPECT_EQ(Slice(out, 0x3CFED8, kHeader), header);
    EXPECT_EQ(Slice(out, 0x3D0000, patch.size() + 8), Concat({patch, TextBytes("RVOMRVOE")}));
    EXPECT_TRUE(VrlIsValid(Slice(out, kPatchRegion, kVrlSize),
                           {"RPCH", TestKeyPath(4), TestKeyPassPhrase(4),
                            {{Concat({header, patch, TextBytes("RVOMRVOE")}), 0xFFFF0000, 0x3CFC00}}}));
}

// A pad from beyond 4 MiB would wrap to about 4 GiB of zeros.
TEST_F(RomPatchTest, PieceReachingPastFourMiBEndsTheRunNamingBothOffsets) {
    Configure("romPatch", Pattern(1001, 73));
    const size_t start = 0x3FFF00;
    char expected[128];
    std::snprintf(expected, sizeof expected, "ABORT: Cannot pad to offset 0x400000: the image already reaches 0x%zX",
                  start + kHeader + 1001 + 8);
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            RunWriter([&](FILE* f) {
                ZerosTo(f, start);
                return engine.WriteGrendavaleRomPatchFirmware(f, false);
            });
        },
        ::testing::ExitedWithCode(255), expected);
}

}  // namespace
