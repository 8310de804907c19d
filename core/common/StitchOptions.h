// Process-wide settings store of the Tarnholm and Brackmoore families.
//
// A passive record: option parsers, configuration loaders, stitchers and the
// engine exchange their decisions through it. Nothing here checks or reports
// anything; a flag nobody set reads false and an unknown file-table key reads
// as an empty path.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ImageMaps.h"

// Every flag of the store, in declaration order. Each gets a Get<Name>() /
// Set<Name>(bool) pair.
#define KAVRU_STITCH_OPTIONS_FLAGS(X) \
    X(MIPOption)                      \
    X(SignedMipOption)                \
    X(IFWIFromSignedOption)           \
    X(HasPatch)                       \
    X(UnStitchedPatchOption)          \
    X(HasPatchParamBlock)             \
    X(HasRPMBToken)                   \
    X(SignedVedFirmware)              \
    X(UnSignedVedFirmware)            \
    X(SignDnXOption)                  \
    X(CDPHOption)                     \
    X(UnSignedVelunFirmware)          \
    X(DebugOption)                    \
    X(TraceMemoryUsage)               \
    X(UnSignedQVFirmware)             \
    X(SignedQVFirmware)               \
    X(Sign2ndStageBIOS)               \
    X(Signed2ndStageBIOS)             \
    X(UnSigned2ndStageBIOS)           \
    X(StitchOmbrelFirmware)           \
    X(IsOSXml)                        \
    X(IsOSStitching)                  \
    X(BrmpOption)                     \
    X(BrmOption)                      \
    X(MipFileOption)                  \
    X(UnSignedSoftSku)                \
    X(SignedSoftSku)

// Configuration key names handed out by the store: getter, key text, and
// what the key names: an input file, an output file, or neither (a name the
// run uses inside; "MIP_BIN" is the -M output, so never taken for an input).
#define KAVRU_STITCH_OPTIONS_KEYS(X)                                         \
    X(GetMipBinKeyString, "MIP_BIN", Output)                                 \
    X(GetSignedMipBinKeyString, "SIGNED_MIP_BIN", Input)                     \
    X(GetVelunSignedFwKeyString, "Velun Signed FW", Input)                   \
    X(GetIcacheFwKeyStr, "ICache_Image", Input)                              \
    X(GetResidentFwKeyStr, "Resident_Image", Input)                          \
    X(GetExtendedFwKeyString, "Extended_FW", Input)                          \
    X(GetSignedQVKeyStr, "QV Signed FW", Input)                              \
    X(GetSignedPatchBinString, "SIGNED_PATCH_BIN", Input)                    \
    X(GetUpatchBinString, "UPATCH_BIN", Input)                               \
    X(GetUpatchOutString, "UPATCH_OUT", Output)                              \
    X(GetPatchParamString, "Patch_Parameter", Input)                         \
    X(GetSignedVedFwString, "SIGNED_VED_FW", Input)                          \
    X(GetUnsignedVedFwString, "UNSIGNED_VED_FW", Input)                      \
    X(GetSigned2ndStageBIOSString, "SIGNED_2ND_STAGE_BIOS", Input)           \
    X(GetUnsigned2ndStageBIOSString, "UNSIGNED_2ND_STAGE_BIOS", Input)       \
    X(GetRPMBTokenString, "RPMB_TOKEN_INPUT", Input)                         \
    X(GetTempConfigFileString, "tmp_config_file.txt", Internal)              \
    X(GetOSBinKeyString, "OS_BIN", Internal)

class StitchOptions {
public:
    // The one store, created on first use and never destroyed.
    static StitchOptions* Instance();

    // Tests only: restores every default of a fresh store (flags false,
    // file table and line cache empty, cache not filled).
    static void ResetForTesting();

    StitchOptions(const StitchOptions&) = delete;
    StitchOptions& operator=(const StitchOptions&) = delete;

    // Configuration key -> input file path. Readers use operator[], so an
    // absent key reads (and is stored) as an empty path.
    std::map<std::string, std::string> fileTable;

private:
    enum class Flag {
#define KAVRU_FLAG_ENUM(name) name,
        KAVRU_STITCH_OPTIONS_FLAGS(KAVRU_FLAG_ENUM)
#undef KAVRU_FLAG_ENUM
        Count
    };

public:
#define KAVRU_FLAG_ACCESSORS(name)                                              \
    bool Get##name() const { return flags[static_cast<size_t>(Flag::name)]; } \
    void Set##name(bool value) { flags[static_cast<size_t>(Flag::name)] = value; }
    KAVRU_STITCH_OPTIONS_FLAGS(KAVRU_FLAG_ACCESSORS)
#undef KAVRU_FLAG_ACCESSORS

    // The configuration file's lines, read once per run.
    std::vector<std::string>& GetConfigFileCache() { return configFileCache; }
    bool GetConfigFileCacheInit() const { return configFileCacheInit; }
    void SetConfigFileCacheInit(bool value) { configFileCacheInit = value; }

#define KAVRU_KEY_GETTER(getter, text, role) \
    std::string getter() const { return text; }
    KAVRU_STITCH_OPTIONS_KEYS(KAVRU_KEY_GETTER)
#undef KAVRU_KEY_GETTER

    // Fixed sizes of the first two families' layout.
    static constexpr uint32_t kVrlSize = FirstFamilyImageMap::kVrlSize;
    static constexpr uint32_t kMipPadSize = FirstFamilyImageMap::kMipPadSize;
    static constexpr uint32_t kSmipOffset = FirstFamilyImageMap::kSmipOffset;
    static constexpr uint32_t kSmipSize = FirstFamilyImageMap::kSmipSize;

    uint32_t GetVrlSize() const { return kVrlSize; }
    uint32_t GetMipPadSize() const { return kMipPadSize; }
    uint32_t GetSmipOffset() const { return kSmipOffset; }
    uint32_t GetSmipSize() const { return kSmipSize; }

private:
    StitchOptions();
    ~StitchOptions() = default;

    std::array<bool, static_cast<size_t>(Flag::Count)> flags{};
    std::vector<std::string> configFileCache;
    bool configFileCacheInit = false;

    static StitchOptions* instance;
};
