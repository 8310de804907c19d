// Platform identifiers, the platform identity and the security indexes read
// from the platform XML, and the checked loading of XML files.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "utils.h"

class PlatformConfig {
public:
    enum TPlatformValue {
        TARNHOLM_C0 = 0,
        TARNHOLM_D0 = 1,
        BRACKMOORE_A0 = 2,
        GRENDAVALE_A0 = 3,
        TARNHOLM_D1 = 4,
        BRACKMOORE_B0 = 5,
        BRACKMOORE_C0 = 6,
        BRACKMOORE_PLUS_B0 = 7
    };

    PlatformConfig();
    ~PlatformConfig();
    PlatformConfig(const PlatformConfig&) = delete;
    PlatformConfig& operator=(const PlatformConfig&) = delete;

    bool IsValidPlatform(const std::string& id);

    // Makes the file the process-wide current XML document; a file that cannot
    // be opened stops the run.
    bool SetFile(const std::string& path);

    // Platform identifier of the current document ("TRH", "BRM" or "GRDVL"
    // followed by the stepping); unchanged while an OS XML is loaded.
    std::string LoadPlatformXmlFile();
    // The same, recognising only the third family's name.
    std::string LoadGrendavalePlatformXmlFile();

    uint32_t GetSecurityIndex(const std::string& path);
    uint32_t GetQuillbrookSecurityIndex(const std::string& path);
    int GetFirmwareSecurityIndex();
    int GetNodeCount(const std::string& xpath);

private:
    struct Prefix {
        const char* name;
        const char* id;
    };
    std::string ReadPlatformId(const Prefix* prefixes, size_t count);
    uint32_t ReadIndexBytes(const std::string& path, const char* const offsets[4]);

    std::string platformId;
    std::map<std::string, TPlatformValue> platformTable;
};
