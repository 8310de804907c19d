// Image trailers: the 144-byte FUPH that closes a Grendavale image.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "FWStitching.h"
#include "OutputFile.h"
#include "utils.h"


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
    AddFUPHGrendavaleA0(file, chunkWords);
    return true;
}

std::vector<uint32_t> FWStitching::GrendavaleChunkWords(const uint8_t* image, size_t size) {
    using GrdvlFuphLayout::kChunkSize;
    std::vector<uint32_t> chunkWords;
    chunkWords.reserve((size + kChunkSize - 1) / kChunkSize);
    for (size_t at = 0; at < size; at += kChunkSize) {
        chunkWords.push_back(XorWordsLe(image + at, std::min<size_t>(kChunkSize, size - at)));
    }
    return chunkWords;
}

void FWStitching::AddFUPHGrendavaleA0(FILE* file, const std::vector<uint32_t>& chunkWords) {
    using namespace GrdvlFuphLayout;
    FUPH_HeaderBlock fuph("Grendvale_FUPH");
    fuph.SetValue32(kTag, kTrailerTag);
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
}
