// Process-wide settings store of the Grendavale family (GRDVLA0).
//
// A passive record like StitchOptions: the command line sets the stitch
// flags, the configuration loaders fill the file table and the per-component
// signing parameters, and the engine reads them when it composes and signs
// each piece. Every component's parameters live in one table row; the named
// accessors below are thin views of that table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

// Stitch flags and switches: each gets Get<Name>() / Set<Name>(bool).
#define KAVRU_GRDVL_FLAGS(X)   \
    X(IsScuStitching)          \
    X(IsQVStitching)           \
    X(IsmQVStitching)          \
    X(IsVideoEncoderStitching) \
    X(IsVideoDecoderStitching) \
    X(IsSPATStitching)         \
    X(IsSPCT0Stitching)        \
    X(IsSPCT1Stitching)        \
    X(IsSPCT2Stitching)        \
    X(IsSPCT3Stitching)        \
    X(IsSPCT4Stitching)        \
    X(IsSPCT5Stitching)        \
    X(IsSPCT6Stitching)        \
    X(IsSPCT7Stitching)        \
    X(IsSPCT8Stitching)        \
    X(IsSmipDeviceStitching)   \
    X(IsSmipNonDeviceStitching) \
    X(IsOSStitching)           \
    X(IsIfwiStitching)         \
    X(IsUmipStitching)         \
    X(IsDnXStitching)          \
    X(IsOmbrel00Stitching)     \
    X(IsOmbrelTokenStitching)  \
    X(IsOmbrelAppletsStitching) \
    X(IsRomPatchStitching)     \
    X(SpatDebug)               \
    X(IsOSXml)

// Components that carry signing parameters, in table order. FW1 has two
// images (resident and iCache) with one key and pass phrase but an address
// pair each; its iCache row holds only those addresses.
#define KAVRU_GRDVL_COMPONENTS(X) \
    X(Os) X(SmipNonDevice) X(SmipDevice) X(Scu) X(Qv) X(Mqv) X(Dnx)          \
    X(OmbrelToken) X(OmbrelFw00) X(VideoEncoder) X(VideoDecoder) X(Spat)     \
    X(Spct0) X(Spct1) X(Spct2) X(Spct3) X(Spct4) X(Spct5) X(Spct6) X(Spct7)  \
    X(Spct8) X(OmbrelFw1) X(OmbrelFw1iCache) X(OmbrelFw2) X(OmbrelFw3)       \
    X(OmbrelFw4) X(OmbrelFw5) X(OmbrelFw6) X(OmbrelFw7) X(OmbrelFw8)         \
    X(OmbrelFw9) X(OmbrelFw10) X(RomPatch)

// Accessor stem -> component, for Get/Set<stem>KeyIndex.
#define KAVRU_GRDVL_KEY_INDEXES(X)                                            \
    X(SmipNonDevice, SmipNonDevice) X(SmipDevice, SmipDevice) X(Scu, Scu)     \
    X(Qv, Qv) X(Mqv, Mqv) X(Dnx, Dnx) X(OmbrelToken, OmbrelToken)             \
    X(OmbrelFw00, OmbrelFw00) X(VideoEncoder, VideoEncoder)                   \
    X(VideoDecoder, VideoDecoder) X(Spat, Spat) X(Spct0, Spct0)               \
    X(Spct1, Spct1) X(Spct2, Spct2) X(Spct3, Spct3) X(Spct4, Spct4)           \
    X(Spct5, Spct5) X(Spct6, Spct6) X(Spct7, Spct7) X(Spct8, Spct8)           \
    X(OmbrelFw1, OmbrelFw1) X(OmbrelFw2, OmbrelFw2) X(OmbrelFw3, OmbrelFw3)   \
    X(OmbrelFw4, OmbrelFw4) X(OmbrelFw5, OmbrelFw5) X(OmbrelFw6, OmbrelFw6)   \
    X(OmbrelFw7, OmbrelFw7) X(OmbrelFw8, OmbrelFw8) X(OmbrelFw9, OmbrelFw9)   \
    X(OmbrelFw10, OmbrelFw10) X(RomPatch, RomPatch)

