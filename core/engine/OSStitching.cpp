/*
 * Writes the OS images listed in an OS XML one after another into an open output stream, each
 * followed by 0xFF fill up to OsipLayout::kLogicalBlockSize. Every public entry point first makes
 * the OS XML the current XmlHelper document and then reads the list through
 * OS_HeaderBlock::ReadImages. For a signed image, WriteSignedImage writes a record first: on a
 * Grendavale run it builds a one-component secure-boot VRL with key file 0 through
 * CreateVRLUtility, and on other runs it uses an ImageSigningBlock. The bytes returned for the
 * record and the image are what the fill is computed from. The "OS_BIN" entry of the StitchOptions
 * file table is state shared with the signer.
 */
#include "OSStitching.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GrendavaleStitchOptions.h"
#include "ImageSigningBlock.h"
#include "KeyFileCheck.h"
#include "MemoryBlock.h"
#include "OutputFile.h"
#include "PlatformStepping.h"
#include "ProgressUtils.h"
#include "SbuCrypto.h"
#include "SecureBootVrl.h"
#include "StitchOptions.h"
#include "XmlHelper.h"

namespace {

// What became of the key file under "Key0" when it gave no record: a pass
// phrase that does not open it, unless the file holds no usable key.
std::string KeyFileRemedy(const std::string& keyPath, const std::string& passPhrase) {
    // An empty diagnosis means the key file looks usable, so the pass phrase is blamed.
    const std::string problem = DiagnoseKeyFile(keyPath, passPhrase).Text();
    return problem.empty() ? "did not open with the pass phrase under \"osPassphrase\"" : problem;
}

constexpr uint32_t kCopyChunk = 4096;
// A record for one component, matching the single SBU_COMPONENT_INFO handed to CreateVRLUtility
// below.
constexpr uint32_t kGrendavaleOsVrlSize = sbu_vrl::RecordSize(1);

bool IsGrendavaleRun() {
    return GrendavaleStitchOptions::Instance()->GetPlatformString() ==
           PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM;
}

// Size of the record a signed image is written behind; the OSIP header counts
// the same size.
uint32_t OsVrlSize() {
    // Other families take the size from StitchOptions, so CalculateTotalByteSize follows whatever
    // VRL size is configured there.
    return IsGrendavaleRun() ? kGrendavaleOsVrlSize : StitchOptions::Instance()->GetVrlSize();
}

// Fill that brings `size` to a multiple of `unit`.
uint32_t PadLength(uint32_t size, uint32_t unit) {
    // `unit` must be nonzero; for example, PadLength(1000, 512) gives rest 488 and returns 24,
    // while PadLength(1024, 512) returns 0.
    const uint32_t rest = size % unit;
    return rest == 0 ? 0 : unit - rest;
}

void ReportImageError(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
}

// The message goes to standard error before the throw, so a caller that catches the runtime_error
// still leaves it reported.
[[noreturn]] void FailImage(const std::string& message) {
    ReportImageError(message);
    throw std::runtime_error(message);
}

// `index` is 1-based, because WriteImages passes i + 1.
std::string ImageName(uint32_t index, const OsImageEntry& image) {
    return "OS image " + std::to_string(index) + " (" + image.path + ")";
}

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

OSStitching::OSStitching() = default;

void OSStitching::ExportExternalImagesToBinary(FILE* file, const std::string& osXmlPath) {
    // No progress bar, and the "OS_BIN" entry is left untouched.
    WriteImages(file, osXmlPath, nullptr, false);
}

void OSStitching::ExportImagesToBinary(FILE* file, const std::string& osXmlPath) {
    // Computing the total also makes the OS XML the current document; WriteImages sets it again
    // anyway.
    const uint32_t total = CalculateTotalByteSize(osXmlPath);
    KAVRU_CliProgressBar bar(total, "\nStitching...", "Total Bytes: " + std::to_string(total));
    WriteImages(file, osXmlPath, &bar, true);
}

uint32_t OSStitching::CalculateTotalByteSize(const std::string& osXmlPath) {
    XmlHelper::Instance()->SetFile(osXmlPath);
    uint32_t total = 0;
    for (const OsImageEntry& image : OS_HeaderBlock::ReadImages()) {
        // Counts the image without its trailer plus the record of a signed image, but not the 0xFF
        // block fill, which WriteImages adds afterwards without the bar.
        total += Utilities::FileSizeWithoutArb(image.path) + (image.isSigned ? OsVrlSize() : 0);
    }
    return total;
}

void OSStitching::RequireKeyIndexOfSignedImages(const std::string& osXmlPath) {
    // The key index is looked up only for its checks, and its value is discarded; an OS XML with
    // no signed image never reaches that lookup.
    if (MarksAnImageSigned(osXmlPath)) {
        SigningKeyIndex(osXmlPath);
    }
}

bool OSStitching::MarksAnImageSigned(const std::string& osXmlPath) {
    XmlHelper::Instance()->SetFile(osXmlPath);
    const std::vector<OsImageEntry> images = OS_HeaderBlock::ReadImages();
    // False for an OS XML that lists no images.
    return std::any_of(images.begin(), images.end(), [](const OsImageEntry& image) { return image.isSigned; });
}

uint32_t OSStitching::SigningKeyIndex(const std::string& osXmlPath) {
    return platformConfig.GetOsKeyIndex(osXmlPath);
}

void OSStitching::WriteImages(FILE* file, const std::string& osXmlPath, KAVRU_CliProgressBar* bar,
                              bool recordOsBin) {
    if (file == nullptr) {
        std::fprintf(stderr, "OSStitching: Invalid file pointer\n");
        Utilities::abort("OSStitching: Invalid file pointer");
    }
    // ReadImages reads whichever document is current, so the XML has to be set first.
    XmlHelper::Instance()->SetFile(osXmlPath);
    const std::vector<OsImageEntry> images = OS_HeaderBlock::ReadImages();
    for (uint32_t i = 0; i < images.size(); ++i) {
        const OsImageEntry& image = images[i];
        if (recordOsBin) {
            // Overwritten on each pass, so after the loop the entry names the last image.
            StitchOptions::Instance()->fileTable[StitchOptions::Instance()->GetOSBinKeyString()] = image.path;
        }
        uint32_t written = 0;
        if (image.isSigned) {
            written = WriteSignedImage(file, image, i + 1, osXmlPath, bar);
        } else {
            // Measured without the trailer; this count, not the file's size on disk, decides the
            // fill below.
            written = Utilities::FileSizeWithoutArb(image.path);
            Utilities::AppendFile(file, image.path, bar);
        }
        // With 512-byte blocks, an image plus record of 1000 bytes gets 24 bytes of 0xFF, which
        // keeps each image at the block the header gives it.
        Utilities::PadFile(file, PadLength(written, OsipLayout::kLogicalBlockSize), static_cast<char>(0xFF));
    }
}

uint32_t OSStitching::WriteSignedImage(FILE* file, const OsImageEntry& image, uint32_t index,
                                       const std::string& osXmlPath, KAVRU_CliProgressBar* bar) {
    if (!IsGrendavaleRun()) {
        return WriteImageBehind480ByteVrl(file, image, osXmlPath, bar);
    }
    GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
    const std::string keyPath = options->GetKeyFile0Path();
    // Checked before any signing work, and the message tells an unconfigured (empty) path apart
    // from a missing file.
    if (!Utilities::FileCheckNoAbort(keyPath)) {
        FailImage(ImageName(index, image) + " is marked signed, but key file 0 (\"Key0\") " +
                  (keyPath.empty() ? std::string("is not configured") : "does not exist: " + keyPath));
    }

    // The record covers exactly the bytes written behind it: the image
    // without its trailer, read once.
    MemoryBlock content("OS image");
    content.LoadFromFile(image.path, false);
    MemoryBlock record("OS image VRL", kGrendavaleOsVrlSize);
    // The VRL covers the loaded bytes at their storage and load addresses from the Grendavale
    // options.
    SBU_COMPONENT_INFO component{nullptr, content.data, content.length, options->GetOsStorageAddress(),
                                 options->GetOsLoadAddress()};
    const SBU_SW_VERSION_INFO versions{0, 0};
    // Almost always a pass phrase that does not open the key: name the
    // configuration keys to correct.
    const auto unsignedMessage = [&](uint32_t built) {
        return "could not sign " + ImageName(index, image) + " with key file " + keyPath +
               ": its verification record came back with " + std::to_string(built) + " bytes instead of " +
               std::to_string(kGrendavaleOsVrlSize) + "; the key file under \"Key0\" " +
               KeyFileRemedy(keyPath, options->GetOsPassPhrase());
    };
    // Called on every signed image, right before the record is built.
    sbu_init();
    uint32_t built = 0;
    try {
        // Returns how many bytes of the record were built; only exactly kGrendavaleOsVrlSize
        // counts as a success.
        built = CreateVRLUtility(record.data, record.length, &component, 1, options->GetOsMagicNum(), nullptr,
                                 &versions, keyPath.c_str(), options->GetOsPassPhrase().c_str(), nullptr, nullptr);
    } catch (const SbuNpDoesNotFit&) {
        // A key too small for the records stops the run; the stop names no
        // file.
        ReportImageError(unsignedMessage(0));
        // A bare rethrow keeps the SbuNpDoesNotFit type for the caller.
        throw;
    }
    // Any other count, including 0, fails the image instead of writing a short record.
    if (built != kGrendavaleOsVrlSize) {
        FailImage(unsignedMessage(built));
    }
    // The record goes before the image; the sum returned below is what WriteImages pads from.
    record.WriteToFile(file, false);
    content.WriteToFile(file, false);
    if (bar != nullptr) {
        *bar += record.length + content.length;
    }
    return record.length + content.length;
}

uint32_t OSStitching::WriteImageBehind480ByteVrl(FILE* file, const OsImageEntry& image,
                                                 const std::string& osXmlPath, KAVRU_CliProgressBar* bar) {
    StitchOptions* options = StitchOptions::Instance();
    // The signer takes the record's versions and OS identifier from the
    // trailer of the file under "OS_BIN".
    options->fileTable[options->GetOSBinKeyString()] = image.path;
    const uint32_t keyIndex = SigningKeyIndex(osXmlPath);
    Utilities::log(LogMask::SecurityIndex, "SKIOS index: %#x", keyIndex);
    ImageSigningBlock record(ImageSigningBlock::OS_IMAGE, keyIndex);
    record.SignFile(image.path, "OS", options->GetVrlSize(), ImageSigningBlock::kArbOs,
                    PLATFORM_STEPPING::STR_TARNHOLM_D0_PLATFORM);
    // Written whole: signature bytes may happen to read "$ARB". The image
    // goes out without its trailer, exactly the bytes the record hashed.
    record.WriteToFile(file, false);
    // Only the record is added here; AppendFile is handed the bar for the image bytes.
    if (bar != nullptr) {
        *bar += record.length;
    }
    // Measured without the trailer, matching the size the fill in WriteImages expects.
    const uint32_t size = Utilities::FileSizeWithoutArb(image.path);
    Utilities::AppendFile(file, image.path, bar);
    return record.length + size;
}

uint32_t OSStitching::GetDwordPadLength(const std::string& path, bool dwordAlign) {
    // For example, a 1001-byte file with dwordAlign gives 3; without it, with 512-byte blocks, it
    // gives 23.
    return PadLength(Utilities::FileSizeWithoutArb(path), dwordAlign ? 4 : OsipLayout::kLogicalBlockSize);
}

uint32_t OSStitching::CopyOSFileAndDwordAlign(const std::string& sourcePath, const std::string& destinationPath,
                                              bool dwordAlign) {
    // The deleter closes the source when the handle leaves scope.
    FileHandle source(InputFile::Open(sourcePath, "rb"), &std::fclose);
    if (!source) {
        std::fprintf(stderr, "Error in opening OS Image File %s\n", sourcePath.c_str());
        Utilities::abort("Cannot open  %s.", sourcePath.c_str());
    }
    OutputFile destination(destinationPath);
    destination.RequireOpen("Cannot write to Temporary OS Image Output File: " + destinationPath + "\n",
                            "Cannot write to %s.");
    char buffer[kCopyChunk];
    // Copies only the size without the trailer, so a trailing "$ARB" block is never copied.
    for (uint32_t remaining = Utilities::FileSizeWithoutArb(sourcePath); remaining != 0;) {
        const uint32_t n = remaining < kCopyChunk ? remaining : kCopyChunk;
        // A short read or write aborts the run and leaves no partial copy counted as done.
        if (std::fread(buffer, 1, n, source.get()) != n) {
            std::fprintf(stderr, "Error occured while copying %s\n", sourcePath.c_str());
            Utilities::abort("Error occured while copying %s", sourcePath.c_str());
        }
        if (std::fwrite(buffer, 1, n, destination.get()) != n) {
            std::fprintf(stderr, "Error occured while copying %s\n", sourcePath.c_str());
            Utilities::abort("Cannot write to %s.", destinationPath.c_str());
        }
        remaining -= n;
    }
    // The fill is computed from the source's size without trailer, the same count the loop copied.
    const uint32_t padding = GetDwordPadLength(sourcePath, dwordAlign);
    Utilities::log(LogMask::SecurityIndex, "Padding %d between OS", static_cast<int>(padding));
    Utilities::PadFile(destination.get(), padding, static_cast<char>(0xFF));
    // Measured on the stream: the copy is an output of the run, not an input.
    const off_t copied = ftello(destination.get());
    // A negative position or a failed Commit aborts the run; otherwise the position includes the
    // fill, so a 1000-byte copy padded to 512-byte blocks returns 1024.
    if (copied < 0 || !destination.Commit()) {
        std::fprintf(stderr, "Cannot write to Temporary OS Image Output File: %s\n", destinationPath.c_str());
        Utilities::abort("Cannot write to %s.", destinationPath.c_str());
    }
    return static_cast<uint32_t>(copied);
}
