// The one stitcher factory. It holds no state: any number of instances
// behave alike. Identifiers are compared exactly and case-sensitively.
#pragma once

#include "IStitchFactory.h"

class StitcherFactory : public IStitchFactory {
public:
    StitcherFactory() = default;
    ~StitcherFactory() override = default;

    // Null for every identifier: runs go through CreateExternalStitcher.
    IStitcher* CreateStitcher(const std::string& platform) override;
    IExternalStitcher* CreateExternalStitcher(const std::string& platform) override;
    // For a Brackmoore identifier also records the family (or its plus
    // variant) in StitchOptions before the options object exists.
    IOptions* CreateStitcherOptions(const std::string& platform) override;
};
