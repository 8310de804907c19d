#include "StitcherFactory.h"

#include "GrendavaleA0.h"
#include "GrendavaleOptions.h"

namespace {

// The factory also serves the later Grendavale steppings with the A0
// stitcher and options.
bool IsGrendavale(const std::string& platform) {
    return platform == "GRDVLA0" || platform == "GRDVLB0" || platform == "GRDVLC0";
}

}  // namespace

IStitcher* StitcherFactory::CreateStitcher(const std::string&) {
    return nullptr;
}

IExternalStitcher* StitcherFactory::CreateExternalStitcher(const std::string& platform) {
    if (IsGrendavale(platform)) {
        return new GrendavaleA0();
    }
    return nullptr;
}

IOptions* StitcherFactory::CreateStitcherOptions(const std::string& platform) {
    if (IsGrendavale(platform)) {
        return new GrendavaleOptions();
    }
    return nullptr;
}
