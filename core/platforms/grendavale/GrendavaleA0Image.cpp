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
#include <optional>
#include <string>
#include <vector>

#include "ByteOrder.h"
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

// Closing is checked: buffered bytes that never reach the disk would leave a
// short image behind a success message. `commit` also puts the image at its
// name.
bool FinishImageFile(OutputFile& image, bool commit) {
    if (!(commit ? image.Commit() : image.CloseStream())) {
        std::fprintf(stderr, "Error: could not finish writing the image %s\n", image.Name().c_str());
        return false;
    }
    return true;
}

// The stop when the image already reaches `reached`, past `limit`, where
// `what` must start: a fill up to it would have to be negative, and the
// trailer covers 4 MiB only.
[[noreturn]] void StopPastLimit(const char* what, uint32_t limit, uint64_t reached) {
    std::fprintf(stderr,
                 "Error: %s must start at offset 0x%" PRIX32 " but the image already reaches "
                 "0x%" PRIX64 "\n",
                 what, limit, reached);
    Utilities::abort("The image passes offset 0x%" PRIX32 ": it already reaches 0x%" PRIX64, limit, reached);
}

// The engine fills up to the ROM patch; the end of the image is a limit the
// trailer must start within.
class GrendavaleRoad : public EngineFilledRoad {
public:
    using EngineFilledRoad::EngineFilledRoad;

    [[noreturn]] void Overrun(const ImagePart& part, uint64_t reached) const override {
        if (part.kind == ImagePart::Kind::Limit) {
            StopPastLimit(part.name.c_str(), part.offset, reached);
        }
        EngineFilledRoad::Overrun(part, reached);
    }
    void FillTo(FILE* file, const ImagePart& part) const override {
        if (part.kind != ImagePart::Kind::Limit) {
            EngineFilledRoad::FillTo(file, part);
            return;
        }
        const off_t position = ftello(file);
        if (position < 0 || static_cast<uint64_t>(position) > part.offset) {
            StopPastLimit(part.name.c_str(), part.offset, static_cast<uint64_t>(position));
        }
    }
};

void WriteChecksumWord(FILE* file, uint32_t checksum) {
    uint8_t word[4];
    StoreLe32(word, checksum);
    if (fseeko(file, GrdvlIfwiLayout::kChecksumWord, SEEK_SET) != 0 ||
        std::fwrite(word, 1, sizeof word, file) != sizeof word || fseeko(file, 0, SEEK_END) != 0) {
        throw std::string("Error: could not write the image checksum word");
    }
}

// The image checksum and the trailer's chunk words, from one read of the
// closed image where its bytes are. Empty, for the reads back by stream, when
// the image cannot be mapped, when its size is not whole words (that read
// reports it) or when it ends before the checksum word (writing the word
// extends it, so the trailer must read it again).
struct ImageSums {
    uint32_t checksum = 0;
    uint32_t wordBefore = 0;  // what the checksum word holds while summed
    std::vector<uint32_t> chunkWords;
};
std::optional<ImageSums> SumInPlace(const OutputFile& image) {
    using GrdvlIfwiLayout::kChecksumWord;
    const MappedFile mapped(image.Path());
    if (!mapped.Mapped() || mapped.size() % 4 != 0 || mapped.size() < kChecksumWord + 4 ||
        mapped.size() > UINT32_MAX) {
        return std::nullopt;
    }
    ImageSums sums;
    sums.wordBefore = LoadLe32(mapped.data() + kChecksumWord);
    sums.chunkWords = FWStitching::GrendavaleChunkWords(mapped.data(), mapped.size());
    for (const uint32_t chunkWord : sums.chunkWords) {
        sums.checksum ^= chunkWord;
    }
    FWStitching::LogFileChecksum(image.Name(), mapped.size(), sums.checksum);
    return sums;
}

// The trailer covers every byte written, so they must have reached the file
// first; `chunkWords` are its words when already known, else the image is
// read where it is or, failing that, back through a stream. The finished
// image is put at its name.
bool AppendTrailer(FWStitching& engine, OutputFile& image, const std::vector<uint32_t>* chunkWords = nullptr) {
    if (std::fflush(image.get()) != 0) {
        std::fprintf(stderr, "Error: could not write the image before its FUPH trailer\n");
        return false;
    }
    std::printf("Started Stitching FUPH Header ....\n");
    std::vector<uint32_t> mappedWords;
    if (chunkWords == nullptr) {
        const MappedFile mapped(image.Path());
        // Beyond 4 GiB the stream read reports the image as unreadable.
        if (mapped.Mapped() && mapped.size() <= UINT32_MAX) {
            mappedWords = FWStitching::GrendavaleChunkWords(mapped.data(), mapped.size());
            chunkWords = &mappedWords;
        }
    }
    if (chunkWords != nullptr) {
        engine.AddFUPHGrendavaleA0(image.get(), *chunkWords);
    } else if (!engine.AddFUPHGrendavaleA0(image.get())) {
        return false;
    }
    std::printf("Ended Stitching FUPH Header ....\n");
    return FinishImageFile(image, true);
}

const char kCannotOpenOutput[] = "Could Not open OutputFile for Writing the IFWI\n";

bool ReportCreated(const std::string& output, const char* logLine) {
    std::printf("Firmware created at: %s\n", output.c_str());
    Utilities::log(LogMask::Progress, "%s", logLine);
    return true;
}

