// The Grendavale integrated firmware image (IFWI): composed and signed piece by
// piece, or assembled from pieces that were signed beforehand.
//
// A piece that fails ends the operation at once. Going on would place every
// later piece at the wrong offset, and an image with a missing or unsigned
// piece bricks the board however well its checksum and trailer are formed, so
// such an image is never closed off or reported as created.
#include "GrendavaleA0.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "FWStitching.h"
#include "GrendavaleComponentWriters.h"
#include "GrendavaleImageSizes.h"
#include "GrendavaleStitchOptions.h"
#include "ImageLayout.h"
#include "InputFile.h"
#include "MappedFile.h"
#include "PlatformStitcher.h"
#include "VrlFormats.h"
#include "utils.h"

namespace {

// Fixed places of the Grendavale IFWI.
namespace GrdvlIfwiLayout {
using namespace GrendavaleImageMap;
constexpr uint32_t kImageEnd = kImageSize;
}  // namespace GrdvlIfwiLayout

using Store = GrendavaleStitchOptions;
using Component = GrdvlComponent;

constexpr uint32_t kFirstApplet = kGrdvlFirstSeriesApplet;
constexpr uint32_t kLastApplet = kGrdvlLastApplet;

std::string InputPath(const char* key) { return Store::Instance()->fileTable[key]; }
std::string InputPath(Component component) { return InputPath(GrdvlRow(component).inputKey); }

// Size checks stop the run on an empty path or a missing file; the size
// itself is not needed.
void CheckInput(const char* key) { Utilities::FileSizeWithoutArb(InputPath(key)); }

// A piece's size as its writer will write it, declared before a byte is
// written; kUnknown where it cannot be told beforehand. A file that cannot be
// measured makes its piece's size unknown rather than stop the run here: its
// writer stops it with its own message, after the pieces before it.
constexpr uint32_t kUnknown = ImagePart::kUnknownSize;
using Bytes = std::optional<uint64_t>;

Bytes Measured(const char* key) {
    if (key == nullptr) {
        return std::nullopt;
    }
    const std::string path = InputPath(key);
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        access(path.c_str(), R_OK) != 0 || static_cast<uint64_t>(info.st_size) > InputFile::kLargestContent) {
        return std::nullopt;
    }
    return Utilities::FileSizeWithoutArb(path);
}

Bytes operator+(Bytes a, Bytes b) { return a && b ? Bytes(*a + *b) : std::nullopt; }

uint32_t Declared(Bytes size) { return size && *size < kUnknown ? static_cast<uint32_t>(*size) : kUnknown; }

// The verification record in front of a signed piece over `images` images.
uint32_t Record(bool sign, uint32_t images = 1) { return sign ? sbu_vrl::RecordSize(images) : 0; }

// A chained piece: its record, then a FIP frame with its files or its region,
// or (the token, FW00) its file padded up to its region and its zero run.
Bytes ChainedSize(Component component, bool sign) {
    const GrdvlComponentRow& row = GrdvlRow(component);
    switch (component) {
        case Component::Scu:
        case Component::Mqv:
            // A larger file is refused by its writer: the region is all that is written.
            return Record(sign) + GrdvlFrameLayout::kSize + row.region;
        case Component::Qv:
        case Component::VideoEncoder:
        case Component::VideoDecoder:
            return Bytes(Record(sign) + GrdvlFrameLayout::kSize) + Measured(row.inputKey) +
                   (row.extraInputKey != nullptr ? Measured(row.extraInputKey) : Bytes(0));
        case Component::OmbrelToken:
        case Component::OmbrelFw00: {
            if (component == Component::OmbrelToken && InputPath(row.inputKey).empty()) {
                // An empty slot, record included, even on an unsigned image.
                return uint64_t{sbu_vrl::RecordSize(1)} + row.region + row.zeroRunAfter;
            }
            const Bytes file = Measured(row.inputKey);
            return file ? Bytes(Record(sign) + std::max<uint64_t>(*file, row.region) + row.zeroRunAfter) : file;
        }
        case Component::Spat:
            if (Store::Instance()->GetSpatDebug()) {
                return Record(sign) + GrdvlFrameLayout::kSize;  // the header composed in place of the file
            }
            return Bytes(Record(sign)) + Measured(row.inputKey);
        default:
            return std::nullopt;
    }
}

