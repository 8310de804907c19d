// Process-wide settings store of the Grendavale family (GRDVLA0).
//
// A passive record like StitchOptions: the command line sets the stitch
// flags, the configuration loaders fill the file table and the per-component
// signing parameters, and the engine reads them when it composes and signs
// each piece. What is fixed about a component (its keys, magic, option) is
// its row in GrendavaleComponents.h; what a run sets (its signing parameters
// and whether it is selected) is held here by the same component. The named
// accessors below are one-line readers of either.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "GrendavaleComponents.h"

// Switches that select no component: Get<Name>() / Set<Name>(bool).
#define KAVRU_GRDVL_FLAGS(X) \
    X(IsIfwiStitching)       \
    X(SpatDebug)             \
    X(IsOSXml)

// Stitch flags, each the selection of one component: Get<name>() /
// Set<name>(bool).
#define KAVRU_GRDVL_SELECTIONS(X)                                                          \
    X(IsScuStitching, Scu) X(IsQVStitching, Qv) X(IsmQVStitching, Mqv)                    \
    X(IsVideoEncoderStitching, VideoEncoder) X(IsVideoDecoderStitching, VideoDecoder)     \
    X(IsSPATStitching, Spat) X(IsSPCT0Stitching, Spct0) X(IsSPCT1Stitching, Spct1)        \
    X(IsSPCT2Stitching, Spct2) X(IsSPCT3Stitching, Spct3) X(IsSPCT4Stitching, Spct4)      \
    X(IsSPCT5Stitching, Spct5) X(IsSPCT6Stitching, Spct6) X(IsSPCT7Stitching, Spct7)      \
    X(IsSPCT8Stitching, Spct8) X(IsSmipDeviceStitching, SmipDevice)                       \
    X(IsSmipNonDeviceStitching, SmipNonDevice) X(IsOSStitching, Os)                       \
    X(IsUmipStitching, Umip) X(IsDnXStitching, Dnx) X(IsOmbrel00Stitching, OmbrelFw00)    \
    X(IsOmbrelTokenStitching, OmbrelToken) X(IsOmbrelAppletsStitching, OmbrelApplets)     \
    X(IsRomPatchStitching, RomPatch)

// Components whose signing accessors are all named after the component:
// Get/Set<name>KeyIndex, LoadAddress, StorageAddress and PassPhrase.
#define KAVRU_GRDVL_PARAMETERS(X)                                                          \
    X(SmipNonDevice) X(SmipDevice) X(Scu) X(Qv) X(Mqv) X(Dnx) X(OmbrelToken)                \
    X(VideoEncoder) X(VideoDecoder) X(Spct0) X(Spct1) X(Spct2) X(Spct3) X(Spct4) X(Spct5)   \
    X(Spct6) X(Spct7) X(Spct8) X(OmbrelFw2) X(OmbrelFw3) X(OmbrelFw4) X(OmbrelFw5)          \
    X(OmbrelFw6) X(OmbrelFw7) X(OmbrelFw8) X(OmbrelFw9) X(OmbrelFw10) X(RomPatch)

// The accessors named otherwise: stem -> component.
#define KAVRU_GRDVL_OTHER_KEY_INDEXES(X) X(OmbrelFw00, OmbrelFw00) X(Spat, Spat) X(OmbrelFw1, OmbrelFw1)
#define KAVRU_GRDVL_OTHER_ADDRESSES(X)                                                     \
    X(Os, Os) X(OmbrelFw00, OmbrelFw00) X(SPAT, Spat) X(OmbrelFw1Resident, OmbrelFw1)     \
    X(OmbrelFw1iCache, OmbrelFw1iCache)
#define KAVRU_GRDVL_OTHER_PASS_PHRASES(X) \
    X(Os, Os) X(OmbrelFw0, OmbrelFw00) X(SPAT, Spat) X(OmbrelFw1, OmbrelFw1)

