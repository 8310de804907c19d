/*
 * Selects and runs one Brackmoore operation, and writes the OS images. SetOptions adopts the
 * options and calls Stitch, which turns each action flag into a row and hands the rows to RunJob.
 * With no flag set, doStitching builds the image that the configuration's "ImageType" names. Both
 * OS routes load the XML and configuration, require the key index of signed images, open the
 * output and write it through WriteOsImage. They run inside Guarded, so an escaping exception
 * other than a stop gives false.
 */
#include "BrackmooreA0.h"

#include <cstdio>
#include <vector>

#include "BrackmooreOptions.h"
#include "FWStitching.h"
#include "FamilyOptions.h"
#include "Headers.h"
#include "OSStitching.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "StitchingConfig.h"
#include "StitcherOptions.h"

namespace {

// Shared by both OS routes: the line printed on standard error and the text logged under the
// security index mask.
const char kOsError[] = "Error in OS Stitching \n";
const char kOsLog[] = "BrackmooreA0::StitchOSImage Error!";

}  // namespace

BrackmooreA0::BrackmooreA0() : PlatformStitcher(PLATFORM_STEPPING::STR_BRACKMOORE_A0_PLATFORM) {}

BrackmooreA0::~BrackmooreA0() = default;

bool BrackmooreA0::SetOptions(IOptions* given, const std::string& platformXml,
                              const std::string& configFile) {
    // Stitch runs only when AdoptOptions succeeds, so a failed adoption gives false without any
    // job.
    return AdoptOptions(options, given, platformXml, configFile) && Stitch();
}

bool BrackmooreA0::Stitch() {
    // The paths come from the options: no job without them.
    if (!options) {
        return false;
    }
    const std::string xml = options->GetPlatformXmlFileName();
    const std::string cfg = options->GetConfigFileName();
    // Tested in this order; the first flag set selects the run's operation.
    // Only -A, -M, -J and the signed soft-SKU option are set by the command
    // line. The calls are virtual: a derived stitcher's override is the one
    // run.
    const auto withPaths = [this, xml, cfg](bool (BrackmooreA0::*operation)(const std::string&, const std::string&)) {
        // Copies of both paths and the member pointer are captured, so each row stays valid after
        // Stitch's locals are gone.
        return [this, xml, cfg, operation] { return (this->*operation)(xml, cfg); };
    };
    const std::vector<OperationRow> rows = {
        FlagRow(&StitchOptions::GetSignDnXOption, [this, cfg] { return SignDnx(cfg); }),
        FlagRow(&StitchOptions::GetCDPHOption, [this, cfg] { return GenerateDnxWithCDPH(cfg); }),
        FlagRow(&StitchOptions::GetUnSignedVelunFirmware, withPaths(&BrackmooreA0::StitchUnsignedVelunFirmware)),
        FlagRow(&StitchOptions::GetUnSignedQVFirmware, withPaths(&BrackmooreA0::StitchUnsignedQVFirmware)),
        FlagRow(&StitchOptions::GetMIPOption, withPaths(&BrackmooreA0::StitchUnsignedMasterImageProfile)),
        FlagRow(&StitchOptions::GetSignedMipOption, withPaths(&BrackmooreA0::StitchSignedMasterImageProfile)),
        FlagRow(&StitchOptions::GetUnStitchedPatchOption, withPaths(&BrackmooreA0::StitchUnsignedRomPatch)),
        FlagRow(&StitchOptions::GetSignedQVFirmware, withPaths(&BrackmooreA0::StitchSignedQVFirmware)),
        FlagRow(&StitchOptions::GetSign2ndStageBIOS, withPaths(&BrackmooreA0::Sign2ndStageBIOS)),
        FlagRow(&StitchOptions::GetStitchOmbrelFirmware, withPaths(&BrackmooreA0::StitchOmbrelFirmware)),
        FlagRow(&StitchOptions::GetUnSignedSoftSku, withPaths(&BrackmooreA0::StitchUnSignedSoftSku)),
        FlagRow(&StitchOptions::GetSignedSoftSku, withPaths(&BrackmooreA0::StitchSignedSoftSku)),
    };
    // With no flag set, doStitching runs after both paths are printed.
    return RunJob(xml, cfg, rows, [this] { return doStitching(); });
}