// An applet's file (FW1: both its images) and the fill to a 16-byte boundary.
Bytes AppletSize(Bytes files, bool sign, uint32_t images) {
    if (!files) {
        return files;
    }
    const uint32_t record = sbu_vrl::RecordSize(images);
    return Record(sign, images) + *files + GrdvlAppletFill(*files, record);
}

// The ROM patch: its record, its header, the patch and its parameters (the
// file or the default block). The fill after it up to the image end is its
// writer's too, and is checked by the image end's limit.
Bytes RomPatchSize(bool sign) {
    const GrdvlComponentRow& row = GrdvlRow(Component::RomPatch);
    const Bytes parameters = InputPath(row.extraInputKey).empty() ? Bytes(GrdvlPatchLayout::kDefaultParameterSize)
                                                                  : Measured(row.extraInputKey);
    return Bytes(Record(sign) + GrdvlPatchLayout::kSize) + Measured(row.inputKey) + parameters;
}

// The trailer over the image as written, its checksum word included: its
// chunk words read where the bytes are or, failing that, back through a
// stream.
bool AppendTrailer(FWStitching& engine, OutputFile& image) {
    std::printf("Started Stitching FUPH Header ....\n");
    {
        const MappedFile mapped(image.Path());
        // Beyond 4 GiB the stream read reports the image as unreadable.
        if (mapped.Mapped() && mapped.size() <= UINT32_MAX) {
            engine.AddFUPHGrendavaleA0(image.get(), FWStitching::GrendavaleChunkWords(mapped.data(), mapped.size()));
        } else if (!engine.AddFUPHGrendavaleA0(image.get())) {
            return false;
        }
    }
    std::printf("Ended Stitching FUPH Header ....\n");
    return true;
}

const char kCannotOpenOutput[] = "Could Not open OutputFile for Writing the IFWI\n";

const char kImageError[] = "Firmware Stitching Error \n";

bool ReportCreated(const std::string& output, const char* logLine) {
    std::printf("Firmware created at: %s\n", output.c_str());
    Utilities::log(LogMask::Progress, "%s", logLine);
    return true;
}

}  // namespace

uint32_t GrdvlDeclaredPieceSize(Component component, bool sign) {
    switch (component) {
        case Component::Umip:
            return GrendavaleImageMap::kUmipSize;
        case Component::SmipNonDevice:
            return Record(sign) + SmipNonDeviceLayout::kSize;
        case Component::SmipDevice:
            return Record(sign) + SmipDeviceLayout::kSize;
        case Component::OmbrelFw1:
            return Declared(AppletSize(Measured(GrdvlRow(Component::OmbrelFw1).inputKey) +
                                           Measured(GrdvlRow(Component::OmbrelFw1iCache).inputKey),
                                       sign, 2));
        case Component::RomPatch:
            return Declared(RomPatchSize(sign));
        default:
            break;
    }
    if (component >= Component::Spct0 && component <= Component::Spct8) {
        return Record(sign) + SpctLayout::kSize;
    }
    if (component >= Component::OmbrelFw2 && component <= Component::OmbrelFw10) {
        return Declared(AppletSize(Measured(GrdvlRow(component).inputKey), sign, 1));
    }
    return Declared(ChainedSize(component, sign));
}

