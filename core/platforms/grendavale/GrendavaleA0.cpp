#include "GrendavaleA0.h"

#include <cstdio>
#include <exception>

#include "FWStitching.h"
#include "GrendavaleOptions.h"
#include "GrendavaleComponentWriters.h"
#include "GrendavaleStitchOptions.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "StitcherOptions.h"
#include "StitchingConfig.h"

namespace {

using Store = GrendavaleStitchOptions;
using Component = GrdvlComponent;

// A single component is always written without its verification record.
constexpr bool kUnsigned = false;

// The single-component operations in the order their flags are tested: when
// several are given, the first set one wins. The DnX bundle comes after all
// of them.
const GrdvlAloneOperation* FirstSelected() {
    const Store* store = Store::Instance();
    for (const GrdvlAloneOperation& operation : kGrdvlAloneOperations) {
        if (store->IsSelected(operation.component)) {
            return &operation;
        }
    }
    return nullptr;
}

bool WriteAlone(FWStitching& engine, const GrdvlAloneOperation& operation, FILE* file,
                const std::string& platformXml) {
    return operation.write(engine, {file, kUnsigned, platformXml, 0});
}

}  // namespace

GrendavaleA0::GrendavaleA0() : PlatformStitcher(PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM) {}

GrendavaleA0::~GrendavaleA0() = default;

bool GrendavaleA0::StitchUnsignedMasterImageProfile(const std::string&, const std::string&) {
    return false;
}

bool GrendavaleA0::StitchUnsignedVelunFirmware(const std::string&, const std::string&) {
    return false;
}

bool GrendavaleA0::StitchUnsignedRomPatch(const std::string&, const std::string&) {
    return false;
}

bool GrendavaleA0::StitchUnsignedQVFirmware(const std::string&, const std::string&) {
    return false;
}

bool GrendavaleA0::SignDnx(const std::string&) {
    return true;
}

bool GrendavaleA0::SetOptions(IOptions* given, const std::string& platformXml,
                              const std::string& configFile) {
    return AdoptOptions(options, given, platformXml, configFile) && Stitch(configFile, platformXml);
}

std::string GrendavaleA0::GetOutputFileName() const {
    return stitchingConfig->outputFileName;
}

std::unique_ptr<OutputFile> GrendavaleA0::OpenOutputFileOrStop(const char* stderrLine) {
    auto output = std::make_unique<OutputFile>(GetOutputFileName());
    output->RequireOpen(stderrLine, "Cannot write to %s.");
    return output;
}

bool GrendavaleA0::ComponentSelected() const {
    return FirstSelected() != nullptr || Store::Instance()->GetIsDnXStitching();
}

bool GrendavaleA0::RunSelectedComponent(FILE* file, const std::string& platformXml) {
    if (const GrdvlAloneOperation* operation = FirstSelected()) {
        return WriteAlone(*fwStitching, *operation, file, platformXml);
    }
    return StitchDnxBundle(file);
}

bool GrendavaleA0::Stitch(const std::string& configFile, const std::string& platformXml) {
    // The paths and the image type come from the options: no job without them.
    if (!options) {
        return false;
    }
    bool result = false;
    try {
        const std::string heldConfig = options->GetConfigFileName();
        Utilities::FileCheck(heldConfig, "configuration File");
        const std::string imageType = options->GetImageType(heldConfig);
        if (imageType == "FWUSB") {
            InitializePlatformXmlFile(platformXml);
        }
        InitializeExternalConfigurationFile(configFile);
        stitchingConfig->LoadGrendavaleConfigurationFile(configFile);

        if (ComponentSelected()) {
            // The writers cannot report a missing output themselves: without
            // this check the run would end "successfully" with no file.
            const std::unique_ptr<OutputFile> output =
                OpenOutputFileOrStop("Could Not open OutputFile for Writing\n");
            result = RunSelectedComponent(output->get(), platformXml);
            // A component that failed never reaches the output name.
            if (result && !output->Commit()) {
                std::fprintf(stderr, "Could Not finish writing the OutputFile\n");
                Utilities::abort("Cannot write to %s.", GetOutputFileName().c_str());
            }
        } else {
            // The image roads open the output themselves.
            result = doStitching();
        }
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::fprintf(stderr, "Error occurred while stitching Grendavale IFWI Components\n");
        return false;
    }
    if (result) {
        std::printf("Stitching completed successfully\n");
    }
    return result;
}