bool BrackmooreA0::doStitching() {
    if (!options) {
        return false;
    }
    const std::string xml = options->GetPlatformXmlFileName();
    const std::string cfg = options->GetConfigFileName();
    Utilities::FileCheck(cfg);
    const std::string imageType = options->GetImageType(cfg);
    std::printf(" Stitching....\n");

    bool result = false;
    if (imageType == "FWUSB") {
        result = StitchPreSignedIntegratedFwImage(xml, cfg);
    } else if (imageType == "OSUSB") {
        // For "OSUSB" the store is marked as OS XML first, so LoadPlatformXml skips the platform
        // identity check for that XML.
        StitchOptions* store = StitchOptions::Instance();
        store->SetIsOSXml(true);
        store->SetIsOSStitching(true);
        result = StitchPreSignedOSImage(xml, cfg);
    } else {
        // Reporting success here would claim an image nobody wrote.
        std::fprintf(stderr,
                     "Error: Image Type \"%s\" selects no image; use FWUSB or OSUSB\n",
                     imageType.c_str());
    }
    std::printf("\n....Stitching Done!\n");
    return result;
}

void BrackmooreA0::InitializePlatformXmlFile(const std::string& path) {
    LoadPlatformXml(path);
}

void BrackmooreA0::InitializeExternalConfigurationFile(const std::string& path) {
    // Loaded without key files; the pre-signed OS route then adds only the OS signing pair.
    LoadFamilyConfiguration(path, false);
}

void BrackmooreA0::InitializeConfigurationFile(const std::string& path) {
    LoadFamilyConfiguration(path, true);
}

void BrackmooreA0::LoadFamilyConfiguration(const std::string& path, bool withKeyFiles) {
    Utilities::FileCheck(path);
    stitchingConfig->LoadConfigurationFile(path);
    stitchingConfig->AddOmbrelFiles();
    if (withKeyFiles) {
        stitchingConfig->AddKeyFiles();
    }
    // The same flag goes on to the family file set, and the project files are shown last.
    stitchingConfig->AddBrmA0Files(withKeyFiles);
    stitchingConfig->ShowProjectFiles();
}

void BrackmooreA0::InitializeConfigurationFileForSoftSku(const std::string& path) {
    // Only the soft-SKU key files are added: no ombrel or family files.
    Utilities::FileCheck(path);
    stitchingConfig->LoadConfigurationFile(path);
    stitchingConfig->AddKeyFilesForSoftSku();
}

void BrackmooreA0::WriteOsImage(OutputFile& output, const std::string& osXml, bool withSignedImages) {
    WriteOsHeaderAndImages(output.get(), osXml, withSignedImages);
    // Reached only after the header and images are written; an exception from either skips the
    // commit, so nothing is put at the name.
    output.CommitOrStop();
}

bool BrackmooreA0::StitchPreSignedOSImage(const std::string& osXml, const std::string& configFile) {
    return Guarded(kOsError, LogMask::SecurityIndex, kOsLog, [&] {
        InitializePlatformXmlFile(osXml);
        InitializeExternalConfigurationFile(configFile);
        RegisterOsSigningKeys(osXml, configFile);
        const std::string name = stitchingConfig->outputFileName;
        // Checked before the output is opened; a throw here becomes false through Guarded.
        osStitching->RequireKeyIndexOfSignedImages(osXml);
        const std::string openError = "Error Opening File: " + name + "\n";
        OutputFile output(name);
        output.RequireOpen(openError, "Cannot write to %s");
        // Pre-signed images: only the external images are exported.
        WriteOsImage(output, osXml, false);
        return true;
    });
}

bool BrackmooreA0::StitchOSImage(const std::string& osXml, const std::string& configFile) {
    return Guarded(kOsError, LogMask::SecurityIndex, kOsLog, [&] {
        InitializePlatformXmlFile(osXml);
        // Unlike the pre-signed route, the key files are required and no OS signing pair is
        // registered.
        InitializeConfigurationFile(configFile);
        osStitching->RequireKeyIndexOfSignedImages(osXml);
        const std::string name = stitchingConfig->outputFileName;
        OutputFile output(name);
        output.RequireOpen("Could not open Output file for OS Stitching \n",
                           "Could not open Output file for OS Stitching \n");
        // The location is printed only once WriteOsImage has committed the output.
        WriteOsImage(output, osXml, true);
        std::printf("OS created at: %s\n", name.c_str());
        return true;
    });
}
