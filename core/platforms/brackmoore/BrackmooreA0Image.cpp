// Brackmoore integrated firmware images (IFWI): from pre-signed parts (the
// "FWUSB" road) and composed from unsigned components (no caller).
#include <cstdint>
#include <cstdio>
#include <string>

#include "BrackmooreA0.h"
#include "FWStitching.h"
#include "ImageLayout.h"
#include "Headers.h"
#include "PlatformConfig.h"
#include "StitchOptions.h"
#include "StitchingConfig.h"

namespace {


// The unsigned VED image is always signed with key pair 1.
constexpr uint32_t kUnsignedVedKeyIndex = 1;

// Overrun picks one of these two texts from the offset of the part that ran over.
const char kRomPatchOverlap[] =
    "Total size of the ingredients exceed the start of ROM Patch Offset\nSupply different set of ingredients";
const char kVedOverlap[] =
    "Total size of the ingredients exceed the start of VED Offset\nSupply different set of ingredients";

// Looks the key up through the option store's table operator. AddSignedBody treats an empty result
// as a missing entry.
std::string PathOf(const std::string& key) {
    return StitchOptions::Instance()->fileTable[key];
}

// Stops the run; the half-written image never reaches its name.
[[noreturn]] void StopWithoutImage(const std::string& stderrLine, const std::string& abortText) {
    std::fputs(stderrLine.c_str(), stderr);
    // The abort text is passed as a "%s" argument, so a percent sign in a part name or path is not
    // read as a format.
    Utilities::abort("%s", abortText.c_str());
}

// Leaves the file positioned at its end, which is why padding written right after a call appends
// there. A negative ftello result throws a std::string, as WriteIntegratedImage does on a failed
// write.
uint64_t CurrentEnd(FILE* file) {
    std::fseek(file, 0, SEEK_END);
    const off_t position = ftello(file);
    if (position < 0) {
        throw std::string("the output position is unknown");
    }
    return static_cast<uint64_t>(position);
}

// Parts that run into the VED or ROM patch offset are refused by the offset
// alone; the texts do not say how far they reach.
class BrackmooreRoad : public ImageRoad {
public:
    // Any part whose offset is not kVedOffset gets the ROM patch text, including parts at other
    // fixed offsets.
    [[noreturn]] void Overrun(const ImagePart& part, uint64_t) const override {
        const char* text = part.offset == BrackmooreA0::kVedOffset ? kVedOverlap : kRomPatchOverlap;
        StopWithoutImage("\n" + std::string(text) + "\n", text);
    }
    [[noreturn]] void Oversized(const ImagePart& part, uint32_t) const override {
        // The slot size goes into the text. For example, a slotSize of 4096 gives "... is larger
        // than its 4096-byte slot."
        StopWithoutImage("Invalid input file size for " + part.name + ".\n",
                         part.name + ": " + part.path + " is larger than its " + std::to_string(part.slotSize) +
                             "-byte slot.");
    }
    // Pads with zero bytes from the current end up to the part's offset. For example, an end of
    // 0x3000 and an offset of 0x5000 writes 0x2000 zero bytes, and an end equal to the offset
    // writes none. An end past the offset goes to Overrun, which never returns.
    void FillTo(FILE* file, const ImagePart& part) const override {
        const uint64_t end = CurrentEnd(file);
        if (end > part.offset) {
            Overrun(part, end);
        }
        Utilities::PadFile(file, static_cast<uint32_t>(part.offset - end), 0);
    }
};

// The parts -G adds in front of the tail, in image order.
void AddSignedBody(ImageLayout& layout, StitchingConfig& config) {
    // The signed MIP, the signed Velun firmware and the signed QV firmware are mandatory and go in
    // that order, each right after the one before. An empty path for any of them aborts before
    // anything is added for it.
    StitchOptions* store = StitchOptions::Instance();
    for (const std::string& key : {store->GetSignedMipBinKeyString(), store->GetVelunSignedFwKeyString(),
                                   store->GetSignedQVKeyStr()}) {
        if (PathOf(key).empty()) {
            std::fprintf(stderr, "Empty config file entry found.\n");
            Utilities::abort("Empty config file entry for %s.\n", key.c_str());
        }
        layout.AddFile(key, PathOf(key));
    }
    const std::string icache = store->GetIcacheFwKeyStr();
    // The icache firmware is optional: it is added only when the configuration verifies its key,
    // and then it goes into its fixed security-firmware slot.
    if (config.Verify(icache)) {
        layout.AddFile(icache, PathOf(icache)).InSlot(SecurityFwLayout::kICacheSlot);
    }
    for (const std::string& key : {store->GetExtendedFwKeyString(), store->GetResidentFwKeyStr()}) {
        // The extended and resident firmware are each optional in the same way, and each one that
        // is present starts at the next 4K block.
        if (config.Verify(key)) {
            layout.AddFile(key, PathOf(key)).InNext4KBlock();
        }
    }
}

// The signed VED image, ROM patch and BIOS, as the file-presence flags say.
void AddSignedTail(ImageLayout& layout) {
    StitchOptions* store = StitchOptions::Instance();
    // The VED image and the second-stage BIOS exclude each other. Each is added only when the
    // other's flag is clear, so when both flags are set neither goes in.
    if (store->GetSignedVedFirmware() && !store->GetSigned2ndStageBIOS()) {
        const std::string key = store->GetSignedVedFwString();
        layout.AddFile(key, PathOf(key))
            .At(BrackmooreA0::kVedOffset)
            .Logged("Contains SIGNED VED FW, including :%s", PathOf(key));
    }
    // The patch always goes at its own fixed offset, whatever else is present.
    if (store->GetHasPatch()) {
        const std::string key = store->GetSignedPatchBinString();
        layout.AddFile(key, PathOf(key))
            .At(BrackmooreA0::kRomPatchOffset)
            .Logged("Contains patch, including :%s", PathOf(key));
    }
    if (store->GetSigned2ndStageBIOS() && !store->GetSignedVedFirmware()) {
        const std::string key = store->GetSigned2ndStageBIOSString();
        // The BIOS gets no fixed offset, so it follows whatever part came before it.
        layout.AddFile(key, PathOf(key)).Logged("Contains 2nd stage BIOS, including :%s", PathOf(key));
    }
}

const char kImageError[] = "Firmware Stitching Error \n";
const char kImageLog[] = "BrackmooreA0::StitchIntegratedFwImage Error!";

}  // namespace

