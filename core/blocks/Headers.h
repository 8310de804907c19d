// Header and trailer blocks of the Tarnholm and Brackmoore families: the FUPH
// and SUPH trailers (filled by the engine), the soft-SKU header, the ROM patch
// with its header and parameters, the CDPH behind a DnX image, the SPI
// override block, the FIP headers, the UMIP and SMIP of the master image
// profile and the Ombrel security-firmware piece.
//
// Every header is composed once: the template cursor is never reset. Nothing
// here catches exceptions; a composition that fails must not be written as if
// it were complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MemoryBlock.h"

class PlatformConfig;
class StitchingConfig;

// The RSA-2048 public key as the headers carry it: 256 bytes, least
// significant byte first (the key files hold it most significant first).
constexpr uint32_t kHeaderPublicKeySize = 256;

// Reads the key file into a temporary block named `keyBlockName`, reverses it
// and copies its 256 bytes to `offset` of `target`.
void InsertReversedPublicKey(MemoryBlock& target, uint32_t offset, const std::string& keyPath,
                             const std::string& keyBlockName);

// Removes every occurrence of each of `characters` from a template text.
void EraseAll(std::string& text, const std::string& characters);

namespace SuphLayout {
constexpr uint32_t kSize = 16;
}  // namespace SuphLayout

namespace FuphLayout {
constexpr uint32_t kSizeTarnholmC0 = 32;
constexpr uint32_t kSizeFirstFamilies = 36;
constexpr uint32_t kSizeGrendavale = 144;
}  // namespace FuphLayout

// Soft-SKU file header; the whole header XORs to 0 as 32-bit words.
namespace SoftSkuLayout {
constexpr uint32_t kMagic = 0;          // "$SF$"
constexpr uint32_t kHashCount = 4;      // number of key hashes after the header
constexpr uint32_t kHashSize = 5;       // bytes per key hash (low 8 bits)
constexpr uint32_t kVersionMajor = 6;   // 1
constexpr uint32_t kVersionMinor = 7;   // 1
constexpr uint32_t kPublicKey = 8;      // soft-fuse public key, reversed
constexpr uint32_t kReserved = kPublicKey + kHeaderPublicKeySize;  // 20 zero bytes
constexpr uint32_t kChecksum = 284;     // XOR of the header's 32-bit words
constexpr uint32_t kSize = 288;
static_assert(kReserved == 264 && kReserved + 20 == kChecksum, "soft-SKU key and reserved bytes");
static_assert(kChecksum + 4 == kSize, "soft-SKU checksum closes the header");
}  // namespace SoftSkuLayout

// Unsigned ROM patch header of the first two families.
namespace PatchHeaderLayout {
constexpr uint32_t kMagic = 0;          // "$PCH"
constexpr uint32_t kPatchSize = 4;      // patch bytes without "$ARB" trailer
constexpr uint32_t kParameterSize = 8;  // parameter block bytes
constexpr uint32_t kChecksum = 12;      // 0 here; the patch block stores its XOR later
constexpr uint32_t kPublicKey = 16;     // public key, reversed
constexpr uint32_t kSize = kPublicKey + kHeaderPublicKeySize;
static_assert(kSize == 272, "ROM patch header size");
}  // namespace PatchHeaderLayout

class SUPHHeaderBlock : public MemoryBlock {
public:
    SUPHHeaderBlock();
};

class FUPH_HeaderBlock : public MemoryBlock {
public:
    // 32 bytes for "TRHC0", 36 for the other Tarnholm and Brackmoore
    // identifiers, 144 for anything else.
    explicit FUPH_HeaderBlock(const std::string& platform);
};

class SoftSkuBlock : public MemoryBlock {
public:
    SoftSkuBlock();
    void Compose(uint8_t count, uint32_t size, const std::string& keyPath);
};

class PatchHeaderBlock : public MemoryBlock {
public:
    PatchHeaderBlock();
    void Compose(const std::string& keyPath, uint32_t patchSize, uint32_t paramSize);
};

// ---------------------------------------------------------------------------
// CDPH, ROM patch and SPI override

// CDPH header behind a DnX image; header, DnX image (and the record in front
// of it) XOR to zero word by word.
namespace CdphLayout {
constexpr uint32_t kMagic = 0;          // "CDPH"
constexpr uint32_t kKeyIndex = 4;       // signed 32-bit
constexpr uint32_t kPublicKey = 8;      // key of that index, reversed
constexpr uint32_t kReserved = kPublicKey + kHeaderPublicKeySize;  // zero
constexpr uint32_t kChecksum = 508;
constexpr uint32_t kSize = 512;
static_assert(kReserved == 264 && kChecksum + 4 == kSize, "CDPH layout");
}  // namespace CdphLayout

