// How a platform stitcher takes over the options object the driver hands it.
#pragma once

#include <memory>
#include <string>

#include "IOptions.h"

// Holds `given` in `held` (destroying a different object held before) and
// stores the two paths into it. False, with nothing changed and `given` left
// with the caller, when `given` is null or of another family's options class:
// only the factory pairs options with stitchers.
template <typename FamilyOptions>
bool AdoptOptions(std::unique_ptr<FamilyOptions>& held, IOptions* given, const std::string& platformXml,
                  const std::string& configFile) {
    auto* options = dynamic_cast<FamilyOptions*>(given);
    if (options == nullptr) {
        return false;
    }
    if (options != held.get()) {
        held.reset(options);
    }
    held->SetPlatformXml(platformXml);
    held->SetConfigFile(configFile);
    return true;
}