// The checksum fields of the closing are set only when the image holds the lower firmware and the
// Brmp option is on; otherwise they keep their defaults. The FUPH trailer is always appended. The
// method returns true or throws, never false.
bool BrackmooreA0::WriteIntegratedImage(OutputFile& output, ImageLayout& layout, bool hasLowerFirmware) {
    ImageClosing closing;
    if (hasLowerFirmware && StitchOptions::Instance()->GetBrmpOption()) {
        closing.wordOffset = kChecksumWordOffset;
        closing.skipStart = kChecksumSkipStart;
        closing.skipLength = kChecksumSkipLength;
    }
    // The trailer captures this and reports true whatever the FUPH call did, so it can never fail
    // the close.
    closing.trailer = [this](OutputFile& image) {
        fwStitching->AddFUPHBrackmooreA0(image.get());
        return true;
    };
    layout.CloseWith(closing);
    if (!layout.WriteAndClose(output, BrackmooreRoad(), *fwStitching)) {
        throw std::string("a part of the image could not be written or signed");
    }
    std::printf("Firmware created at: %s\n", output.Name().c_str());
    Utilities::log(LogMask::Progress, "FWStitching :: USB Stitching Done");
    return true;
}

// Works from pre-signed files only. The platform XML and the external configuration are loaded,
// the body is added only with the signed-IFWI option, and the tail is added always.
bool BrackmooreA0::StitchPreSignedIntegratedFwImage(const std::string& platformXml,
                                                    const std::string& configFile) {
    return Guarded(kImageError, LogMask::Progress, kImageLog, [&] {
        InitializePlatformXmlFile(platformXml);
        InitializeExternalConfigurationFile(configFile);
        const std::string name = stitchingConfig->outputFileName;
        std::printf("\nOutput File Name : %s", name.c_str());

        // The whole layout is checked before the output is created, so a
        // refused image leaves no file behind.
        ImageLayout layout;
        // Without the option the image holds only the tail parts at their offsets.
        if (StitchOptions::Instance()->GetIFWIFromSignedOption()) {
            std::printf("Generating Final IFWI image.\n");
            AddSignedBody(layout, *stitchingConfig);
        }
        AddSignedTail(layout);
        layout.Check(BrackmooreRoad());

        OutputFile output(name);
        output.RequireOpen("Could Not open OutputFile for Writing the IFWI\n", "Cannot write to %s.");
        // Only the -G image carries the lower firmware.
        return WriteIntegratedImage(output, layout, StitchOptions::Instance()->GetIFWIFromSignedOption());
    });
}

