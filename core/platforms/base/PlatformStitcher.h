// What every platform stitcher owns, in the order the stitchers construct it:
// the identifier, the utilities and the engine, configuration and block
// objects. The family's options object is the first member of each derived
// stitcher, so it is destroyed before all of these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IExternalStitcher.h"
#include "IStitcher.h"
#include "Operations.h"
#include "utils.h"

class FWStitching;
class OSStitching;
class PatchBlock;
class PlatformConfig;
class SecurityFWBlock;
class StitchingConfig;

class PlatformStitcher : public IStitcher, public IExternalStitcher {
public:
    ~PlatformStitcher() override;
    PlatformStitcher(const PlatformStitcher&) = delete;
    PlatformStitcher& operator=(const PlatformStitcher&) = delete;

    const std::string& GetPlatform() const { return platform; }

protected:
    explicit PlatformStitcher(const std::string& platform);

    // Runs `body` as one operation: an exception escaping from it prints
    // `errorLine` on standard error, logs `logText` (when there is one)
    // under `logMask` and gives false. A stop passes.
    template <typename Body>
    static bool Guarded(const char* errorLine, uint32_t logMask, const std::string& logText, Body body) {
        try {
            return body();
        } catch (const FatalStop&) {
            throw;
        } catch (...) {
            std::fputs(errorLine, stderr);
            if (!logText.empty()) {
                Utilities::log(logMask, "%s", logText.c_str());
            }
            return false;
        }
    }

    // The job of a Tarnholm or Brackmoore run: both paths printed, then the
    // first selected of `rows`, else `otherwise` (the image roads).
    static bool RunJob(const std::string& platformXml, const std::string& configFile,
                       const std::vector<OperationRow>& rows, const std::function<bool()>& otherwise);

    // The set-ups the Tarnholm and Brackmoore stitchers share.
    // Parses the platform XML; a platform other than this stitcher's is only
    // warned about (and not looked at for an OS XML).
    void LoadPlatformXml(const std::string& path);
    // Platform XML and configuration paths checked, nothing loaded.
    void CheckInputPaths(const std::string& platformXml, const std::string& configFile);
    // The MIP outputs' set-up: the paths checked, the configuration loaded
    // with the security firmware and the key files, no family file set.
    void PrepareMip(const std::string& platformXml, const std::string& configFile);

    // The OS road of Tarnholm and Brackmoore: when the OS XML marks an image
    // signed, the key pair its security index selects, from the configuration.
    void RegisterOsSigningKeys(const std::string& osXml, const std::string& configFile);

    // The OS image into `file`: the OSIP header composed from `osXml`, then
    // the OS images, those marked signed behind their VRL when
    // `withSignedImages`.
    void WriteOsHeaderAndImages(FILE* file, const std::string& osXml, bool withSignedImages);

    std::string platform;
    Utilities utilities;
    std::unique_ptr<PlatformConfig> platformConfig;
    std::unique_ptr<StitchingConfig> stitchingConfig;
    std::unique_ptr<FWStitching> fwStitching;
    std::unique_ptr<OSStitching> osStitching;
    // Held for the stitcher's lifetime; operations that need a patch block
    // compose one of their own.
    std::unique_ptr<SecurityFWBlock> securityFwBlock;
    std::unique_ptr<PatchBlock> patchBlock;
};
