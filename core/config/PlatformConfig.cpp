/*
 * Reads platform facts from the process-wide current XML document held by XmlHelper: SetFile makes
 * a file current, and every reader after it queries that document. The platform identifier comes
 * from the PlatformName and Step attributes of the first platform element. Security indexes come
 * from four byte-sized header nodes at fixed offsets, with one set for the Soc index and one for
 * Quillbrook. Whole indexes are assembled from all four nodes, while a key index takes one node
 * and is range-checked through RequireKeyIndex. GetFirmwareSecurityIndex and GetNodeCount load no
 * file, so they read whatever document the last SetFile left current.
 */
#include "PlatformConfig.h"

#include <cstdio>
#include <exception>

#include "GrendavaleStitchOptions.h"
#include "KeyIndex.h"
#include "Numbers32.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "XmlHelper.h"
#include "OutputFile.h"

namespace {

const char* const kPlatformXPath = "//platform";

// Offsets of the header nodes holding bytes 0 to 3 of an index, lowest byte first.
const char* const kSecurityOffsets[4] = {"029C", "029D", "029E", "029F"};
const char* const kQuillbrookOffsets[4] = {"0314", "0315", "0316", "0317"};

std::string SecurityNodeXPath(const char* offset) {
    return std::string("//platform/header[1]/hdr_node[@offset='") + offset + "']";
}

}  // namespace

// Maps identifier strings to steppings; IsValidPlatform checks only membership.
PlatformConfig::PlatformConfig() {
    using namespace PLATFORM_STEPPING;
    platformTable[STR_TARNHOLM_C0_PLATFORM] = TARNHOLM_C0;
    platformTable[STR_TARNHOLM_D0_PLATFORM] = TARNHOLM_D0;
    platformTable[STR_TARNHOLM_D1_PLATFORM] = TARNHOLM_D1;
    platformTable[STR_BRACKMOORE_A0_PLATFORM] = BRACKMOORE_A0;
    platformTable[STR_BRACKMOORE_B0_PLATFORM] = BRACKMOORE_B0;
    platformTable[STR_BRACKMOORE_C0_PLATFORM] = BRACKMOORE_C0;
    platformTable[STR_BRACKMOORE_PLUS_B0_PLATFORM] = BRACKMOORE_PLUS_B0;
    platformTable[STR_GRENDAVALE_A0_PLATFORM] = GRENDAVALE_A0;
}

PlatformConfig::~PlatformConfig() = default;

bool PlatformConfig::IsValidPlatform(const std::string& id) {
    return platformTable.count(id) != 0;
}

