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

    // Which four header nodes hold a security index.
    enum class SecurityIndex { Soc, Quillbrook };
    // The key indexes a security index of the file at `path` holds: the
    // firmware pieces' in its low byte, the OS images' in the next (of the
    // OS XML's Soc index), the MIP's in its top byte. An index outside 0 to 9
    // stops the run, naming the node that holds it.
    uint32_t GetFirmwareKeyIndex(const std::string& path, SecurityIndex which);
    uint32_t GetOsKeyIndex(const std::string& path);
    uint32_t GetMipKeyIndex(const std::string& path, SecurityIndex which);
    int GetFirmwareSecurityIndex();
    int GetNodeCount(const std::string& xpath);

private:
    struct Prefix {
        const char* name;
        const char* id;
    };
    std::string ReadPlatformId(const Prefix* prefixes, size_t count);
    uint32_t ReadIndexBytes(const std::string& path, const char* const offsets[4]);
    static int32_t ReadIndexNode(const char* offset);
    uint32_t ReadKeyIndex(const std::string& path, SecurityIndex which, int byte, const char* role);

    std::string platformId;
    std::map<std::string, TPlatformValue> platformTable;
};
