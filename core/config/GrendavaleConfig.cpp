// Third-family configuration: component files into the Grendavale file table,
// and the key files and per-component signing parameters.
#include <cstdio>
#include <exception>
#include <vector>

#include "GrendavaleStitchOptions.h"
#include "InputFile.h"
#include "Numbers32.h"
#include "StitchingConfig.h"

namespace {

using Component = GrendavaleStitchOptions::Component;

const GrdvlComponentRow* const kRowsEnd = kGrdvlComponents + kGrdvlComponentCount;

// Nothing that goes into the 4 MiB image can be larger than the image.
constexpr uint64_t kLargestImagePart = GrendavaleImageMap::kImageSize + InputFile::kTrailerBytes;

// The inputs that are no component of their own: the XML of the SPCT
// tables and the data the SMIP device header carries.
struct DataFile {
    const char* key;
    uint64_t largest;
};
const DataFile kDataFiles[] = {
    {"spctXML", InputFile::kLargestDescription},
    {"rcompDataFile", kLargestImagePart},
    {"mqvHOBDataFile", kLargestImagePart},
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

std::string StitchingConfig::DeclaredKeyFile(int n) {
    return DeclareInput("Key" + std::to_string(n), InputFile::kLargestKeyFile);
}

void StitchingConfig::DeclareGrendavaleInputs() {
    CheckOutputName("ImageName");
    for (int n = 0; n < static_cast<int>(GrendavaleStitchOptions::kKeyFileCount); ++n) {
        DeclaredKeyFile(n);
    }
    DeclareInput(GrdvlComponentFacts::kPlatformXmlKey, InputFile::kLargestDescription);
    for (const DataFile& file : kDataFiles) {
        DeclareInput(file.key, file.largest);
    }
    for (const GrdvlComponentRow* row = kGrdvlComponents; row != kRowsEnd; ++row) {
        // The DnX bundle is not bound by the image: the DnX module, and the
        // token and FW00 that go into both, take the bound of the bundle. A
        // pre-signed piece goes into the image only.
        const bool inImage = (row->loaders & kGrdvlImageLoader) != 0;
        const uint64_t largest = row->loaders == kGrdvlImageLoader ? kLargestImagePart : InputFile::kLargestInput;
        for (const char* key : {row->inputKey, row->extraInputKey}) {
            if (key != nullptr) {
                DeclareInput(key, largest);
            }
        }
        if (row->signedKey != nullptr) {
            DeclareInput(row->signedKey, inImage ? kLargestImagePart : InputFile::kLargestInput);
        }
    }
}

void StitchingConfig::LoadKeyFilePaths(int count) {
    GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
    for (int n = 0; n < count; ++n) {
        const std::string value = DeclaredKeyFile(n);
        if (!value.empty()) {
            SetKeyFilePath(store, n, value);
            Utilities::log(LogMask::Files, "Key%d File Overidden to be %s", n, value.c_str());
        }
    }
}

namespace {

// Key index, load address, storage address and pass phrase, each stored
// whether set or not (an unset number reads 255, an unset pass phrase "").
// A row whose addresses have a prefix of their own (FW1) reads them first; a
// row without a key prefix (FW1's iCache) has only addresses.
template <typename ReadNumberFn>
void LoadComponentParameters(OverrideConfig* config, const GrdvlComponentRow& row, ReadNumberFn readNumber) {
    GrendavaleStitchOptions::SigningParameters& parameters = GrendavaleStitchOptions::Instance()->Parameters(row.id);
    const bool addressesApart = row.addressPrefix != nullptr;
    const std::string addresses = addressesApart ? row.addressPrefix : row.configPrefix;
    if (!addressesApart) {
        parameters.configPrefix = row.configPrefix;
        parameters.keyIndex = readNumber(parameters.ConfigKey("KeyIndex"));
    }
    parameters.loadAddress = readNumber(addresses + "LoadAddress");
    parameters.storageAddress = readNumber(addresses + "StorageAddress");
    if (row.configPrefix != nullptr) {
        const std::string prefix = row.configPrefix;
        parameters.passPhrase = config->get(prefix + "Passphrase");
        if (addressesApart) {
            parameters.keyIndex = readNumber(prefix + "KeyIndex");
            parameters.configPrefix = prefix;
        }
    }
}

template <typename ReadNumberFn>
void LoadSigningParameters(OverrideConfig* config, GrdvlSigningLoader loader, ReadNumberFn readNumber) {
    for (const GrdvlComponentRow* row = kGrdvlComponents; row != kRowsEnd; ++row) {
        if ((row->loaders & loader) != 0) {
            LoadComponentParameters(config, *row, readNumber);
        }
    }
}

}  // namespace

bool StitchingConfig::LoadGrendavaleConfigurationFile(const std::string& configPath) {
    try {
        overrideConfig->Load(configPath);
        DeclareGrendavaleInputs();
        const std::string platformType = overrideConfig->get("PlatformType");
        CheckPlatformType(platformType);
        const std::string imageType = CheckImageType(false);

        GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
        const std::string imageName = overrideConfig->get("ImageName");
        if (!imageName.empty()) {
            outputFileName = imageName;
            store->SetOutputFileName(outputFileName);
            Utilities::log(LogMask::Files, "ImageName Overidden to be %s", imageName.c_str());
        }

        auto registerFiles = [&](const std::vector<std::string>& keys) {
            for (const std::string& key : keys) {
                const std::string value = overrideConfig->get(key);
                if (!value.empty()) {
                    store->fileTable[key] = value;
                    Utilities::log(LogMask::Files, "Project File Loaded %s", value.c_str());
                }
            }
        };

        // The inputs up to the SPAT, then the SPAT settings, then the rest, so
        // that the log lines keep their order.
        for (const DataFile& file : kDataFiles) {
            registerFiles({file.key});
        }
        const GrdvlComponentRow* const afterSpat = &GrdvlRow(Component::Spat) + 1;
        auto registerInputs = [&](const GrdvlComponentRow* first, const GrdvlComponentRow* last) {
            for (const GrdvlComponentRow* row = first; row != last; ++row) {
                for (const char* key : {row->inputKey, row->extraInputKey}) {
                    if (key != nullptr) {
                        registerFiles({key});
                    }
                }
            }
        };
        registerInputs(kGrdvlComponents, afterSpat);

        const std::string spatDebug = overrideConfig->get("SPAT_DEBUG");
        if (!spatDebug.empty()) {
            store->SetSpatDebug(Strtol32(spatDebug, 10) != 0);
            Utilities::log(LogMask::Files, "SPAT_DEBUG=%s", spatDebug.c_str());
        }
        const std::string serialNumber = overrideConfig->get("SerialNumber");
        if (!serialNumber.empty()) {
            store->SetSerialNumber(serialNumber);
            Utilities::log(LogMask::Files, "S/N %s", serialNumber.c_str());
        }
        const std::string userId = overrideConfig->get("UserID");
        if (!userId.empty()) {
            store->SetUserID(userId);
            Utilities::log(LogMask::Files, "UserID Overidden to be %s", userId.c_str());
        }

        registerInputs(afterSpat, kRowsEnd);

        // Pre-signed components, in image order; FW00 has a file of its own.
        for (const GrdvlComponentRow* row = kGrdvlComponents; row != kRowsEnd; ++row) {
            if (row->signedKey != nullptr) {
                registerFiles({row->signedKey});
            }
        }

        Utilities::log(LogMask::Files, "Config -  image: %s for %s to %s\n", imageType.c_str(), platformType.c_str(),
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
        LoadKeyFilePaths(GrendavaleStitchOptions::kKeyFileCount);
        LoadSigningParameters(overrideConfig, kGrdvlImageLoader,
                              [this](const std::string& key) { return ReadNumber(key); });
        return true;
    } catch (const std::exception& e) {
        ReportLoaderFailure("\nError in Loading Grendavale Signing Parameters Configuration File", e);
        return false;
    }
}

bool StitchingConfig::LoadDnXSigningParamsForGrdvlConfigFile(const std::string& configPath) {
    try {
        overrideConfig->Load(configPath);
        LoadKeyFilePaths(GrendavaleStitchOptions::kKeyFileCount);
        // The type is text and never stops the run, so reading it first
        // changes no outcome.
        std::string dnxType = overrideConfig->get("dnxType");
        GrendavaleStitchOptions::Instance()->SetDnxType(dnxType);

        LoadSigningParameters(overrideConfig, kGrdvlDnxLoader,
                              [this](const std::string& key) { return ReadNumber(key); });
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
        const std::string prefix = GrdvlRow(Component::Os).configPrefix;
        os.loadAddress = ReadNumber(prefix + "LoadAddress");
        os.storageAddress = ReadNumber(prefix + "StorageAddress");
        os.passPhrase = overrideConfig->get(prefix + "Passphrase");
        return true;
    } catch (const std::exception& e) {
        ReportLoaderFailure("\nError in Loading Grendavale OS Signing Parameters Configuration File", e);
        return false;
    }
}
