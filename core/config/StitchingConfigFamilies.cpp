// Input file sets and size limits of the first two families.
#include <cstdio>
#include <string>

#include "ImageMaps.h"
#include "InputFile.h"
#include "KeyIndex.h"
#include "StitchOptions.h"
#include "StitchingConfig.h"

namespace {

// AtMost fails only when the size is larger than the row's size; Exactly fails on any difference.
enum class Bound { AtMost, Exactly };

// One row of kSizeRules: the bound, the size it applies to, the standard-error line and the fatal
// message.
struct SizeRuleRow {
    Bound bound;
    uint32_t size;
    const char* stderrLine;
    const char* fatalMessage;  // %s is the registered path
};

}  // namespace

// Indexed by StitchingConfig::SizeLimit; sizes leave a "$ARB" trailer out.
static const SizeRuleRow kSizeRules[] = {
    {Bound::AtMost, 0x10000, "Invalid input file size for Unsigned Patch.", "Unsigned Patch: %s is larger than 64K."},
    {Bound::AtMost, 0x10000, "Invalid input file size for Unsigned Patch .", "Unsigned Patch: %s is larger than 64K."},
    {Bound::AtMost, 0x18000, "Invalid input file size for Unsigned Patch.", "Unsigned Patch: %s is larger than 96K."},
    {Bound::AtMost, 0x18000, "Invalid input file size for Unsigned Patch .", "Unsigned Patch: %s is larger than 96K."},
    {Bound::AtMost, 204800, "Invalid input file size for Signed VED Firmware.",
     "Signed VED Firmware: %s is larger than 200K."},
    {Bound::AtMost, 204800, "Invalid input file size for Unsigned VED Firmware.",
     "UnSigned VED Firmware: %s is larger than 200K."},
    {Bound::AtMost, 0x28000, "Invalid input file size for Signed Patch.", "Signed Patch: %s is larger than 160K."},
    {Bound::AtMost, 0x800000, "Invalid input file size for Signed 2nd Stage BIOS.",
     "Signed 2nd Stage BIOS : %s is larger than 8MB."},
    {Bound::AtMost, 0x800000, "Invalid input file size for Unsigned 2nd Stage BIOS.",
     "UnSigned 2nd Stage BIOS: %s is larger than 8MB."},
    {Bound::Exactly, FirstFamilyImageMap::kBrackmooreLowerFirmwareSize, "Invalid input file size for Velun Signed FW.", "Velun Signed FW: %s is not equal to 125K."},
    {Bound::Exactly, FirstFamilyImageMap::kMipSize, "Invalid input file size for Signed MIP bin.", "Signed MIP bin: %s is not equal to 128K."},
    {Bound::Exactly, FirstFamilyImageMap::kSignedUpperFirmwareSize, "Invalid input file size for QV Signed FW.", "QV Signed FW: %s is not equal to 163K."},
    {Bound::Exactly, 676, "Invalid input file size for RPMB Token.", "RPMB Token: %s is not equal to 676 Bytes "},
};
namespace {

// The role given as the third argument of each KAVRU_STITCH_OPTIONS_KEYS entry; the two tables
// below keep the text for one role and null for the others.
enum class KeyRole { Input, Output, Internal };

// The store's keys that name an input file.
const char* const kStoreInputKeys[] = {
#define KAVRU_INPUT_KEY(getter, text, role) KeyRole::role == KeyRole::Input ? text : nullptr,
    KAVRU_STITCH_OPTIONS_KEYS(KAVRU_INPUT_KEY)
#undef KAVRU_INPUT_KEY
};

// The store's keys that name an output.
const char* const kStoreOutputKeys[] = {
#define KAVRU_OUTPUT_KEY(getter, text, role) KeyRole::role == KeyRole::Output ? text : nullptr,
    KAVRU_STITCH_OPTIONS_KEYS(KAVRU_OUTPUT_KEY)
#undef KAVRU_OUTPUT_KEY
};
// Output names checked for NUL bytes in addition to the store's output keys; a key in both lists
// is checked twice.
const char* const kOutputKeys[] = {"ImageName", "STITCHED_QV_FW_OUTPUT", "STITCHED_SIGNED_QV_FW_OUTPUT",
                                   "STITCHED_OMBREL_FW_OUTPUT", "DnxFile_Output", "DnxFile_Signed"};

// Public half first: AddKeyFilesForSoftSku requires index 0 and treats index 1 as optional.
const char* const kSoftFuseKeys[] = {"SoftFuse PublicKey", "SoftFuse PrivateKey"};
// Index 0 is the CDPH input and index 1 the DnX file to sign, as the two loaders below use them.
const char* const kDnxInputKeys[] = {"DnxFile_Input", "DnxFile_ToSign"};

}  // namespace

