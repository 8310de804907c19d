/*
 * Sets up the Tarnholm D0 stitcher. Its stepping table drives the shared base, and the constructor
 * adds the VED slot offset. Operations adds signed MIP and signed QV rows to the unsigned ones.
 * The remaining methods place the VED image in a layout and write the QV and signed MIP outputs,
 * each wrapped by Guarded with its own error line.
 */
#include "TarnholmD0.h"

#include <stdexcept>

#include "FWStitching.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchingConfig.h"

namespace {

// The VED image's slot ends where the ROM patch begins: 0x32000 bytes, the
// size limit of the VED files.
constexpr uint32_t kVedOffset = FirstFamilyImageMap::kVedOffset;
// Key index passed to WriteUnsignedVedFW when the unsigned VED image is composed.
constexpr uint32_t kUnsignedVedKeyIndex = 1;
// The security index keeps the SMIP's index in its top byte: shifting by 24 leaves it, while
// masking with 0xFF gives the QV's, so 0x05000003 logs QV 0x3 and SMIP 0x5.
constexpr uint32_t kMipKeyIndexShift = 24;

// Field order must match TarnholmStitcher::Stepping; unlike C0's table, this one needs signed
// parts and the full set-up.
const TarnholmStitcher::Stepping kTarnholmD0 = {
    "TarnholmD0",
    PLATFORM_STEPPING::STR_TARNHOLM_D0_PLATFORM,
    "Firmware Stitching Error \n",
    "Error in OS Stitching \n",
    "Error occurred while stitching QV for Tarnholm D0 \n",
    "Error occurred while stitching Velun Firmware for Tarnholm D0 \n",
    "Sign DnX Error ... TarnholmD0 \n",
    "Could Not open OutputFile for Writing the Unsigned MIP\n",
    "Error in writing Tarnholm D0 MIP Headers\n",
    /*imageNeedsSignedParts=*/true,
    /*doneAlsoAfterFailure=*/false,
    /*fileSetsOnOsRoad=*/false,
    /*velunPathAlways=*/true,
    TarnholmStitcher::SetUp::Full,
    &StitchingConfig::AddCrvD0Files,
    &FWStitching::LoadTarnholmD0Headers,
    &FWStitching::AddFUPHTarnholmD0,
};

}  // namespace

TarnholmD0::TarnholmD0() : TarnholmStitcher(kTarnholmD0) {
    // AddVedImage places either form of the VED image at this offset.
    vedOffset = kVedOffset;
}

TarnholmD0::~TarnholmD0() = default;

std::vector<OperationRow> TarnholmD0::Operations() {
    return {
        FlagRow(&StitchOptions::GetSignDnXOption, [this] { return SignDnx(ConfigPath()); }),
        FlagRow(&StitchOptions::GetUnSignedVelunFirmware, WithPaths(this, &TarnholmD0::StitchUnsignedVelunFirmware)),
        FlagRow(&StitchOptions::GetUnSignedQVFirmware, WithPaths(this, &TarnholmD0::StitchUnsignedQVFirmwareExternal)),
        FlagRow(&StitchOptions::GetMIPOption, WithPaths(this, &TarnholmD0::StitchUnsignedMasterImageProfile)),
        FlagRow(&StitchOptions::GetUnStitchedPatchOption, WithPaths(this, &TarnholmD0::StitchUnsignedRomPatch)),
        FlagRow(&StitchOptions::GetSignedMipOption, WithPaths(this, &TarnholmD0::StitchSignedMasterImageProfile)),
        FlagRow(&StitchOptions::GetSignedQVFirmware, WithPaths(this, &TarnholmD0::StitchSignedQVFirmware)),
    };
}

void TarnholmD0::AddVedImage(ImageLayout& layout, bool fromUnsignedComponents) {
    StitchOptions* store = StitchOptions::Instance();
    // A signed VED file takes precedence over an unsigned one; the unsigned image is composed only
    // when the layout is built from unsigned components, and otherwise no VED piece is added.
    if (store->GetSignedVedFirmware()) {
        AddPlaced(layout, store->GetSignedVedFwString(), vedOffset, "Contains SIGNED VED FW, including :%s");
    } else if (fromUnsignedComponents && store->GetUnSignedVedFirmware()) {
        const std::string key = store->GetUnsignedVedFwString();
        // Composed in place at vedOffset with the unsigned key index; the log line shows the file
        // that the key names in the file table.
        layout.AddComposed(key, [this](FILE* file) { return fwStitching->WriteUnsignedVedFW(file, kUnsignedVedKeyIndex); })
            .At(vedOffset)
            .Logged("Contains UNSIGNED VED FW, including :%s", store->fileTable[key]);
    }
}

bool TarnholmD0::StitchUnsignedQVFirmwareExternal(const std::string& platformXml,
                                                  const std::string& configFile) {
    // Uses the External set-up rather than Full, through the external QV writer.
    return Guarded(stepping.qvError, LogMask::Progress, "::StitchUnsignedQVFirmware", [&] {
        return WriteFirmwareOutput(platformXml, configFile, SetUp::External, "Stitching QV Firmware \n",
                                   &FWStitching::StitchQVFirmwareForExternal);
    });
}

bool TarnholmD0::StitchSignedQVFirmware(const std::string& platformXml, const std::string& configFile) {
    return Guarded("Error occurred while stitching Signed QV Firmware for Tarnholm D0 \n", LogMask::Progress,
                   "::StitchSignedQVFirmware", [&] {
                       return WriteFirmwareOutput(platformXml, configFile, SetUp::Full,
                                                  "Stitching Signed QV Firmware....\n",
                                                  &FWStitching::SignedQVFirmware);
                   });
}

bool TarnholmD0::StitchSignedMasterImageProfile(const std::string& platformXml,
                                                const std::string& configFile) {
    return Guarded("Error in MIP Stitching \n", LogMask::Progress, " MIP Stitching", [&] {
        PrepareMip(platformXml, configFile);
        const uint32_t index = platformConfig->GetQuillbrookSecurityIndex(platformXml);
        Utilities::log(LogMask::SecurityIndex, "SKIQV_SecurityIndex: %#x,  SKISMIP_SecurityIndex: %#x",
                       index & 0xFFu, index >> kMipKeyIndexShift);
        // The signing key index comes from GetMipKeyIndex, separately from the security index that
        // was only logged.
        const uint32_t keyIndex =
            platformConfig->GetMipKeyIndex(platformXml, PlatformConfig::SecurityIndex::Quillbrook);
        OutputFile output(OutputName());
        output.RequireOpen("Could Not open OutputFile for Writing the signed MIP\n", "Cannot write to %s.");
        // A MIP whose record could not be made is no signed MIP.
        if (!fwStitching->WriteSignedMIP(output.get(), keyIndex)) {
            // Throwing skips CommitOrStop, so this output is never committed.
            throw std::runtime_error("the MIP could not be signed");
        }
        std::printf("Signed Mip %s generated.\n", OutputName().c_str());
        output.CommitOrStop();
        std::printf("%s", kDoneLine);
        return true;
    });
}
