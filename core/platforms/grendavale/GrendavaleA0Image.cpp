// The Grendavale integrated firmware image (IFWI): composed and signed piece by
// piece, or assembled from pieces that were signed beforehand.
//
// A piece that fails ends the operation at once. Going on would place every
// later piece at the wrong offset, and an image with a missing or unsigned
// piece bricks the board however well its checksum and trailer are formed, so
// such an image is never closed off or reported as created.
#include "GrendavaleA0.h"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "FWStitching.h"
#include "GrendavalePieceWriters.h"
#include "GrendavaleStitchOptions.h"
#include "PlatformStitcher.h"
#include "utils.h"

namespace {

// Fixed places of the Grendavale IFWI.
namespace GrdvlIfwiLayout {
constexpr uint32_t kSmipNonDevice = 0x10000;
constexpr uint32_t kSmipNonDeviceSize = 4096;
constexpr uint32_t kVrlSize = 728;
// The checksum word takes the first four bytes of the zero run that follows
// the signed SMIP non-device piece.
constexpr uint32_t kChecksumWord = kSmipNonDevice + kVrlSize + kSmipNonDeviceSize;
constexpr uint32_t kRomPatch = 0x3CFC00;
constexpr uint32_t kImageEnd = FWStitching::kGrdvlImageSize;
static_assert(kChecksumWord == 0x112D8, "checksum word offset");
static_assert(kRomPatch < kImageEnd, "ROM patch region inside the image");
}  // namespace GrdvlIfwiLayout

using Store = GrendavaleStitchOptions;
using Component = GrdvlComponent;

// The pieces from the SCU to the SPAT, and when the inputs of each are
// checked for presence once it is written.
enum class InputCheck { None, Always, WhenConfigured };
struct ChainedPiece {
    Component component;
    InputCheck check;
};
const ChainedPiece kChainedPieces[] = {
    {Component::Scu, InputCheck::None},
    {Component::Qv, InputCheck::Always},
    {Component::Mqv, InputCheck::None},
    {Component::OmbrelToken, InputCheck::WhenConfigured},
    {Component::OmbrelFw00, InputCheck::Always},
    {Component::VideoEncoder, InputCheck::Always},
    {Component::VideoDecoder, InputCheck::Always},
    {Component::Spat, InputCheck::None},
};

constexpr uint32_t kFirstApplet = 2;
constexpr uint32_t kLastApplet = 10;

std::string InputPath(const char* key) { return Store::Instance()->fileTable[key]; }
std::string InputPath(Component component) { return InputPath(GrdvlRow(component).inputKey); }

// Size checks stop the run on an empty path or a missing file; the size
// itself is not needed.
void CheckInput(const char* key) { Utilities::FileSizeWithoutArb(InputPath(key)); }

// The output stream of one image. Closing is checked: buffered bytes that
// never reach the disk would leave a short image behind a success message.
class ImageFile {
public:
    ImageFile(const std::string& path, FILE* file) : path_(path), file_(file) {}
    ~ImageFile() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    FILE* get() const { return file_; }
    const std::string& path() const { return path_; }

    bool Close() {
        FILE* file = file_;
        file_ = nullptr;
        if (file == nullptr || std::fclose(file) != 0) {
            std::fprintf(stderr, "Error: could not finish writing the image %s\n", path_.c_str());
            return false;
        }
        return true;
    }

    // Stops the run when the image already passes `limit`, where `what`
    // must start: a fill up to it would have to be negative, and the trailer
    // covers 4 MiB only. Returns the position.
    uint32_t RequireWithin(uint32_t limit, const char* what) const {
        const off_t position = ftello(file_);
        if (position < 0 || static_cast<uint64_t>(position) > limit) {
            std::fprintf(stderr,
                         "Error: %s must start at offset 0x%" PRIX32 " but the image already reaches "
                         "0x%" PRIX64 "\n",
                         what, limit, static_cast<uint64_t>(position));
            Utilities::abort("The image passes offset 0x%" PRIX32 ": it already reaches 0x%" PRIX64, limit,
                             static_cast<uint64_t>(position));
        }
        return static_cast<uint32_t>(position);
    }

private:
    std::string path_;
    FILE* file_;
};

void WriteChecksumWord(FILE* file, uint32_t checksum) {
    const uint8_t word[4] = {static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8),
                             static_cast<uint8_t>(checksum >> 16), static_cast<uint8_t>(checksum >> 24)};
    if (fseeko(file, GrdvlIfwiLayout::kChecksumWord, SEEK_SET) != 0 ||
        std::fwrite(word, 1, sizeof word, file) != sizeof word || fseeko(file, 0, SEEK_END) != 0) {
        throw std::string("Error: could not write the image checksum word");
    }
}

