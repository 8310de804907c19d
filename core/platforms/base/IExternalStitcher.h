// The interface through which the run driver runs a platform stitcher: it
// calls SetOptions, which does the whole job, and later deletes the stitcher
// through this interface.
#pragma once

#include <string>

class IOptions;

class IExternalStitcher {
public:
    virtual ~IExternalStitcher() {}

    virtual bool StitchPreSignedIntegratedFwImage(const std::string& platformXml,
                                                  const std::string& configFile) = 0;
    virtual bool StitchPreSignedOSImage(const std::string& osXml,
                                        const std::string& configFile) = 0;
    virtual bool StitchUnsignedMasterImageProfile(const std::string& platformXml,
                                                  const std::string& configFile) = 0;
    virtual bool StitchUnsignedQVFirmware(const std::string& platformXml,
                                          const std::string& configFile) = 0;
    // A null `options` returns false and changes nothing. Otherwise the
    // stitcher owns `options` from now on.
    virtual bool SetOptions(IOptions* options, const std::string& platformXml,
                            const std::string& configFile) = 0;
};
