// Header blocks that open and describe a Grendavale (GRDVLA0) image: the
// master image profile (UMIP, SMIP non-device, SMIP device), the 296-byte
// firmware information headers of the SCU, QV, mQV and video firmware, the
// debug SPAT header, the SPCT policy tables, the ROM-patch header and its
// default parameters, and the CDPH header that closes the DnX bundle.
//
// Every block is composed once: the template cursor is never reset, so a
// second Compose on the same object continues where the first one ended.
// Nothing here catches exceptions; a failing composition propagates to the
// engine's writer, which reports the piece as failed instead of writing a
// half-composed header.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "GrendavaleComponents.h"
#include "MemoryBlock.h"

class PlatformConfig;

// The 296-byte header frame (74 words) of the FIP headers and of the debug
// SPAT header; the two SMIP headers open with the same words 4 to 16.
namespace GrdvlFrameLayout {
constexpr uint32_t kMagic = 0;               // four ASCII characters
constexpr uint32_t kVersionWords[4] = {4, 6, 8, 10};  // 16-bit 1 each
constexpr uint32_t kLengthInWords = 12;      // 32-bit length of the header in words
constexpr uint32_t kChecksum = 16;           // XOR of the other bytes
constexpr uint32_t kBody = 20;               // FIP entries or the SPAT fields
constexpr uint32_t kSize = 296;
constexpr uint32_t kSizeInWords = kSize / 4;
static_assert(kSize % 4 == 0 && kSizeInWords == 74, "frame length in words");
static_assert(kVersionWords[3] + 2 == kLengthInWords && kLengthInWords + 4 == kChecksum,
              "frame words are contiguous");
static_assert(kChecksum + 4 == kBody, "three zero bytes follow the checksum");

// One firmware entry of a FIP header.
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kEntryVersion1 = 0;       // 16-bit
constexpr uint32_t kEntryVersion2 = 2;       // 16-bit
constexpr uint32_t kEntryChecksum = 4;       // XOR8 of the firmware file
constexpr uint32_t Entry(uint32_t index) { return kBody + index * kEntrySize; }
static_assert(Entry(1) == 28, "second entry");

// Debug SPAT fields (32-bit each).
constexpr uint32_t kSpatKeyIndex = 20;
constexpr uint32_t kSpatUserId = 24;
constexpr uint32_t kSpatSerialWords = 28;    // four words, 28 to 43
constexpr uint32_t kSpatSerialWordCount = 4;
constexpr uint32_t kSpatSerialChunk = 8;     // hex digits per serial word
static_assert(kSpatSerialWords + 4 * kSpatSerialWordCount <= kSize, "SPAT fields fit the frame");
}  // namespace GrdvlFrameLayout

namespace GrdvlUmipLayout {
constexpr uint32_t kSize = 0x10000;
constexpr uint32_t kChecksum = 7;            // whole block XORs to zero
constexpr uint32_t kSectorChecksums = 8;     // one byte every 4, 126 of them
constexpr uint32_t kSectorStart = 1024;      // sectors of [1024, kSize)
constexpr uint32_t kRpmbToken = 0x4000;
constexpr uint32_t kRpmbTokenSize = 676;
static_assert((kSize - kSectorStart) / 512 * 4 + kSectorChecksums <= kSectorStart / 2,
              "sector checksums end before byte 512");
static_assert(kRpmbToken + kRpmbTokenSize <= kSize, "RPMB token inside the UMIP");
}  // namespace GrdvlUmipLayout

namespace SmipNonDeviceLayout {
constexpr uint32_t kSize = 4096;
constexpr uint32_t kLengthInWordsValue = kSize / 4;  // 1024
constexpr uint32_t kSpctKeyIndex = 24;       // one byte for all nine SPCT tables
constexpr uint32_t kSpatKeyIndex = 28;
constexpr uint32_t kRomPatchKeyIndex = 32;
constexpr uint32_t kTokenKeyIndex = 36;
constexpr uint32_t kFw00KeyIndex = 40;
constexpr uint32_t kSmipDeviceKeyIndex = 44;
constexpr uint32_t kSmipNonDeviceKeyIndex = 48;
constexpr uint32_t kScuKeyIndex = 52;
constexpr uint32_t kMqvKeyIndex = 60;
constexpr uint32_t kVideoDecoderKeyIndex = 68;
constexpr uint32_t kVideoEncoderKeyIndex = 72;
constexpr uint32_t kFw1KeyIndex = 92;
constexpr uint32_t AppletKeyIndex(uint32_t n) { return kFw1KeyIndex + 4 * (n - 1); }  // FW1..FW10
static_assert(AppletKeyIndex(10) == 128, "FW10 key index");
}  // namespace SmipNonDeviceLayout