// The trailer reads the image back by its name, so every byte written must
// have reached the file first.
bool AppendTrailer(FWStitching& engine, ImageFile& image) {
    if (std::fflush(image.get()) != 0) {
        std::fprintf(stderr, "Error: could not write the image before its FUPH trailer\n");
        return false;
    }
    std::printf("Started Stitching FUPH Header ....\n");
    if (!engine.AddFUPHGrendavaleA0(image.get())) {
        return false;
    }
    std::printf("Ended Stitching FUPH Header ....\n");
    return image.Close();
}

const char kCannotOpenOutput[] = "Could Not open OutputFile for Writing the IFWI\n";

bool ReportCreated(const std::string& output, const char* logLine) {
    std::printf("Firmware created at: %s\n", output.c_str());
    Utilities::log(1, "%s", logLine);
    return true;
}

bool ReportStitchingError(const char* logLine) {
    std::fprintf(stderr, "Firmware Stitching Error \n");
    Utilities::log(1, "%s", logLine);
    return false;
}

// Removes an image the operation started but did not finish, as the other
// image roads do: a file that looks like an image but lacks pieces, its
// checksum word or its trailer must not be picked up by a pipeline and flashed.
// A fatal stop ends the process without it; its status says the same.
class DiscardUnlessCreated {
public:
    DiscardUnlessCreated() = default;
    ~DiscardUnlessCreated() {
        if (!name_.empty() && !created_) {
            DiscardIncompleteOutput(name_);
        }
    }
    DiscardUnlessCreated(const DiscardUnlessCreated&) = delete;
    DiscardUnlessCreated& operator=(const DiscardUnlessCreated&) = delete;

    void Started(const std::string& name) { name_ = name; }
    bool Created(const std::string& output, const char* logLine) {
        created_ = true;
        return ReportCreated(output, logLine);
    }

private:
    std::string name_;
    bool created_ = false;
};

// Both image roads start alike: the platform XML read again, the output
// created or emptied.
std::unique_ptr<ImageFile> StartImage(GrendavaleA0& stitcher, const std::string& platformXml) {
    stitcher.InitializePlatformXmlFile(platformXml);
    return std::make_unique<ImageFile>(stitcher.GetOutputFileName(),
                                       stitcher.OpenOutputFileOrStop("wb", kCannotOpenOutput));
}

}  // namespace