bool ReportStitchingError(const char* logLine) {
    std::fprintf(stderr, "Firmware Stitching Error \n");
    Utilities::log(LogMask::Progress, "%s", logLine);
    return false;
}

// Both image roads start alike: the platform XML read again, the output
// opened. An image that lacks pieces, its checksum word or its trailer never
// reaches the output name, where a pipeline would pick it up and flash it.
std::unique_ptr<OutputFile> StartImage(GrendavaleA0& stitcher, const std::string& platformXml) {
    stitcher.InitializePlatformXmlFile(platformXml);
    return stitcher.OpenOutputFileOrStop(kCannotOpenOutput);
}

}  // namespace

bool GrendavaleA0::StitchIntegratedFwImage(const std::string& platformXml, const std::string& /*configFile*/) {
    using namespace GrdvlIfwiLayout;
    try {
        const std::unique_ptr<OutputFile> started = StartImage(*this, platformXml);
        OutputFile& image = *started;
        const std::string& output = image.Name();
        FILE* file = image.get();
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

        for (const ChainedPiece& piece : kChainedPieces) {
            layout.AddComposed("a chained piece", [&engine, &piece, sign](FILE* out) {
                if (!(engine.*GrdvlWriterOf(piece.component).plain)(out, sign)) {
                    return false;
                }
                const GrdvlComponentRow& row = GrdvlRow(piece.component);
                for (const char* key : {row.inputKey, row.extraInputKey}) {
                    if (key != nullptr && (piece.check == InputCheck::Always ||
                                           (piece.check == InputCheck::WhenConfigured && !InputPath(key).empty()))) {
                        CheckInput(key);
                    }
                }
                return true;
            });
        }
        for (uint32_t table = 0; table < SpctLayout::kTableCount; ++table) {
            const auto writer = GrdvlWriterOf(GrdvlComponentAfter(Component::Spct0, table)).plain;
            layout.AddComposed("an SPCT", [&engine, writer, table, sign](FILE* out) {
                std::printf("Started Stitching SPCT %" PRIu32 " ....\n", table);
                if (!(engine.*writer)(out, sign)) {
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
            const auto writer = GrdvlWriterOf(applet).sized;
            layout.AddComposed("an Ombrel applet", [&engine, writer, key, number, sign](FILE* out) {
                std::printf("Started Stitching Grendavale Ombrel Fw%" PRIu32 " ....\n", number);
                if (!(engine.*writer)(out, sign, Utilities::FileSizeWithoutArb(InputPath(key)))) {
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
                             [&engine, &patch, sign](FILE* out) {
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
        // Every piece is composed and signed on the way, so the layout is
        // known only as it is written: each fixed offset is checked when the
        // walk reaches it, before its fill.
        const GrendavaleRoad road(engine);
        layout.Check(road);
        if (!layout.Write(file, road)) {
            return false;
        }
        if (!FinishImageFile(image, false)) {
            return false;
        }

        try {
            std::optional<ImageSums> sums = SumInPlace(image);
            const uint32_t checksum = sums ? sums->checksum : engine.CalculateDwordFileChecksum(output, 0, 0);
            FILE* reopened = image.Reopen("rb+");
            if (reopened == nullptr) {
                std::fprintf(stderr, "Error: Couldn't open IFWI file: %s to write checksum \n", output.c_str());
                Utilities::log(LogMask::Progress, "Error: Couldn't open IFWI file to write checksum \n");
                return false;
            }
            WriteChecksumWord(reopened, checksum);
            std::vector<uint32_t>* chunkWords = nullptr;
            if (sums) {
                // The trailer covers the image with its checksum word.
                sums->chunkWords[kChecksumWord / GrdvlFuphLayout::kChunkSize] ^= sums->wordBefore ^ checksum;
                chunkWords = &sums->chunkWords;
            }
            if (!AppendTrailer(engine, image, chunkWords)) {
                return false;
            }
        } catch (const std::string& error) {
            std::fprintf(stderr, "%s\n", error.c_str());
            Utilities::log(LogMask::Progress, "%s", error.c_str());
            throw;
        }

        return ReportCreated(output, "FWStitching :: USB Stitching Done");
    } catch (const FatalStop&) {
        throw;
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
        OpenOutputFileOrStop(kCannotOpenOutput);
        if (!StitchPreSignedFwImages(platformXml, configFile)) {
            return false;
        }
        return ReportCreated(output, "FWStitching :: USB Stitching Done");
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        return ReportStitchingError("GrendavaleA0::StitchIntegratedFwImage Error!");
    }
}

bool GrendavaleA0::StitchPreSignedFwImages(const std::string& platformXml, const std::string& /*configFile*/) {
    using namespace GrdvlIfwiLayout;
    try {
        const std::unique_ptr<OutputFile> image = StartImage(*this, platformXml);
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
        // Every size is known beforehand: a missing piece or one that runs
        // past the ROM patch or the image end stops the run before the UMIP
        // is composed.
        const GrendavaleRoad road(*fwStitching);
        layout.Check(road);
        if (!layout.Write(image->get(), road)) {
            return false;
        }
        if (!AppendTrailer(*fwStitching, *image)) {
            return false;
        }

        return ReportCreated(image->Name(), "FWStitching :: USB PreSigned Stitching Done");
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        return ReportStitchingError("GrendavaleA0::StitchPreSignedFwImages Error!");
    }
}
