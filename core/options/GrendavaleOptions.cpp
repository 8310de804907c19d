#include "GrendavaleOptions.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

#include "GrendavaleStitchOptions.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "utils.h"

namespace po = boost::program_options;

namespace {

using FlagSetter = void (GrendavaleStitchOptions::*)(bool);

struct ComponentFlag {
    const char* option;
    FlagSetter set;
};

// Flags taken over after a successful parse, in this order.
const ComponentFlag kComponentFlags[] = {
    {"OmbrelToken", &GrendavaleStitchOptions::SetIsOmbrelTokenStitching},
    {"OmbrelFw00", &GrendavaleStitchOptions::SetIsOmbrel00Stitching},
    {"smipND", &GrendavaleStitchOptions::SetIsSmipNonDeviceStitching},
    {"smipD", &GrendavaleStitchOptions::SetIsSmipDeviceStitching},
    {"umip", &GrendavaleStitchOptions::SetIsUmipStitching},
    {"scu", &GrendavaleStitchOptions::SetIsScuStitching},
    {"qv", &GrendavaleStitchOptions::SetIsQVStitching},
    {"mQV", &GrendavaleStitchOptions::SetIsmQVStitching},
    {"ve", &GrendavaleStitchOptions::SetIsVideoEncoderStitching},
    {"de", &GrendavaleStitchOptions::SetIsVideoDecoderStitching},
    {"spat", &GrendavaleStitchOptions::SetIsSPATStitching},
    {"spct0", &GrendavaleStitchOptions::SetIsSPCT0Stitching},
    {"spct1", &GrendavaleStitchOptions::SetIsSPCT1Stitching},
    {"spct2", &GrendavaleStitchOptions::SetIsSPCT2Stitching},
    {"spct3", &GrendavaleStitchOptions::SetIsSPCT3Stitching},
    {"spct4", &GrendavaleStitchOptions::SetIsSPCT4Stitching},
    {"spct5", &GrendavaleStitchOptions::SetIsSPCT5Stitching},
    {"spct6", &GrendavaleStitchOptions::SetIsSPCT6Stitching},
    {"spct7", &GrendavaleStitchOptions::SetIsSPCT7Stitching},
    {"spct8", &GrendavaleStitchOptions::SetIsSPCT8Stitching},
    {"OmbrelApplets", &GrendavaleStitchOptions::SetIsOmbrelAppletsStitching},
    {"RomPatch", &GrendavaleStitchOptions::SetIsRomPatchStitching},
    {"OS", &GrendavaleStitchOptions::SetIsOSStitching},
};

// Every flag Clear() resets, in its order (SpatDebug belongs to the
// configuration, not to the command line).
const FlagSetter kClearedFlags[] = {
    &GrendavaleStitchOptions::SetIsSmipNonDeviceStitching,
    &GrendavaleStitchOptions::SetIsSmipDeviceStitching,
    &GrendavaleStitchOptions::SetIsScuStitching,
    &GrendavaleStitchOptions::SetIsQVStitching,
    &GrendavaleStitchOptions::SetIsmQVStitching,
    &GrendavaleStitchOptions::SetIsVideoEncoderStitching,
    &GrendavaleStitchOptions::SetIsVideoDecoderStitching,
    &GrendavaleStitchOptions::SetIsSPATStitching,
    &GrendavaleStitchOptions::SetIsSPCT0Stitching,
    &GrendavaleStitchOptions::SetIsSPCT1Stitching,
    &GrendavaleStitchOptions::SetIsSPCT2Stitching,
    &GrendavaleStitchOptions::SetIsSPCT3Stitching,
    &GrendavaleStitchOptions::SetIsSPCT4Stitching,
    &GrendavaleStitchOptions::SetIsSPCT5Stitching,
    &GrendavaleStitchOptions::SetIsSPCT6Stitching,
    &GrendavaleStitchOptions::SetIsSPCT7Stitching,
    &GrendavaleStitchOptions::SetIsSPCT8Stitching,
    &GrendavaleStitchOptions::SetIsOSStitching,
    &GrendavaleStitchOptions::SetIsIfwiStitching,
    &GrendavaleStitchOptions::SetIsUmipStitching,
    &GrendavaleStitchOptions::SetIsOmbrelTokenStitching,
    &GrendavaleStitchOptions::SetIsOmbrel00Stitching,
    &GrendavaleStitchOptions::SetIsOmbrelAppletsStitching,
    &GrendavaleStitchOptions::SetIsRomPatchStitching,
    &GrendavaleStitchOptions::SetIsDnXStitching,
};

po::typed_value<std::string>* Text() {
    return po::value<std::string>()->default_value("");
}

void AddOptionTable(po::options_description& table) {
    // clang-format off
    table.add_options()
        ("help,h", "Print usage message")
        ("configuration file,c", Text(), "Configuration that contains all the paths to ingredients")
        ("smipND,N", "Stitch Unsigned Smip Non-Device")
        ("smipD,M", "Stitch Unsigned Smip Device")
        ("umip,U", "Stitch Unsigned MIP")
        ("scu,S", "Stitch Unsigned SCU with SCU FIP")
        ("qv,A", "Stitch Unsigned QV, OEM Hooks and QV FIP")
        ("mQV,I", "Stitch Unsigned mQV and mQV FIP")
        ("DnX,H", "Stitch & Sign DnX (DowNload eXecute module")
        ("ve,E", "Stitch Unsigned Video Encoder and Video Encoder FIP")
        ("de,D", "Stitch Unsigned Video Decoder and Video Decoder FIP")
        ("spat,T", "Stitch Unsigned Signed Policy Authentication Table (SPAT)")
        ("spct0,0", "Stitch Unsigned Signed Policy Configuration Table (SPCT0)")
        ("spct1,1", "Stitch Unsigned Signed Policy Configuration Table (SPCT1)")
        ("spct2,2", "Stitch Unsigned Signed Policy Configuration Table (SPCT2)")
        ("spct3,3", "Stitch Unsigned Signed Policy Configuration Table (SPCT3)")
        ("spct4,4", "Stitch Unsigned Signed Policy Configuration Table (SPCT4)")
        ("spct5,5", "Stitch Unsigned Signed Policy Configuration Table (SPCT5)")
        ("spct6,6", "Stitch Unsigned Signed Policy Configuration Table (SPCT6)")
        ("spct7,7", "Stitch Unsigned Signed Policy Configuration Table (SPCT7)")
        ("spct8,8", "Stitch Unsigned Signed Policy Configuration Table (SPCT8)")
        ("OmbrelToken,C", "Stitch Ombrel Token Firmware")
        ("OmbrelFw00,F", "Stitch Ombrel FW 00 Firmware")
        ("OmbrelApplets,B", "Stitch Ombrel Applets Firmware")
        ("RomPatch,P", "Rom Patch Firmware")
        ("sn,Z", Text(), "Optional argument. Device serial number for SPAT header.")
        ("uid,W", Text(), "Optional argument. User ID for SPAT header.")
        ("OS,O", "Optional argument. Option to Generate OS Images")
        ("ifwi,G", "Optional argument. Option to Generate an IFWI from Pre-Signed Components")
        ("version,V", Text(), "Optional argument. Option to display the current version of Kavru Stitcher Tool")
        ("trace,t", Text(), "Optional argument. Display memory trace information.");
    // clang-format on
}

}  // namespace

