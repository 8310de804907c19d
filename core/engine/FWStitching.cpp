// Engine core: construction, key lookup, VRL building, byte containers, the
// 32-bit XOR checksums of files and containers, and the Grendavale piece
// pattern that every signed writer goes through.
#include "FWStitching.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <optional>
#include <iostream>
#include <sys/stat.h>
#include <sys/types.h>

#include "ByteOrder.h"
#include "KeyFileCheck.h"
#include "OutputFile.h"
#include "PlatformConfig.h"
#include "SbuCrypto.h"
#include "StitchingConfig.h"
#include "utils.h"

namespace {

constexpr const char* kChecksumError = "Error occured while trying to calculate checksum. ";

// Appends the whole stream to `target`; false on a read error. The size the
// file has now is reserved up front, so a 4 MiB image is not regrown and
// recopied block by block; a file that grows meanwhile is still read whole.
bool AppendStream(FILE* in, FWStitching::Container& target, uint64_t limit) {
    struct stat status;
    if (fstat(fileno(in), &status) == 0 && status.st_size > 0 &&
        static_cast<uint64_t>(status.st_size) <= limit) {
        target.reserve(target.size() + static_cast<size_t>(status.st_size));
    }
    uint8_t chunk[65536];
    uint64_t total = 0;
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        total += got;
        if (total > limit) {
            return false;
        }
        target.insert(target.end(), chunk, chunk + got);
    }
    return std::ferror(in) == 0;
}

// XOR of the little-endian words of the next `count` bytes of the stream,
// read through a small buffer rather than a copy of a whole image; false
// when the stream ends or fails first.
bool XorStreamWords(FILE* in, uint64_t count, uint32_t& sum) {
    uint8_t chunk[65536];  // a whole number of words: no word straddles two reads
    static_assert(sizeof chunk % 4 == 0, "word-aligned reads");
    sum = 0;
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, sizeof chunk));
        if (std::fread(chunk, 1, want, in) != want) {
            return false;
        }
        sum ^= XorWordsLe(chunk, want);
        count -= want;
    }
    return true;
}

[[noreturn]] void ThrowChecksumError(const char* reason) {
    throw std::string(kChecksumError) + reason;
}

const char kNotDwords[] = "Dword checksum input must be an integer number of Dwords.";

// The `length` bytes from `start` that a checksum with `adjust` covers of a
// file of `fileSize` bytes; else the reason it covers none.
const char* ChecksumRegion(int64_t fileSize, uint32_t start, int32_t adjust, int64_t& length) {
    if (adjust % 4 != 0) {
        return kNotDwords;
    }
    // Signed 64-bit arithmetic: a start or an adjustment beyond the file must
    // be reported, not wrap into a small range.
    length = adjust > 0 ? adjust : fileSize - start + adjust;
    if (adjust <= 0 && length % 4 != 0) {
        return kNotDwords;
    }
    if (start > fileSize) {
        return "Checksum start offset is bigger than file size.";
    }
    if (length < 0 || start + length > fileSize) {
        return "Checksum calculation size exceeds file size.";
    }
    return nullptr;
}

}  // namespace

FWStitching::FWStitching()
    : utilities(new Utilities()),
      stitchingConfig(new StitchingConfig()),
      platformConfig(new PlatformConfig()) {}

FWStitching::~FWStitching() = default;

std::string FWStitching::GetKeyBasedOnIndex(uint32_t keyIndex) {
    if (keyIndex > kGrdvlMaxKeyIndex) {
        std::fprintf(stderr, "Error - Key Index must be between 0 - 7 \n");
        Utilities::abort("Grendavale Key Index must be between 0-7\n");
    }
    const std::string path = GrendavaleStitchOptions::Instance()->GetKeyFilePath(keyIndex);
    Utilities::FileCheck(path, "Key" + std::to_string(keyIndex));
    return path;
}

uint32_t FWStitching::GenerateVrlFromBuffer(uint8_t* out, uint32_t outLength, uint32_t size,
                                            uint32_t loadAddress, uint32_t storageAddress,
                                            uint32_t currentVersion, uint32_t minimumVersion,
                                            uint32_t magic, std::string keyPath,
                                            std::string passPhrase, Container* source) {
    try {
        // Signing past the gathered bytes would hash memory that is not part
        // of the piece.
        if (source == nullptr || size > source->size()) {
            std::fprintf(stderr,
                         "Error: cannot sign %" PRIu32 " bytes of a piece that holds %zu bytes\n",
                         size, source == nullptr ? static_cast<size_t>(0) : source->size());
            return 0;
        }
        SBU_COMPONENT_INFO component{nullptr, source->data(), size, storageAddress, loadAddress};
        const SBU_SW_VERSION_INFO versions{currentVersion, minimumVersion};
        sbu_init();
        return CreateVRLUtility(out, outLength, &component, 1, magic, nullptr, &versions,
                                keyPath.c_str(), passPhrase.c_str(), nullptr, nullptr);
    } catch (const std::exception&) {
        std::cerr << "Error while signing component for Grendavale in "
                     "FwStitching::GenerateVrlFromBuffer "
                  << std::endl;
        return 0;
    }
}