// Accessor stem -> component, for Get/Set<stem>LoadAddress and
// Get/Set<stem>StorageAddress.
#define KAVRU_GRDVL_ADDRESSES(X)                                              \
    X(Os, Os) X(SmipNonDevice, SmipNonDevice) X(SmipDevice, SmipDevice)       \
    X(Scu, Scu) X(Qv, Qv) X(Mqv, Mqv) X(Dnx, Dnx)                             \
    X(OmbrelToken, OmbrelToken) X(OmbrelFw00, OmbrelFw00)                     \
    X(VideoEncoder, VideoEncoder) X(VideoDecoder, VideoDecoder)               \
    X(SPAT, Spat) X(Spct0, Spct0) X(Spct1, Spct1) X(Spct2, Spct2)             \
    X(Spct3, Spct3) X(Spct4, Spct4) X(Spct5, Spct5) X(Spct6, Spct6)           \
    X(Spct7, Spct7) X(Spct8, Spct8) X(OmbrelFw1Resident, OmbrelFw1)           \
    X(OmbrelFw1iCache, OmbrelFw1iCache) X(OmbrelFw2, OmbrelFw2)               \
    X(OmbrelFw3, OmbrelFw3) X(OmbrelFw4, OmbrelFw4) X(OmbrelFw5, OmbrelFw5)   \
    X(OmbrelFw6, OmbrelFw6) X(OmbrelFw7, OmbrelFw7) X(OmbrelFw8, OmbrelFw8)   \
    X(OmbrelFw9, OmbrelFw9) X(OmbrelFw10, OmbrelFw10) X(RomPatch, RomPatch)

// Accessor stem -> component, for Get/Set<stem>PassPhrase.
#define KAVRU_GRDVL_PASS_PHRASES(X)                                           \
    X(Os, Os) X(SmipDevice, SmipDevice) X(SmipNonDevice, SmipNonDevice)       \
    X(Scu, Scu) X(Qv, Qv) X(Mqv, Mqv) X(Dnx, Dnx) X(OmbrelToken, OmbrelToken) \
    X(OmbrelFw0, OmbrelFw00) X(VideoEncoder, VideoEncoder)                    \
    X(VideoDecoder, VideoDecoder) X(SPAT, Spat) X(Spct0, Spct0)               \
    X(Spct1, Spct1) X(Spct2, Spct2) X(Spct3, Spct3) X(Spct4, Spct4)           \
    X(Spct5, Spct5) X(Spct6, Spct6) X(Spct7, Spct7) X(Spct8, Spct8)           \
    X(OmbrelFw1, OmbrelFw1) X(OmbrelFw2, OmbrelFw2) X(OmbrelFw3, OmbrelFw3)   \
    X(OmbrelFw4, OmbrelFw4) X(OmbrelFw5, OmbrelFw5) X(OmbrelFw6, OmbrelFw6)   \
    X(OmbrelFw7, OmbrelFw7) X(OmbrelFw8, OmbrelFw8) X(OmbrelFw9, OmbrelFw9)   \
    X(OmbrelFw10, OmbrelFw10) X(RomPatch, RomPatch)

// Four-character magics: getter, characters (first character in the lowest
// byte, so the magic reads in order when stored little-endian).
#define KAVRU_GRDVL_MAGICS(X)                                                 \
    X(GetSmipNonDeviceMagicNum, "MIPN") X(GetSmipDeviceMagicNum, "MIPD")      \
    X(GetScuMagicNum, "SCuC") X(GetQvFwMagicNum, "QVFW")                      \
    X(GetMqvMagicNum, "$mQV") X(GetDfrmMagicNum, "DFRM")                      \
    X(GetDxxmMagicNum, "DxxM") X(GetDormMagicNum, "DORM")                     \
    X(GetOmbrel00TokenMagicNum, "$OMT") X(GetOmbrel00FwMagicNum, "OM00")      \
    X(GetVideoEncoderMagicNum, "$VEC") X(GetVideoDecoderMagicNum, "$VED")     \
    X(GetSpatMagicNum, "SPAT") X(GetSpctMagicNum, "SPCT")                     \
    X(GetOmbrelApplet01MagicNum, "OM01") X(GetOmbrelApplet02MagicNum, "OM02") \
    X(GetOmbrelApplet03MagicNum, "OM03") X(GetOmbrelApplet04MagicNum, "OM04") \
    X(GetOmbrelApplet05MagicNum, "OM05") X(GetOmbrelApplet06MagicNum, "OM06") \
    X(GetOmbrelApplet07MagicNum, "OM07") X(GetOmbrelApplet08MagicNum, "OM08") \
    X(GetOmbrelApplet09MagicNum, "OM09")                                      \
    /* The applet series has no magic of its own for FW10. */                 \
    X(GetOmbrelApplet10MagicNum, "OM09")                                      \
    X(GetRomPatchMagicNum, "RPCH") X(GetOsMagicNum, "$OS$")