GrendavaleOptions::GrendavaleOptions() : commandLineOptions("") {}

GrendavaleOptions::~GrendavaleOptions() = default;

void GrendavaleOptions::Parse(int argc, char* argv[]) {
    po::options_description table("Command Line Options");
    AddOptionTable(table);
    po::options_description all;
    all.add(table);
    commandLineOptions.add(table);

    try {
        po::variables_map given;
        po::store(po::parse_command_line(argc, argv, all), given);

        GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
        for (const ComponentFlag& flag : kComponentFlags) {
            if (given.count(flag.option)) {
                (store->*flag.set)(true);
            }
        }
        // Both have a default, so both are stored on every parse.
        if (given.count("sn")) {
            store->SetSerialNumber(given["sn"].as<std::string>());
        }
        if (given.count("uid")) {
            store->SetUserID(given["uid"].as<std::string>());
        }
        if (given.count("DnX")) {
            store->SetIsDnXStitching(true);
        }
        if (given.count("ifwi")) {
            store->SetIsIfwiStitching(true);
        }
        // "version" has a default too: every successful parse shows the
        // banner again.
        if (given.count("version")) {
            ShowVersion();
        }
        if (given.count("help")) {
            PrintAllOptions();
        }
        actionRequired = true;
    } catch (const std::exception& e) {
        std::printf("\n Error Could not process the supplied options!\n");
        std::printf("Details: %s\n", e.what());
        actionRequired = false;
    }
}

void GrendavaleOptions::Clear() {
    GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
    for (FlagSetter set : kClearedFlags) {
        (store->*set)(false);
    }
}

void GrendavaleOptions::PrintAllOptions() {
    std::fflush(stdout);
    std::cout << commandLineOptions << std::endl;
}

std::string GrendavaleOptions::GetImageType(const std::string& configPath) {
    std::string imageType = ReadImageType(configPath);
    std::printf("\nImage Type : %s", imageType.c_str());
    std::printf(" ");
    return imageType;
}

void GrendavaleOptions::InitializePlatformXmlFile(const std::string& path) {
    std::printf("using XML file: [%s]\n", path.c_str());
    platformConfig->SetFile(path);
    Utilities::FileCheck(path, "platform XML file");
    std::string identity = platformConfig->LoadPlatformXmlFile();
    if (!StitchOptions::Instance()->GetIsOSXml() &&
        identity != PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM) {
        WarnPlatformMismatch(PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM);
    }
}