// Composes the image from the engine's own body plus the chosen tail. Unlike the pre-signed road,
// the headers are loaded and the output is opened before the layout is built.
bool BrackmooreA0::StitchIntegratedFwImage(const std::string& platformXml, const std::string& configFile) {
    return Guarded(kImageError, LogMask::Progress, kImageLog, [&] {
        InitializePlatformXmlFile(platformXml);
        InitializeConfigurationFile(configFile);
        fwStitching->LoadBrackmooreA0Headers(platform, platformXml);
        const std::string name = stitchingConfig->outputFileName;
        OutputFile output(name);
        output.RequireOpen("\nCould Not open OutputFile for Writing the IFWI\n", "Cannot write to %s.");

        StitchOptions* store = StitchOptions::Instance();
        const std::string signedMip = PathOf(store->GetSignedMipBinKeyString());
        // SMIP verification runs only with the signed-IFWI option and a non-empty signed MIP path.
        // An empty path skips it through short-circuit evaluation.
        if (store->GetIFWIFromSignedOption() && !signedMip.empty() &&
            !fwStitching->VerifySMIPHeaderValues(platformXml, signedMip)) {
            StopWithoutImage("\nError:Invalid SMIP binary provided as input\n",
                             "Calculated SMIP values are not matching");
        }
        // A piece the engine could not sign must not be skipped: every later
        // piece would move.
        ImageLayout layout;
        // The body is produced by the engine at write time, and every later part is placed after
        // or at a fixed offset from it.
        layout.AddComposed("the image body",
                           [&](FILE* out) { return fwStitching->WriteBrmFirmwareToFile(out, platform, platformXml); });
        // A signed VED image takes precedence: the unsigned one is composed only when no signed
        // VED flag is set.
        if (store->GetSignedVedFirmware()) {
            const std::string key = store->GetSignedVedFwString();
            layout.AddFile(key, PathOf(key))
                .At(kVedOffset)
                .Logged("Contains SIGNED VED FW, including :%s", PathOf(key));
        } else if (store->GetUnSignedVedFirmware()) {
            const std::string key = store->GetUnsignedVedFwString();
            // The unsigned VED firmware is signed while the image is written, always with
            // kUnsignedVedKeyIndex.
            layout.AddComposed(key, [&](FILE* out) { return fwStitching->WriteUnsignedVedFW(out, kUnsignedVedKeyIndex); })
                .At(kVedOffset)
                .Logged("Contains UNSIGNED VED FW, including :%s", PathOf(key));
        }
        if (store->GetHasPatch()) {
            const std::string key = store->GetSignedPatchBinString();
            layout.AddFile(key, PathOf(key)).At(kRomPatchOffset).Logged("Contains patch, including :%s", PathOf(key));
        }
        if (store->GetSigned2ndStageBIOS() || store->GetUnSigned2ndStageBIOS()) {
            // A BIOS together with any VED image aborts. This happens after the VED part is
            // already in the layout, but before Check or any part is written.
            if (store->GetUnSignedVedFirmware() || store->GetSignedVedFirmware()) {
                Utilities::abort("Error: Invalid Config File Entries. Either VED FW or 2nd Stage BIOS can be "
                                 "mentioned in the config file");
            }
            // A signed BIOS takes precedence over an unsigned one when both flags are set.
            if (store->GetSigned2ndStageBIOS()) {
                const std::string key = store->GetSigned2ndStageBIOSString();
                layout.AddFile(key, PathOf(key)).Logged("Contains SIGNED 2ND STAGE BIOS, including :%s", PathOf(key));
            } else {
                const std::string key = store->GetUnsigned2ndStageBIOSString();
                layout
                    .AddComposed(key,
                                 [&](FILE* out) {
                                     // The key index is read from the platform XML only when this
                                     // part is written, not when it is added.
                                     const uint32_t keyIndex = platformConfig->GetFirmwareKeyIndex(
                                         platformXml, PlatformConfig::SecurityIndex::Quillbrook);
                                     return fwStitching->WriteUnsigned2ndStageBiosFW(out, keyIndex, platform);
                                 })
                    .Logged("Contains UNSIGNED 2ND STAGE BIOS, including :%s", PathOf(key));
            }
        }
        // Check runs once every part is known, so an overrun or oversized part is refused before
        // the body is written.
        layout.Check(BrackmooreRoad());
        // The body always holds the lower firmware, signed here or pre-signed.
        return WriteIntegratedImage(output, layout, true);
    });
}
