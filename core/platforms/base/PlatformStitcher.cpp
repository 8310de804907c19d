/*
 * Shared set-up steps for the platform stitchers. The constructor creates each owned
 * configuration, engine and block object, and the helpers act on them: checking input paths,
 * loading the platform XML or the MIP configuration, registering OS signing keys and writing an OS
 * header with its images.
 */
#include "PlatformStitcher.h"

#include "FWStitching.h"
#include "FamilyOptions.h"
#include "Headers.h"
#include "OSStitching.h"
#include "PlatformConfig.h"
#include "StitchOptions.h"
#include "StitchingConfig.h"

PlatformStitcher::PlatformStitcher(const std::string& platform)
    : platform(platform),
      platformConfig(std::make_unique<PlatformConfig>()),
      stitchingConfig(std::make_unique<StitchingConfig>()),
      fwStitching(std::make_unique<FWStitching>()),
      osStitching(std::make_unique<OSStitching>()),
      securityFwBlock(std::make_unique<SecurityFWBlock>()),
      patchBlock(std::make_unique<PatchBlock>()) {}

PlatformStitcher::~PlatformStitcher() = default;

bool PlatformStitcher::RunJob(const std::string& platformXml, const std::string& configFile,
                              const std::vector<OperationRow>& rows, const std::function<bool()>& otherwise) {
    std::printf("using XML file: [%s]\n", platformXml.c_str());
    std::printf("using Configuration file: [%s]\n", configFile.c_str());
    return RunFirstSelected(rows, otherwise);
}

void PlatformStitcher::LoadPlatformXml(const std::string& path) {
    platformConfig->SetFile(path);
    Utilities::FileCheck(path);
    const std::string identity = platformConfig->LoadPlatformXmlFile();
    // For an OS XML the identity is never compared; otherwise a different identity only warns and
    // the load goes on.
    if (!StitchOptions::Instance()->GetIsOSXml() && identity != platform) {
        WarnPlatformMismatch(platform);
    }
}

void PlatformStitcher::CheckInputPaths(const std::string& platformXml, const std::string& configFile) {
    // Sets the file before the checks, as LoadPlatformXml does, but parses nothing.
    platformConfig->SetFile(platformXml);
    Utilities::FileCheck(platformXml);
    Utilities::FileCheck(configFile);
}

void PlatformStitcher::PrepareMip(const std::string& platformXml, const std::string& configFile) {
    CheckInputPaths(platformXml, configFile);
    // Key files follow the ombrel files; no family-specific file set is added here.
    stitchingConfig->LoadConfigurationFile(configFile);
    stitchingConfig->AddOmbrelFiles();
    stitchingConfig->AddKeyFiles();
}

void PlatformStitcher::RegisterOsSigningKeys(const std::string& osXml, const std::string& configFile) {
    // An OS XML with no image marked signed registers no key pair.
    if (OSStitching::MarksAnImageSigned(osXml)) {
        stitchingConfig->AddOsSigningKeyPair(osStitching->SigningKeyIndex(osXml), osXml, configFile);
    }
}

void PlatformStitcher::WriteOsHeaderAndImages(FILE* file, const std::string& osXml, bool withSignedImages) {
    osStitching->osHeader.Compose(osXml);
    osStitching->osHeader.WriteToFile(file, true);
    // The header is written first in both modes; only the image export differs.
    if (withSignedImages) {
        osStitching->ExportImagesToBinary(file, osXml);
    } else {
        osStitching->ExportExternalImagesToBinary(file, osXml);
    }
}
