// Brackmoore integrated firmware images (IFWI): from pre-signed parts (the
// "FWUSB" road) and composed from unsigned components (no caller).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "BrackmooreA0.h"
#include "ByteOrder.h"
#include "FWStitching.h"
#include "Headers.h"
#include "PlatformConfig.h"
#include "StitchOptions.h"
#include "StitchingConfig.h"

namespace {

constexpr uint32_t kLogErrors = 1;

constexpr uint32_t kAtCurrentEnd = UINT32_MAX;
// The unsigned VED image is always signed with key pair 1.
constexpr uint32_t kUnsignedVedKeyIndex = 1;

const char kRomPatchOverlap[] =
    "Total size of the ingredients exceed the start of ROM Patch Offset\nSupply different set of ingredients";
const char kVedOverlap[] =
    "Total size of the ingredients exceed the start of VED Offset\nSupply different set of ingredients";

// One pre-signed part of the image: appended without its "$ARB" trailer,
// at a fixed offset (zeros before it) or at the current end, and followed by
// zeros up to `slot` bytes for image and fill together (0: no fill).
struct PlacedPart {
    std::string key;
    uint32_t offset = kAtCurrentEnd;
    uint32_t slot = 0;
    const char* logFormat = nullptr;  // gated log line naming the path
    const char* overlapMessage = nullptr;
};

using Layout = std::vector<PlacedPart>;

std::string PathOf(const std::string& key) {
    return StitchOptions::Instance()->fileTable[key];
}

// The parts -G adds in front of the tail, in image order.
void AddSignedBody(Layout& layout, StitchingConfig& config) {
    StitchOptions* store = StitchOptions::Instance();
    for (const std::string& key : {store->GetSignedMipBinKeyString(), store->GetVelunSignedFwKeyString(),
                                   store->GetSignedQVKeyStr()}) {
        if (PathOf(key).empty()) {
            std::fprintf(stderr, "Empty config file entry found.\n");
            Utilities::abort("Empty config file entry for %s.\n", key.c_str());
        }
        layout.push_back({key});
    }
    const std::string icache = store->GetIcacheFwKeyStr();
    if (config.Verify(icache)) {
        layout.push_back({icache, kAtCurrentEnd, SecurityFwLayout::kICacheSlot});
    }
    for (const std::string& key : {store->GetExtendedFwKeyString(), store->GetResidentFwKeyStr()}) {
        if (config.Verify(key)) {
            layout.push_back({key, kAtCurrentEnd, Utilities::FileSizeIn4KBlocks(PathOf(key))});
        }
    }
}

// The signed VED image, ROM patch and BIOS, as the file-presence flags say.
void AddSignedTail(Layout& layout) {
    StitchOptions* store = StitchOptions::Instance();
    if (store->GetSignedVedFirmware() && !store->GetSigned2ndStageBIOS()) {
        layout.push_back({store->GetSignedVedFwString(), BrackmooreA0::kVedOffset, 0,
                          "Contains SIGNED VED FW, including :%s", kVedOverlap});
    }
    if (store->GetHasPatch()) {
        layout.push_back({store->GetSignedPatchBinString(), BrackmooreA0::kRomPatchOffset, 0,
                          "Contains patch, including :%s", kRomPatchOverlap});
    }
    if (store->GetSigned2ndStageBIOS() && !store->GetSignedVedFirmware()) {
        layout.push_back({store->GetSigned2ndStageBIOSString(), kAtCurrentEnd, 0,
                          "Contains 2nd stage BIOS, including :%s"});
    }
}

// Why a layout cannot be written: the standard-error line and the text the
// run stops with.
struct LayoutProblem {
    std::string stderrLine;
    std::string abortText;
};

// Walks the layout on the part sizes before a byte is written: a part that
// does not fit its slot, or parts that run into a fixed offset, would need a
// negative fill. True, with `problem` filled, for the first such part.
bool FindLayoutProblem(const Layout& layout, LayoutProblem& problem) {
    uint64_t end = 0;
    for (const PlacedPart& part : layout) {
        const std::string path = PathOf(part.key);
        if (part.offset != kAtCurrentEnd) {
            if (end > part.offset) {
                problem = {"\n" + std::string(part.overlapMessage) + "\n", part.overlapMessage};
                return true;
            }
            end = part.offset;
        }
        const uint32_t size = Utilities::FileSizeWithoutArb(path);
        if (part.slot != 0 && size > part.slot) {
            problem = {"Invalid input file size for " + part.key + ".\n",
                       part.key + ": " + path + " is larger than its " + std::to_string(part.slot) +
                           "-byte slot."};
            return true;
        }
        end += part.slot != 0 ? part.slot : size;
    }
    return false;
}

uint64_t CurrentEnd(FILE* file) {
    std::fseek(file, 0, SEEK_END);
    const off_t position = ftello(file);
    if (position < 0) {
        throw std::string("the output position is unknown");
    }
    return static_cast<uint64_t>(position);
}

// Stops the run; the half-written image never reaches its name.
[[noreturn]] void StopWithoutImage(const std::string& stderrLine, const std::string& abortText) {
    std::fputs(stderrLine.c_str(), stderr);
    Utilities::abort("%s", abortText.c_str());
}

// Zero bytes from the current end up to `offset`; parts that already run
// past it stop the run with `overlapMessage`.
void FillToOffset(FILE* file, uint32_t offset, const char* overlapMessage) {
    const uint64_t end = CurrentEnd(file);
    if (end > offset) {
        StopWithoutImage("\n" + std::string(overlapMessage) + "\n", overlapMessage);
    }
    Utilities::PadFile(file, static_cast<uint32_t>(offset - end), 0);
}

void WriteLayout(FILE* file, const Layout& layout) {
    for (const PlacedPart& part : layout) {
        const std::string path = PathOf(part.key);
        if (part.logFormat != nullptr) {
            Utilities::log(kLogErrors, part.logFormat, path.c_str());
        }
        if (part.offset != kAtCurrentEnd) {
            FillToOffset(file, part.offset, part.overlapMessage);
        }
        if (part.slot != 0) {
            AppendInSlot(file, path, part.slot);
        } else {
            Utilities::AppendFile(file, path);
        }
    }
}

// Runs `body` on the output of an integrated image. Any exception prints the
// image's error line and gives false; an image the run had begun to write
// never reaches its name.
template <typename Body>
bool GuardedImage(Body body) {
    try {
        return body();
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::fprintf(stderr, "Firmware Stitching Error \n");
        Utilities::log(kLogErrors, "BrackmooreA0::StitchIntegratedFwImage Error!");
        return false;
    }
}

}  // namespace