std::string StitchingConfig::DeclareInput(const std::string& key, uint64_t largest) {
    // Reading an absent key would enter it, and later checks would take it
    // for one the configuration has.
    if (!overrideConfig->key_exists(key)) {
        return std::string();
    }
    const std::string path = overrideConfig->get(key);
    // The quoted key names the value in any message from the declaration.
    InputFile::Declare(path, largest, "\"" + key + "\"");
    return path;
}

// An absent key is not read, and therefore not checked.
void StitchingConfig::CheckOutputName(const std::string& key) {
    if (overrideConfig->key_exists(key)) {
        InputFile::RequireNoNulByte(overrideConfig->get(key), "\"" + key + "\"");
    }
}

// The configuration file itself is declared under "-c" with the description bound; output names
// are checked next, then every input family is declared with its own largest size. Public and
// private key files are declared for every index from 0 to kLargestKeyIndex, whether or not this
// run reads them.
void StitchingConfig::DeclareConfiguredInputs(const std::string& configPath) {
    InputFile::Declare(configPath, InputFile::kLargestDescription, "-c");
    for (const char* key : kStoreOutputKeys) {
        if (key != nullptr) {
            CheckOutputName(key);
        }
    }
    for (const char* key : kOutputKeys) {
        CheckOutputName(key);
    }
    for (const char* key : kStoreInputKeys) {
        if (key != nullptr) {
            DeclareInput(key, InputFile::kLargestInput);
        }
    }
    for (const char* key : kCopiedComponentKeys) {
        DeclareInput(key, InputFile::kLargestInput);
    }
    for (const char* key : kDnxInputKeys) {
        DeclareInput(key, InputFile::kLargestInput);
    }
    for (int n = kFirstKeyHash; n <= kLastKeyHash; ++n) {
        DeclareInput(kKeyHashPrefix + std::to_string(n), InputFile::kLargestKeyFile);
    }
    for (int64_t n = 0; n <= kLargestKeyIndex; ++n) {
        DeclareInput("Public Key" + std::to_string(n), InputFile::kLargestKeyFile);
        DeclareInput("Private Key" + std::to_string(n), InputFile::kLargestKeyFile);
    }
    for (const char* key : kSoftFuseKeys) {
        DeclareInput(key, InputFile::kLargestKeyFile);
    }
}

// The table is indexed by casting SizeLimit, so its rows must follow the enumerators' order; an
// enumerator without a row fails this check at compile time.
static_assert(sizeof kSizeRules / sizeof kSizeRules[0] ==
                  static_cast<size_t>(StitchingConfig::SizeLimitCount),
              "one size rule per limit");

// Sizes leave the "$ARB" trailer out. The standard-error line is printed before the fatal message,
// which names the registered path.
void StitchingConfig::CheckSize(SizeLimit rule, const std::string& key) {
    const SizeRuleRow& row = kSizeRules[static_cast<size_t>(rule)];
    const std::string path = StitchOptions::Instance()->fileTable[key];
    const uint32_t size = Utilities::FileSizeWithoutArb(path);
    // Example: a Signed VED image of 204800 bytes passes and one of 204801 stops the run; an RPMB
    // token must be exactly 676 bytes.
    const bool broken = row.bound == Bound::AtMost ? size > row.size : size != row.size;
    if (broken) {
        std::fprintf(stderr, "%s\n", row.stderrLine);
        Utilities::abort(row.fatalMessage, path.c_str());
    }
}

// An empty value is registered too and replaces any earlier entry for the key.
std::string StitchingConfig::CopyKey(const std::string& key) {
    const std::string value = overrideConfig->get(key);
    StitchOptions::Instance()->fileTable[key] = value;
    return value;
}

// The flag is only ever set to true here; the callers that need a false default reset it
// beforehand.
bool StitchingConfig::AddPresentFile(const std::string& key, void (StitchOptions::*setFlag)(bool), SizeLimit rule) {
    if (!_addOptional(key)) {
        return false;
    }
    // The flag is set before the size is checked.
    (StitchOptions::Instance()->*setFlag)(true);
    CheckSize(rule, key);
    return true;
}

// Short-circuit: the unsigned image is considered only when no signed one is configured, so with
// both present only the signed one is registered and flagged.
bool StitchingConfig::AddVedImage() {
    StitchOptions* options = StitchOptions::Instance();
    return AddPresentFile(options->GetSignedVedFwString(), &StitchOptions::SetSignedVedFirmware,
                          SizeLimit::SignedVed) ||
           AddPresentFile(options->GetUnsignedVedFwString(), &StitchOptions::SetUnSignedVedFirmware,
                          SizeLimit::UnsignedVed);
}

