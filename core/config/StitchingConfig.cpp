/*
 * Reads the configuration through the shared OverrideConfig singleton, checks its platform and
 * image type, settles the four output file names and copies selected input paths into the
 * StitchOptions file table that later stitching steps read. LoadConfigurationFile loads the file
 * and declares every configured input before it reads any value; the lookup helpers below read the
 * configuration it has loaded. Every failure goes through Utilities::abort, so
 * LoadConfigurationFile only ever returns true. Writes to the shared file table replace any
 * earlier entry under the same key.
 */
#include "StitchingConfig.h"

#include <cstdio>

#include "StitchOptions.h"

namespace {

// An output name that is not configured falls back to "ImageName", then to a
// fixed default.
struct OutputName {
    // Configuration key whose value, when non-empty, names this output directly.
    const char* key;
    // Pointer to the StitchingConfig string that receives the resolved name, so one loop in
    // LoadConfigurationFile fills all four outputs.
    std::string StitchingConfig::*member;
    const char* logFormat;
    const char* defaultName;
};

// Each row is resolved in order: its own key, then "ImageName", then defaultName. With only
// ImageName=foo.bin configured, all four outputs become foo.bin; with MIP_BIN=m.bin as well, only
// the MIP output differs.
const OutputName kOutputNames[] = {
    {"MIP_BIN", &StitchingConfig::mipOutputFileName, "MIP ImageName Overidden to be %s",
     "kavru_stitcher_mip_generic_output_filename.bin"},
    {"STITCHED_QV_FW_OUTPUT", &StitchingConfig::qvFwOutputFileName, "QV ImageName Overidden to be %s",
     "kavru_stitcher_qv_generic_output_filename.bin"},
    {"STITCHED_SIGNED_QV_FW_OUTPUT", &StitchingConfig::signedQvFwOutputFileName,
     "Signed QV ImageName Overidden to be %s", "kavru_stitcher_signed_qv_generic_output_filename.bin"},
    {"STITCHED_OMBREL_FW_OUTPUT", &StitchingConfig::ombrelFwOutputFileName, "Ombrel ImageName Overidden to be %s",
     "kavru_stitcher_ombrel_generic_output_filename.bin"},
};

// A key-hash file whose size without the "$ARB" trailer equals this is registered unchanged; any
// other size is reported and left out of the file table.
const uint32_t kKeyHashSize = 32;

}  // namespace

// Component paths copied for the first two families' FIP headers, which read
// (and check) them later.
const char* const StitchingConfig::kCopiedComponentKeys[] = {"SCU uCode", "Punit uCode", "x86 FW Boot",
                                                             "Vellora-FTL", "Validation Hooks"};

// stitchingValue stays FWUSB unless a valid ImageType replaces it in CheckImageType.
StitchingConfig::StitchingConfig()
    : overrideConfig(OverrideConfig::Instance()), stitchingValue(FWUSB) {}

StitchingConfig::~StitchingConfig() = default;

// Called before every image-type lookup; repeated calls only reassign the same four entries.
void StitchingConfig::SetStitchingConfiguration() {
    stitchingValues["FWUSB"] = FWUSB;
    stitchingValues["FWSPI"] = FWSPI;
    stitchingValues["OSUSB"] = OSUSB;
    stitchingValues["OSSPI"] = OSSPI;
}

// Exact, case-sensitive match against the four names, so "fwusb" is refused.
bool StitchingConfig::IsValidStitchValue(std::string value) {
    return stitchingValues.count(value) != 0;
}

void StitchingConfig::CheckPlatformType(const std::string& platformType) {
    if (!platformConfig.IsValidPlatform(platformType)) {
        std::fprintf(stderr, "Wrong PlatformType chosen %s\n", platformType.c_str());
        Utilities::abort("Wrong PlatformType chosen: %s", platformType.c_str());
    }
}

// An empty or absent ImageType returns the empty text and leaves stitchingValue unchanged.
std::string StitchingConfig::CheckImageType(bool reportOnStderr) {
    const std::string imageType = overrideConfig->get("ImageType");
    SetStitchingConfiguration();
    if (imageType.empty()) {
        return imageType;
    }
    Utilities::log(LogMask::Files, " Your configuration value is %s", imageType.c_str());
    if (!IsValidStitchValue(imageType)) {
        if (reportOnStderr) {
            std::fprintf(stderr, "Wrong Image Type chosen in configuration File: %s\n", imageType.c_str());
        }
        Utilities::abort("Wrong Image Type chosen in configuration File: %s", imageType.c_str());
    }
    // The lookup cannot insert here, because IsValidStitchValue has just confirmed the key.
    stitchingValue = stitchingValues[imageType];
    Utilities::log(LogMask::Files, "ImageType Overidden to be %s", imageType.c_str());
    return imageType;
}

