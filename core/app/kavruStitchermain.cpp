/*
 * Runs the command line in two passes. A getopt_long pass takes -h, -V, -c and -k and lets the
 * family letters through. The driver then declares both paths as inputs, caches the configuration
 * and reads its platform type. That type chooses the platform XML, the family's options (built by
 * the factory and parsed over the same argv) and the stitcher. The options stay in `options` until
 * `SetOptions` hands them to the stitcher, which the destructor deletes.
 */
#include "kavruStitchermain.h"

#include <getopt.h>

#include <cstdio>
#include <exception>

#include "GrendavaleStitchOptions.h"
#include "IExternalStitcher.h"
#include "IOptions.h"
#include "FamilyOptions.h"
#include "FatalStop.h"
#include "InputFile.h"
#include "OverrideConfig.h"
#include "PlatformStepping.h"
#include "StitcherFactory.h"
#include "UsageText.h"
#include "utils.h"

namespace {

// G, M, A and J are read by the family pass; they stand here only so that
// this pass accepts them silently.
const char kGenericOptionString[] = "hVGMAJc:k:";

// getopt_long stops at the all-zero entry, so it must stay last.
const struct option kGenericOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"Config File", required_argument, nullptr, 'c'},
    {"Platform XML", required_argument, nullptr, 'k'},
    {nullptr, 0, nullptr, 0},
};

// The usage macros and their adjacent literals join into one string at compile time, in the order
// shown here.
const char kUsageOptions[] = KAVRU_USAGE_HEAD KAVRU_USAGE_UNSIGNED_MIP KAVRU_USAGE_UNSIGNED_QV
    KAVRU_USAGE_SOFT_SKU KAVRU_USAGE_VERSION;

const char kUsageExamples[] =
    "usage:\n"
    "  to Stitch ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -G \n"
    "\n"
    "  to Generate Unsigned Upper Firmware (QV, Supplemental, Hooks) ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -A\n"
    "\n"
    "  to Generate an UnSigned MIP file : output designated by 'ImageName'----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -M\n"
    "\n"
    "  to Generate an OS image: \n"
    "      kavru-stitcher -k platform.xml -c config.txt\n"
    "\n"
    "  to Generate Unsigned Soft Sku file ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -J\n"
    "\n"
    "Both platform.xml and config.txt files are required.\n";

}  // namespace

kavruStitchermain::kavruStitchermain()
    : stitcher(nullptr), factory(std::make_unique<StitcherFactory>()) {}

kavruStitchermain::~kavruStitchermain() {
    // The stitcher owns the options it was handed and deletes them with
    // itself.
    delete stitcher;
    stitcher = nullptr;
}

bool kavruStitchermain::ParseCommandline(int argc, char* argv[]) {
    if (!ParseGenericOptions(argc, argv)) {
        return false;
    }
    // Named as inputs before anything is read or written: no output of
    // the run may replace one, whether the run reads it or not.
    InputFile::Declare(configFile, InputFile::kLargestDescription, "-c");
    InputFile::Declare(platformXml, InputFile::kLargestDescription, "-k");
    Utilities::FileCheck(configFile, "configurationFile");
    // No later step reads the configuration from disk again.
    Utilities::NormalizeAndCacheConfigFile(configFile);
    // The platform type decides every later step. The Grendavale options singleton is given it
    // before the family options exist.
    const std::string platformType = GetPlatformType(configFile);
    GrendavaleStitchOptions::Instance()->SetPlatformString(platformType);

    // The Grendavale platform XML comes from the configuration, never -k.
    if (platformType == PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM) {
        // The XML is declared under its configuration key, so messages about it name "platformXML"
        // rather than -k.
        platformXml = GetPlatformXmlPath(configFile);
        InputFile::Declare(platformXml, InputFile::kLargestDescription, "\"platformXML\"");
        Utilities::FileCheck(platformXml, "Platform XML File");
    }
    // This check runs for every platform, so an empty or missing -k path stops the run here even
    // when the family pass would never read it.
    Utilities::FileCheck(platformXml, "platformXmlFile");

    // `reset` takes ownership of the factory's raw pointer. A null result means the factory knows
    // no options for this platform type.
    options.reset(factory->CreateStitcherOptions(platformType));
    if (!options) {
        std::fprintf(stderr, " Error in creating Stitcher Options for platform %s\n",
                     platformType.c_str());
        Utilities::log(LogMask::Progress, " Error in creating Stitcher Options\n");
        Utilities::abort(" Error in creating Stitcher Options\n");
    }
    options->Parse(argc, argv);
    // A command line asking for no action ends the run with status 1.
    if (!options->IsActionRequired()) {
        return false;
    }

    CreateInterfaces(platformType);
    if (stitcher == nullptr) {
        // Reporting success here would claim an output nobody wrote.
        std::fprintf(stderr, "Error: no stitcher is available for platform %s\n",
                     platformType.c_str());
        return false;
    }
    // `release` runs before `SetOptions` is entered, so `options` is empty afterwards whatever
    // `SetOptions` returns. The stitcher alone then owns the options.
    return stitcher->SetOptions(options.release(), platformXml, configFile);
}

std::string kavruStitchermain::GetPlatformType(const std::string& configPath) {
    return ReadConfigValueOrStop(configPath, "PlatformType");
}

std::string kavruStitchermain::GetPlatformXmlPath(const std::string& configPath) {
    OverrideConfig* config = OverrideConfig::Instance();
    // The override configuration is a shared instance, and loading it here leaves this
    // configuration in place for later readers.
    config->Load(configPath);
    return config->get("platformXML");
}

void kavruStitchermain::CreateInterfaces(const std::string& platformType) {
    // A local factory is used here, not the member `factory`.
    StitcherFactory stitcherFactory;
    stitcher = stitcherFactory.CreateExternalStitcher(platformType);
}

bool kavruStitchermain::ParseGenericOptions(int argc, char* argv[]) {
    // The banner comes before any option is read, so -h and -V also print it.
    ShowVersion();
    try {
        int letter;
        while ((letter = getopt_long(argc, argv, kGenericOptionString, kGenericOptions,
                                     nullptr)) != -1) {
            switch (letter) {
            case 'V':
                // An empty message is enough, since the banner has already shown the version.
                throw FatalStop("", 0);
            case 'h':
                throw FatalStop(UsageText(), 0);
            case 'c':
                configFile = optarg;
                break;
            case 'k':
                platformXml = optarg;
                break;
            default:
                // Family letters, and options getopt_long has already
                // reported on standard error: the family pass decides.
                break;
            }
        }
        // With only the program name, the loop above ends at once and this shows the usage with
        // status 1.
        if (argc < 2) {
            throw FatalStop(UsageText(), 1);
        }
    } catch (const std::exception& e) {
        std::printf("\nCould not parse out the configuration File!\n");
        std::printf("Details: %s\n", e.what());
    }
    return true;
}

void kavruStitchermain::ShowVersion() {
    PrintVersionBanner();
}

void kavruStitchermain::PrintAllOptions() {
    std::fputs(UsageText().c_str(), stdout);
}

std::string kavruStitchermain::UsageText() {
    // The option list comes first and the examples follow.
    return std::string(kUsageOptions) + kUsageExamples;
}
