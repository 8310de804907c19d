// The configuration reader: the file goes into the line cache, the cache is
// parsed into the key=value view (plainly, then again with the Brackmoore
// rebasing of relative paths), and the Grendavale loaders take their file
// names, numbers and pass phrases from the view.
#include <string>

#include "FuzzSupport.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "StitchingConfig.h"

namespace {

void CheckCachedLines() {
    for (const std::string& line : StitchOptions::Instance()->GetConfigFileCache()) {
        kavru_fuzz::Require(!line.empty(), "no empty line is cached");
        kavru_fuzz::Require(line.find_first_of("\r\n") == std::string::npos, "cached lines carry no line end");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kavru_fuzz::FreshState fresh;
    const std::string path = kavru_fuzz::WriteScratchFile("config.txt", data, size);
    StitchOptions* options = StitchOptions::Instance();
    OverrideConfig* view = OverrideConfig::Instance();

    kavru_fuzz::RunGuarded([&] {
        view->Load(path);
        CheckCachedLines();
        view->get("PlatformType");
        view->key_exists("ImageName");
    });
    kavru_fuzz::RunGuarded([&] {
        options->SetBrmOption(true);
        view->Load(path);
        options->SetBrmOption(false);
    });

    // Each loader on its own: the first stop (a wrong PlatformType, say) must
    // not hide what the others do with the same view.
    using Loader = bool (StitchingConfig::*)(const std::string&);
    const Loader loaders[] = {&StitchingConfig::LoadGrendavaleConfigurationFile,
                              &StitchingConfig::LoadSigningParamsForGrdvlConfigFile,
                              &StitchingConfig::LoadDnXSigningParamsForGrdvlConfigFile,
                              &StitchingConfig::LoadOsSigningParamsForGrdvlConfigFile};
    for (Loader loader : loaders) {
        kavru_fuzz::RunGuarded([&] {
            StitchingConfig config;
            (config.*loader)(path);
        });
    }
    return 0;
}