bool GrendavaleA0::StitchIntegratedFwImage(const std::string& platformXml, const std::string& /*configFile*/) {
    using namespace GrdvlIfwiLayout;
    DiscardUnlessCreated discard;
    try {
        const std::unique_ptr<ImageFile> started = StartImage(*this, platformXml);
        ImageFile& image = *started;
        discard.Started(image.path());
        const std::string& output = image.path();
        FILE* file = image.get();
        FWStitching& engine = *fwStitching;
        Store* store = Store::Instance();
        const bool sign = !store->GetIsIfwiStitching();

        if (!engine.WriteGrendavaleUmip(platformXml, file) ||
            !engine.WriteGrendavaleSmipNonDevice(platformXml, file, sign)) {
            return false;
        }
        Utilities::PadFile(file, GrdvlRow(Component::SmipNonDevice).zeroRunAfter, 0x00);
        if (!engine.WriteGrendavaleSmipDevice(platformXml, file, sign)) {
            return false;
        }
        Utilities::PadFile(file, GrdvlRow(Component::SmipDevice).zeroRunAfter, 0x00);

        for (const ChainedPiece& piece : kChainedPieces) {
            if (!(engine.*GrdvlWriterOf(piece.component).plain)(file, sign)) {
                return false;
            }
            const GrdvlComponentRow& row = GrdvlRow(piece.component);
            for (const char* key : {row.inputKey, row.extraInputKey}) {
                if (key != nullptr && (piece.check == InputCheck::Always ||
                                       (piece.check == InputCheck::WhenConfigured && !InputPath(key).empty()))) {
                    CheckInput(key);
                }
            }
        }
        for (uint32_t table = 0; table < SpctLayout::kTableCount; ++table) {
            std::printf("Started Stitching SPCT %" PRIu32 " ....\n", table);
            if (!(engine.*GrdvlWriterOf(GrdvlComponentAfter(Component::Spct0, table)).plain)(file, sign)) {
                return false;
            }
            std::printf("........Ended Stitching SPCT %" PRIu32 "\n", table);
        }

        if (!InputPath(Component::OmbrelFw1).empty()) {
            const uint32_t resident = Utilities::FileSizeWithoutArb(InputPath(Component::OmbrelFw1));
            const uint32_t iCache = Utilities::FileSizeWithoutArb(InputPath(Component::OmbrelFw1iCache));
            std::printf("Started Stitching Grendavale Ombrel Fw1 ....\n");
            if (!engine.WriteGrendavaleOmbrelFw1(file, sign, resident + iCache)) {
                return false;
            }
            std::printf("Ended Stitching Grendavale Ombrel Fw1 ....\n");
        }
        for (uint32_t number = kFirstApplet; number <= kLastApplet; ++number) {
            const Component applet = GrdvlComponentAfter(Component::OmbrelFw2, number - kFirstApplet);
            const char* key = GrdvlRow(applet).inputKey;
            const std::string path = InputPath(key);
            if (path.empty()) {
                continue;
            }
            std::printf("Started Stitching Grendavale Ombrel Fw%" PRIu32 " ....\n", number);
            if (!(engine.*GrdvlWriterOf(applet).sized)(file, sign, Utilities::FileSizeWithoutArb(path))) {
                return false;
            }
            std::printf("Ended Stitching Grendavale Ombrel Fw%" PRIu32 " ....\n", number);
            CheckInput(key);
        }

        const GrdvlComponentRow& patch = GrdvlRow(Component::RomPatch);
        const std::string romPatch = InputPath(patch.inputKey);
        if (!romPatch.empty()) {
            Utilities::log(1, "Contains patch, including :%s", romPatch.c_str());
            engine.PadToOffset(file, kRomPatch, 0x00, "the ROM patch");
            std::printf("Started Stitching Rom Patch ....\n");
            if (!engine.WriteGrendavaleRomPatchFirmware(file, sign)) {
                return false;
            }
            std::printf("Ended Stitching Rom Patch ....\n");
            CheckInput(patch.inputKey);
            if (!InputPath(patch.extraInputKey).empty()) {
                CheckInput(patch.extraInputKey);
            }
        }
        image.RequireWithin(kImageEnd, "the FUPH trailer");
        if (!image.Close()) {
            return false;
        }

        try {
            const uint32_t checksum = engine.CalculateDwordFileChecksum(output, 0, 0);
            ImageFile reopened(output, std::fopen(output.c_str(), "rb+"));
            if (reopened.get() == nullptr) {
                std::fprintf(stderr, "Error: Couldn't open IFWI file: %s to write checksum \n", output.c_str());
                Utilities::log(1, "Error: Couldn't open IFWI file to write checksum \n");
                return false;
            }
            WriteChecksumWord(reopened.get(), checksum);
            if (!AppendTrailer(engine, reopened)) {
                return false;
            }
        } catch (const std::string& error) {
            std::fprintf(stderr, "%s\n", error.c_str());
            Utilities::log(1, "%s", error.c_str());
            throw;
        }

        return discard.Created(output, "FWStitching :: USB Stitching Done");
    } catch (...) {
        return ReportStitchingError("GrendavaleA0::StitchIntegratedFwImage Error!");
    }
}

bool GrendavaleA0::StitchPreSignedIntegratedFwImage(const std::string& platformXml, const std::string& configFile) {
    try {
        InitializePlatformXmlFile(platformXml);
        InitializeExternalConfigurationFile(configFile);
        const std::string output = GetOutputFileName();
        // Only proves early that the output can be created.
        std::fclose(OpenOutputFileOrStop("wb", kCannotOpenOutput));
        if (!StitchPreSignedFwImages(platformXml, configFile)) {
            return false;
        }
        return ReportCreated(output, "FWStitching :: USB Stitching Done");
    } catch (...) {
        return ReportStitchingError("GrendavaleA0::StitchIntegratedFwImage Error!");
    }
}

bool GrendavaleA0::StitchPreSignedFwImages(const std::string& platformXml, const std::string& /*configFile*/) {
    using namespace GrdvlIfwiLayout;
    DiscardUnlessCreated discard;
    try {
        const std::unique_ptr<ImageFile> image = StartImage(*this, platformXml);
        discard.Started(image->path());
        FILE* file = image->get();
        if (!fwStitching->WriteGrendavaleUmip(platformXml, file)) {
            return false;
        }
        // Every pre-signed piece in row order; the ROM patch has a place of
        // its own at the end.
        for (const GrdvlComponentRow& row : kGrdvlComponents) {
            if (row.signedKey == nullptr || row.id == Component::RomPatch) {
                continue;
            }
            Utilities::AppendFile(file, InputPath(row.signedKey));
            if (row.zeroRunAfter != 0) {
                Utilities::PadFile(file, row.zeroRunAfter, 0x00);
            }
        }
        fwStitching->PadToOffset(file, kRomPatch, 0x00, "the ROM patch");
        Utilities::AppendFile(file, InputPath(GrdvlRow(Component::RomPatch).signedKey));
        image->RequireWithin(kImageEnd, "the FUPH trailer");
        if (!AppendTrailer(*fwStitching, *image)) {
            return false;
        }

        return discard.Created(image->path(), "FWStitching :: USB PreSigned Stitching Done");
    } catch (...) {
        return ReportStitchingError("GrendavaleA0::StitchPreSignedFwImages Error!");
    }
}
