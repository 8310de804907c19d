// Makes a platform family's options object and stitcher from a platform
// identifier ("PlatformType"). Every result is a new heap object owned by the
// caller, or null for an identifier the factory does not serve.
#pragma once

#include <string>

class IOptions;
class IStitcher;
class IExternalStitcher;

class IStitchFactory {
public:
    virtual ~IStitchFactory() {}

    virtual IStitcher* CreateStitcher(const std::string& platform) = 0;
    virtual IExternalStitcher* CreateExternalStitcher(const std::string& platform) = 0;
    virtual IOptions* CreateStitcherOptions(const std::string& platform) = 0;
};
