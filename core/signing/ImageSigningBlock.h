// ImageSigningBlock: the 480-byte VRL of one signed part of a Tarnholm or
// Brackmoore image.
//
// A writer creates one on the stack with the image type and the key index,
// calls Sign (a block in memory) or SignFile (a file on disk) once, then writes
// the block's 480 bytes in front of the part. The block picks the key pair from
// the configuration file table, the versions from the part's "$ARB" trailer and
// the header words from the kind of record and the part's offset.
//
// A signing that cannot produce a record stops the run (status 255, or 1 from
// the RSA layer): a part must never go out behind a blank VRL.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "MemoryBlock.h"

class PlatformConfig;
class StitchingConfig;
class Utilities;

class ImageSigningBlock : public MemoryBlock {
public:
    // The kind of part being signed, as the callers pass it.
    enum Timage_type : uint32_t {
        FIRMWARE_IMAGE = 0,   // MIP, lower/upper firmware, VED, second-stage BIOS
        RESERVED_IMAGE = 1,
        OS_IMAGE = 2,
        DNX_IMAGE = 3,
        SOFT_FUSE_IMAGE = 4,  // soft-SKU file: signed with the SoftFuse key pair
    };

    // `arbType` values of Sign/SignFile: which configured file's "$ARB"
    // trailer gives the versions when a file is signed (6 or more: none).
    enum ArbSource : int {
        kArbValidationHooks = 0,  // "Validation Hooks"
        kArbScu = 1,              // "SCU uCode"
        kArbVed = 2,              // "UNSIGNED_VED_FW"
        kArbRomPatch = 3,         // "UPATCH_BIN"
        kArbMip = 4,              // "MIP_BIN"
        kArbOs = 5,               // "OS_BIN" (also the OS identifier)
        kArbNone = 6,
    };

    // Header words below 480 bytes of the padding InsertPadding writes.
    static constexpr uint32_t kPaddingBase = 228;

    ImageSigningBlock(Timage_type imageType, uint32_t keyIndex);
    ~ImageSigningBlock() override;

    // Fills the selected key pair and the key-0 and key-1 pairs from the file
    // table. Only the first decimal digit of the key index counts (12 -> "1").
    void SetKeys(uint32_t keyIndex);

    // Builds the VRL of `source`'s data (its name becomes the record's path).
    // `kind` is "VRL" or "OS"; `offset` is the distance from the VRL's first
    // byte to the data it covers (480, 880, 1024 or 0x10200); `platform` is
    // only compared with "BRMA0".
    void Sign(MemoryBlock& source, std::string kind, uint32_t offset, int arbType,
              const std::string& platform);
    // The VRL of a whole MIP image in `mip` that covers only its SMIP
    // region, which starts (VRL + MIP pad) bytes before `offset`.
    void SignSmipOf(MemoryBlock& mip, uint32_t offset, const std::string& platform);
    // The same for the file at `path`.
    void SignFile(std::string path, std::string kind, uint32_t offset, int arbType,
                  const std::string& platform);

    // Writes (block size - 228) zero bytes to `file`; nothing for a block
    // shorter than that.
    void InsertPadding(FILE* file);

    // The steps behind Sign and SignFile.
    void _setSizes(std::string kind);
    // `hashStart`/`hashLength` select the hashed range of the data (-1: to the end).
    void Sign_version5_2(std::string name, std::string kind, uint32_t offset, int arbType,
                         const std::string& platform, MemoryBlock* source,
                         uint32_t hashStart = 0, int32_t hashLength = -1);

private:
    // Owned helpers the signing never needs; they stay null.
    std::unique_ptr<PlatformConfig> platformConfig;
    std::unique_ptr<StitchingConfig> stitchingConfig;
    std::unique_ptr<Utilities> utilities;

    Timage_type imageType;
    std::string publicKeyName;  // the configuration key of `publicKey`, for messages
    std::string publicKey;
    std::string privateKey;
    std::string key0Public;
    std::string key0Private;
    std::string key1Public;
    std::string key1Private;
    uint32_t paddingBase = 0;
};