// Magic getter -> component whose row holds the magic.
#define KAVRU_GRDVL_MAGICS(X)                                                                      \
    X(GetSmipNonDeviceMagicNum, SmipNonDevice) X(GetSmipDeviceMagicNum, SmipDevice)                \
    X(GetScuMagicNum, Scu) X(GetQvFwMagicNum, Qv) X(GetMqvMagicNum, Mqv)                           \
    X(GetOmbrel00TokenMagicNum, OmbrelToken) X(GetOmbrel00FwMagicNum, OmbrelFw00)                  \
    X(GetVideoEncoderMagicNum, VideoEncoder) X(GetVideoDecoderMagicNum, VideoDecoder)              \
    X(GetSpatMagicNum, Spat) X(GetSpctMagicNum, Spct0)                                             \
    X(GetOmbrelApplet01MagicNum, OmbrelFw1) X(GetOmbrelApplet02MagicNum, OmbrelFw2)                \
    X(GetOmbrelApplet03MagicNum, OmbrelFw3) X(GetOmbrelApplet04MagicNum, OmbrelFw4)                \
    X(GetOmbrelApplet05MagicNum, OmbrelFw5) X(GetOmbrelApplet06MagicNum, OmbrelFw6)                \
    X(GetOmbrelApplet07MagicNum, OmbrelFw7) X(GetOmbrelApplet08MagicNum, OmbrelFw8)                \
    X(GetOmbrelApplet09MagicNum, OmbrelFw9) X(GetOmbrelApplet10MagicNum, OmbrelFw10)               \
    X(GetRomPatchMagicNum, RomPatch) X(GetOsMagicNum, Os)

// Magic getter -> index of its DnX type in kGrdvlDnxTypes.
#define KAVRU_GRDVL_DNX_MAGICS(X) X(GetDormMagicNum, 0) X(GetDxxmMagicNum, 1) X(GetDfrmMagicNum, 2)

// Input key getter -> component and the row field that holds the key.
#define KAVRU_GRDVL_INPUT_KEYS(X)                                                                  \
    X(GetScuPathString, Scu, inputKey) X(GetQvPathString, Qv, inputKey)                            \
    X(GetOemHooksPathString, Qv, extraInputKey) X(GetMqvPathString, Mqv, inputKey)                 \
    X(GetDnxPathString, Dnx, inputKey) X(GetOmbrelTokenPathString, OmbrelToken, inputKey)          \
    X(GetOmbrelFw0Key, OmbrelFw00, inputKey) X(GetEncoderPathString, VideoEncoder, inputKey)       \
    X(GetDecoderPathString, VideoDecoder, inputKey) X(GetSpatPathString, Spat, inputKey)           \
    X(GetOmbrelFw1Resident, OmbrelFw1, inputKey) X(GetOmbrelFw1iCache, OmbrelFw1iCache, inputKey)  \
    X(GetOmbrelFw2Key, OmbrelFw2, inputKey) X(GetOmbrelFw3Key, OmbrelFw3, inputKey)                \
    X(GetOmbrelFw4Key, OmbrelFw4, inputKey) X(GetOmbrelFw5Key, OmbrelFw5, inputKey)                \
    X(GetOmbrelFw6Key, OmbrelFw6, inputKey) X(GetOmbrelFw7Key, OmbrelFw7, inputKey)                \
    X(GetOmbrelFw8Key, OmbrelFw8, inputKey) X(GetOmbrelFw9Key, OmbrelFw9, inputKey)                \
    X(GetOmbrelFw10Key, OmbrelFw10, inputKey) X(GetRomPatchPathString, RomPatch, inputKey)         \
    X(GetRomPatchParameterString, RomPatch, extraInputKey)

// Pre-signed key getter -> component.
#define KAVRU_GRDVL_SIGNED_KEYS(X)                                                                 \
    X(GetSignedSmipNonDevice, SmipNonDevice) X(GetSignedSmipDevice, SmipDevice)                    \
    X(GetSignedScuPath, Scu) X(GetSignedQvPath, Qv) X(GetSignedMqvPath, Mqv)                       \
    X(GetSignedOmbrelToken, OmbrelToken) X(GetSignedOmbrelFw0, OmbrelFw00)                         \
    X(GetSignedVideoEncoder, VideoEncoder) X(GetSignedVideoDecoder, VideoDecoder)                  \
    X(GetSignedSPAT, Spat) X(GetSignedSPCT0, Spct0) X(GetSignedSPCT1, Spct1)                       \
    X(GetSignedSPCT2, Spct2) X(GetSignedSPCT3, Spct3) X(GetSignedSPCT4, Spct4)                     \
    X(GetSignedSPCT5, Spct5) X(GetSignedSPCT6, Spct6) X(GetSignedSPCT7, Spct7)                     \
    X(GetSignedSPCT8, Spct8) X(GetSignedOmbrelFw1, OmbrelFw1) X(GetSignedOmbrelFw2, OmbrelFw2)     \
    X(GetSignedOmbrelFw3, OmbrelFw3) X(GetSignedOmbrelFw4, OmbrelFw4)                              \
    X(GetSignedOmbrelFw5, OmbrelFw5) X(GetSignedOmbrelFw6, OmbrelFw6)                              \
    X(GetSignedOmbrelFw7, OmbrelFw7) X(GetSignedOmbrelFw8, OmbrelFw8)                              \
    X(GetSignedOmbrelFw9, OmbrelFw9) X(GetSignedOmbrelFw10, OmbrelFw10)                            \
    X(GetSignedRomPatch, RomPatch)

