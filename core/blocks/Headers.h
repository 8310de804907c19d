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

#include "FirstFamilyFormats.h"
#include "MemoryBlock.h"

class PlatformConfig;
class StitchingConfig;

// Reads the key file into a temporary block named `keyBlockName`, reverses it
// and copies its 256 bytes to `offset` of `target`.
void InsertReversedPublicKey(MemoryBlock& target, uint32_t offset, const std::string& keyPath,
                             const std::string& keyBlockName);

// Removes every occurrence of each of `characters` from a template text.
void EraseAll(std::string& text, const std::string& characters);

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
