// A platform stitcher's operations. Unless said otherwise an operation takes
// the platform XML path (for an OS image, the OS XML path) and then the
// configuration path, and returns whether its output was produced.
#pragma once

#include <string>

class IOptions;

class IStitcher {
public:
    virtual ~IStitcher() {}

    virtual bool StitchIntegratedFwImage(const std::string& platformXml,
                                         const std::string& configFile) = 0;
    virtual bool StitchOSImage(const std::string& osXml, const std::string& configFile) = 0;
    virtual bool StitchUnsignedMasterImageProfile(const std::string& platformXml,
                                                  const std::string& configFile) = 0;
    virtual bool StitchUnsignedVelunFirmware(const std::string& platformXml,
                                             const std::string& configFile) = 0;
    virtual bool StitchUnsignedRomPatch(const std::string& platformXml,
                                        const std::string& configFile) = 0;
    virtual bool SignDnx(const std::string& configFile) = 0;
    // Takes ownership of `options`, stores the two paths into it and runs
    // the whole operation of the run; its result is the run's result.
    virtual bool SetOptions(IOptions* options, const std::string& platformXml,
                            const std::string& configFile) = 0;
};