// Key files "Key0" to "Key7": Get/SetKeyFile<n>Path.
#define KAVRU_GRDVL_KEY_FILES(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7)

// The accessor lists above name their components by hand: each is checked
// against the rows, so that a getter cannot read a fact its row lacks and a
// row's selection, key index or pre-signed piece cannot go without one.
namespace GrdvlStoreCheck {
#define KAVRU_GRDVL_SECOND(first, component) GrdvlComponent::component,
#define KAVRU_GRDVL_ONLY(component) GrdvlComponent::component,
constexpr GrdvlComponent kSelections[] = {KAVRU_GRDVL_SELECTIONS(KAVRU_GRDVL_SECOND)};
constexpr GrdvlComponent kKeyIndexes[] = {
    KAVRU_GRDVL_PARAMETERS(KAVRU_GRDVL_ONLY) KAVRU_GRDVL_OTHER_KEY_INDEXES(KAVRU_GRDVL_SECOND)};
constexpr GrdvlComponent kMagics[] = {KAVRU_GRDVL_MAGICS(KAVRU_GRDVL_SECOND)};
constexpr GrdvlComponent kSignedKeys[] = {KAVRU_GRDVL_SIGNED_KEYS(KAVRU_GRDVL_SECOND)};
#undef KAVRU_GRDVL_ONLY
#undef KAVRU_GRDVL_SECOND

// Each listed component has the fact; with `exact`, each row that has it is
// listed, once.
template <size_t n, typename HasFact>
constexpr bool ListedRows(const GrdvlComponent (&listed)[n], HasFact hasFact, bool exact) {
    for (size_t i = 0; i < n; ++i) {
        if (!hasFact(GrdvlRow(listed[i]))) {
            return false;
        }
        for (size_t j = i + 1; j < n; ++j) {
            if (listed[i] == listed[j]) {
                return false;
            }
        }
    }
    size_t rows = 0;
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        rows += hasFact(row) ? 1 : 0;
    }
    return !exact || rows == n;
}
static_assert(ListedRows(kSelections, [](const GrdvlComponentRow& row) { return row.option != nullptr; }, true),
              "a selection flag for each component option");
static_assert(ListedRows(kKeyIndexes,
                         [](const GrdvlComponentRow& row) {
                             return row.configPrefix != nullptr && row.loaders != kGrdvlNoLoader;
                         },
                         true),
              "key index accessors for each component whose key index is loaded");
static_assert(ListedRows(kMagics, [](const GrdvlComponentRow& row) { return row.magic != nullptr; }, false),
              "magic getters read rows with a magic");
static_assert(ListedRows(kSignedKeys, [](const GrdvlComponentRow& row) { return row.signedKey != nullptr; }, true),
              "a getter for each pre-signed piece");
#define KAVRU_GRDVL_CHECK_INPUT_KEY(getter, component, field) \
    static_assert(GrdvlRow(GrdvlComponent::component).field != nullptr, #getter " reads a key its row names");
KAVRU_GRDVL_INPUT_KEYS(KAVRU_GRDVL_CHECK_INPUT_KEY)
#undef KAVRU_GRDVL_CHECK_INPUT_KEY
#define KAVRU_GRDVL_COUNT_KEY_FILE(n) +1
constexpr size_t kKeyFiles = 0 KAVRU_GRDVL_KEY_FILES(KAVRU_GRDVL_COUNT_KEY_FILE);
#undef KAVRU_GRDVL_COUNT_KEY_FILE
}  // namespace GrdvlStoreCheck

class GrendavaleStitchOptions {
public:
    using Component = GrdvlComponent;

    // What the engine needs to sign one component.
    struct SigningParameters {
        uint32_t keyIndex = kUnsetKeyIndex;
        uint32_t loadAddress = 0;
        uint32_t storageAddress = 0;
        std::string passPhrase;
        // Prefix of the configuration keys these came from ("<prefix>KeyIndex",
        // "<prefix>Passphrase"), so that a failure names what to correct;
        // empty when they were not read from a configuration.
        std::string configPrefix;

