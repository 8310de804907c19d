/*
 * Reads the 64-byte "$ARB" trailer at the end of a component file or block and keeps its minimum
 * and current versions per component type, plus the OS identifier for kOs. Each ExtractXVersion
 * call looks up its file in the fileTable of StitchOptions and goes through ExtractARBHeader,
 * ReadTrailerFields and AssignVersionToComponent. Until a trailer is read, the versions stay 1 and
 * the OS identifier 31; a file without a trailer leaves them as they were.
 */
#include "ParseARBHeader.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "ByteOrder.h"
#include "MemoryBlock.h"
#include "StitchOptions.h"
#include "OutputFile.h"

namespace {

// Reads the trailer fields of an open file; false when it has no trailer.
bool ReadTrailerFields(std::ifstream& file, uint8_t (&fields)[ArbLayout::kFieldsEnd])
{
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < static_cast<std::streamoff>(ArbLayout::kSize)) {
        return false;
    }
    // The trailer is the last kSize bytes, so a 1000-byte file has it at offset 936.
    file.seekg(size - static_cast<std::streamoff>(ArbLayout::kSize), std::ios::beg);
    // Only the first kFieldsEnd bytes of the trailer are read; sizeof on the array reference gives
    // that count.
    if (!file.read(reinterpret_cast<char*>(fields), sizeof fields)) {
        return false;
    }
    // Size alone is not enough: a file long enough but without the tag reports no trailer.
    return std::memcmp(fields + ArbLayout::kTagOffset, ArbLayout::kTag, sizeof ArbLayout::kTag) == 0;
}

}  // namespace

ParseARBHeader::ParseARBHeader() = default;

bool ParseARBHeader::ExtractARBHeader(const std::string& path, uint32_t type)
{
    InputFile::Check(path);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    uint8_t fields[ArbLayout::kFieldsEnd];
    if (!ReadTrailerFields(file, fields)) {
        return false;
    }
    // An unknown type reaches the default of AssignVersionToComponent, so nothing is stored, yet
    // true is still returned.
    AssignVersionToComponent(LoadLe32(fields + ArbLayout::kMinimumVersionOffset),
                             LoadLe32(fields + ArbLayout::kCurrentVersionOffset), type);
    if (type == kOs) {
        osId = LoadLe32(fields + ArbLayout::kOsIdOffset);
    }
    return true;
}

void ParseARBHeader::AssignVersionToComponent(uint32_t minimum, uint32_t current, uint32_t type)
{
    switch (type) {
    case kValidationHooks:
        vhooksMinimumVersion = minimum;
        vhooksCurrentVersion = current;
        break;
    case kScu:
        scuMinimumVersion = minimum;
        scuCurrentVersion = current;
        break;
    case kVed:
        vedMinimumVersion = minimum;
        vedCurrentVersion = current;
        break;
    case kRomPatch:
        romPatchMinimumVersion = minimum;
        romPatchCurrentVersion = current;
        break;
    case kSmip:
        smipMinimumVersion = minimum;
        smipCurrentVersion = current;
        break;
    case kOs:
        osMinimumVersion = minimum;
        osCurrentVersion = current;
        break;
    default:
        break;
    }
}

bool ParseARBHeader::ExtractFromConfiguredFile(const std::string& key, uint32_t type)
{
    return ExtractARBHeader(StitchOptions::Instance()->fileTable[key], type);
}

bool ParseARBHeader::ExtractValidationHooksVersion()
{
    return ExtractFromConfiguredFile("Validation Hooks", kValidationHooks);
}

bool ParseARBHeader::ExtractScuVersion()
{
    return ExtractFromConfiguredFile("SCU uCode", kScu);
}

bool ParseARBHeader::ExtractVedVersion()
{
    return ExtractFromConfiguredFile(StitchOptions::Instance()->GetUnsignedVedFwString(), kVed);
}

bool ParseARBHeader::ExtractRomPatchVersion()
{
    return ExtractFromConfiguredFile(StitchOptions::Instance()->GetUpatchBinString(), kRomPatch);
}

bool ParseARBHeader::ExtractSmipVersion()
{
    return ExtractFromConfiguredFile(StitchOptions::Instance()->GetMipBinKeyString(), kSmip);
}

bool ParseARBHeader::ExtractOSVersion()
{
    return ExtractFromConfiguredFile(StitchOptions::Instance()->GetOSBinKeyString(), kOs);
}

bool ParseARBHeader::ExtractArbHeaderFromMemoryBlock(const MemoryBlock& block, uint32_t type,
                                                     uint32_t& current, uint32_t& minimum)
{
    // Without a trailer, nothing is written, not even the references.
    if (!ArbLayout::EndsWithTrailer(block.data, block.length)) {
        return false;
    }
    const uint8_t* trailer = block.data + (block.length - ArbLayout::kSize);
    minimum = LoadLe32(trailer + ArbLayout::kMinimumVersionOffset);
    current = LoadLe32(trailer + ArbLayout::kCurrentVersionOffset);
    // The OS identifier is the only member this method changes; the versions reach the caller only
    // through the references.
    if (type == kOs) {
        osId = LoadLe32(trailer + ArbLayout::kOsIdOffset);
    }
    return true;
}

bool ParseARBHeader::HasARBHeader(const std::string& path)
{
    InputFile::Check(path);
    std::ifstream file(path, std::ios::binary);
    uint8_t fields[ArbLayout::kFieldsEnd];
    // A file that did not open gives false before any seek.
    return file && ReadTrailerFields(file, fields);
}

uint32_t ParseARBHeader::GetFileContentsWithoutARBHeader(const std::string& path,
                                                         std::vector<uint8_t>& bytes)
{
    InputFile::Check(path);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return 0;
    }
    std::vector<uint8_t> contents((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    // Only a file ending with a trailer is shortened: a 4160-byte file with one yields 4096 bytes,
    // and one without keeps all its bytes.
    if (ArbLayout::EndsWithTrailer(contents.data(), contents.size())) {
        contents.resize(contents.size() - ArbLayout::kSize);
    }
    // The swap replaces whatever bytes held before.
    bytes.swap(contents);
    return static_cast<uint32_t>(bytes.size());
}