// Inputs are declared immediately after loading, before any configured value is used or any output
// is named.
bool StitchingConfig::LoadConfigurationFile(const std::string& configPath) {
    overrideConfig->Load(configPath);
    DeclareConfiguredInputs(configPath);

    const std::string platformType = overrideConfig->get("PlatformType");
    CheckPlatformType(platformType);
    // true adds the standard-error line for an invalid image type before the run stops.
    const std::string imageType = CheckImageType(true);

    const std::string imageName = overrideConfig->get("ImageName");
    const bool nameGiven = !imageName.empty();
    if (nameGiven) {
        outputFileName = imageName;
        Utilities::log(LogMask::Files, "ImageName Overidden to be %s", imageName.c_str());
    }

    // Only an output's own key is logged; a name taken from ImageName or from the default is
    // assigned silently.
    for (const OutputName& output : kOutputNames) {
        const std::string value = overrideConfig->get(output.key);
        if (!value.empty()) {
            this->*output.member = value;
            Utilities::log(LogMask::Files, output.logFormat, value.c_str());
        } else if (nameGiven) {
            this->*output.member = outputFileName;
        } else {
            this->*output.member = output.defaultName;
        }
    }

    // A reference to the singleton's table, so entries written here remain for later steps.
    std::map<std::string, std::string>& fileTable = StitchOptions::Instance()->fileTable;
    for (int n = kFirstKeyHash; n <= kLastKeyHash; ++n) {
        const std::string key = kKeyHashPrefix + std::to_string(n);
        const std::string path = overrideConfig->get(key);
        // An empty value, or a path that fails FileCheckNoAbort, is skipped without a message.
        if (path.empty() || !Utilities::FileCheckNoAbort(path)) {
            continue;
        }
        if (Utilities::FileSizeWithoutArb(path) == kKeyHashSize) {
            fileTable[key] = path;
            Utilities::log(LogMask::Files, "Project File Loaded %s", path.c_str());
        } else {
            // Nothing in this loop creates a hash: the file is only left unregistered.
            std::printf("File for Public KeyHash%d not equal to 32 bytes. Attempting to Create Hash.\n", n);
        }
    }

    // These paths are registered without a file check here, and empty values leave the table
    // untouched.
    for (const char* key : kCopiedComponentKeys) {
        const std::string path = overrideConfig->get(key);
        if (!path.empty()) {
            fileTable[key] = path;
            Utilities::log(LogMask::Files, "Project File Loaded %s", path.c_str());
        }
    }

    Utilities::log(LogMask::Files, "Config -  image: %s for %s to %s\n", imageType.c_str(), platformType.c_str(),
                   outputFileName.c_str());
    return true;
}

// An absent key and a present but empty value stop the run with different messages. The value is
// registered even when checkFile is false, which the output names use.
void StitchingConfig::_addRequired(std::string key, bool checkFile) {
    if (!overrideConfig->key_exists(key)) {
        Utilities::abort("Required Item: %s does not exist in the configuration file.", key.c_str());
    }
    const std::string value = overrideConfig->get(key);
    if (value.empty()) {
        std::fprintf(stderr, "Required file: %s has not been set in the configuration file.\n", key.c_str());
        Utilities::abort("Required file: %s has not been set in the configuration file.", key.c_str());
    }
    if (checkFile) {
        utilities.FileCheck(value, key);
    }
    StitchOptions::Instance()->fileTable[key] = value;
}

// Absent and empty values both return false without stopping; a present value is always
// file-checked before it is registered.
bool StitchingConfig::_addOptional(std::string key) {
    if (!overrideConfig->key_exists(key)) {
        return false;
    }
    const std::string value = overrideConfig->get(key);
    if (value.empty()) {
        return false;
    }
    Utilities::FileCheck(value);
    StitchOptions::Instance()->fileTable[key] = value;
    return true;
}

// Reading the map with operator[] enters an empty path for an unregistered key, and
// ShowProjectFiles then lists that empty entry.
bool StitchingConfig::Verify(std::string key) {
    const std::string path = StitchOptions::Instance()->fileTable[key];
    if (path.empty()) {
        return false;
    }
    Utilities::FileCheck(path);
    return true;
}

// The value is copied without a file check, including when it is empty.
void StitchingConfig::SetVelunSignedFirmwarePath() {
    StitchOptions* options = StitchOptions::Instance();
    const std::string key = options->GetVelunSignedFwKeyString();
    options->fileTable[key] = overrideConfig->get(key);
}

void StitchingConfig::ShowProjectFiles() {
    Utilities::log(LogMask::Files, "Files used to stitch:");
    // std::map iteration lists the entries in sorted key order.
    for (const auto& entry : StitchOptions::Instance()->fileTable) {
        Utilities::log(LogMask::Files, " %s = %s", entry.first.c_str(), entry.second.c_str());
    }
}
