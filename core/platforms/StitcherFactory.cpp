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

namespace {

using namespace PLATFORM_STEPPING;

// The factory also serves the later Grendavale steppings with the A0
// stitcher and options.
bool IsGrendavale(const std::string& platform) {
    return platform == STR_GRENDAVALE_A0_PLATFORM || platform == "GRDVLB0" ||
           platform == "GRDVLC0";
}

bool IsTarnholm(const std::string& platform) {
    return platform == STR_TARNHOLM_D0_PLATFORM || platform == STR_TARNHOLM_C0_PLATFORM ||
           platform == STR_TARNHOLM_D1_PLATFORM;
}

bool IsBrackmoore(const std::string& platform) {
    return platform == STR_BRACKMOORE_A0_PLATFORM || platform == STR_BRACKMOORE_B0_PLATFORM ||
           platform == STR_BRACKMOORE_C0_PLATFORM;
}

// One stitcher serves every Brackmoore stepping, the plus variant included.
bool IsAnyBrackmoore(const std::string& platform) {
    return IsBrackmoore(platform) || platform == STR_BRACKMOORE_PLUS_B0_PLATFORM;
}

}  // namespace

IStitcher* StitcherFactory::CreateStitcher(const std::string&) {
    return nullptr;
}

IExternalStitcher* StitcherFactory::CreateExternalStitcher(const std::string& platform) {
    // TRHD1 is served by the D0 stitcher, which works as TRHD0 throughout.
    if (platform == STR_TARNHOLM_D0_PLATFORM || platform == STR_TARNHOLM_D1_PLATFORM) {
        return new TarnholmD0();
    }
    if (platform == STR_TARNHOLM_C0_PLATFORM) {
        return new TarnholmC0();
    }
    if (IsAnyBrackmoore(platform)) {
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
    if (platform == STR_BRACKMOORE_PLUS_B0_PLATFORM) {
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