bool StitchingConfig::AddSignedPatch() {
    return AddPresentFile(StitchOptions::Instance()->GetSignedPatchBinString(), &StitchOptions::SetHasPatch,
                          SizeLimit::SignedPatch);
}

// The four paths are copied without file or size checks, empty values included.
void StitchingConfig::AddOmbrelFiles() {
    StitchOptions* options = StitchOptions::Instance();
    CopyKey(options->GetIcacheFwKeyStr());
    CopyKey(options->GetResidentFwKeyStr());
    CopyKey(options->GetExtendedFwKeyString());
    CopyKey(options->GetMipBinKeyString());
}

// The patch is required, file-checked and then size-checked against `rule`; the parameter block is
// optional; the output name is required but not file-checked.
void StitchingConfig::AddUnsignedPatchFiles(SizeLimit rule) {
    StitchOptions* options = StitchOptions::Instance();
    const std::string patch = options->GetUpatchBinString();
    _addRequired(patch, true);
    CheckSize(rule, patch);
    if (_addOptional(options->GetPatchParamString())) {
        options->SetHasPatchParamBlock(true);
    }
    _addRequired(options->GetUpatchOutString(), false);
}

// Resets the patch and VED flags so that earlier settings in the singleton do not remain, then
// flags only what is registered below. The signed parts are copied without size checks.
void StitchingConfig::AddCrvD0Files() {
    StitchOptions* options = StitchOptions::Instance();
    options->SetHasPatch(false);
    options->SetSignedVedFirmware(false);
    options->SetUnSignedVedFirmware(false);

    if (options->GetIFWIFromSignedOption()) {
        CopyKey(options->GetVelunSignedFwKeyString());
        CopyKey(options->GetSignedMipBinKeyString());
        CopyKey(options->GetSignedQVKeyStr());
    }
    if (options->GetUnStitchedPatchOption()) {
        AddUnsignedPatchFiles(SizeLimit::UnsignedPatchTarnholm);
    }
    AddVedImage();
    AddSignedPatch();
}

// No flag is reset here, so HasPatch keeps its earlier value when no signed patch is configured.
void StitchingConfig::AddCrvC0Files() {
    StitchOptions* options = StitchOptions::Instance();
    if (options->GetIFWIFromSignedOption()) {
        CopyKey(options->GetVelunSignedFwKeyString());
        CopyKey(options->GetSignedMipBinKeyString());
    }
    if (options->GetUnStitchedPatchOption()) {
        AddUnsignedPatchFiles(SizeLimit::UnsignedPatchTarnholm);
    }
    AddSignedPatch();
}

// Every flag this method can set is first reset to false. withKeyFiles adds the "Public Key0" to
// "Key4" set through AddKeyFiles.
void StitchingConfig::AddBrmA0Files(bool withKeyFiles) {
    StitchOptions* options = StitchOptions::Instance();
    options->SetHasPatch(false);
    options->SetSignedVedFirmware(false);
    options->SetUnSignedVedFirmware(false);
    options->SetSigned2ndStageBIOS(false);
    options->SetUnSigned2ndStageBIOS(false);

    AddOmbrelFiles();
    if (withKeyFiles) {
        AddKeyFiles();
    }

    const bool fromSigned = options->GetIFWIFromSignedOption();
    if (fromSigned) {
        const struct {
            std::string key;
            SizeLimit rule;
        } signedParts[] = {
            {options->GetVelunSignedFwKeyString(), SizeLimit::VelunSigned},
            {options->GetSignedMipBinKeyString(), SizeLimit::SignedMip},
            {options->GetSignedQVKeyStr(), SizeLimit::QvSigned},
        };
        // Only a non-empty signed part is size-checked; an empty one is still registered by
        // CopyKey.
        for (const auto& part : signedParts) {
            if (!CopyKey(part.key).empty()) {
                CheckSize(part.rule, part.key);
            }
        }
    }
    if (options->GetUnStitchedPatchOption()) {
        AddUnsignedPatchFiles(SizeLimit::UnsignedPatchBrackmoore);
    }
    if (options->GetSignedMipOption()) {
        _addRequired(options->GetMipBinKeyString(), false);
    }

    // A VED image and a signed second-stage BIOS exclude each other.
    if (!AddVedImage()) {
        AddPresentFile(options->GetSigned2ndStageBIOSString(), &StitchOptions::SetSigned2ndStageBIOS,
                       SizeLimit::Signed2ndStageBios);
    }
    AddPresentFile(options->GetUnsigned2ndStageBIOSString(), &StitchOptions::SetUnSigned2ndStageBIOS,
                   SizeLimit::Unsigned2ndStageBios);

    // A signed patch is mandatory only when building from signed parts; otherwise its absence
    // leaves HasPatch false.
    if (!AddSignedPatch() && fromSigned) {
        std::fprintf(stderr, "SCU Boot ROM Patch file missing\n");
        Utilities::abort("SCU Boot ROM Patch is required for stitching IFWI");
    }

    // Optional; when present, the token must be exactly 676 bytes.
    AddPresentFile(options->GetRPMBTokenString(), &StitchOptions::SetHasRPMBToken, SizeLimit::RpmbToken);
}

