/*
 * Stitches Grendavale A0 outputs once options are adopted: SetOptions runs Stitch, which loads the
 * configuration and then runs the first selected single-component writer, the DnX bundle, or, if
 * nothing is selected, an image road chosen by image type. Every component output goes through
 * WriteComponentOutput, which opens the output name and commits only on success. The FWUSB road
 * goes to a pre-signed or composed integrated image, and the OSUSB road sets the OS flags first.
 * Four inherited Brackmoore-style entry points return false, and SignDnx returns true without
 * doing anything.
 */
#include "GrendavaleA0.h"

#include <cstdio>
#include <functional>
#include <vector>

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

const char kComponentsError[] = "Error occurred while stitching Grendavale IFWI Components\n";

// Packs the file, the unsigned flag, the XML path and a zero into the argument block the table's
// write function expects.
bool WriteAlone(FWStitching& engine, const GrdvlAloneOperation& operation, FILE* file,
                const std::string& platformXml) {
    return operation.write(engine, {file, kUnsigned, platformXml, 0});
}

}  // namespace

GrendavaleA0::GrendavaleA0() : PlatformStitcher(PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM) {}

GrendavaleA0::~GrendavaleA0() = default;

// These unsupported outputs report failure, so a caller reaching them gets false and no file.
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

// Reports success although it writes nothing.
bool GrendavaleA0::SignDnx(const std::string&) {
    return true;
}

bool GrendavaleA0::SetOptions(IOptions* given, const std::string& platformXml,
                              const std::string& configFile) {
    // Stitch runs only if adopting the options succeeded, through short-circuit evaluation.
    return AdoptOptions(options, given, platformXml, configFile) && Stitch(configFile, platformXml);
}

std::string GrendavaleA0::GetOutputFileName() const {
    return stitchingConfig->outputFileName;
}

bool GrendavaleA0::WriteComponentOutput(const std::function<bool(FILE*)>& write) {
    // The writers cannot report a missing output themselves: without this
    // check the run would end "successfully" with no file.
    OutputFile output(GetOutputFileName());
    output.RequireOpen("Could Not open OutputFile for Writing\n", kOpenAbort);
    // A component that failed never reaches the output name.
    if (!write(output.get())) {
        return false;
    }
    output.CommitOrStop();
    return true;
}

// The single-component operations in the order their flags are tested: when
// several are given, the first set one wins. The DnX bundle comes after all
// of them.
std::vector<OperationRow> GrendavaleA0::Operations(const std::string& platformXml) {
    const Store* store = Store::Instance();
    std::vector<OperationRow> rows;
    // Each row pairs a selection test with an action. The operation is held by reference into the
    // static table, and platformXml is copied into each action.
    for (const GrdvlAloneOperation& operation : kGrdvlAloneOperations) {
        const Component component = operation.component;
        rows.push_back({[store, component] { return store->IsSelected(component); },
                        [this, &operation, platformXml] {
                            return WriteComponentOutput([&](FILE* file) {
                                return WriteAlone(*fwStitching, operation, file, platformXml);
                            });
                        }});
    }
    // The DnX row is tested only after every single component, so any selected component wins over
    // it.
    rows.push_back({[store] { return store->GetIsDnXStitching(); },
                    [this] { return WriteComponentOutput([this](FILE* file) { return StitchDnxBundle(file); }); }});
    return rows;
}

bool GrendavaleA0::Stitch(const std::string& configFile, const std::string& platformXml) {
    // The paths and the image type come from the options: no job without them.
    if (!options) {
        return false;
    }
    const bool result = Guarded(kComponentsError, LogMask::Progress, "", [&] {
        // The image type is read from the options' configuration file, while the configuration
        // loads below use the configFile argument.
        const std::string heldConfig = options->GetConfigFileName();
        Utilities::FileCheck(heldConfig, "configuration File");
        const std::string imageType = options->GetImageType(heldConfig);
        // Only the FWUSB type needs the platform XML here; other types load only the
        // configuration.
        if (imageType == "FWUSB") {
            InitializePlatformXmlFile(platformXml);
        }
        InitializeExternalConfigurationFile(configFile);
        // The same path is loaded twice: first through the external load with its extra file
        // entries, then as the Grendavale configuration.
        stitchingConfig->LoadGrendavaleConfigurationFile(configFile);
        // A run that selects no component takes an image road, which opens
        // its output itself.
        return RunFirstSelected(Operations(platformXml), [this] { return doStitching(); });
    });
    // The success line prints only when the chosen row or the image road returned true.
    if (result) {
        std::printf("Stitching completed successfully\n");
    }
    return result;
}

bool GrendavaleA0::StitchDnxBundle(FILE* file) {
    Store* store = Store::Instance();
    // The DnX signing parameters come from the options' configuration file, not from a path passed
    // in.
    stitchingConfig->LoadDnXSigningParamsForGrdvlConfigFile(options->GetConfigFileName());
    bool result = fwStitching->WriteGrendavaleDnX(file, true);
    // Both inputs must exist even when the DnX piece failed.
    Utilities::FileCheck(store->fileTable[store->GetOmbrelFw0Key()], "Ombrel00Fw");
    Utilities::FileCheck(store->fileTable[store->GetOmbrelTokenPathString()], "OmbrelTokenFw");
    // The token firmware, the Ombrel00 firmware and the CDPH are written in that order, and each
    // runs only if everything before it succeeded.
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

// Re-reads both paths from the options rather than from Stitch's arguments. An unknown image type
// prints its error and returns early, so the closing message below appears only for FWUSB and
// OSUSB.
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
        // The IFWI flag selects the pre-signed image. Otherwise the signing parameters must be
        // loaded before the composed image is built.
        if (store->GetIsIfwiStitching()) {
            result = StitchPreSignedIntegratedFwImage(platformXml, configPath);
        } else {
            stitchingConfig->LoadSigningParamsForGrdvlConfigFile(configPath);
            result = StitchIntegratedFwImage(platformXml, configPath);
        }
    } else if (imageType == "OSUSB") {
        // The OS XML flag is the one InitializePlatformXmlFile reads to skip its platform identity
        // check.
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

// The file is handed to the platform configuration before the existence check. A different
// identity only warns, and no warning is given at all while the OS XML flag is set.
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
    // OS stitching skips the Ombrel, signed Velun and CrvD0 file entries.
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
    // Loads only the Grendavale configuration, with none of the extra entries the external load
    // adds.
    stitchingConfig->LoadGrendavaleConfigurationFile(path);
    stitchingConfig->ShowProjectFiles();
}
