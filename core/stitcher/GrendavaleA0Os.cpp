// Grendavale OS images: the OSIP header built from the OS XML, followed by
// the OS images it lists. For a GRDVLA0 run the OS XML is the file that the
// configuration key "platformXML" names.
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "GrendavaleA0.h"
#include "StitchingConfig.h"

namespace {

constexpr uint32_t kLogOsImage = 256;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

bool GrendavaleA0::WriteOsImage(const std::string& osXml, bool withSignedImages) {
    const std::string outputName = GetOutputFileName();
    FileHandle file(nullptr, &std::fclose);
    bool created = false;
    try {
        file.reset(std::fopen(outputName.c_str(), "wb"));
        created = file != nullptr;
        // A file that could not be created stops the run in the header write.
        WriteOsHeaderAndImages(file.get(), osXml, withSignedImages);
        if (std::fclose(file.release()) != 0) {
            throw std::runtime_error("the OS image could not be closed");
        }
        return true;
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        file.reset();
        if (created) {
            DiscardIncompleteOutput(outputName);
        }
        std::fprintf(stderr, "Error in OS Stitching \n");
        Utilities::log(kLogOsImage, "GrendavaleA0::StitchOSImage Error!");
        return false;
    }
}

bool GrendavaleA0::StitchPreSignedOSImage(const std::string& osXml, const std::string& configFile) {
    InitializePlatformXmlFile(osXml);
    InitializeExternalConfigurationFile(configFile);
    // Key file 0 and the OS addresses and pass phrase, for images marked signed.
    stitchingConfig->LoadOsSigningParamsForGrdvlConfigFile(configFile);
    return WriteOsImage(osXml, false);
}

bool GrendavaleA0::StitchOSImage(const std::string& osXml, const std::string& configFile) {
    InitializePlatformXmlFile(osXml);
    stitchingConfig->LoadOsSigningParamsForGrdvlConfigFile(configFile);
    return WriteOsImage(osXml, true);
}
