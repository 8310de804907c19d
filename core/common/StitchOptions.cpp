#include "StitchOptions.h"

StitchOptions* StitchOptions::instance = nullptr;

namespace {
// Room for a typical configuration file; more lines simply grow the cache.
constexpr size_t kConfigCacheReserve = 1000;
}  // namespace

StitchOptions::StitchOptions() {
    configFileCache.reserve(kConfigCacheReserve);
}

StitchOptions* StitchOptions::Instance() {
    if (instance == nullptr) {
        instance = new StitchOptions();
    }
    return instance;
}

void StitchOptions::ResetForTesting() {
    StitchOptions* store = Instance();
    store->fileTable.clear();
    store->flags.fill(false);
    store->configFileCache.clear();
    store->configFileCache.reserve(kConfigCacheReserve);
    store->configFileCacheInit = false;
}