        // The configuration key "<prefix><field>", e.g. "scuPassphrase".
        std::string ConfigKey(const char* field) const { return configPrefix + field; }
    };

    static constexpr uint32_t kUnsetKeyIndex = 255;
    static constexpr uint32_t kSoftwareVersion = 10001;
    static constexpr size_t kKeyFileCount = GrdvlStoreCheck::kKeyFiles;

    // The one store, created on first use and never destroyed.
    static GrendavaleStitchOptions* Instance();

    // Tests only: restores every default of a fresh store.
    static void ResetForTesting();

    GrendavaleStitchOptions(const GrendavaleStitchOptions&) = delete;
    GrendavaleStitchOptions& operator=(const GrendavaleStitchOptions&) = delete;

    // Configuration key -> file path (operator[]: absent reads as "").
    std::map<std::string, std::string> fileTable;

    // Four ASCII characters as a little-endian 32-bit value.
    static constexpr uint32_t MagicFromText(const char* text) {
        return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
               static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
    }

    // The magic of the component's row.
    static constexpr uint32_t MagicOf(Component component) { return MagicFromText(GrdvlRow(component).magic); }

    // Table access by component, for callers that iterate.
    SigningParameters& Parameters(Component component) {
        return settings.parameters[static_cast<size_t>(component)];
    }
    const SigningParameters& Parameters(Component component) const {
        return settings.parameters[static_cast<size_t>(component)];
    }

    // Whether the command line selected the component alone.
    bool IsSelected(Component component) const { return settings.selected[static_cast<size_t>(component)]; }
    void SetSelected(Component component, bool value) {
        settings.selected[static_cast<size_t>(component)] = value;
    }

private:
    enum class Flag {
#define KAVRU_FLAG_ENUM(name) name,
        KAVRU_GRDVL_FLAGS(KAVRU_FLAG_ENUM)
#undef KAVRU_FLAG_ENUM
        Count
    };

public:
#define KAVRU_FLAG_ACCESSORS(name)                                                       \
    bool Get##name() const { return settings.flags[static_cast<size_t>(Flag::name)]; } \
    void Set##name(bool value) { settings.flags[static_cast<size_t>(Flag::name)] = value; }
    KAVRU_GRDVL_FLAGS(KAVRU_FLAG_ACCESSORS)
#undef KAVRU_FLAG_ACCESSORS

#define KAVRU_SELECTION_ACCESSORS(name, component)                            \
    bool Get##name() const { return IsSelected(Component::component); }      \
    void Set##name(bool value) { SetSelected(Component::component, value); }
    KAVRU_GRDVL_SELECTIONS(KAVRU_SELECTION_ACCESSORS)
#undef KAVRU_SELECTION_ACCESSORS

#define KAVRU_KEY_INDEX_ACCESSORS(stem, component)                                          \
    uint32_t Get##stem##KeyIndex() const { return Parameters(Component::component).keyIndex; } \
    void Set##stem##KeyIndex(uint32_t value) { Parameters(Component::component).keyIndex = value; }
    KAVRU_GRDVL_OTHER_KEY_INDEXES(KAVRU_KEY_INDEX_ACCESSORS)

#define KAVRU_ADDRESS_ACCESSORS(stem, component)                                                 \
    uint32_t Get##stem##LoadAddress() const { return Parameters(Component::component).loadAddress; } \
    void Set##stem##LoadAddress(uint32_t value) { Parameters(Component::component).loadAddress = value; } \
    uint32_t Get##stem##StorageAddress() const {                                                 \
        return Parameters(Component::component).storageAddress;                                 \
    }                                                                                            \
    void Set##stem##StorageAddress(uint32_t value) {                                             \
        Parameters(Component::component).storageAddress = value;                                \
    }
    KAVRU_GRDVL_OTHER_ADDRESSES(KAVRU_ADDRESS_ACCESSORS)

#define KAVRU_PASS_PHRASE_ACCESSORS(stem, component)                                  \
    std::string Get##stem##PassPhrase() const {                                       \
        return Parameters(Component::component).passPhrase;                           \
    }                                                                                 \
    void Set##stem##PassPhrase(const std::string& value) {                            \
        Parameters(Component::component).passPhrase = value;                          \
    }
    KAVRU_GRDVL_OTHER_PASS_PHRASES(KAVRU_PASS_PHRASE_ACCESSORS)

#define KAVRU_PARAMETER_ACCESSORS(name)              \
    KAVRU_KEY_INDEX_ACCESSORS(name, name)            \
    KAVRU_ADDRESS_ACCESSORS(name, name)              \
    KAVRU_PASS_PHRASE_ACCESSORS(name, name)
    KAVRU_GRDVL_PARAMETERS(KAVRU_PARAMETER_ACCESSORS)
