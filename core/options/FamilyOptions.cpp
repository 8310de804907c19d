/*
 * Shared pieces of the family option sets: the platform-mismatch warning, the configuration lookup
 * that ends the run when loading fails, and the construction of the two readers that FamilyOptions
 * holds.
 */
#include "FamilyOptions.h"

#include <cstdio>
#include <exception>

#include "OverrideConfig.h"
#include "PlatformConfig.h"
#include "StitchingConfig.h"
#include "Version.h"
#include "utils.h"

// Only the standard-error line names the expected platform; the progress log gets the message
// without it.
void WarnPlatformMismatch(const std::string& expected) {
    std::fprintf(stderr, "Platform Type in the platform XML does not match expected %s\n",
                 expected.c_str());
    Utilities::log(LogMask::Progress, "Platform Type in the platform XML does not match expected ");
}

FamilyOptions::FamilyOptions()
    : platformConfig(std::make_unique<PlatformConfig>()),
      stitchingConfig(std::make_unique<StitchingConfig>()) {}

FamilyOptions::~FamilyOptions() = default;

void FamilyOptions::ShowVersion() {
    PrintVersionBanner();
}

std::string FamilyOptions::ReadImageType(const std::string& configPath) {
    return ReadConfigValueOrStop(configPath, "ImageType");
}

std::string ReadConfigValueOrStop(const std::string& configPath, const char* key) {
    try {
        // Load runs on every call, on the shared OverrideConfig instance; a std::exception from
        // loading or lookup goes to Utilities::abort instead of returning a value.
        OverrideConfig* config = OverrideConfig::Instance();
        config->Load(configPath);
        return config->get(key);
    } catch (const std::exception&) {
        Utilities::log(LogMask::Progress, "Error : Invalid Config file entry");
        Utilities::abort("Error : Invalid Config file entry \n");
    }
}
