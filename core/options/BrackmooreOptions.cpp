/*
 * Builds the Brackmoore command-line grammar for the shared getopt parser and hands it to
 * GetoptOptions in the constructor. The grammar is a long-option table, a table binding option
 * letters to StitchOptions setters, and the usage text. Clear sets the flags of the shared
 * StitchOptions instance back to false. The two Initialize methods check a file's path and then
 * load it into stitchingConfig or platformConfig.
 */
#include "BrackmooreOptions.h"

#include <cstdio>

#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchingConfig.h"
#include "UsageText.h"
#include "utils.h"

namespace {

const struct option kLongOptions[] = {
    KAVRU_LONG_OPTIONS_HEAD,
    {"Generate CDPH", no_argument, nullptr, 'C'},
    KAVRU_LONG_OPTIONS_FIRMWARE,
    {"Generate OmbrelFW Blob", no_argument, nullptr, 'X'},
    {"Generate Signed 2nd Stage BIOS", no_argument, nullptr, 'B'},
    {"Generate Unsigned Soft Sku File", no_argument, nullptr, 'J'},
    // Long form only: 'L' is not in the option string.
    {"Generate Signed Soft Sku File", no_argument, nullptr, 'L'},
    KAVRU_LONG_OPTIONS_TAIL,
};

// Only these five letters are bound to setters here. The action count given to the grammar is
// computed from this array, so an added entry needs no other change.
const GetoptOptions::Action kActions[] = {
    {'A', &StitchOptions::SetUnSignedQVFirmware},
    {'G', &StitchOptions::SetIFWIFromSignedOption},
    {'J', &StitchOptions::SetUnSignedSoftSku},
    {'L', &StitchOptions::SetSignedSoftSku},
    {'M', &StitchOptions::SetMIPOption},
};

// Adjacent string literals join at compile time into one usage text.
const char kUsageOptions[] = KAVRU_USAGE_HEAD KAVRU_USAGE_SOFT_SKU KAVRU_USAGE_VERSION;

const char kUsageExamples[] =
    "usage:  to Stitch ----\n"
    "  kavru-stitcher -k platform.xml -c config.txt -G \n"
    "\n"
    "  to Generate Unsigned Soft Sku file ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -J\n"
    "\n"
    "Both platform.xml and config.txt files are required.\n";

// In the option string, c and k take an argument (the colon) and the other letters are plain
// flags. 'C', 'X', 'B' and 'L' are not in it, so those options can be given only by their long
// names.
const GetoptOptions::Grammar kGrammar = {
    "hVMGAJc:k:", kLongOptions, kActions, sizeof(kActions) / sizeof(kActions[0]),
    true,         kUsageOptions, kUsageExamples,
};

}  // namespace

BrackmooreOptions::BrackmooreOptions() : GetoptOptions(kGrammar) {}

// Resets flags on the process-wide StitchOptions instance, including flags that no action in this
// grammar sets, so it clears state seen by every user of that instance.
void BrackmooreOptions::Clear() {
    StitchOptions* store = StitchOptions::Instance();
    store->SetTraceMemoryUsage(false);
    store->SetMIPOption(false);
    store->SetSignedMipOption(false);
    store->SetSignedQVFirmware(false);
    store->SetSign2ndStageBIOS(false);
    store->SetStitchOmbrelFirmware(false);
    store->SetUnSignedVelunFirmware(false);
    store->SetUnStitchedPatchOption(false);
    store->SetSignDnXOption(false);
    store->SetUnSignedQVFirmware(false);
    store->SetIFWIFromSignedOption(false);
    store->SetUnSignedSoftSku(false);
    store->SetSignedSoftSku(false);
}

// Delegates to ReadImageType with the path unchanged.
std::string BrackmooreOptions::GetImageType(const std::string& configPath) {
    return ReadImageType(configPath);
}

// The path is checked before it is loaded, and the Brackmoore A0 files are added only after the
// configuration is in place.
void BrackmooreOptions::InitializeConfigurationFile(const std::string& path) {
    Utilities::FileCheck(path);
    stitchingConfig->LoadConfigurationFile(path);
    stitchingConfig->AddBrmA0Files(true);
    stitchingConfig->ShowProjectFiles();
}

// A platform identity other than Brackmoore A0 only produces a warning, and no warning is given
// when the options mark the file as OS XML.
void BrackmooreOptions::InitializePlatformXmlFile(const std::string& path) {
    platformConfig->SetFile(path);
    Utilities::FileCheck(path);
    const std::string identity = platformConfig->LoadPlatformXmlFile();
    if (!StitchOptions::Instance()->GetIsOSXml() &&
        identity != PLATFORM_STEPPING::STR_BRACKMOORE_A0_PLATFORM) {
        WarnPlatformMismatch(PLATFORM_STEPPING::STR_BRACKMOORE_A0_PLATFORM);
    }
}
