/*
 * Fills the shared getopt pass with Tarnholm's tables: a long-option table built from the common
 * macros, three action letters mapped to StitchOptions setters, and the usage texts. The grammar
 * is not strict, so any mix of -A, -G and -M is accepted. A repeated -c or -k is accepted too, and
 * the last path wins. Clear sets nine StitchOptions flags back to false.
 */
#include "TarnholmOptions.h"

#include <cstdio>

#include "StitchingConfig.h"
#include "UsageText.h"
#include "utils.h"

namespace {

// getopt_long still returns the letters of long entries that are missing from "hVMGAc:k:", such as
// S, m, P, I, U and t. In Parse those letters are not actions, so they fall to the default case
// and stop with status 1.
const struct option kLongOptions[] = {
    KAVRU_LONG_OPTIONS_HEAD,
    KAVRU_LONG_OPTIONS_FIRMWARE,
    KAVRU_LONG_OPTIONS_TAIL,
};

// Parse calls each setter only with true; Clear is what sets these flags back to false.
const GetoptOptions::Action kActions[] = {
    {'A', &StitchOptions::SetUnSignedQVFirmware},
    {'G', &StitchOptions::SetIFWIFromSignedOption},
    {'M', &StitchOptions::SetMIPOption},
};

const char kUsageOptions[] =
    KAVRU_USAGE_HEAD KAVRU_USAGE_UNSIGNED_QV KAVRU_USAGE_UNSIGNED_MIP KAVRU_USAGE_VERSION;

const char kUsageExamples[] =
    "usage:  to Stitch ----\n"
    "  to Generate Unsigned Upper Firmware (QV, Supplemental, Hooks) ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -A\n"
    "\n"
    "  to Generate an UnSigned MIP file : output designated by 'ImageName'----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -M\n"
    "  to Generate a VRL Signed MIP file with provided keys: input designated by 'MIP_BIN' ----\n"
    "                                                        output designated by 'ImageName'----\n"
    "  kavru-stitcher -k platform.xml -c config.txt -G \n"
    "\n"
    "Both platform.xml and config.txt files are required.\n";

// The action count comes from the array itself, so adding an action only needs a new kActions
// entry.
const GetoptOptions::Grammar kGrammar = {
    "hVMGAc:k:", kLongOptions, kActions, sizeof(kActions) / sizeof(kActions[0]),
    false,       kUsageOptions, kUsageExamples,
};

}  // namespace

TarnholmOptions::TarnholmOptions() : GetoptOptions(kGrammar) {}

void TarnholmOptions::Clear() {
    StitchOptions* store = StitchOptions::Instance();
    store->SetTraceMemoryUsage(false);
    store->SetMIPOption(false);
    store->SetSignedMipOption(false);
    store->SetUnSignedVelunFirmware(false);
    store->SetUnStitchedPatchOption(false);
    store->SetSignDnXOption(false);
    store->SetUnSignedQVFirmware(false);
    store->SetSignedQVFirmware(false);
    store->SetIFWIFromSignedOption(false);
}

std::string TarnholmOptions::GetImageType(const std::string& configPath) {
    std::string imageType = ReadImageType(configPath);
    std::printf("\nImage Type : %s", imageType.c_str());
    return imageType;
}

void TarnholmOptions::InitializeConfigurationFileForUnsignedQVFirmware(const std::string& path) {
    // The configuration is checked with FileCheck's default description before StitchingConfig
    // loads it.
    Utilities::FileCheck(path);
    stitchingConfig->LoadConfigurationFile(path);
    stitchingConfig->ShowProjectFiles();
}
