// What the three families' option sets hold alike: the readers of the
// configuration and the platform XML that parsing needs, the two input paths
// the stitcher stores into it, and the image-type lookup the stitchers ask it
// for. Every run that gets past the generic pass makes one, before anything
// is known of what the run will write: it holds no more than parsing uses,
// since every block allocated here is paid by each run.
#pragma once

#include <memory>
#include <string>

#include "IOptions.h"

class PlatformConfig;
class StitchingConfig;

// The platform XML names another platform than the family expects: a
// warning on standard error only, the run goes on.
void WarnPlatformMismatch(const std::string& expected);

// The value of `key` in the configuration ("" when absent). A configuration
// that cannot be read stops the run ("Error : Invalid Config file entry").
std::string ReadConfigValueOrStop(const std::string& configPath, const char* key);

class FamilyOptions : public IOptions {
public:
    FamilyOptions();
    ~FamilyOptions() override;
    FamilyOptions(const FamilyOptions&) = delete;
    FamilyOptions& operator=(const FamilyOptions&) = delete;

    void SetDefaults() override {}
    bool IsActionRequired() override { return actionRequired; }

    void SetConfigFile(const std::string& path) { configFile = path; }
    void SetPlatformXml(const std::string& path) { platformXml = path; }
    std::string GetConfigFileName() const { return configFile; }
    std::string GetPlatformXmlFileName() const { return platformXml; }

    // The version banner of the generic pass.
    void ShowVersion();

protected:
    // "ImageType" of the configuration, unchecked; "" when absent. A
    // configuration that cannot be read stops the run.
    std::string ReadImageType(const std::string& configPath);

    // Declared in the order they are created; destroyed in reverse.
    std::unique_ptr<PlatformConfig> platformConfig;
    std::unique_ptr<StitchingConfig> stitchingConfig;
    bool actionRequired = false;
    std::string platformXml;
    std::string configFile;
};
