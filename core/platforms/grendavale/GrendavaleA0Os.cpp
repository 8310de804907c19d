// Grendavale OS images: the OSIP header built from the OS XML, followed by
// the OS images it lists. For a GRDVLA0 run the OS XML is the file that the
// configuration key "platformXML" names.
#include <cstdio>

#include "GrendavaleA0.h"
#include "StitchingConfig.h"

namespace {


}  // namespace

void GrendavaleA0::LoadOsSigningParamsForSignedImages(const std::string& osXml, const std::string& configFile) {
    // Key file 0 and the OS addresses and pass phrase serve only images marked
    // signed; an image that signs nothing must not stop on them.
    if (OSStitching::MarksAnImageSigned(osXml)) {
        stitchingConfig->LoadOsSigningParamsForGrdvlConfigFile(configFile);
    }
}

bool GrendavaleA0::WriteOsImage(const std::string& osXml, bool withSignedImages) {
    return Guarded("Error in OS Stitching \n", LogMask::SecurityIndex, "GrendavaleA0::StitchOSImage Error!", [&] {
        OutputFile file(GetOutputFileName());
        // The header write's own stop, after a line that says why.
        file.RequireOpen("MemoryBlock: Invalid file pointer\n", "MemoryBlock: Invalid file pointer");
        WriteOsHeaderAndImages(file.get(), osXml, withSignedImages);
        file.CommitOrStop();
        return true;
    });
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