bool BrackmooreA0::FinishIntegratedImage(OutputFile& output, bool hasLowerFirmware) {
    const std::string& name = output.Name();
    FILE* file = output.get();
    if (hasLowerFirmware && StitchOptions::Instance()->GetBrmpOption()) {
        if (!output.CloseStream()) {
            throw std::string("the image could not be written completely");
        }
        uint32_t checksum = 0;
        try {
            checksum = fwStitching->CalculateDwordFileChecksum(name, 0, 0) ^
                       fwStitching->CalculateDwordFileChecksum(name, kChecksumSkipStart, kChecksumSkipLength);
        } catch (const std::string& error) {
            std::fprintf(stderr, "%s\n", error.c_str());
            Utilities::log(kLogErrors, "%s", error.c_str());
            throw;
        }
        file = output.Reopen("rb+");
        if (file == nullptr) {
            std::fprintf(stderr, "Error: Couldn't open IFWI file: %s to write checksum \n", name.c_str());
            Utilities::log(kLogErrors, "Error: Couldn't open IFWI file to write checksum \n");
            return false;
        }
        uint8_t word[4];
        StoreLe32(word, checksum);
        if (std::fseek(file, kChecksumWordOffset, SEEK_SET) != 0 ||
            std::fwrite(word, 1, sizeof word, file) != sizeof word || std::fseek(file, 0, SEEK_END) != 0) {
            throw std::string("the checksum word could not be written");
        }
    }
    fwStitching->AddFUPHBrackmooreA0(file);
    if (!output.Commit()) {
        throw std::string("the image could not be written completely");
    }
    return true;
}

bool BrackmooreA0::StitchPreSignedIntegratedFwImage(const std::string& platformXml,
                                                    const std::string& configFile) {
    return GuardedImage([&] {
        InitializePlatformXmlFile(platformXml);
        InitializeExternalConfigurationFile(configFile);
        const std::string name = stitchingConfig->outputFileName;
        std::printf("\nOutput File Name : %s", name.c_str());

        // The whole layout is checked before the output is created, so a
        // refused image leaves no file behind.
        Layout layout;
        if (StitchOptions::Instance()->GetIFWIFromSignedOption()) {
            std::printf("Generating Final IFWI image.\n");
            AddSignedBody(layout, *stitchingConfig);
        }
        AddSignedTail(layout);
        LayoutProblem problem;
        if (FindLayoutProblem(layout, problem)) {
            std::fputs(problem.stderrLine.c_str(), stderr);
            Utilities::abort("%s", problem.abortText.c_str());
        }

        const auto output =
            OpenOutputOrStop(name, "Could Not open OutputFile for Writing the IFWI\n", "Cannot write to %s.");
        WriteLayout(output->get(), layout);
        // Only the -G image carries the lower firmware.
        return CloseIntegratedImage(*output, StitchOptions::Instance()->GetIFWIFromSignedOption());
    });
}

