// Header and trailer blocks of the Tarnholm and Brackmoore families: the FUPH
// and SUPH trailers (filled by the engine), the soft-SKU header and the ROM
// patch header.
#pragma once

#include <cstdint>
#include <string>

#include "MemoryBlock.h"

// The RSA-2048 public key as the headers carry it: 256 bytes, least
// significant byte first (the key files hold it most significant first).
constexpr uint32_t kHeaderPublicKeySize = 256;

// Reads the key file into a temporary block named `keyBlockName`, reverses it
// and copies its 256 bytes to `offset` of `target`.
void InsertReversedPublicKey(MemoryBlock& target, uint32_t offset, const std::string& keyPath,
                             const std::string& keyBlockName);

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