bool FWStitching::WriteFileContentsToContainer(std::string path, Container* target,
                                               uint32_t padCount) {
    if (target == nullptr) {
        return false;
    }
    FILE* in = InputFile::Open(path, "rb");
    if (in == nullptr) {
        return false;
    }
    // The same bytes Utilities::AppendFile puts into an image.
    const uint32_t size = Utilities::FileSizeWithoutArb(path);
    Container bytes(size);
    const size_t got = size == 0 ? 0 : std::fread(bytes.data(), 1, size, in);
    std::fclose(in);
    if (got != size) {
        return false;
    }
    target->reserve(target->size() + size + padCount);
    target->insert(target->end(), bytes.begin(), bytes.end());
    target->insert(target->end(), padCount, 0xFF);
    return true;
}

bool FWStitching::ReadFileIntoBuffer(Container& target) {
    const std::string name = GrendavaleStitchOptions::Instance()->GetOutputFileName();
    FILE* in = std::fopen(OutputFile::WorkingPath(name).c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    // Read straight into `target`; a failed read leaves it as it was.
    const size_t before = target.size();
    const bool ok = AppendStream(in, target, UINT32_MAX);
    std::fclose(in);
    if (!ok) {
        target.resize(before);
        return false;
    }
    return true;
}

uint32_t FWStitching::DwordCheckSumOfContainer(Container source) {
    if (source.empty()) {
        std::fprintf(stderr, " STL Container is empty ");
        Utilities::abort("%s - STL Container is empty ", "DwordCheckSumOfContainer");
    }
    return XorWordsLe(source.data(), source.size());
}

uint32_t FWStitching::CalculateDwordFileChecksum(const std::string& path, uint32_t start,
                                                 int32_t adjust) {
    if (adjust % 4 != 0) {
        ThrowChecksumError(kNotDwords);
    }
    // An output still being written is read where its bytes are.
    FILE* in = std::fopen(OutputFile::WorkingPath(path).c_str(), "rb");
    if (in == nullptr) {
        ThrowChecksumError("Unable to open file for checksum calculation.");
    }
    off_t end = -1;
    if (fseeko(in, 0, SEEK_END) == 0) {
        end = ftello(in);
    }
    if (end < 0 || static_cast<uint64_t>(end) > UINT32_MAX) {
        std::fclose(in);
        ThrowChecksumError("Unable to open file for checksum calculation.");
    }
    const int64_t fileSize = end;
    int64_t length = 0;
    if (const char* refused = ChecksumRegion(fileSize, start, adjust, length)) {
        std::fclose(in);
        ThrowChecksumError(refused);
    }
    uint32_t checksum = 0;
    const bool read = fseeko(in, start, SEEK_SET) == 0 &&
                      XorStreamWords(in, static_cast<uint64_t>(length), checksum);
    std::fclose(in);
    if (!read) {
        ThrowChecksumError("EOF reached unexpectedly.");
    }
    LogFileChecksum(path, static_cast<uint64_t>(fileSize), checksum);
    return checksum;
}

std::optional<uint32_t> FWStitching::DwordChecksumInPlace(const std::string& path, const uint8_t* bytes,
                                                          uint64_t size, uint32_t start, int32_t adjust) {
    int64_t length = 0;
    if (size > UINT32_MAX || ChecksumRegion(static_cast<int64_t>(size), start, adjust, length) != nullptr) {
        return std::nullopt;
    }
    const uint32_t checksum = XorWordsLe(bytes + start, static_cast<size_t>(length));
    LogFileChecksum(path, size, checksum);
    return checksum;
}

void FWStitching::LogFileChecksum(const std::string& path, uint64_t fileSize, uint32_t checksum) {
    Utilities::log(LogMask::Values, "%s(%s), filesize: %d, checksum: %#2x",
                   "CalculateDwordFileChecksum", path.c_str(), static_cast<int>(fileSize), checksum);
}

uint32_t FWStitching::FileSizePaddedToNext16Bytes(uint32_t first, uint32_t second) {
    return (first + second + 15u) & ~15u;
}

// ---- The Grendavale piece pattern ----

SBU_COMPONENT_INFO FWStitching::ComponentInMemory(GrendavaleStitchOptions::Component component,
                                                  uint8_t* data, uint32_t size) {
    const auto& parameters = GrendavaleStitchOptions::Instance()->Parameters(component);
    return SBU_COMPONENT_INFO{nullptr, data, size, parameters.storageAddress, parameters.loadAddress};
}

bool FWStitching::WriteGrendavaleVrl(FILE* file, const GrdvlPieceSigning& signing,
                                     SBU_COMPONENT_INFO* components, uint32_t count) {
    const auto& parameters = GrendavaleStitchOptions::Instance()->Parameters(signing.component);
    // An unconfigured key index (255) stops the run here, before any byte.
    const std::string keyPath = GetKeyBasedOnIndex(parameters.keyIndex);
    const uint32_t expected = sbu_vrl::RecordSize(count);
    Container record(expected);
    const SBU_SW_VERSION_INFO versions{signing.currentVersion, signing.minimumVersion};
    // The record fails when the key file does not open with the pass
    // phrase: name the configuration keys that hold both.
    const auto reportUnsigned = [&](uint32_t built) {
        const std::string keyFile = "\"Key" + std::to_string(parameters.keyIndex) + "\"";
        const std::string problem = DiagnoseKeyFile(keyPath, parameters.passPhrase).Text();
        const std::string remedy =
            !problem.empty() ? "the key file under " + keyFile + " " + problem
            : parameters.configPrefix.empty()
                ? "the key file under " + keyFile + " did not open with the configured pass phrase"
                : "the key file under " + keyFile + " did not open with the pass phrase under \"" +
                      parameters.ConfigKey("Passphrase") + "\": correct the pass phrase, or \"" +
                      parameters.ConfigKey("KeyIndex") + "\" if it selects the wrong key";
        std::fprintf(stderr,
                     "\nError: could not sign %s with key %" PRIu32 " (%s): its verification record "
                     "came back with %" PRIu32 " bytes instead of %" PRIu32 "; %s\n",
                     signing.piece, parameters.keyIndex, keyPath.c_str(), built, expected, remedy.c_str());
    };
    sbu_init();
    uint32_t built = 0;
    try {
        built = CreateVRLUtility(record.data(), expected, components, count, signing.magic, nullptr, &versions,
                                 keyPath.c_str(), parameters.passPhrase.c_str(), nullptr, nullptr);
    } catch (const SbuNpDoesNotFit&) {
        // A key too small for the records stops the run; the stop names no
        // file, so name it here as for a key too large.
        reportUnsigned(0);
        throw;
    }
    if (built != expected) {
        reportUnsigned(built);
        return false;
    }
    if (file != nullptr) {
        WriteToOutput(file, record.data(), record.size(), signing.piece);
    }
    return true;
}

bool FWStitching::WriteGrendavaleVrl(FILE* file, const GrdvlPieceSigning& signing, uint8_t* data,
                                     uint32_t size) {
    SBU_COMPONENT_INFO component = ComponentInMemory(signing.component, data, size);
    return WriteGrendavaleVrl(file, signing, &component, 1);
}

bool FWStitching::WriteGrendavalePiece(FILE* file, bool sign, const GrdvlPieceSigning& signing,
                                       Container& content, uint32_t signedSize) {
    if (sign) {
        if (signedSize > content.size()) {
            std::fprintf(stderr,
                         "\nError: cannot sign %" PRIu32 " bytes of %s, which holds %zu bytes\n",
                         signedSize, signing.piece, content.size());
            return false;
        }
        if (!WriteGrendavaleVrl(file, signing, content.data(), signedSize)) {
            return false;
        }
    }
    if (file != nullptr) {
        WriteToOutput(file, content.data(), content.size(), signing.piece);
    }
    return true;
}

void FWStitching::WriteToOutput(FILE* file, const uint8_t* bytes, size_t count, const char* piece) {
    if (count == 0) {
        return;
    }
    // Flushing makes a full disk show up here, not after the run claims success.
    if (file == nullptr || std::fwrite(bytes, 1, count, file) != count || std::fflush(file) != 0) {
        // The stream's own name: the first families' runs have no Grendavale
        // output name.
        std::string output = OutputFile::NameOf(file);
        if (output.empty()) {
            output = GrendavaleStitchOptions::Instance()->GetOutputFileName();
        }
        std::fprintf(stderr, "Error writing %s to the output file %s: %s\n", piece, output.c_str(),
                     std::strerror(errno));
        Utilities::abort("Cannot write %s to the output file %s", piece, output.c_str());
    }
}

void FWStitching::PadToOffset(FILE* file, uint32_t target, uint8_t value, const char* what) {
    const off_t position = file == nullptr ? -1 : ftello(file);
    if (position < 0) {
        Utilities::abort("Cannot pad %s: the output position is unknown", what);
    }
    if (static_cast<uint64_t>(position) > target) {
        StopPaddingPast(what, target, static_cast<uint64_t>(position));
    }
    // One block written as often as needed: a fill of megabytes allocated
    // whole costs a page fault for every 4 KiB of it, several hundred a run.
    constexpr uint64_t kFillBlock = 0x10000;
    uint64_t remaining = target - static_cast<uint64_t>(position);
    const Container fill(static_cast<size_t>(std::min(remaining, kFillBlock)), value);
    while (remaining > 0) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(remaining, fill.size()));
        WriteToOutput(file, fill.data(), count, what);
        remaining -= count;
    }
}

void FWStitching::StopPaddingPast(const char* what, uint32_t target, uint64_t reached, const char* abortFormat) {
    std::fprintf(stderr,
                 "Error: %s must start at offset 0x%" PRIX32 " but the image already reaches "
                 "0x%" PRIX64 "\n",
                 what, target, reached);
    Utilities::abort(abortFormat, target, reached);
}