namespace PatchParameterLayout {
constexpr uint32_t kDefaultSize = 8;    // "RVOM" "RVOE": no register overrides
}  // namespace PatchParameterLayout

// The SPI block ends with the override area: "RVOM", misc overrides, "RVOE",
// main overrides, the area's size in words and the closing signature.
namespace SpiOverrideLayout {
constexpr uint32_t kSize = 0x1B9000;
constexpr uint32_t kOverrideSize = 8;   // register, value (32-bit each)
constexpr uint32_t kFixedAreaSize = 16; // "RVOM", "RVOE", size word, signature
constexpr uint32_t kEmptyListStart = kSize - kFixedAreaSize;  // "RVOM" without overrides
static_assert(kEmptyListStart == 1806320, "RVOM of an empty override list");
}  // namespace SpiOverrideLayout

class CPHBlock : public MemoryBlock {
public:
    CPHBlock();
    // `block` is the signing record written in front of the DnX image.
    void Compose(const MemoryBlock& block, const std::string& dnxPath, const std::string& keyPath,
                 int32_t keyIndex);
    void ComposeFromSignedDnX(const std::string& dnxPath, const std::string& keyPath, int32_t keyIndex);

private:
    // Everything but the checksum word; returns the header's word XOR.
    uint32_t ComposeHeader(const std::string& keyPath, int32_t keyIndex);
    static uint32_t DnxChecksum(const std::string& dnxPath);
};

// The configured "Patch_Parameter" file, or an empty override list.
class PatchParameterBlock : public MemoryBlock {
public:
    PatchParameterBlock();
    void Compose();
    uint32_t Size() const;
};

// The ROM patch: stitched unsigned into "UPATCH_OUT", or loaded from the
// pre-signed patch.
class PatchBlock : public MemoryBlock {
public:
    PatchBlock();
    ~PatchBlock() override;
    void Compose();
    uint32_t Size() const;

private:
    void ComposeUnsigned();

    std::unique_ptr<PatchHeaderBlock> header;
    std::unique_ptr<PatchParameterBlock> parameters;
};

class SPIOverideBlock : public MemoryBlock {
public:
    // Counts the overrides of the current XML document.
    SPIOverideBlock();
    // Stops the run when image and overrides do not fit, or when a register
    // or value is not a decimal number.
    void Compose();
    // 0xFF bytes between the image and "RVOM"; negative when they do not fit.
    int32_t CalculatePadLength();
    uint32_t OverideLengthInBytes() const;

private:
    void WriteOverrides(uint32_t& offset, const std::string& nodeListXpath, uint32_t count);

    std::string imagePath;
    uint32_t miscOverrideCount = 0;
    uint32_t mainOverrideCount = 0;
};

// ---------------------------------------------------------------------------
// FIP headers

// The 144-byte FIP header. Each component entry is 4 bytes: a template byte,
// two version bytes from the component and its 8-bit XOR.
namespace FipLayout {
constexpr uint32_t kMagic = 0;
constexpr uint32_t kLowerTag = 4;           // 0x24 in the lower header
constexpr uint32_t kChecksum = 7;           // all 144 bytes XOR to zero
constexpr uint32_t kX86Boot = 8;
constexpr uint32_t kPunit = 12;
constexpr uint32_t kValidationHooks = 16;
constexpr uint32_t kVelloraFtl = 20;
constexpr uint32_t kScu = 24;
constexpr uint32_t kICache = 28;
constexpr uint32_t kResident = 32;
constexpr uint32_t kExtended = 36;
constexpr uint32_t kVed = 44;
constexpr uint32_t kSize = 144;
constexpr uint32_t kEntryVersion1 = 1;
constexpr uint32_t kEntryVersion2 = 2;
constexpr uint32_t kEntryChecksum = 3;
static_assert(kVed + 4 <= kSize && kExtended + 4 == 40, "FIP entries");
}  // namespace FipLayout

// Brackmoore lower firmware: Punit and SCU microcode.
class Lower_FIP_HeaderBlock : public MemoryBlock {
public:
    Lower_FIP_HeaderBlock();
    // The argument is not used.
    void Compose(const std::string& unused);
};