// Configuration keys of the component inputs: getter, key text.
#define KAVRU_GRDVL_INPUT_KEYS(X)                                                  \
    X(GetSmipNonDevicePathString, "platformXML")                                   \
    X(GetSmipDevicePathString, "platformXML")                                      \
    X(GetplatformXmlString, "platformXML")                                         \
    X(GetScuPathString, "scu") X(GetQvPathString, "qv")                            \
    X(GetOemHooksPathString, "oemhooks") X(GetMqvPathString, "mqv")                \
    X(GetDnxPathString, "dnx") X(GetOmbrelTokenPathString, "ombrelToken")          \
    X(GetOmbrelFw0Key, "ombrelFw0") X(GetEncoderPathString, "videoEncoder")        \
    X(GetDecoderPathString, "videoDecoder") X(GetSpatPathString, "spat")           \
    X(GetOmbrelFw1Resident, "ombrelFW1Resident")                                   \
    X(GetOmbrelFw1iCache, "ombrelFW1iCache") X(GetOmbrelFw2Key, "ombrelFW2")       \
    X(GetOmbrelFw3Key, "ombrelFW3") X(GetOmbrelFw4Key, "ombrelFW4")                \
    X(GetOmbrelFw5Key, "ombrelFW5") X(GetOmbrelFw6Key, "ombrelFW6")                \
    X(GetOmbrelFw7Key, "ombrelFW7") X(GetOmbrelFw8Key, "ombrelFW8")                \
    X(GetOmbrelFw9Key, "ombrelFW9") X(GetOmbrelFw10Key, "ombrelFW10")              \
    X(GetRomPatchPathString, "romPatch")                                           \
    X(GetRomPatchParameterString, "romPatchParameter")

// Configuration keys of the pre-signed component files: getter, key text.
#define KAVRU_GRDVL_SIGNED_KEYS(X)                                                 \
    X(GetSignedSmipNonDevice, "signedSmipNonDevice")                               \
    X(GetSignedSmipDevice, "signedSmipDevice") X(GetSignedScuPath, "signedScu")    \
    X(GetSignedQvPath, "signedQv") X(GetSignedMqvPath, "signedMqv")                \
    X(GetSignedOmbrelToken, "signedOmbrelToken")                                   \
    X(GetSignedOmbrelFw0, "signedOmbrelFw0")                                       \
    X(GetSignedVideoEncoder, "signedVideoEncoder")                                 \
    X(GetSignedVideoDecoder, "signedVideoDecoder") X(GetSignedSPAT, "signedSPAT")  \
    X(GetSignedSPCT0, "signedSPCT0") X(GetSignedSPCT1, "signedSPCT1")              \
    X(GetSignedSPCT2, "signedSPCT2") X(GetSignedSPCT3, "signedSPCT3")              \
    X(GetSignedSPCT4, "signedSPCT4") X(GetSignedSPCT5, "signedSPCT5")              \
    X(GetSignedSPCT6, "signedSPCT6") X(GetSignedSPCT7, "signedSPCT7")              \
    X(GetSignedSPCT8, "signedSPCT8") X(GetSignedOmbrelFw1, "signedOmbrelFW1")      \
    X(GetSignedOmbrelFw2, "signedOmbrelFW2") X(GetSignedOmbrelFw3, "signedOmbrelFW3") \
    X(GetSignedOmbrelFw4, "signedOmbrelFW4") X(GetSignedOmbrelFw5, "signedOmbrelFW5") \
    X(GetSignedOmbrelFw6, "signedOmbrelFW6") X(GetSignedOmbrelFw7, "signedOmbrelFW7") \
    X(GetSignedOmbrelFw8, "signedOmbrelFW8") X(GetSignedOmbrelFw9, "signedOmbrelFW9") \
    X(GetSignedOmbrelFw10, "signedOmbrelFW10") X(GetSignedRomPatch, "signedRomPatch")

