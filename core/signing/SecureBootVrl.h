// The Grendavale secure-boot verification record (VRL) that precedes every
// signed piece of a Grendavale image.
//
// Layout of the record as every writer produces it (n components, a version
// record, no secondary signer, no encryption); 32-bit fields little-endian:
//
//   0            128  prefix, zero (or the first 128 bytes of a template)
//   128            4  magic, four ASCII characters in order
//   132            4  n << 16 | header length in 32-bit words (78 + 5n)
//   136            4  flags (0x10202)
//   140          256  RSA modulus N, most significant byte first
//   396           20  Np = floor(2^2180 / N), most significant first, right-aligned
//   416            8  current version, minimum version
//   424           16  secondary signer's key hash (zero)
//   440      20 each  per component: SHA-256 (first 16 bytes), load address
//   440+20n      256  RSASSA-PKCS1-v1_5/SHA-256 over [0, 440+20n), least significant byte first
//   696+20n        4  secondary component's storage address (zero)
//   700+20n   8 each  per component: storage address, size / 4
//
// 728 bytes for one component, 756 for two.
#pragma once

#include <cstdint>

// One component to sign. With `path` set the file is hashed as stored (a
// "$ARB" trailer included) and `size` receives the number of bytes hashed;
// otherwise the first `size` bytes at `data` are hashed (and, with an AES key,
// encrypted in place first).
struct SBU_COMPONENT_INFO {
    const char* path;
    uint8_t* data;
    uint32_t size;
    uint32_t storageAddress;
    uint32_t loadAddress;
};

struct SBU_SW_VERSION_INFO {
    uint32_t currentVersion;
    uint32_t minimumVersion;
};

namespace sbu_vrl {

constexpr uint32_t kPrefixOffset = 0;
constexpr uint32_t kPrefixSize = 128;
constexpr uint32_t kMagicOffset = kPrefixOffset + kPrefixSize;
constexpr uint32_t kHeaderWordsOffset = kMagicOffset + 4;
constexpr uint32_t kFlagsOffset = kHeaderWordsOffset + 4;
constexpr uint32_t kModulusOffset = kFlagsOffset + 4;
constexpr uint32_t kModulusSize = 256;
constexpr uint32_t kNpOffset = kModulusOffset + kModulusSize;
constexpr uint32_t kNpSize = 20;
constexpr uint32_t kVersionOffset = kNpOffset + kNpSize;
constexpr uint32_t kVersionSize = 8;
constexpr uint32_t kNonceSize = 8;  // only with an AES key, after the versions
constexpr uint32_t kSecondaryHashOffset = kVersionOffset + kVersionSize;
constexpr uint32_t kSecondaryHashSize = 16;
constexpr uint32_t kComponentsOffset = kSecondaryHashOffset + kSecondaryHashSize;
constexpr uint32_t kComponentEntrySize = 20;  // 16 hash bytes, load address
constexpr uint32_t kComponentHashSize = 16;
constexpr uint32_t kSignatureSize = 256;
constexpr uint32_t kSizeEntrySize = 8;  // storage address, size / 4

constexpr uint32_t kFlagsBase = 0x202;
constexpr uint32_t kFlagVersions = 0x10000;
constexpr uint32_t kFlagSecondary = 0x20000;
constexpr uint32_t kFlagAes = 0x40000;
constexpr uint32_t kAesKeySize = 16;

constexpr uint32_t SignatureOffset(uint32_t n) { return kComponentsOffset + kComponentEntrySize * n; }
constexpr uint32_t SecondaryStorageOffset(uint32_t n) { return SignatureOffset(n) + kSignatureSize; }
constexpr uint32_t SizeEntriesOffset(uint32_t n) { return SecondaryStorageOffset(n) + 4; }
constexpr uint32_t RecordSize(uint32_t n) { return SizeEntriesOffset(n) + kSizeEntrySize * n; }
// Length of the signed header in 32-bit words, from the magic up to the end
// of the component entries.
constexpr uint32_t HeaderWords(uint32_t n) { return (SignatureOffset(n) - kMagicOffset) / 4; }

// The count shares a word with the 16-bit header length.
constexpr uint32_t kMaxComponents = (0xFFFFu - HeaderWords(0) - kNonceSize / 4) / (kComponentEntrySize / 4);
static_assert(HeaderWords(kMaxComponents) + kNonceSize / 4 <= 0xFFFFu, "header length fits 16 bits");

static_assert(kModulusOffset == 140 && kNpOffset == 396 && kVersionOffset == 416, "key fields");
static_assert(kSecondaryHashOffset == 424 && kComponentsOffset == 440, "hash fields");
static_assert(RecordSize(1) == 728 && RecordSize(2) == 756, "record sizes");
static_assert(HeaderWords(1) == 83 && HeaderWords(2) == 88, "header word counts");

}  // namespace sbu_vrl

// Prepares the crypto library before a record is built; call it before each
// CreateVRLUtility call.
void sbu_init();

// Builds the record for `count` components into `out` and returns its length,
// or 0 on any failure or when it does not fit `outLength`; `out` is written
// only when the whole record is. File-mode components get their `size` set.
// A key whose Np does not fit 20 bytes ends the run with status 1.
// `templatePath`, `secondary` and `aesKey` select variants no image uses and
// are normally null; `aesKey` points to 16 bytes.
uint32_t CreateVRLUtility(uint8_t* out, uint32_t outLength, SBU_COMPONENT_INFO* components,
                          uint32_t count, uint32_t magic, const char* templatePath,
                          const SBU_SW_VERSION_INFO* versions, const char* keyPath,
                          const char* passPhrase, const SBU_COMPONENT_INFO* secondary,
                          const uint8_t* aesKey);
