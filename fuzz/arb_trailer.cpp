// The "$ARB" trailer: the same bytes read as a memory block and as a file,
// by each of the readers the tool has, must give one answer.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryBlock.h"
#include "ParseARBHeader.h"
#include "utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Resets every store on entry and again on return, so nothing one input leaves behind reaches
    // the next.
    const kavru_fuzz::FreshState fresh;
    // Written outside the guard: a failed write aborts through Require, which is a crash and not a
    // refused input.
    const std::string path = kavru_fuzz::WriteScratchFile("component.bin", data, size);
    kavru_fuzz::RunGuarded([&] {
        MemoryBlock block("component", static_cast<uint32_t>(size));
        // SetBytes is skipped for an empty input, leaving a zero-length block.
        if (size != 0) {
            block.SetBytes(0, data, static_cast<uint32_t>(size));
        }
        ParseARBHeader fromBlock;
        uint32_t current = 0;
        uint32_t minimum = 0;
        const bool inBlock = fromBlock.ExtractArbHeaderFromMemoryBlock(block, ParseARBHeader::kOs, current, minimum);

        ParseARBHeader fromFile;
        const bool inFile = fromFile.ExtractARBHeader(path, ParseARBHeader::kOs);
        // The block reader, the file reader, HasARBHeader on the path and the block's own test
        // must all give the same answer on whether a trailer is there.
        kavru_fuzz::Require(inBlock == inFile && inFile == fromFile.HasARBHeader(path) &&
                                inFile == block.HasArbHeader(),
                            "block and file readers agree on the trailer");
        if (inFile) {
            kavru_fuzz::Require(fromFile.GetOSMinimumVersion() == minimum && fromFile.GetOSCurrentVersion() == current &&
                                    fromFile.GetOSID() == fromBlock.GetOSID(),
                                "block and file readers give the same versions");
        }

        std::vector<uint8_t> contents;
        const uint32_t kept = fromFile.GetFileContentsWithoutARBHeader(path, contents);
        // The trailer is taken off the end: an input of n bytes with one keeps n -
        // ArbLayout::kSize leading bytes, one without keeps all n.
        const size_t expected = size - (inFile ? ArbLayout::kSize : 0);
        kavru_fuzz::Require(kept == expected && contents.size() == expected &&
                                (expected == 0 || std::memcmp(contents.data(), data, expected) == 0),
                            "the contents without trailer are the input's leading bytes");
        kavru_fuzz::Require(block.GetBlockSizeWithoutArb() == expected && Utilities::FileSizeWithoutArb(path) == expected,
                            "every size without trailer agrees");
        // XOR of the leading bytes only; for leading bytes 0x01 and 0x03 it is 0x02.
        uint8_t checksum = 0;
        for (size_t i = 0; i < expected; ++i) {
            checksum ^= data[i];
        }
        kavru_fuzz::Require(MemoryBlock::ChecksumOfFileWithOutARB(path) == checksum,
                            "the checksum without trailer covers exactly the leading bytes");
    });
    return 0;
}