// Key files "Key0" to "Key7": Get/SetKeyFile<n>Path.
#define KAVRU_GRDVL_KEY_FILES(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7)

class GrendavaleStitchOptions {
public:
    enum class Component {
#define KAVRU_COMPONENT_ENUM(name) name,
        KAVRU_GRDVL_COMPONENTS(KAVRU_COMPONENT_ENUM)
#undef KAVRU_COMPONENT_ENUM
        Count
    };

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
    static constexpr size_t kKeyFileCount = 8;

    // The one store, created on first use and never destroyed.
    static GrendavaleStitchOptions* Instance();

    // Tests only: restores every default of a fresh store.
    static void ResetForTesting();

    GrendavaleStitchOptions(const GrendavaleStitchOptions&) = delete;
    GrendavaleStitchOptions& operator=(const GrendavaleStitchOptions&) = delete;

    // Configuration key -> file path (operator[]: absent reads as "").
    std::map<std::string, std::string> fileTable;

    // Four ASCII characters as a little-endian 32-bit value.
    static constexpr uint32_t MagicFromText(const char (&text)[5]) {
        return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
               static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
    }

    // Table access by component, for callers that iterate.
    SigningParameters& Parameters(Component component) {
        return settings.parameters[static_cast<size_t>(component)];
    }
    const SigningParameters& Parameters(Component component) const {
        return settings.parameters[static_cast<size_t>(component)];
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

#define KAVRU_KEY_INDEX_ACCESSORS(stem, component)                                          \
    uint32_t Get##stem##KeyIndex() const { return Parameters(Component::component).keyIndex; } \
    void Set##stem##KeyIndex(uint32_t value) { Parameters(Component::component).keyIndex = value; }
    KAVRU_GRDVL_KEY_INDEXES(KAVRU_KEY_INDEX_ACCESSORS)
#undef KAVRU_KEY_INDEX_ACCESSORS

#define KAVRU_ADDRESS_ACCESSORS(stem, component)                                                 \
    uint32_t Get##stem##LoadAddress() const { return Parameters(Component::component).loadAddress; } \
    void Set##stem##LoadAddress(uint32_t value) { Parameters(Component::component).loadAddress = value; } \
    uint32_t Get##stem##StorageAddress() const {                                                 \
        return Parameters(Component::component).storageAddress;                                 \
    }                                                                                            \
    void Set##stem##StorageAddress(uint32_t value) {                                             \
        Parameters(Component::component).storageAddress = value;                                \
    }
    KAVRU_GRDVL_ADDRESSES(KAVRU_ADDRESS_ACCESSORS)
#undef KAVRU_ADDRESS_ACCESSORS

#define KAVRU_PASS_PHRASE_ACCESSORS(stem, component)                                  \
    std::string Get##stem##PassPhrase() const {                                       \
        return Parameters(Component::component).passPhrase;                           \
    }                                                                                 \
    void Set##stem##PassPhrase(const std::string& value) {                            \
        Parameters(Component::component).passPhrase = value;                          \
    }
    KAVRU_GRDVL_PASS_PHRASES(KAVRU_PASS_PHRASE_ACCESSORS)
#undef KAVRU_PASS_PHRASE_ACCESSORS

#define KAVRU_MAGIC_GETTER(getter, text) \
    uint32_t getter() const { return MagicFromText(text); }
    KAVRU_GRDVL_MAGICS(KAVRU_MAGIC_GETTER)
#undef KAVRU_MAGIC_GETTER

#define KAVRU_KEY_GETTER(getter, text) \
    std::string getter() const { return text; }
    KAVRU_GRDVL_INPUT_KEYS(KAVRU_KEY_GETTER)
    KAVRU_GRDVL_SIGNED_KEYS(KAVRU_KEY_GETTER)
#undef KAVRU_KEY_GETTER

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
        std::array<SigningParameters, static_cast<size_t>(Component::Count)> parameters{};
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
