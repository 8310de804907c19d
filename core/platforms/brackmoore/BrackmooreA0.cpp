#include "BrackmooreA0.h"

#include <cstdio>
#include <stdexcept>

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

const char kOsError[] = "Error in OS Stitching \n";
const char kOsLog[] = "BrackmooreA0::StitchOSImage Error!";

using WithXml = bool (BrackmooreA0::*)(const std::string& platformXml, const std::string& configFile);
using ConfigOnly = bool (BrackmooreA0::*)(const std::string& configFile);

// Calls through these member pointers are virtual calls, so a derived
// stitcher's override is the one run.
struct FlaggedOperation {
    bool (StitchOptions::*isSet)() const;
    WithXml withXml;
    ConfigOnly configOnly;
};

// Tested in this order; the first flag set selects the run's operation.
// Only -A, -M, -J and the signed soft-SKU option are set by the command line.
const FlaggedOperation kFlaggedOperations[] = {
    {&StitchOptions::GetSignDnXOption, nullptr, &BrackmooreA0::SignDnx},
    {&StitchOptions::GetCDPHOption, nullptr, &BrackmooreA0::GenerateDnxWithCDPH},
    {&StitchOptions::GetUnSignedVelunFirmware, &BrackmooreA0::StitchUnsignedVelunFirmware, nullptr},
    {&StitchOptions::GetUnSignedQVFirmware, &BrackmooreA0::StitchUnsignedQVFirmware, nullptr},
    {&StitchOptions::GetMIPOption, &BrackmooreA0::StitchUnsignedMasterImageProfile, nullptr},
    {&StitchOptions::GetSignedMipOption, &BrackmooreA0::StitchSignedMasterImageProfile, nullptr},
    {&StitchOptions::GetUnStitchedPatchOption, &BrackmooreA0::StitchUnsignedRomPatch, nullptr},
    {&StitchOptions::GetSignedQVFirmware, &BrackmooreA0::StitchSignedQVFirmware, nullptr},
    {&StitchOptions::GetSign2ndStageBIOS, &BrackmooreA0::Sign2ndStageBIOS, nullptr},
    {&StitchOptions::GetStitchOmbrelFirmware, &BrackmooreA0::StitchOmbrelFirmware, nullptr},
    {&StitchOptions::GetUnSignedSoftSku, &BrackmooreA0::StitchUnSignedSoftSku, nullptr},
    {&StitchOptions::GetSignedSoftSku, &BrackmooreA0::StitchSignedSoftSku, nullptr},
};

}  // namespace

BrackmooreA0::BrackmooreA0() : PlatformStitcher(PLATFORM_STEPPING::STR_BRACKMOORE_A0_PLATFORM) {}

BrackmooreA0::~BrackmooreA0() = default;

bool BrackmooreA0::SetOptions(IOptions* given, const std::string& platformXml,
                              const std::string& configFile) {
    return AdoptOptions(options, given, platformXml, configFile) && Stitch();
}

bool BrackmooreA0::Stitch() {
    // The paths come from the options: no job without them.
    if (!options) {
        return false;
    }
    const std::string xml = options->GetPlatformXmlFileName();
    const std::string cfg = options->GetConfigFileName();
    std::printf("using XML file: [%s]\n", xml.c_str());
    std::printf("using Configuration file: [%s]\n", cfg.c_str());

    const StitchOptions* store = StitchOptions::Instance();
    for (const FlaggedOperation& operation : kFlaggedOperations) {
        if ((store->*operation.isSet)()) {
            return operation.withXml != nullptr ? (this->*operation.withXml)(xml, cfg)
                                                : (this->*operation.configOnly)(cfg);
        }
    }
    return doStitching();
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
    stitchingConfig->AddBrmA0Files(withKeyFiles);
    stitchingConfig->ShowProjectFiles();
}

void BrackmooreA0::InitializeConfigurationFileForSoftSku(const std::string& path) {
    Utilities::FileCheck(path);
    stitchingConfig->LoadConfigurationFile(path);
    stitchingConfig->AddKeyFilesForSoftSku();
}

std::unique_ptr<OutputFile> BrackmooreA0::OpenOutputOrStop(const std::string& name, const char* stderrLine,
                                                           const char* abortFormat) {
    auto output = std::make_unique<OutputFile>(name);
    // The format comes from this class's own literals and takes the name.
    output->RequireOpen(stderrLine, abortFormat);
    return output;
}

void BrackmooreA0::CommitOrThrow(OutputFile& output) {
    if (!output.Commit()) {
        throw std::runtime_error("the output could not be written completely");
    }
}

void BrackmooreA0::WriteOsImage(OutputFile& output, const std::string& osXml, bool withSignedImages) {
    WriteOsHeaderAndImages(output.get(), osXml, withSignedImages);
    if (!output.Commit()) {
        throw std::runtime_error("the OS image could not be written completely");
    }
}

bool BrackmooreA0::StitchPreSignedOSImage(const std::string& osXml, const std::string& configFile) {
    return Guarded(kOsError, LogMask::SecurityIndex, kOsLog, [&] {
        InitializePlatformXmlFile(osXml);
        InitializeExternalConfigurationFile(configFile);
        RegisterOsSigningKeys(osXml, configFile);
        const std::string name = stitchingConfig->outputFileName;
        osStitching->RequireKeyIndexOfSignedImages(osXml);
        const std::string openError = "Error Opening File: " + name + "\n";
        const auto output = OpenOutputOrStop(name, openError.c_str(), "Cannot write to %s");
        WriteOsImage(*output, osXml, false);
        return true;
    });
}

bool BrackmooreA0::StitchOSImage(const std::string& osXml, const std::string& configFile) {
    return Guarded(kOsError, LogMask::SecurityIndex, kOsLog, [&] {
        InitializePlatformXmlFile(osXml);
        InitializeConfigurationFile(configFile);
        osStitching->RequireKeyIndexOfSignedImages(osXml);
        const std::string name = stitchingConfig->outputFileName;
        const auto output = OpenOutputOrStop(name, "Could not open Output file for OS Stitching \n",
                                             "Could not open Output file for OS Stitching \n");
        WriteOsImage(*output, osXml, true);
        std::printf("OS created at: %s\n", name.c_str());
        return true;
    });
}