bool BrackmooreA0::StitchIntegratedFwImage(const std::string& platformXml, const std::string& configFile) {
    return GuardedImage([&] {
        InitializePlatformXmlFile(platformXml);
        InitializeConfigurationFile(configFile);
        fwStitching->LoadBrackmooreA0Headers(platform, platformXml);
        const std::string name = stitchingConfig->outputFileName;
        const auto output =
            OpenOutputOrStop(name, "\nCould Not open OutputFile for Writing the IFWI\n", "Cannot write to %s.");
        FILE* file = output->get();

        StitchOptions* store = StitchOptions::Instance();
        const std::string signedMip = PathOf(store->GetSignedMipBinKeyString());
        if (store->GetIFWIFromSignedOption() && !signedMip.empty() &&
            !fwStitching->VerifySMIPHeaderValues(platformXml, signedMip)) {
            StopWithoutImage("\nError:Invalid SMIP binary provided as input\n",
                             "Calculated SMIP values are not matching");
        }
        // A piece the engine could not sign must not be skipped: every later
        // piece would move.
        if (!fwStitching->WriteBrmFirmwareToFile(file, platform, platformXml)) {
            throw std::string("the image body could not be written");
        }

        if (store->GetSignedVedFirmware()) {
            const std::string ved = PathOf(store->GetSignedVedFwString());
            Utilities::log(kLogErrors, "Contains SIGNED VED FW, including :%s", ved.c_str());
            FillToOffset(file, kVedOffset, kVedOverlap);
            Utilities::AppendFile(file, ved);
        } else if (store->GetUnSignedVedFirmware()) {
            Utilities::log(kLogErrors, "Contains UNSIGNED VED FW, including :%s",
                           PathOf(store->GetUnsignedVedFwString()).c_str());
            FillToOffset(file, kVedOffset, kVedOverlap);
            if (!fwStitching->WriteUnsignedVedFW(file, kUnsignedVedKeyIndex)) {
                throw std::string("the VED image could not be signed");
            }
        }

        if (store->GetHasPatch()) {
            const std::string patch = PathOf(store->GetSignedPatchBinString());
            Utilities::log(kLogErrors, "Contains patch, including :%s", patch.c_str());
            FillToOffset(file, kRomPatchOffset, kRomPatchOverlap);
            Utilities::AppendFile(file, patch);
        }

        if (store->GetSigned2ndStageBIOS() || store->GetUnSigned2ndStageBIOS()) {
            if (store->GetUnSignedVedFirmware() || store->GetSignedVedFirmware()) {
                Utilities::abort("Error: Invalid Config File Entries. Either VED FW or 2nd Stage BIOS can be "
                                 "mentioned in the config file");
            }
            if (store->GetSigned2ndStageBIOS()) {
                const std::string bios = PathOf(store->GetSigned2ndStageBIOSString());
                Utilities::log(kLogErrors, "Contains SIGNED 2ND STAGE BIOS, including :%s", bios.c_str());
                Utilities::AppendFile(file, bios);
            } else {
                Utilities::log(kLogErrors, "Contains UNSIGNED 2ND STAGE BIOS, including :%s",
                               PathOf(store->GetUnsigned2ndStageBIOSString()).c_str());
                const uint32_t keyIndex =
                    platformConfig->GetFirmwareKeyIndex(platformXml, PlatformConfig::SecurityIndex::Quillbrook);
                if (!fwStitching->WriteUnsigned2ndStageBiosFW(file, keyIndex, platform)) {
                    throw std::string("the second-stage BIOS could not be signed");
                }
            }
        }
        // The body always holds the lower firmware, signed here or pre-signed.
        return CloseIntegratedImage(*output, true);
    });
}

bool BrackmooreA0::CloseIntegratedImage(OutputFile& output, bool hasLowerFirmware) {
    if (!FinishIntegratedImage(output, hasLowerFirmware)) {
        return false;
    }
    std::printf("Firmware created at: %s\n", output.Name().c_str());
    Utilities::log(kLogErrors, "FWStitching :: USB Stitching Done");
    return true;
}
