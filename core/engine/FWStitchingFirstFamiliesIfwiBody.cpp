// Tarnholm and Brackmoore IFWI body, VED and second-stage BIOS pieces, and the
// security-engine firmware file.
#include <cinttypes>

#include "FWStitchingFirstFamilies.h"
#include "ImageSigningBlock.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchingConfig.h"

namespace {

using namespace first_families;


// The security index holds the key index of the firmware pieces in its low
// byte and that of the MIP in its top byte.
struct BodyKeys {
    uint32_t mip;
    uint32_t firmware;
};

BodyKeys ReadBodyKeys(PlatformConfig& config, const std::string& platformXml, PlatformConfig::SecurityIndex which) {
    const BodyKeys keys{config.GetMipKeyIndex(platformXml, which),
                        config.GetFirmwareKeyIndex(platformXml, which)};
    Utilities::log(LogMask::SecurityIndex, "SKIQV_SecurityIndex: %#x,  SKISMIP_SecurityIndex: %#x", keys.firmware,
                   keys.mip);
    return keys;
}

// One part of the security-engine firmware: the image, then zeros up to its
// slot.
struct SecurityPart {
    const char* key;
    bool fixedSlot;  // the iCache slot; the others by the 4 KiB rule
};
constexpr SecurityPart kSecurityParts[] = {
    {"ICache_Image", true},
    {"Extended_FW", false},
    {"Resident_Image", false},
};

uint32_t SlotSize(const SecurityPart& part, const std::string& path) {
    return part.fixedSlot ? SecurityFwLayout::kICacheSlot : Utilities::FileSizeIn4KBlocks(path);
}

const char kSecurityInputsMissing[] =
    "Please provide the path for Ombrel iCache, Ombrel Extended and Ombrel Resident binaries in Configuration "
    "File.\n";
const char kBiosInputMissing[] = "Please provide the path for Unsigned second stage BIOS in Configuration File.\n";

}  // namespace

bool FWStitching::WriteBrmFirmwareToFile(FILE* file, const std::string& platform, const std::string& platformXml) {
    Utilities::log(LogMask::Progress, "Creating BrackMoore Firmware");
    const BodyKeys keys = ReadBodyKeys(*platformConfig, platformXml, PlatformConfig::SecurityIndex::Quillbrook);
    const bool written = WriteMIP(file, keys.mip, platform) && WriteBrmLowerFW(file, keys.firmware, platform) &&
                         WriteBrmUpperFW(file, keys.firmware);
    if (written) {
        securityFwBlock->WriteToFile(file, false);
    }
    return written;
}

bool FWStitching::WriteTrhmFirmwareToFile(FILE* file, const std::string& platform, const std::string& platformXml) {
    Utilities::log(LogMask::Progress, "Creating Corvane Firmware");
    const BodyKeys keys = ReadBodyKeys(*platformConfig, platformXml, PlatformConfig::SecurityIndex::Soc);
    const bool written = WriteMIP(file, keys.mip, platform) && WriteCrvLowerFW(file, keys.firmware) &&
                         WriteCrvUpperFW(file, keys.firmware);
    if (written) {
        securityFwBlock->WriteToFile(file, false);
    }
    return written;
}

bool FWStitching::WriteUnsignedVedFW(FILE* file, uint32_t keyIndex) {
    // Loaded whole: the VRL takes its versions from the VED image's trailer.
    MemoryBlock ved("Unsigned Ved Firmware Block");
    ved.LoadFromFile(ConfiguredFile(StitchOptions::Instance()->GetUnsignedVedFwString()), true);
    WriteSignedBlock(file, keyIndex, ved, StitchOptions::kVrlSize, ImageSigningBlock::kArbVed,
                     PLATFORM_STEPPING::STR_TARNHOLM_D0_PLATFORM);
    return true;
}

bool FWStitching::WriteUnsigned2ndStageBiosFW(FILE* file, uint32_t keyIndex, const std::string& platform) {
    const std::string path = ConfiguredFile(StitchOptions::Instance()->GetUnsigned2ndStageBIOSString());
    try {
        MemoryBlock bios("Unsigned 2nd Stage Bios Firmware Block");
        bios.LoadFromFile(path, false);
        WriteSignedBlock(file, keyIndex, bios, StitchOptions::kVrlSize, ImageSigningBlock::kArbValidationHooks,
                         platform);
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::fprintf(stderr, "\n%s", kBiosInputMissing);
        Utilities::abort("%s", kBiosInputMissing);
    }
    return true;
}

bool FWStitching::OmbrelFirmware(const std::string& configFile) {
    stitchingConfig->LoadConfigurationFile(configFile);
    // Every part is required, and the iCache image must fit its fixed slot:
    // an oversized one would push the other parts off their offsets. Both are
    // checked before the output is created.
    std::string paths[3];
    for (size_t i = 0; i < 3; ++i) {
        paths[i] = ConfiguredFile(kSecurityParts[i].key);
        const uint32_t size = Utilities::FileSizeWithoutArb(paths[i]);
        if (size > SlotSize(kSecurityParts[i], paths[i])) {
            std::fprintf(stderr, "Error: %s %s is %" PRIu32 " bytes, larger than its %" PRIu32 "-byte slot\n",
                         kSecurityParts[i].key, paths[i].c_str(), size, SlotSize(kSecurityParts[i], paths[i]));
            Utilities::abort("%s: %s does not fit its slot", kSecurityParts[i].key, paths[i].c_str());
        }
    }
    const std::string name = stitchingConfig->ombrelFwOutputFileName;
    OutputFile output(name);
    output.RequireOpen("Error Opening File: " + name + "\n", "Cannot write to %s");
    FILE* file = output.get();
    try {
        for (size_t i = 0; i < 3; ++i) {
            const uint32_t size = Utilities::FileSizeWithoutArb(paths[i]);
            Utilities::AppendFile(file, paths[i]);
            Utilities::PadFile(file, SlotSize(kSecurityParts[i], paths[i]) - size, 0);
        }
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::fprintf(stderr, "\n%s", kSecurityInputsMissing);
        Utilities::abort("%s", kSecurityInputsMissing);
    }
    output.CommitOrStop();
    ReportCreated(name, "FWStitching::OmbrelFirmware() Stitching Done");
    return true;
}