#undef KAVRU_PARAMETER_ACCESSORS
#undef KAVRU_PASS_PHRASE_ACCESSORS
#undef KAVRU_ADDRESS_ACCESSORS
#undef KAVRU_KEY_INDEX_ACCESSORS

#define KAVRU_MAGIC_GETTER(getter, component) \
    uint32_t getter() const { return MagicOf(Component::component); }
    KAVRU_GRDVL_MAGICS(KAVRU_MAGIC_GETTER)
#undef KAVRU_MAGIC_GETTER

#define KAVRU_DNX_MAGIC_GETTER(getter, index) \
    uint32_t getter() const { return MagicFromText(kGrdvlDnxTypes[index].magic); }
    KAVRU_GRDVL_DNX_MAGICS(KAVRU_DNX_MAGIC_GETTER)
#undef KAVRU_DNX_MAGIC_GETTER

#define KAVRU_INPUT_KEY_GETTER(getter, component, field) \
    std::string getter() const { return GrdvlRow(Component::component).field; }
#define KAVRU_SIGNED_KEY_GETTER(getter, component) \
    std::string getter() const { return GrdvlRow(Component::component).signedKey; }
    KAVRU_GRDVL_INPUT_KEYS(KAVRU_INPUT_KEY_GETTER)
    KAVRU_GRDVL_SIGNED_KEYS(KAVRU_SIGNED_KEY_GETTER)
#undef KAVRU_SIGNED_KEY_GETTER
#undef KAVRU_INPUT_KEY_GETTER

    // The SMIP pieces are composed from the platform XML.
    std::string GetSmipNonDevicePathString() const { return GrdvlComponentFacts::kPlatformXmlKey; }
    std::string GetSmipDevicePathString() const { return GrdvlComponentFacts::kPlatformXmlKey; }
    std::string GetplatformXmlString() const { return GrdvlComponentFacts::kPlatformXmlKey; }

#define KAVRU_KEY_FILE_ACCESSORS(n)                                                    \
    std::string GetKeyFile##n##Path() const { return settings.keyFilePaths[n]; }      \
    void SetKeyFile##n##Path(const std::string& path) { settings.keyFilePaths[n] = path; }
    KAVRU_GRDVL_KEY_FILES(KAVRU_KEY_FILE_ACCESSORS)
#undef KAVRU_KEY_FILE_ACCESSORS

    // Key file by index 0..7; "" for any other index.
    std::string GetKeyFilePath(uint32_t index) const;

    uint32_t GetCurrentVersion() const { return kSoftwareVersion; }
    uint32_t GetMinimumVersion() const { return kSoftwareVersion; }

    std::string GetOutputFileName() const { return settings.outputFileName; }
    void SetOutputFileName(const std::string& name) { settings.outputFileName = name; }
    // The output name up to and including its last '/' or '\', else "".
    std::string GetOutputDirectory() const;

    std::string GetPlatformString() const { return settings.platformString; }
    void SetPlatformString(const std::string& type) { settings.platformString = type; }

    std::string GetSerialNumber() const { return settings.serialNumber; }
    void SetSerialNumber(const std::string& text) { settings.serialNumber = text; }

    uint32_t GetUserID() const { return settings.userID; }
    // Parses the text as C strtoul with base 0 ("0x" hex, leading 0 octal),
    // with 32-bit results: no digits give 0, too large gives 0xFFFFFFFF.
    void SetUserID(const std::string& text);

    // "dnxType" until a type is stored.
    std::string GetDnxType() const { return settings.dnxType; }
    // Upper-cases `type` in place (the caller's string changes too) and
    // stores it.
    void SetDnxType(std::string& type);

private:
    GrendavaleStitchOptions() = default;
    ~GrendavaleStitchOptions() = default;

    // Everything but the file table, with its defaults, so that a reset is
    // one assignment.
    struct Settings {
        std::array<bool, static_cast<size_t>(Flag::Count)> flags{};
        std::array<bool, kGrdvlComponentCount> selected{};
        std::array<SigningParameters, kGrdvlComponentCount> parameters{};
        std::array<std::string, kKeyFileCount> keyFilePaths{};
        std::string outputFileName;
        std::string platformString;
        std::string serialNumber;
        uint32_t userID = 0;
        std::string dnxType = "dnxType";
    };
    Settings settings;

    static GrendavaleStitchOptions* instance;
};