bool GrendavaleA0::StitchIntegratedFwImage(const std::string& platformXml, const std::string& /*configFile*/) {
    using namespace GrdvlIfwiLayout;
    return Guarded(kImageError, LogMask::Progress, "GrendavaleA0::StitchIntegratedFwImage Error!", [&] {
        // An image that lacks pieces, its checksum word or its trailer never
        // reaches the output name, where a pipeline would pick it up and
        // flash it.
        InitializePlatformXmlFile(platformXml);
        OutputFile image(GetOutputFileName());
        image.RequireOpen(kCannotOpenOutput, kOpenAbort);
        FWStitching& engine = *fwStitching;
        Store* store = Store::Instance();
        const bool sign = !store->GetIsIfwiStitching();

        ImageLayout layout;
        layout.AddComposed("the UMIP", [&](FILE* out) { return engine.WriteGrendavaleUmip(platformXml, out); },
                           GrdvlDeclaredPieceSize(Component::Umip, sign));
        layout.AddComposed("the SMIP non-device piece",
                           [&](FILE* out) { return engine.WriteGrendavaleSmipNonDevice(platformXml, out, sign); },
                           GrdvlDeclaredPieceSize(Component::SmipNonDevice, sign));
        layout.AddZeros(GrdvlRow(Component::SmipNonDevice).zeroRunAfter);
        layout.AddComposed("the SMIP device piece",
                           [&](FILE* out) { return engine.WriteGrendavaleSmipDevice(platformXml, out, sign); },
                           GrdvlDeclaredPieceSize(Component::SmipDevice, sign));
        layout.AddZeros(GrdvlRow(Component::SmipDevice).zeroRunAfter);

        for (const GrdvlChainedPiece& piece : kGrdvlChainedPieces) {
            layout.AddComposed("a chained piece", [&engine, &piece, &platformXml, sign](FILE* out) {
                if (!piece.write(engine, {out, sign, platformXml, 0})) {
                    return false;
                }
                const GrdvlComponentRow& row = GrdvlRow(piece.component);
                for (const char* key : {row.inputKey, row.extraInputKey}) {
                    if (key != nullptr &&
                        (piece.check == GrdvlChained::InputsChecked ||
                         (piece.check == GrdvlChained::ConfiguredInputsChecked && !InputPath(key).empty()))) {
                        CheckInput(key);
                    }
                }
                return true;
            }, GrdvlDeclaredPieceSize(piece.component, sign));
        }
        for (uint32_t table = 0; table < SpctLayout::kTableCount; ++table) {
            const GrdvlWrite writer = kGrdvlSpctWriters[table].write;
            layout.AddComposed("an SPCT", [&engine, &platformXml, writer, table, sign](FILE* out) {
                std::printf("Started Stitching SPCT %" PRIu32 " ....\n", table);
                if (!writer(engine, {out, sign, platformXml, 0})) {
                    return false;
                }
                std::printf("........Ended Stitching SPCT %" PRIu32 "\n", table);
                return true;
            }, GrdvlDeclaredPieceSize(kGrdvlSpctWriters[table].component, sign));
        }

        if (!InputPath(Component::OmbrelFw1).empty()) {
            layout.AddComposed("Ombrel Fw1", [&engine, sign](FILE* out) {
                const uint32_t resident = Utilities::FileSizeWithoutArb(InputPath(Component::OmbrelFw1));
                const uint32_t iCache = Utilities::FileSizeWithoutArb(InputPath(Component::OmbrelFw1iCache));
                std::printf("Started Stitching Grendavale Ombrel Fw1 ....\n");
                if (!engine.WriteGrendavaleOmbrelFw1(out, sign, resident + iCache)) {
                    return false;
                }
                std::printf("Ended Stitching Grendavale Ombrel Fw1 ....\n");
                return true;
            }, GrdvlDeclaredPieceSize(Component::OmbrelFw1, sign));
        }
        for (uint32_t number = kFirstApplet; number <= kLastApplet; ++number) {
            const Component applet = GrdvlComponentAfter(Component::OmbrelFw2, number - kFirstApplet);
            const char* key = GrdvlRow(applet).inputKey;
            if (InputPath(key).empty()) {
                continue;
            }
            const GrdvlWrite writer = kGrdvlAppletWriters[number - kFirstApplet].write;
            layout.AddComposed("an Ombrel applet", [&engine, &platformXml, writer, key, number, sign](FILE* out) {
                std::printf("Started Stitching Grendavale Ombrel Fw%" PRIu32 " ....\n", number);
                if (!writer(engine, {out, sign, platformXml, Utilities::FileSizeWithoutArb(InputPath(key))})) {
                    return false;
                }
                std::printf("Ended Stitching Grendavale Ombrel Fw%" PRIu32 " ....\n", number);
                CheckInput(key);
                return true;
            }, GrdvlDeclaredPieceSize(applet, sign));
        }

        const GrdvlComponentRow& patch = GrdvlRow(Component::RomPatch);
        const std::string romPatch = InputPath(patch.inputKey);
        if (!romPatch.empty()) {
            // The writer fills the rest of the image up to its end itself.
            layout
                .AddComposed("the ROM patch",
                             [&engine, sign](FILE* out) {
                                 std::printf("Started Stitching Rom Patch ....\n");
                                 if (!engine.WriteGrendavaleRomPatchFirmware(out, sign)) {
                                     return false;
                                 }
                                 std::printf("Ended Stitching Rom Patch ....\n");
                                 CheckInput(patch.inputKey);
                                 if (!InputPath(patch.extraInputKey).empty()) {
                                     CheckInput(patch.extraInputKey);
                                 }
                                 return true;
                             },
                             GrdvlDeclaredPieceSize(Component::RomPatch, sign))
                .At(kRomPatch)
                .FilledUpTo(kImageEnd)
                .Logged("Contains patch, including :%s", romPatch);
        }
        layout.AddLimit(kImageEnd, "the FUPH trailer");
        ImageClosing closing;
        closing.wordOffset = kChecksumWord;
        closing.trailer = [&engine](OutputFile& out) { return AppendTrailer(engine, out); };
        layout.CloseWith(closing);
        // Every piece's size follows from its row and its files, so an image
        // that runs past the ROM patch or its end stops before a byte is
        // written; a piece whose file cannot be measured yet leaves the next
        // fixed offset to be checked when the walk reaches it.
        const EngineFilledRoad road(engine);
        layout.Check(road);
        if (!layout.WriteAndClose(image, road, engine)) {
            return false;
        }
        return ReportCreated(image.Name(), "FWStitching :: USB Stitching Done");
    });
}

