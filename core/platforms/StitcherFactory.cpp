#include "StitcherFactory.h"

#include "BrackmooreA0.h"
#include "BrackmooreOptions.h"
#include "GrendavaleA0.h"
#include "GrendavaleOptions.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "TarnholmC0.h"
#include "TarnholmD0.h"
#include "TarnholmOptions.h"

using namespace PLATFORM_STEPPING;

IStitcher* StitcherFactory::CreateStitcher(const std::string&) {
    return nullptr;
}

IExternalStitcher* StitcherFactory::CreateExternalStitcher(const std::string& platform) {
    // TRHD1 is served by the D0 stitcher, which works as TRHD0 throughout.
    if (IsTarnholmD(platform)) {
        return new TarnholmD0();
    }
    if (platform == STR_TARNHOLM_C0_PLATFORM) {
        return new TarnholmC0();
    }
    // One stitcher serves every Brackmoore stepping, the plus variant included.
    if (IsBrackmoore(platform)) {
        return new BrackmooreA0();
    }
    if (IsGrendavale(platform)) {
        return new GrendavaleA0();
    }
    return nullptr;
}

IOptions* StitcherFactory::CreateStitcherOptions(const std::string& platform) {
    // The family flag must be set before the options object exists: the
    // configuration view rebases relative paths only from then on.
    // The plus variant first: it is a Brackmoore stepping with a flag of its own.
    if (IsBrackmoorePlus(platform)) {
        StitchOptions::Instance()->SetBrmpOption(true);
        return new BrackmooreOptions();
    }
    if (IsBrackmoore(platform)) {
        StitchOptions::Instance()->SetBrmOption(true);
        return new BrackmooreOptions();
    }
    if (IsTarnholm(platform)) {
        return new TarnholmOptions();
    }
    if (IsGrendavale(platform)) {
        return new GrendavaleOptions();
    }
    return nullptr;
}
