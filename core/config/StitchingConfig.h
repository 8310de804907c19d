// Turns the key=value configuration into what one run needs: platform and
// image type checks, output names, the input file sets and size limits of the
// first two families, and the third family's files and signing parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "OverrideConfig.h"
#include "PlatformConfig.h"
#include "StitchOptions.h"
#include "utils.h"

class StitchingConfig {
public:
    enum TStitchingValue : uint32_t { FWUSB = 0, FWSPI = 1, OSUSB = 2, OSSPI = 3 };

    StitchingConfig();
    ~StitchingConfig();
    StitchingConfig(const StitchingConfig&) = delete;
    StitchingConfig& operator=(const StitchingConfig&) = delete;

    // Common loader of every family; every failure stops the run.
    bool LoadConfigurationFile(const std::string& configPath);

    void SetStitchingConfiguration();
    bool IsValidStitchValue(std::string value);

    void _addRequired(std::string key, bool checkFile);
    bool _addOptional(std::string key);
    bool Verify(std::string key);
    void SetVelunSignedFirmwarePath();
    void ShowProjectFiles();

    // Input file sets of the first two families.
    void AddOmbrelFiles();
    void AddCrvD0Files();
    void AddCrvC0Files();
    void AddBrmA0Files(bool withKeyFiles);
    void AddROMPatchFile();
    void AddBrmROMPatchFile();
    void AddKeyFiles();
    // The public and private key files of pair `keyIndex`, both required:
    // the OS XML at `osXml` marks an image signed and selects that pair.
    void AddOsSigningKeyPair(uint32_t keyIndex, const std::string& osXml, const std::string& configPath);
    void AddKeyFilesForSoftSku();
    void LoadRequiredOmbrelFiles();
    void LoadRequiredCDPHFiles();
    void LoadRequiredDnxFiles();

    // Third family.
    bool LoadGrendavaleConfigurationFile(const std::string& configPath);
    bool LoadSigningParamsForGrdvlConfigFile(const std::string& configPath);
    bool LoadDnXSigningParamsForGrdvlConfigFile(const std::string& configPath);
    bool LoadOsSigningParamsForGrdvlConfigFile(const std::string& configPath);

    // Key index or address from a configuration value: decimal, or hexadecimal
    // behind "0x"/"0X"; 255 when empty. Anything that is not a whole unsigned
    // 32-bit number stops the run, naming `key`.
    uint32_t ConvertHexStringToInteger(const std::string& text, const std::string& key);

    OverrideConfig* overrideConfig;
    std::string outputFileName;
    std::string qvFwOutputFileName;
    std::string mipOutputFileName;
    std::string ombrelFwOutputFileName;
    std::string signedQvFwOutputFileName;
    std::map<std::string, TStitchingValue> stitchingValues;
    TStitchingValue stitchingValue;
    PlatformConfig platformConfig;
    Utilities utilities;

    // The size rules of the first two families' inputs; the rows of one table.
    enum class SizeLimit {
        UnsignedPatchTarnholm,
        UnsignedPatchTarnholmRom,
        UnsignedPatchBrackmoore,
        UnsignedPatchBrackmooreRom,
        SignedVed,
        UnsignedVed,
        SignedPatch,
        Signed2ndStageBios,
        Unsigned2ndStageBios,
        VelunSigned,
        SignedMip,
        QvSigned,
        RpmbToken
    };
    static constexpr size_t SizeLimitCount = static_cast<size_t>(SizeLimit::RpmbToken) + 1;

    // The public-key hash files "Public KeyHash2" to "Public KeyHash4".
    static constexpr const char* kKeyHashPrefix = "Public KeyHash";
    static constexpr int kFirstKeyHash = 2;
    static constexpr int kLastKeyHash = 4;
    static const char* const kCopiedComponentKeys[5];

private:
    // Stops the run when the file registered for `key` breaks the rule.
    void CheckSize(SizeLimit rule, const std::string& key);
    // Registers a configuration value unchanged (empty included); returns it.
    std::string CopyKey(const std::string& key);

    void CheckPlatformType(const std::string& platformType);
    // Validates a non-empty image type; returns it, or the empty text when none
    // was given. `reportOnStderr` adds the common loader's standard-error line.
    std::string CheckImageType(bool reportOnStderr);
    void AddUnsignedPatchFiles(SizeLimit rule);
    // Registers an optional file; when present, sets its flag and checks its
    // size. Returns whether it was present.
    bool AddPresentFile(const std::string& key, void (StitchOptions::*setFlag)(bool), SizeLimit rule);
    // The signed VED image, else the unsigned one; whether one was present.
    bool AddVedImage();
    bool AddSignedPatch();
    uint32_t ReadNumber(const std::string& key);
    void LoadKeyFilePaths(int count);
    // Declares every input file the configuration names for any operation of
    // the family, read by this run or not, so that no output replaces one;
    // with the most bytes each can take.
    void DeclareConfiguredInputs(const std::string& configPath);
    void DeclareGrendavaleInputs();
    // Declares the path under `key` (none when empty) and returns it.
    std::string DeclareInput(const std::string& key, uint64_t largest);
    // Stops the run when the output name under `key` holds a NUL byte.
    void CheckOutputName(const std::string& key);
    // The path under "Key<n>", declared as an input.
    std::string DeclaredKeyFile(int n);
};
