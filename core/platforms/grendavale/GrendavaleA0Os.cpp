// Grendavale OS images: the OSIP header built from the OS XML, followed by
// the OS images it lists. For a GRDVLA0 run the OS XML is the file that the
// configuration key "platformXML" names.
#include <cstdio>
#include <stdexcept>

#include "GrendavaleA0.h"
#include "StitchingConfig.h"

void GrendavaleA0::LoadOsSigningParamsForSignedImages(const std::string& osXml, const std::string& configFile) {
    // Key file 0 and the OS addresses and pass phrase serve only images marked
    // signed; an image that signs nothing must not stop on them.
    if (OSStitching::MarksAnImageSigned(osXml)) {
        stitchingConfig->LoadOsSigningParamsForGrdvlConfigFile(configFile);
    }
}

bool GrendavaleA0::WriteOsImage(const std::string& osXml, bool withSignedImages) {
    try {
        OutputFile file(GetOutputFileName());
        // A file that could not be created stops the run in the header write.
        WriteOsHeaderAndImages(file.get(), osXml, withSignedImages);
        if (!file.Commit()) {
            throw std::runtime_error("the OS image could not be closed");
        }
        return true;
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::fprintf(stderr, "Error in OS Stitching \n");
        Utilities::log(LogMask::SecurityIndex, "GrendavaleA0::StitchOSImage Error!");
        return false;
    }
}

bool GrendavaleA0::StitchPreSignedOSImage(const std::string& osXml, const std::string& configFile) {
    InitializePlatformXmlFile(osXml);
    InitializeExternalConfigurationFile(configFile);
    LoadOsSigningParamsForSignedImages(osXml, configFile);
    return WriteOsImage(osXml, false);
}

bool GrendavaleA0::StitchOSImage(const std::string& osXml, const std::string& configFile) {
    InitializePlatformXmlFile(osXml);
    LoadOsSigningParamsForSignedImages(osXml, configFile);
    return WriteOsImage(osXml, true);
}
