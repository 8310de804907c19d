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
#include <string>

#include "FWStitching.h"
#include "GrendavaleComponentWriters.h"
#include "GrendavaleStitchOptions.h"
#include "ImageLayout.h"
#include "MappedFile.h"
#include "PlatformStitcher.h"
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
                           kUmipSize);
        layout.AddComposed("the SMIP non-device piece",
                           [&](FILE* out) { return engine.WriteGrendavaleSmipNonDevice(platformXml, out, sign); });
        layout.AddZeros(GrdvlRow(Component::SmipNonDevice).zeroRunAfter);
        layout.AddComposed("the SMIP device piece",
                           [&](FILE* out) { return engine.WriteGrendavaleSmipDevice(platformXml, out, sign); });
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
            });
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
            });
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
            });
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
            });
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
                             })
                .At(kRomPatch)
                .Logged("Contains patch, including :%s", romPatch);
        }
        layout.AddLimit(kImageEnd, "the FUPH trailer");
        ImageClosing closing;
        closing.wordOffset = kChecksumWord;
        closing.trailer = [&engine](OutputFile& out) { return AppendTrailer(engine, out); };
        layout.CloseWith(closing);
        // Every piece is composed and signed on the way, so the layout is
        // known only as it is written: each fixed offset is checked when the
        // walk reaches it, before its fill.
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
