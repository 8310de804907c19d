/*
 * The stitcher for one platform name, owning its own configuration, stitching, security firmware
 * and patch objects, plus a helper that deletes a half-written output.
 */
#include "PlatformStitcher.h"

#include <filesystem>
#include <system_error>

#include "FWStitching.h"
#include "Headers.h"
#include "OSStitching.h"
#include "PlatformConfig.h"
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

// Removes `name` only when it is a regular file; the error_code overloads keep a missing file or
// failed removal from throwing, and such a failure is ignored.
void DiscardIncompleteOutput(const std::string& name) {
    std::error_code error;
    if (std::filesystem::is_regular_file(name, error)) {
        std::filesystem::remove(name, error);
    }
}