bool PlatformConfig::SetFile(const std::string& path) {
    try {
        // Opened only to prove the file readable and closed at once; XmlHelper then loads it by
        // path.
        FILE* file = InputFile::Open(path, "r");
        if (file == nullptr) {
            std::fprintf(stderr, "Problem opening file: %s", path.c_str());
            Utilities::abort("Problem opening file: %s", path.c_str());
        }
        std::fclose(file);
        XmlHelper::Instance()->SetFile(path);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string PlatformConfig::ReadPlatformId(const Prefix* prefixes, size_t count) {
    XmlHelper* xml = XmlHelper::Instance();
    platformId = xml->SelectSingleAttribute(kPlatformXPath, 0, "PlatformName");
    for (size_t i = 0; i < count; ++i) {
        const std::string name = prefixes[i].name;
        // The first prefix that PlatformName starts with wins, and the result is that prefix's id
        // plus the Step attribute, so "brackmoore..." with Step "B0" gives "BRMB0". Without a
        // match the raw PlatformName is kept.
        if (platformId.compare(0, name.size(), name) == 0) {
            platformId = std::string(prefixes[i].id) + xml->SelectSingleAttribute(kPlatformXPath, 0, "Step");
            break;
        }
    }
    return platformId;
}

std::string PlatformConfig::LoadPlatformXmlFile() {
    // While an OS XML is loaded, the identifier read earlier is returned and no query runs.
    if (StitchOptions::Instance()->GetIsOSXml() || GrendavaleStitchOptions::Instance()->GetIsOSXml()) {
        return platformId;
    }
    static const Prefix kPrefixes[] = {{"corvane", "TRH"}, {"brackmoore", "BRM"}, {"grendavale", "GRDVL"}};
    return ReadPlatformId(kPrefixes, sizeof kPrefixes / sizeof kPrefixes[0]);
}

std::string PlatformConfig::LoadGrendavalePlatformXmlFile() {
    if (GrendavaleStitchOptions::Instance()->GetIsOSXml()) {
        return platformId;
    }
    static const Prefix kPrefixes[] = {{"grendavale", "GRDVL"}};
    return ReadPlatformId(kPrefixes, sizeof kPrefixes / sizeof kPrefixes[0]);
}

uint32_t PlatformConfig::ReadIndexBytes(const std::string& path, const char* const offsets[4]) {
    if (!SetFile(path)) {
        // 0 also stands for a file that SetFile could not load, and it cannot be told apart from
        // an index whose four bytes are all zero.
        return 0;
    }
    uint32_t index = 0;
    for (int i = 0; i < 4; ++i) {
        // Each node keeps only its low byte, so node values 1, 2, 0 and 3 give 0x03000201.
        const uint32_t byte = static_cast<uint32_t>(ReadIndexNode(offsets[i])) & 0xFFu;
        index |= byte << (8 * i);
    }
    Utilities::log(LogMask::SecurityIndex, "Security index of %s: 0x%08X", path.c_str(), index);
    return index;
}

int32_t PlatformConfig::ReadIndexNode(const char* offset) {
    const std::string text = XmlHelper::Instance()->SelectSingleNode(SecurityNodeXPath(offset), 0);
    // The node texts are read as decimal here, although the SMIP streams the
    // same texts as hexadecimal digits: existing platform files rely on it.
    return Strtol32(text, 10);
}

uint32_t PlatformConfig::ReadKeyIndex(const std::string& path, SecurityIndex which, int byte, const char* role) {
    if (!SetFile(path)) {
        return 0;
    }
    // byte picks the node within the chosen set: 0 for firmware, 1 for OS, 3 for SMIP.
    // GetOsKeyIndex always uses the Soc set.
    const char* offset = (which == SecurityIndex::Quillbrook ? kQuillbrookOffsets : kSecurityOffsets)[byte];
    // The whole node value counts: its low byte alone would turn 256 into
    // key 0.
    return RequireKeyIndex(ReadIndexNode(offset),
                           std::string(role) + " (hdr_node offset " + offset + ") of " + path);
}

uint32_t PlatformConfig::GetFirmwareKeyIndex(const std::string& path, SecurityIndex which) {
    return ReadKeyIndex(path, which, 0, "the firmware security index byte");
}

uint32_t PlatformConfig::GetOsKeyIndex(const std::string& path) {
    return ReadKeyIndex(path, SecurityIndex::Soc, 1, "the OS security index byte");
}

uint32_t PlatformConfig::GetMipKeyIndex(const std::string& path, SecurityIndex which) {
    return ReadKeyIndex(path, which, 3, "the SMIP security index byte");
}

uint32_t PlatformConfig::GetSecurityIndex(const std::string& path) {
    return ReadIndexBytes(path, kSecurityOffsets);
}

uint32_t PlatformConfig::GetQuillbrookSecurityIndex(const std::string& path) {
    return ReadIndexBytes(path, kQuillbrookOffsets);
}

int PlatformConfig::GetFirmwareSecurityIndex() {
    const std::string text = XmlHelper::Instance()->SelectSingleNode(SecurityNodeXPath(kSecurityOffsets[0]), 0);
    return Strtol32(text, 10);
}

int PlatformConfig::GetNodeCount(const std::string& xpath) {
    return XmlHelper::Instance()->GetNodeCount(xpath);
}