bool GrendavaleA0::StitchDnxBundle(FILE* file) {
    Store* store = Store::Instance();
    stitchingConfig->LoadDnXSigningParamsForGrdvlConfigFile(options->GetConfigFileName());
    bool result = fwStitching->WriteGrendavaleDnX(file, true);
    // Both inputs must exist even when the DnX piece failed.
    Utilities::FileCheck(store->fileTable[store->GetOmbrelFw0Key()], "Ombrel00Fw");
    Utilities::FileCheck(store->fileTable[store->GetOmbrelTokenPathString()], "OmbrelTokenFw");
    if (result) {
        result = fwStitching->WriteGrendavaleOmbrelTokenFirmware(file, true);
    }
    if (result) {
        result = fwStitching->WriteGrendavaleOmbrel00Firmware(file, true);
    }
    if (result) {
        result = fwStitching->WriteGrendavaleCdph(file);
    }
    return result;
}

bool GrendavaleA0::doStitching() {
    if (!options) {
        return false;
    }
    const std::string configPath = options->GetConfigFileName();
    const std::string platformXml = options->GetPlatformXmlFileName();
    Utilities::FileCheck(configPath, "configuration file");
    const std::string imageType = options->GetImageType(configPath);
    std::printf(" Stitching....\n");

    Store* store = Store::Instance();
    bool result = false;
    if (imageType == "FWUSB") {
        if (store->GetIsIfwiStitching()) {
            result = StitchPreSignedIntegratedFwImage(platformXml, configPath);
        } else {
            stitchingConfig->LoadSigningParamsForGrdvlConfigFile(configPath);
            result = StitchIntegratedFwImage(platformXml, configPath);
        }
    } else if (imageType == "OSUSB") {
        store->SetIsOSXml(true);
        store->SetIsOSStitching(true);
        result = StitchPreSignedOSImage(platformXml, configPath);
    } else {
        std::printf("\nError: Stitching cannot be completed.\n");
        return false;
    }
    std::printf(result ? "\n....Stitching Done!\n" : "\nError: Stitching cannot be completed.\n");
    return result;
}

void GrendavaleA0::InitializePlatformXmlFile(const std::string& path) {
    std::printf("using XML file: [%s]\n", path.c_str());
    platformConfig->SetFile(path);
    Utilities::FileCheck(path, "platform xml file");
    const std::string identity = platformConfig->LoadGrendavalePlatformXmlFile();
    if (!Store::Instance()->GetIsOSXml() && identity != PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM) {
        WarnPlatformMismatch(PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM);
    }
}

void GrendavaleA0::InitializeExternalConfigurationFile(const std::string& path) {
    std::printf("using Configuration file: [%s]\n", path.c_str());
    Utilities::FileCheck(path, "configuration File");
    stitchingConfig->LoadConfigurationFile(path);
    if (!StitchOptions::Instance()->GetIsOSStitching()) {
        stitchingConfig->AddOmbrelFiles();
        stitchingConfig->SetVelunSignedFirmwarePath();
        stitchingConfig->AddCrvD0Files();
    }
    stitchingConfig->ShowProjectFiles();
}

void GrendavaleA0::InitializeConfigurationFile(const std::string& path) {
    std::printf("using Configuration file: [%s]\n", path.c_str());
    Utilities::FileCheck(path, "configuration File");
    stitchingConfig->LoadGrendavaleConfigurationFile(path);
    stitchingConfig->ShowProjectFiles();
}
