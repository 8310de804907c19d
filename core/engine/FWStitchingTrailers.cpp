// Image trailers: the 144-byte FUPH that closes a Grendavale image.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FWStitching.h"
#include "OutputFile.h"
#include "utils.h"

namespace {

// Grendavale FUPH layout; its 32-bit words XOR to zero.
namespace GrdvlFuphLayout {
constexpr uint32_t kTag = 0;            // "UPH$"
constexpr uint32_t kImageSize = 4;      // the 4 MiB the image is laid out to
constexpr uint32_t kLength = 8;         // the trailer's own length
constexpr uint32_t kChecksum = 12;
constexpr uint32_t kChunkWords = 16;    // one word per 128 KiB chunk
constexpr uint32_t kChunkSize = 0x20000;
constexpr uint32_t kChunkCount = 32;
constexpr uint32_t kSize = kChunkWords + 4 * kChunkCount;
constexpr uint32_t kTagValue = 0x24485055;  // "UPH$" little-endian
static_assert(kSize == FuphLayout::kSizeGrendavale, "FUPH length");
static_assert(kChunkSize * kChunkCount == FWStitching::kGrdvlImageSize, "chunks cover the image");
}  // namespace GrdvlFuphLayout

}  // namespace

bool FWStitching::AddFUPHGrendavaleA0(FILE* file) {
    using namespace GrdvlFuphLayout;
    const std::string output = GrendavaleStitchOptions::Instance()->GetOutputFileName();
    // The image is read back one chunk at a time: only the chunk words are
    // needed, not a 4 MiB copy of the image.
    std::vector<uint32_t> chunkWords;
    bool readBack = false;
    if (FILE* in = std::fopen(OutputFile::WorkingPath(output).c_str(), "rb")) {
        Container chunk(kChunkSize);
        uint64_t total = 0;
        size_t got = 0;
        while (total <= UINT32_MAX && (got = std::fread(chunk.data(), 1, kChunkSize, in)) > 0) {
            total += got;
            chunk.resize(got);  // only the last chunk can be short
            chunkWords.push_back(DwordCheckSumOfContainer(chunk));
        }
        readBack = total <= UINT32_MAX && std::ferror(in) == 0;
        std::fclose(in);
    }
    if (!readBack) {
        // An image without its trailer would be refused by the device; the
        // operation must not report success.
        std::fprintf(stderr, "Error: cannot read back the image %s to add its FUPH trailer\n", output.c_str());
        return false;
    }
    FUPH_HeaderBlock fuph("Grendvale_FUPH");
    fuph.SetValue32(kTag, kTagValue);
    fuph.SetValue32(kImageSize, kGrdvlImageSize);
    fuph.SetValue32(kLength, kSize);
    fuph.SetValue32(kChecksum, 0);
    // An image beyond 4 MiB would need a 33rd word, which the block's range
    // check refuses.
    uint32_t word = kChunkWords;
    for (const uint32_t chunkWord : chunkWords) {
        fuph.SetValue32(word, chunkWord);
        word += 4;
    }
    fuph.InsertDwordCheckSum(0, kSize, kChecksum);
    // Written whole: a chunk word may happen to read "$ARB".
    fuph.WriteToFile(file, false);
    return true;
}