namespace SmipDeviceLayout {
constexpr uint32_t kSize = 0xE800;
constexpr uint32_t kLengthInWordsValue = kSize / 4;  // 0x3A00
static_assert(kLengthInWordsValue == 0x3A00, "SMIP device length in words");
constexpr uint32_t kUmipChecksum = 4;        // replaces the low byte of the first version word
constexpr uint32_t kRomPatchChecksum = 28;
constexpr uint32_t kFw00Checksum = 36;
constexpr uint32_t kNonDeviceChecksum = 52;
constexpr uint32_t kScuChecksum = 60;
constexpr uint32_t kMqvChecksum = 76;
constexpr uint32_t kQvChecksum = 84;
constexpr uint32_t kOemHooksChecksum = 92;
constexpr uint32_t kVideoDecoderChecksum = 100;
constexpr uint32_t kVideoEncoderChecksum = 108;
constexpr uint32_t kFw1ResidentChecksum = 140;
constexpr uint32_t AppletChecksum(uint32_t n) { return 152 + 12 * (n - 2); }  // FW2..FW10
static_assert(AppletChecksum(10) == 248, "FW10 checksum");
constexpr uint32_t kFw1Size = 168;           // written by the engine
constexpr uint32_t AppletSize(uint32_t n) { return 180 + 12 * (n - 2); }  // engine, FW2..FW10
constexpr uint32_t kKeyHashes = 0x7B0;       // key files 3..7, 16 bytes each
constexpr uint32_t kKeyHashSize = 16;
constexpr uint32_t kKeyHashCount = 5;
constexpr uint32_t kRcompSize = 0x800;       // 32-bit size, then the data
constexpr uint32_t kDataFileLimit = 4096;    // rComp and mQV HOB files each
static_assert(kKeyHashes + kKeyHashCount * kKeyHashSize == kRcompSize, "key hashes end at the rComp data");
static_assert(kRcompSize + 2 * (4 + kDataFileLimit) <= kSize, "rComp and HOB data fit the block");
}  // namespace SmipDeviceLayout

namespace SpctLayout {
constexpr uint32_t kSize = 11048;
constexpr int kTableCount = 9;
}  // namespace SpctLayout

namespace GrdvlPatchLayout {
constexpr uint32_t kMagic = 0;               // "RPCH"
constexpr uint32_t kPatchWords = 4;          // patch size / 4
constexpr uint32_t kParameterWords = 8;      // parameter size / 4
constexpr uint32_t kChecksum = 12;           // byte, completed by the engine
constexpr uint32_t kVersionWords[4] = {16, 18, 20, 22};  // 16-bit 1 each
constexpr uint32_t kSize = 296;
constexpr uint32_t kDefaultParameterSize = 8;  // "RVOM" "RVOE"
static_assert(kVersionWords[3] + 2 <= kSize, "patch header fields fit");
}  // namespace GrdvlPatchLayout

namespace GrdvlCdphLayout {
constexpr uint32_t kMagic = 0;               // "CDPH"
constexpr uint32_t kDnxKeyIndex = 4;
constexpr uint32_t kFw00KeyIndex = 8;
constexpr uint32_t kDnxChecksum = 504;       // D XOR H
constexpr uint32_t kTokenFw00Checksum = 508; // T XOR H XOR F
constexpr uint32_t kSize = 512;
constexpr uint32_t kTokenRegion = GrdvlRow(GrdvlComponent::OmbrelToken).region;  // token padded with 0xFF up to this
constexpr uint32_t kFw00Region = GrdvlRow(GrdvlComponent::OmbrelFw00).region;    // FW00 padded with 0xFF up to this
static_assert(kTokenFw00Checksum + 4 == kSize, "CDPH checksum words close the block");
}  // namespace GrdvlCdphLayout

// Unsigned 64 KiB UMIP: header list 1 of the platform XML, the optional
// RPMB token, per-sector checksums and the block checksum at byte 7.
class GrdvlUMIP_HeaderBlock : public MemoryBlock {
public:
    GrdvlUMIP_HeaderBlock();
    ~GrdvlUMIP_HeaderBlock() override;
    void Compose(const std::string& platformXml);

private:
    std::unique_ptr<PlatformConfig> platformConfig;
};

// SMIP non-device header: header list 2, the frame words and every signed
// component's key index.
class SMIPNonDevice_HeaderBlock : public MemoryBlock {
public:
    SMIPNonDevice_HeaderBlock();
    ~SMIPNonDevice_HeaderBlock() override;
    void Compose(const std::string& platformXml);

private:
    std::unique_ptr<PlatformConfig> platformConfig;
};

