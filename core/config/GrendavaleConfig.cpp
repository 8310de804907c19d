// Third-family configuration: component files into the Grendavale file table,
// and the key files and per-component signing parameters.
#include <cstdio>
#include <exception>
#include <vector>

#include "GrendavaleStitchOptions.h"
#include "Numbers32.h"
#include "StitchingConfig.h"

namespace {

using Component = GrendavaleStitchOptions::Component;

// Configuration key prefix of a component's four signing keys.
struct ComponentKeys {
    const char* prefix;
    Component component;
};

// The components signed into the integrated image, in reading order, up to
// the first applet (FW1 has keys of its own).
const ComponentKeys kImageComponentsBeforeFw1[] = {
    {"smipNonDevice", Component::SmipNonDevice},
    {"smipDevice", Component::SmipDevice},
    {"scu", Component::Scu},
    {"qv", Component::Qv},
    {"mqv", Component::Mqv},
    {"ombrelToken", Component::OmbrelToken},
    {"ombrelFw0", Component::OmbrelFw00},
    {"videoEncoder", Component::VideoEncoder},
    {"videoDecoder", Component::VideoDecoder},
    {"spat", Component::Spat},
    {"spct0", Component::Spct0},
    {"spct1", Component::Spct1},
    {"spct2", Component::Spct2},
    {"spct3", Component::Spct3},
    {"spct4", Component::Spct4},
    {"spct5", Component::Spct5},
    {"spct6", Component::Spct6},
    {"spct7", Component::Spct7},
    {"spct8", Component::Spct8},
};

const ComponentKeys kImageComponentsAfterFw1[] = {
    {"ombrelFW2", Component::OmbrelFw2},
    {"ombrelFW3", Component::OmbrelFw3},
    {"ombrelFW4", Component::OmbrelFw4},
    {"ombrelFW5", Component::OmbrelFw5},
    {"ombrelFW6", Component::OmbrelFw6},
    {"ombrelFW7", Component::OmbrelFw7},
    {"ombrelFW8", Component::OmbrelFw8},
    {"ombrelFW9", Component::OmbrelFw9},
    {"ombrelFW10", Component::OmbrelFw10},
    {"romPatch", Component::RomPatch},
};

// The DnX bundle: the DnX module, then the token and FW00 behind it.
const ComponentKeys kDnxBundleComponents[] = {
    {"dnx", Component::Dnx},
    {"ombrelToken", Component::OmbrelToken},
    {"ombrelFw0", Component::OmbrelFw00},
};

void SetKeyFilePath(GrendavaleStitchOptions* store, int n, const std::string& path) {
    switch (n) {
#define KAVRU_SET_KEY_FILE(i)              \
    case i:                                \
        store->SetKeyFile##i##Path(path); \
        break;
        KAVRU_GRDVL_KEY_FILES(KAVRU_SET_KEY_FILE)
#undef KAVRU_SET_KEY_FILE
        default:
            break;
    }
}

bool IsDigitOfBase(char c, int base, uint32_t& digit) {
    if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

// Reports a standard exception of a loader; what was stored before stays.
void ReportLoaderFailure(const char* context, const std::exception& e) {
    std::printf("%s\n", context);
    std::printf("Details: %s\n", e.what());
}

}  // namespace

uint32_t StitchingConfig::ConvertHexStringToInteger(const std::string& text, const std::string& key) {
    const uint32_t unset = 255;
    if (text.empty()) {
        return unset;
    }
    // A key index or an address that is misread would sign with the wrong key
    // or place a component at the wrong address, so only a whole number is
    // accepted: decimal digits, or hexadecimal digits behind "0x" or "0X".
    int base = 10;
    std::string::size_type start = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    bool valid = start < text.size();
    uint64_t value = 0;
    for (std::string::size_type i = start; valid && i < text.size(); ++i) {
        uint32_t digit = 0;
        valid = IsDigitOfBase(text[i], base, digit);
        value = value * static_cast<uint64_t>(base) + digit;
        valid = valid && value <= UINT32_MAX;
    }
    if (!valid) {
        std::fprintf(stderr, "Invalid number for %s in configuration file: %s\n", key.c_str(), text.c_str());
        Utilities::abort("Configuration key %s does not hold a 32-bit decimal or 0x-prefixed hexadecimal number: %s",
                         key.c_str(), text.c_str());
    }
    return static_cast<uint32_t>(value);
}

uint32_t StitchingConfig::ReadNumber(const std::string& key) {
    return ConvertHexStringToInteger(overrideConfig->get(key), key);
}

void StitchingConfig::LoadKeyFilePaths(int count) {
    GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
    for (int n = 0; n < count; ++n) {
        const std::string value = overrideConfig->get("Key" + std::to_string(n));
        if (!value.empty()) {
            SetKeyFilePath(store, n, value);
            Utilities::log(4, "Key%d File Overidden to be %s", n, value.c_str());
        }
    }
}

namespace {

// Key index, load address, storage address and pass phrase, each stored
// whether set or not (an unset number reads 255, an unset pass phrase "").
template <typename ReadNumberFn>
void LoadComponentParameters(OverrideConfig* config, const ComponentKeys& keys, ReadNumberFn readNumber) {
    GrendavaleStitchOptions::SigningParameters& parameters =
        GrendavaleStitchOptions::Instance()->Parameters(keys.component);
    parameters.configPrefix = keys.prefix;
    parameters.keyIndex = readNumber(parameters.ConfigKey("KeyIndex"));
    parameters.loadAddress = readNumber(parameters.ConfigKey("LoadAddress"));
    parameters.storageAddress = readNumber(parameters.ConfigKey("StorageAddress"));
    parameters.passPhrase = config->get(parameters.ConfigKey("Passphrase"));
}

}  // namespace

bool StitchingConfig::LoadGrendavaleConfigurationFile(const std::string& configPath) {
    try {
        overrideConfig->Load(configPath);
        const std::string platformType = overrideConfig->get("PlatformType");
        CheckPlatformType(platformType);
        const std::string imageType = CheckImageType(false);

        GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
        const std::string imageName = overrideConfig->get("ImageName");
        if (!imageName.empty()) {
            outputFileName = imageName;
            store->SetOutputFileName(outputFileName);
            Utilities::log(4, "ImageName Overidden to be %s", imageName.c_str());
        }

        auto registerFiles = [&](const std::vector<std::string>& keys) {
            for (const std::string& key : keys) {
                const std::string value = overrideConfig->get(key);
                if (!value.empty()) {
                    store->fileTable[key] = value;
                    Utilities::log(4, "Project File Loaded %s", value.c_str());
                }
            }
        };

        registerFiles({"spctXML", "rcompDataFile", "mqvHOBDataFile", store->GetScuPathString(),
                       store->GetQvPathString(), store->GetOemHooksPathString(), store->GetMqvPathString(),
                       store->GetDnxPathString(), store->GetOmbrelTokenPathString(), store->GetOmbrelFw0Key(),
                       store->GetEncoderPathString(), store->GetDecoderPathString(), store->GetSpatPathString()});

        const std::string spatDebug = overrideConfig->get("SPAT_DEBUG");
        if (!spatDebug.empty()) {
            store->SetSpatDebug(Strtol32(spatDebug, 10) != 0);
            Utilities::log(4, "SPAT_DEBUG=%s", spatDebug.c_str());
        }
        const std::string serialNumber = overrideConfig->get("SerialNumber");
        if (!serialNumber.empty()) {
            store->SetSerialNumber(serialNumber);
            Utilities::log(4, "S/N %s", serialNumber.c_str());
        }
        const std::string userId = overrideConfig->get("UserID");
        if (!userId.empty()) {
            store->SetUserID(userId);
            Utilities::log(4, "UserID Overidden to be %s", userId.c_str());
        }

        registerFiles({store->GetOmbrelFw1Resident(), store->GetOmbrelFw1iCache(), store->GetOmbrelFw2Key(),
                       store->GetOmbrelFw3Key(), store->GetOmbrelFw4Key(), store->GetOmbrelFw5Key(),
                       store->GetOmbrelFw6Key(), store->GetOmbrelFw7Key(), store->GetOmbrelFw8Key(),
                       store->GetOmbrelFw9Key(), store->GetOmbrelFw10Key(), store->GetRomPatchPathString(),
                       store->GetRomPatchParameterString()});

        // Pre-signed components, in image order; FW00 has a file of its own.
        registerFiles({store->GetSignedSmipNonDevice(), store->GetSignedSmipDevice(), store->GetSignedScuPath(),
                       store->GetSignedQvPath(), store->GetSignedMqvPath(), store->GetSignedOmbrelToken(),
                       store->GetSignedOmbrelFw0(), store->GetSignedVideoEncoder(), store->GetSignedVideoDecoder(),
                       store->GetSignedSPAT(), store->GetSignedSPCT0(), store->GetSignedSPCT1(),
                       store->GetSignedSPCT2(), store->GetSignedSPCT3(), store->GetSignedSPCT4(),
                       store->GetSignedSPCT5(), store->GetSignedSPCT6(), store->GetSignedSPCT7(),
                       store->GetSignedSPCT8(), store->GetSignedOmbrelFw1(), store->GetSignedOmbrelFw2(),
                       store->GetSignedOmbrelFw3(), store->GetSignedOmbrelFw4(), store->GetSignedOmbrelFw5(),
                       store->GetSignedOmbrelFw6(), store->GetSignedOmbrelFw7(), store->GetSignedOmbrelFw8(),
                       store->GetSignedOmbrelFw9(), store->GetSignedOmbrelFw10(), store->GetSignedRomPatch()});

        Utilities::log(4, "Config -  image: %s for %s to %s\n", imageType.c_str(), platformType.c_str(),
                       outputFileName.c_str());
        return true;
    } catch (const std::exception& e) {
        ReportLoaderFailure("\nError in Loading Grendavale Configuration File", e);
        return false;
    }
}

bool StitchingConfig::LoadSigningParamsForGrdvlConfigFile(const std::string& configPath) {
    try {
        overrideConfig->Load(configPath);
        LoadKeyFilePaths(8);
        auto readNumber = [this](const std::string& key) { return ReadNumber(key); };
        for (const ComponentKeys& keys : kImageComponentsBeforeFw1) {
            LoadComponentParameters(overrideConfig, keys, readNumber);
        }

        // FW1's resident and iCache images share one key index and pass phrase.
        GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
        GrendavaleStitchOptions::SigningParameters& resident = store->Parameters(Component::OmbrelFw1);
        GrendavaleStitchOptions::SigningParameters& iCache = store->Parameters(Component::OmbrelFw1iCache);
        resident.loadAddress = ReadNumber("ombrelFW1ResidentLoadAddress");
        resident.storageAddress = ReadNumber("ombrelFW1ResidentStorageAddress");
        resident.passPhrase = overrideConfig->get("ombrelFW1Passphrase");
        resident.keyIndex = ReadNumber("ombrelFW1KeyIndex");
        resident.configPrefix = "ombrelFW1";
        iCache.loadAddress = ReadNumber("ombrelFW1iCacheLoadAddress");
        iCache.storageAddress = ReadNumber("ombrelFW1iCacheStorageAddress");

        for (const ComponentKeys& keys : kImageComponentsAfterFw1) {
            LoadComponentParameters(overrideConfig, keys, readNumber);
        }
        return true;
    } catch (const std::exception& e) {
        ReportLoaderFailure("\nError in Loading Grendavale Signing Parameters Configuration File", e);
        return false;
    }
}

bool StitchingConfig::LoadDnXSigningParamsForGrdvlConfigFile(const std::string& configPath) {
    try {
        overrideConfig->Load(configPath);
        LoadKeyFilePaths(8);
        // The type is text and never stops the run, so reading it first
        // changes no outcome.
        std::string dnxType = overrideConfig->get("dnxType");
        GrendavaleStitchOptions::Instance()->SetDnxType(dnxType);

        auto readNumber = [this](const std::string& key) { return ReadNumber(key); };
        for (const ComponentKeys& keys : kDnxBundleComponents) {
            LoadComponentParameters(overrideConfig, keys, readNumber);
        }
        return true;
    } catch (const std::exception& e) {
        ReportLoaderFailure("\nError in Loading Grendavale DnX Signing Parameters Configuration File", e);
        return false;
    }
}

bool StitchingConfig::LoadOsSigningParamsForGrdvlConfigFile(const std::string& configPath) {
    try {
        overrideConfig->Load(configPath);
        LoadKeyFilePaths(1);
        GrendavaleStitchOptions::SigningParameters& os =
            GrendavaleStitchOptions::Instance()->Parameters(Component::Os);
        os.loadAddress = ReadNumber("osLoadAddress");
        os.storageAddress = ReadNumber("osStorageAddress");
        os.passPhrase = overrideConfig->get("osPassphrase");
        return true;
    } catch (const std::exception& e) {
        ReportLoaderFailure("\nError in Loading Grendavale OS Signing Parameters Configuration File", e);
        return false;
    }
}