// Brackmoore upper firmware and the three security-firmware images.
class Upper_FIP_HeaderBlock : public MemoryBlock {
public:
    Upper_FIP_HeaderBlock();
    ~Upper_FIP_HeaderBlock() override;
    void Compose(const std::string& platformXml, const std::string& platform);

private:
    std::unique_ptr<PlatformConfig> platformConfig;
};

// Tarnholm: one table for both firmware parts and the VED image.
class FIP_HeaderBlock : public MemoryBlock {
public:
    FIP_HeaderBlock();
    ~FIP_HeaderBlock() override;
    void Compose(const std::string& platform, const std::string& platformXml, bool external);

private:
    std::unique_ptr<PlatformConfig> platformConfig;
};

// ---------------------------------------------------------------------------
// Master image profile

namespace UmipLayout {
constexpr uint32_t kSize = 0x10000;
constexpr uint32_t kChecksum = 7;           // whole block XORs to zero
constexpr uint32_t kSectorChecksums = 8;    // one byte every 4 bytes
constexpr uint32_t kSectorStart = 1024;     // 126 sectors of [1024, kSize)
constexpr uint32_t kRpmbToken = 0x4000;
constexpr uint32_t kRpmbTokenSize = 676;
static_assert((kSize - kSectorStart) / 512 == 126, "UMIP sector count");
static_assert(kRpmbToken + kRpmbTokenSize <= kSize, "RPMB token inside the UMIP");
}  // namespace UmipLayout

namespace SmipLayout {
constexpr uint32_t kSize = 0xFE00;
constexpr uint32_t kChecksum = 7;
constexpr uint32_t kSecurityLoadSize = 184;   // 0xE000
constexpr uint32_t kSecurityLoadSizeValue = 0xE000;
constexpr uint32_t kSecurityPages = 188;      // (sizes + 0xE00000) >> 8
constexpr uint32_t kSecurityPagesBase = 0xE00000;
constexpr uint32_t kICacheSize = 720;
constexpr uint32_t kResidentSize = 724;
constexpr uint32_t kExtendedSize = 728;
constexpr uint32_t kPublicKeys = 0x800;       // five keys, 256 bytes each
constexpr uint32_t kPublicKeyCount = 5;
static_assert(kPublicKeys + kPublicKeyCount * kHeaderPublicKeySize <= kSize, "SMIP public keys fit");
static_assert(kResidentSize == kICacheSize + 4 && kExtendedSize == kResidentSize + 4, "SMIP size words");
}  // namespace SmipLayout

class UMIP_HeaderBlock : public MemoryBlock {
public:
    UMIP_HeaderBlock();
    ~UMIP_HeaderBlock() override;
    void Compose(const std::string& platformXml);

private:
    std::unique_ptr<PlatformConfig> platformConfig;
};

class SecurityFWBlock;

class SMIP_HeaderBlock : public MemoryBlock {
public:
    SMIP_HeaderBlock();
    ~SMIP_HeaderBlock() override;
    void Compose(const std::string& platformXml);
    void InsertCalculatedValues();
    void InsertCrvB0PublicKeys();

private:
    std::unique_ptr<StitchingConfig> stitchingConfig;
    std::unique_ptr<PlatformConfig> platformConfig;
    std::unique_ptr<SecurityFWBlock> securityFirmware;
};

// ---------------------------------------------------------------------------
// Ombrel security firmware

namespace SecurityFwLayout {
constexpr uint32_t kICacheSlot = 378880;    // 0x5C800
static_assert(kICacheSlot == 0x5C800, "iCache slot");
}  // namespace SecurityFwLayout

// iCache image in its fixed slot, then the extended and resident images,
// each in a slot of its size rounded up past the next 4 KiB boundary.
class SecurityFWBlock : public MemoryBlock {
public:
    SecurityFWBlock();
    ~SecurityFWBlock() override;
    void Compose();
    uint32_t TotalSize() const;
    // Slot sizes computed afresh from the configured files; 0 when none.
    uint32_t GetResidentSize();
    uint32_t GetExtFWSize();
    uint32_t GetICacheSize() const { return iCacheSize; }
    // All three images configured (a configured file that is missing stops
    // the run).
    bool hasSecurityFirmware();

private:
    // Appends the image under `key` and zeros up to `slot` bytes.
    void AppendImage(const std::string& key, const char* blockName, uint32_t slot);

    uint32_t iCacheSize = SecurityFwLayout::kICacheSlot;
    uint32_t residentSize = 0;
    uint32_t extendedSize = 0;
    std::unique_ptr<StitchingConfig> stitchingConfig;
};