void StitchingConfig::AddROMPatchFile() {
    if (StitchOptions::Instance()->GetUnStitchedPatchOption()) {
        AddUnsignedPatchFiles(SizeLimit::UnsignedPatchTarnholmRom);
    }
}

void StitchingConfig::AddBrmROMPatchFile() {
    if (StitchOptions::Instance()->GetUnStitchedPatchOption()) {
        AddUnsignedPatchFiles(SizeLimit::UnsignedPatchBrackmooreRom);
    }
}

void StitchingConfig::AddKeyFiles() {
    // Indices 0 to 4: each public key is required and file-checked, and each private key is
    // optional.
    for (int i = 0; i <= 4; ++i) {
        _addRequired("Public Key" + std::to_string(i), true);
        _addOptional("Private Key" + std::to_string(i));
    }
}

void StitchingConfig::AddOsSigningKeyPair(uint32_t keyIndex, const std::string& osXml,
                                          const std::string& configPath) {
    // Example: keyIndex 3 checks "Public Key3" and then "Private Key3"; a missing public key stops
    // the run before the private key is examined.
    const std::string index = std::to_string(keyIndex);
    // Signing reads both halves; without one the record cannot be made.
    for (const std::string& key : {"Public Key" + index, "Private Key" + index}) {
        const std::string path = overrideConfig->get(key);
        if (Utilities::FileCheckNoAbort(path)) {
            StitchOptions::Instance()->fileTable[key] = path;
            continue;
        }
        // The message distinguishes an unset key from a path that names no existing file.
        const std::string message = osXml + " marks an OS image signed with key " + index +
                                    " (bits 8 to 15 of its security index): " +
                                    (path.empty() ? "set \"" + key + "\" in " + configPath
                                                  : "\"" + key + "\" in " + configPath +
                                                        " names a file that does not exist: " + path);
        std::fprintf(stderr, "Error: %s\n", message.c_str());
        Utilities::abort("%s", message.c_str());
    }
}

// Only the soft-fuse public key is required; its private half and both halves of keys 2 to 4 are
// optional.
void StitchingConfig::AddKeyFilesForSoftSku() {
    _addRequired(kSoftFuseKeys[0], true);
    _addOptional(kSoftFuseKeys[1]);
    for (int i = 2; i <= 4; ++i) {
        _addOptional("Public Key" + std::to_string(i));
        _addOptional("Private Key" + std::to_string(i));
    }
}

void StitchingConfig::LoadRequiredOmbrelFiles() {
    Utilities::log(LogMask::Files, "%s()", "LoadRequiredOmbrelFiles");
    StitchOptions* options = StitchOptions::Instance();
    // The three firmware inputs are file-checked; the output name only has to be set.
    _addRequired(options->GetIcacheFwKeyStr(), true);
    _addRequired(options->GetResidentFwKeyStr(), true);
    _addRequired(options->GetExtendedFwKeyString(), true);
    _addRequired("STITCHED_OMBREL_FW_OUTPUT", false);
}

void StitchingConfig::LoadRequiredCDPHFiles() {
    Utilities::log(LogMask::Files, "%s()", "LoadRequiredCDPHFiles");
    // DnxKey_Index must be set but is not treated as a file.
    _addRequired(kDnxInputKeys[0], true);
    _addRequired("DnxFile_Output", false);
    _addRequired("DnxKey_Index", false);
}

void StitchingConfig::LoadRequiredDnxFiles() {
    Utilities::log(LogMask::Files, "%s()", "LoadRequiredDnxFiles");
    // Same as the CDPH set, but with the to-sign input and the signed output.
    _addRequired(kDnxInputKeys[1], true);
    _addRequired("DnxFile_Signed", false);
    _addRequired("DnxKey_Index", false);
}
