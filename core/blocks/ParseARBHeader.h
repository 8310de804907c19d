// Reader of the 64-byte "$ARB" trailer (ArbFormat.h) that component files
// may end with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArbFormat.h"

class MemoryBlock;

class ParseARBHeader {
public:
    // Component types of the extraction operations.
    enum ComponentType : uint32_t {
        kValidationHooks = 0,
        kScu = 1,
        kVed = 2,
        kRomPatch = 3,
        kSmip = 4,
        kOs = 5,
    };

    ParseARBHeader();
    ~ParseARBHeader() = default;

    bool ExtractARBHeader(const std::string& path, uint32_t type);
    void AssignVersionToComponent(uint32_t minimum, uint32_t current, uint32_t type);

    bool ExtractValidationHooksVersion();
    bool ExtractScuVersion();
    bool ExtractVedVersion();
    bool ExtractRomPatchVersion();
    bool ExtractSmipVersion();
    bool ExtractOSVersion();

    // Versions of a block's trailer, through the references only (the third
    // receives the current, the fourth the minimum version); type 5 also
    // keeps the OS identifier.
    bool ExtractArbHeaderFromMemoryBlock(const MemoryBlock& block, uint32_t type,
                                         uint32_t& current, uint32_t& minimum);

    uint32_t GetRomPatchMinimumVersion() const { return romPatchMinimumVersion; }
    uint32_t GetRomPatchCurrentVersion() const { return romPatchCurrentVersion; }
    uint32_t GetScuMinimumVersion() const { return scuMinimumVersion; }
    uint32_t GetScuCurrentVersion() const { return scuCurrentVersion; }
    uint32_t GetVedMinimumVersion() const { return vedMinimumVersion; }
    uint32_t GetVedCurrentVersion() const { return vedCurrentVersion; }
    uint32_t GetVhooksMinimumVersion() const { return vhooksMinimumVersion; }
    uint32_t GetVhooksCurrentVersion() const { return vhooksCurrentVersion; }
    uint32_t GetSmipMinimumVersion() const { return smipMinimumVersion; }
    uint32_t GetSmipCurrentVersion() const { return smipCurrentVersion; }
    uint32_t GetOSMinimumVersion() const { return osMinimumVersion; }
    uint32_t GetOSCurrentVersion() const { return osCurrentVersion; }
    uint32_t GetOSID() const { return osId; }

    bool HasARBHeader(const std::string& path);
    // The file's bytes without its trailer; returns their count (0 and
    // `bytes` untouched when the file cannot be opened).
    uint32_t GetFileContentsWithoutARBHeader(const std::string& path, std::vector<uint8_t>& bytes);

private:
    bool ExtractFromConfiguredFile(const std::string& key, uint32_t type);

    uint32_t romPatchMinimumVersion = 1;
    uint32_t romPatchCurrentVersion = 1;
    uint32_t scuMinimumVersion = 1;
    uint32_t scuCurrentVersion = 1;
    uint32_t vedMinimumVersion = 1;
    uint32_t vedCurrentVersion = 1;
    uint32_t vhooksMinimumVersion = 1;
    uint32_t vhooksCurrentVersion = 1;
    uint32_t smipMinimumVersion = 1;
    uint32_t smipCurrentVersion = 1;
    uint32_t osCurrentVersion = 1;
    uint32_t osMinimumVersion = 1;
    uint32_t osId = 31;
};