// SMIP device header. The engine fills it in steps: Compose, then
// WriteDefaultVersions, its own applet sizes, WriteHash for the five key
// hashes and WriteComponentChecksums last, which stores the byte-16 checksum
// over everything written before it, key hashes included.
class SMIPDevice_HeaderBlock : public MemoryBlock {
public:
    SMIPDevice_HeaderBlock();
    ~SMIPDevice_HeaderBlock() override;
    void Compose(const std::string& platformXml);
    void WriteDefaultVersions();
    void WriteComponentChecksums(const GrdvlUMIP_HeaderBlock& umip,
                                 const SMIPNonDevice_HeaderBlock& nonDevice);
    // Copies the first (hash length - 16) bytes of `hash` to `offset`. A hash
    // block shorter than 16 bytes or a copy leaving the block stops the run.
    void WriteHash(const MemoryBlock& hash, uint32_t offset);

private:
    // Writes the 32-bit size of the data file at `sizeOffset` and its bytes
    // behind it; returns the offset after the data.
    uint32_t InsertDataFile(const std::string& path, uint32_t sizeOffset, const char* tooLargeMessage);

    std::unique_ptr<PlatformConfig> platformConfig;
};

// Common base of the six 296-byte headers: frame words and the header
// checksum at byte 16.
class GrdvlFrameBlock : public MemoryBlock {
public:
    ~GrdvlFrameBlock() override = default;

protected:
    explicit GrdvlFrameBlock(const std::string& name);
    // Magic at the cursor (which must be 0), then the version and length words.
    void WriteFrame(const std::string& magic);
    void WriteFipEntry(uint32_t entry, uint16_t version1, uint16_t version2, uint8_t checksum);
    // Video encoder or decoder header: versions from bytes 256 and 257 of
    // the file without its trailer, XOR8 of the whole file.
    void ComposeVideoFip(const std::string& magic, const std::string& fileKey);
    // Byte 16 becomes the XOR of the other 295 bytes.
    void SealFrame();
};

class SCU_FIP_HeaderBlock : public GrdvlFrameBlock {
public:
    SCU_FIP_HeaderBlock();
    // Leaves bytes 16 and 24 zero for the engine to complete and returns the
    // XOR8 of the whole SCU file.
    uint8_t Compose();
};

class QV_FIP_HeaderBlock : public GrdvlFrameBlock {
public:
    QV_FIP_HeaderBlock();
    void Compose();
};

class Mqv_FIP_HeaderBlock : public GrdvlFrameBlock {
public:
    Mqv_FIP_HeaderBlock();
    // `padding`: the 0xFF bytes that follow the mQV firmware in the image.
    void Compose(uint32_t padding);
};

class VEC_FIP_HeaderBlock : public GrdvlFrameBlock {
public:
    VEC_FIP_HeaderBlock();
    void Compose();
};

class VED_FIP_HeaderBlock : public GrdvlFrameBlock {
public:
    VED_FIP_HeaderBlock();
    void Compose();
};

// Debug form of the SPAT policy table.
class SPAT_HeaderBlock : public GrdvlFrameBlock {
public:
    SPAT_HeaderBlock();
    // Throws std::out_of_range for a serial number of more than four words,
    // before anything of the block is written.
    void Compose();
    // Splits the text into chunks of 8 characters, each read reversed as a
    // hexadecimal number. More than 32 characters throw std::out_of_range and
    // leave the words unchanged.
    void ParseSerialNumber(std::string serialNumber);
    const std::array<uint32_t, GrdvlFrameLayout::kSpatSerialWordCount>& GetSerialNumberWords() const
    {
        return serialNumberWords;
    }

private:
    std::array<uint32_t, GrdvlFrameLayout::kSpatSerialWordCount> serialNumberWords{};
};

// One of the nine SPCT policy tables, streamed from the SPCT XML.
class SPCT_HeaderBlock : public MemoryBlock {
public:
    SPCT_HeaderBlock();
    ~SPCT_HeaderBlock() override;
    // Table n = 0..8; any other number stops the run.
    void Compose(int n);
    void ProcessSPCT(int n);
    // "//platform/header[n+1]/hdr_node" for n = 0..8, else "".
    static std::string GetSPCTTableString(int n);
    // "//platform/header[n+4]/hdr_node" for n = 0..8, else "".
    static std::string GetSPCTHeaderString(int n);

private:
    std::unique_ptr<PlatformConfig> platformConfig;
};

// The 296-byte "RPCH" header of the ROM patch; the engine completes its
// checksum byte 12.
class GrdvlPatchBlock : public MemoryBlock {
public:
    GrdvlPatchBlock();
    void Compose(uint32_t patchSize, uint32_t parameterSize);
};

// Default ROM-patch parameters ("RVOM" "RVOE"), or the first two families'
// parameter file when their store says one is configured.
class GrdvlPatchParameterBlock : public MemoryBlock {
public:
    GrdvlPatchParameterBlock();
    void Compose();
};

// The 512-byte "CDPH" header behind the signed DnX bundle.
class CDPHBlock : public MemoryBlock {
public:
    CDPHBlock();
    void Compose();
};
