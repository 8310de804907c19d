/*
 * Holds the per-family helpers and answers version and image-type queries. ReadImageType loads the
 * given file into the OverrideConfig instance, which keeps it loaded, and returns its "ImageType"
 * entry.
 */
#include "FamilyOptions.h"

#include <exception>

#include "FWStitching.h"
#include "OverrideConfig.h"
#include "PlatformConfig.h"
#include "StitchingConfig.h"
#include "kavruStitchermain.h"
#include "utils.h"

FamilyOptions::FamilyOptions()
    : platformConfig(std::make_unique<PlatformConfig>()),
      stitchingConfig(std::make_unique<StitchingConfig>()),
      fwStitching(std::make_unique<FWStitching>()),
      utilities(std::make_unique<Utilities>()) {}

FamilyOptions::~FamilyOptions() = default;

void FamilyOptions::ShowVersion() {
    kavruStitchermain::ShowVersion();
}

std::string FamilyOptions::ReadImageType(const std::string& configPath) {
    try {
        OverrideConfig* config = OverrideConfig::Instance();
        config->Load(configPath);
        return config->get("ImageType");
    } catch (const std::exception&) {
        Utilities::log(1, "Error : Invalid Config file entry");
        Utilities::abort("Error : Invalid Config file entry \n");
    }
}