bool GrendavaleA0::StitchPreSignedIntegratedFwImage(const std::string& platformXml, const std::string& configFile) {
    return Guarded(kImageError, LogMask::Progress, "GrendavaleA0::StitchIntegratedFwImage Error!", [&] {
        InitializePlatformXmlFile(platformXml);
        InitializeExternalConfigurationFile(configFile);
        const std::string output = GetOutputFileName();
        // Only proves early that the output can be created.
        OutputFile(output).RequireOpen(kCannotOpenOutput, kOpenAbort);
        if (!StitchPreSignedFwImages(platformXml, configFile)) {
            return false;
        }
        return ReportCreated(output, "FWStitching :: USB Stitching Done");
    });
}

bool GrendavaleA0::StitchPreSignedFwImages(const std::string& platformXml, const std::string& /*configFile*/) {
    using namespace GrdvlIfwiLayout;
    return Guarded(kImageError, LogMask::Progress, "GrendavaleA0::StitchPreSignedFwImages Error!", [&] {
        InitializePlatformXmlFile(platformXml);
        OutputFile image(GetOutputFileName());
        image.RequireOpen(kCannotOpenOutput, kOpenAbort);
        ImageLayout layout;
        layout.AddComposed("the UMIP", [&](FILE* out) { return fwStitching->WriteGrendavaleUmip(platformXml, out); },
                           kUmipSize);
        // Every pre-signed piece in row order; the ROM patch has a place of
        // its own at the end.
        for (const GrdvlComponentRow& row : kGrdvlComponents) {
            if (row.signedKey == nullptr || row.id == Component::RomPatch) {
                continue;
            }
            layout.AddFile(row.signedKey, InputPath(row.signedKey));
            if (row.zeroRunAfter != 0) {
                layout.AddZeros(row.zeroRunAfter);
            }
        }
        layout.AddFile("the ROM patch", InputPath(GrdvlRow(Component::RomPatch).signedKey)).At(kRomPatch);
        layout.AddLimit(kImageEnd, "the FUPH trailer");
        ImageClosing closing;
        closing.trailer = [this](OutputFile& out) { return AppendTrailer(*fwStitching, out); };
        layout.CloseWith(closing);
        // Every size is known beforehand: a missing piece or one that runs
        // past the ROM patch or the image end stops the run before the UMIP
        // is composed.
        const EngineFilledRoad road(*fwStitching);
        layout.Check(road);
        if (!layout.WriteAndClose(image, road, *fwStitching)) {
            return false;
        }
        return ReportCreated(image.Name(), "FWStitching :: USB PreSigned Stitching Done");
    });
}
