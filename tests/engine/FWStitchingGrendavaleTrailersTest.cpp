// The 144-byte Grendavale FUPH: one word-XOR per 128 KiB of the image read
// back from the output file, recomputed here, and a trailer whose words XOR
// to zero.
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "GrendavaleTestSupport.h"

namespace {

using namespace grdvl_engine_test;

constexpr size_t kChunk = 0x20000;
constexpr size_t kFuphSize = 144;

class FuphTest : public GrendavaleEngineTest {
protected:
    FWStitching engine;

    // Writes `image` as the output file and appends the FUPH the way the
    // stitcher does: reopened for update, positioned at the end. `inPlace`:
    // over the chunk words of the bytes at hand, else read back by name.
    Bytes AppendFuph(const Bytes& image, bool* result, bool inPlace = false) {
        kavru_test::WriteBytes(OutputPath(), image);
        FILE* f = std::fopen(OutputPath().c_str(), "rb+");
        EXPECT_NE(f, nullptr);
        std::fseek(f, 0, SEEK_END);
        if (inPlace) {
            engine.AddFUPHGrendavaleA0(f, FWStitching::GrendavaleChunkWords(image.data(), image.size()));
            *result = true;
        } else {
            *result = engine.AddFUPHGrendavaleA0(f);
        }
        std::fclose(f);
        return kavru_test::ReadBytes(OutputPath());
    }
};

TEST_F(FuphTest, ChunkWordsCoverEach128KiBOfTheImage) {
    for (const bool inPlace : {false, true}) {
    for (const size_t size : {size_t{10}, kChunk + 1, 3 * kChunk, 32 * kChunk}) {
        SCOPED_TRACE(std::to_string(size) + (inPlace ? " bytes, chunk words at hand" : " bytes, read back"));
        const Bytes image = Pattern(size, 80);
        bool ok = false;
        const Bytes out = AppendFuph(image, &ok, inPlace);
        ASSERT_TRUE(ok);
        ASSERT_EQ(out.size(), size + kFuphSize);
        EXPECT_EQ(Slice(out, 0, size), image);
        const Bytes fuph = Slice(out, size, kFuphSize);
        EXPECT_EQ(TextAt(fuph, 0), "UPH$");
        EXPECT_EQ(Le32(fuph, 4), 0x400000u);
        EXPECT_EQ(Le32(fuph, 8), 144u);
        for (size_t k = 0; k < 32; ++k) {
            const Bytes chunk = Slice(image, k * kChunk, kChunk);
            EXPECT_EQ(Le32(fuph, 16 + 4 * k), chunk.empty() ? 0u : WordXor(chunk)) << "chunk " << k;
        }
        EXPECT_EQ(WordXor(fuph), 0u);
    }
    }
    // The single byte of a last chunk is the low byte of its word.
    const Bytes image = Pattern(kChunk + 1, 81);
    for (const bool inPlace : {false, true}) {
        bool ok = false;
        const Bytes fuph = Slice(AppendFuph(image, &ok, inPlace), kChunk + 1, kFuphSize);
        EXPECT_EQ(Le32(fuph, 20), image.back()) << (inPlace ? "chunk words at hand" : "read back");
    }
}

// An image without its trailer would be refused by the device; the
// operation must not report success.
TEST_F(FuphTest, ImageThatCannotBeReadBackFailsWithoutTrailer) {
    Options().SetOutputFileName(dir.file("missing/image.bin"));
    testing::internal::CaptureStderr();
    bool ok = true;
    const Bytes out = AppendFuph(Pattern(100, 82), &ok);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.size(), 100u);
    EXPECT_NE(err.find(dir.file("missing/image.bin")), std::string::npos) << err;
}

TEST_F(FuphTest, ImageBeyondFourMiBEndsTheRun) {
    const Bytes image(32 * kChunk + 1, 0x5A);
    for (const bool inPlace : {false, true}) {
        EXPECT_RUN_EXIT(
            {
                StdoutToStderr();
                bool ok = false;
                AppendFuph(image, &ok, inPlace);
            },
            ::testing::ExitedWithCode(255),
            "ABORT: Trying to access beyond Memory Block range. Attempt offset: 0x90 on block size 0x90");
    }
}

}  // namespace
