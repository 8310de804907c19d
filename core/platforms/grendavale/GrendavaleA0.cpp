#include "GrendavaleA0.h"

#include <cstdio>
#include <exception>
#include <functional>

#include "FWStitching.h"
#include "GrendavaleOptions.h"
#include "GrendavaleStitchOptions.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "StitcherOptions.h"
#include "StitchingConfig.h"

namespace {

using Store = GrendavaleStitchOptions;
using Writer = std::function<bool(FWStitching&, FILE*, const std::string& platformXml)>;

// A single component is always written without its verification record.
constexpr bool kUnsigned = false;

struct SingleComponent {
    GrdvlComponent component;  // selected by its row's option
    Writer write;
};

Writer Plain(bool (FWStitching::*writer)(FILE*, bool)) {
    return [writer](FWStitching& engine, FILE* file, const std::string&) {
        return (engine.*writer)(file, kUnsigned);
    };
}

Writer WithXml(bool (FWStitching::*writer)(const std::string&, FILE*, bool)) {
    return [writer](FWStitching& engine, FILE* file, const std::string& xml) {
        return (engine.*writer)(xml, file, kUnsigned);
    };
}

// The single-component operations in the order their flags are tested: when
// several are given, the first set one wins. The DnX bundle comes after all
// of them.
const SingleComponent* SingleComponents(size_t& count) {
    static const SingleComponent table[] = {
        {GrdvlComponent::SmipDevice, WithXml(&FWStitching::WriteGrendavaleSmipDevice)},
        {GrdvlComponent::SmipNonDevice, WithXml(&FWStitching::WriteGrendavaleSmipNonDevice)},
        {GrdvlComponent::Spct0, Plain(&FWStitching::WriteGrendavaleSpct0)},
        {GrdvlComponent::Spct1, Plain(&FWStitching::WriteGrendavaleSpct1)},
        {GrdvlComponent::Spct2, Plain(&FWStitching::WriteGrendavaleSpct2)},
        {GrdvlComponent::Spct3, Plain(&FWStitching::WriteGrendavaleSpct3)},
        {GrdvlComponent::Spct4, Plain(&FWStitching::WriteGrendavaleSpct4)},
        {GrdvlComponent::Spct5, Plain(&FWStitching::WriteGrendavaleSpct5)},
        {GrdvlComponent::Spct6, Plain(&FWStitching::WriteGrendavaleSpct6)},
        {GrdvlComponent::Spct7, Plain(&FWStitching::WriteGrendavaleSpct7)},
        {GrdvlComponent::Spct8, Plain(&FWStitching::WriteGrendavaleSpct8)},
        {GrdvlComponent::Spat, Plain(&FWStitching::WriteGrendavaleSpat)},
        {GrdvlComponent::Umip,
         [](FWStitching& engine, FILE* file, const std::string& xml) {
             return engine.WriteGrendavaleUmip(xml, file);
         }},
        {GrdvlComponent::Qv, Plain(&FWStitching::WriteGrendavaleQVFirmware)},
        {GrdvlComponent::Mqv, Plain(&FWStitching::WriteGrendavaleMqvFirmware)},
        {GrdvlComponent::OmbrelToken, Plain(&FWStitching::WriteGrendavaleOmbrelTokenFirmware)},
        {GrdvlComponent::OmbrelFw00, Plain(&FWStitching::WriteGrendavaleOmbrel00Firmware)},
        {GrdvlComponent::OmbrelApplets,
         [](FWStitching& engine, FILE* file, const std::string&) {
             return engine.WriteGrendavaleOmbrelAppletsFirmware(file);
         }},
        {GrdvlComponent::RomPatch, Plain(&FWStitching::WriteGrendavaleRomPatchFirmware)},
        {GrdvlComponent::Scu, Plain(&FWStitching::WriteGrendavaleScuWithFip)},
        {GrdvlComponent::VideoDecoder, Plain(&FWStitching::WriteGrendavaleVideoDecoderWithFip)},
        {GrdvlComponent::VideoEncoder, Plain(&FWStitching::WriteGrendavaleVideoEncoderWithFip)},
    };
    count = sizeof(table) / sizeof(table[0]);
    return table;
}

const SingleComponent* FirstSelected() {
    size_t count = 0;
    const SingleComponent* table = SingleComponents(count);
    const Store* store = Store::Instance();
    for (size_t i = 0; i < count; ++i) {
        if (store->IsSelected(table[i].component)) {
            return &table[i];
        }
    }
    return nullptr;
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

FILE* GrendavaleA0::OpenOutputFileOrStop(const char* mode, const char* stderrLine) {
    const std::string name = GetOutputFileName();
    FILE* file = name.empty() ? nullptr : std::fopen(name.c_str(), mode);
    if (file == nullptr) {
        std::fputs(stderrLine, stderr);
        Utilities::abort("Cannot write to %s.", name.c_str());
    }
    return file;
}

bool GrendavaleA0::ComponentSelected() const {
    return FirstSelected() != nullptr || Store::Instance()->GetIsDnXStitching();
}

bool GrendavaleA0::RunSelectedComponent(FILE* file, const std::string& platformXml) {
    if (const SingleComponent* component = FirstSelected()) {
        return component->write(*fwStitching, file, platformXml);
    }
    return StitchDnxBundle(file);
}

bool GrendavaleA0::Stitch(const std::string& configFile, const std::string& platformXml) {
    // The paths and the image type come from the options: no job without them.
    if (!options) {
        return false;
    }
    FILE* output = nullptr;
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
            output = OpenOutputFileOrStop("wb", "Could Not open OutputFile for Writing\n");
            result = RunSelectedComponent(output, platformXml);
            // Buffered bytes reach the file only here: a failure now means a
            // truncated component.
            FILE* written = output;
            output = nullptr;
            if (std::fclose(written) != 0) {
                std::fprintf(stderr, "Could Not finish writing the OutputFile\n");
                Utilities::abort("Cannot write to %s.", GetOutputFileName().c_str());
            }
        } else {
            // The image roads open the output again themselves; this open
            // only creates (or empties) it.
            const std::string name = GetOutputFileName();
            output = std::fopen(name.c_str(), "wb");
            result = doStitching();
        }
        if (output != nullptr) {
            std::fclose(output);
            output = nullptr;
        }
    } catch (...) {
        if (output != nullptr) {
            std::fclose(output);
        }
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
