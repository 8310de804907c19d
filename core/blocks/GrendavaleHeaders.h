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
#include "GrendavaleFormats.h"
#include "MemoryBlock.h"

class PlatformConfig;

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
