// Soft-SKU file: the soft-SKU header followed by the 32-byte hashes of public
// keys 2, 3 and 4, behind a 480-byte VRL when signed.
#include <array>
#include <exception>
#include <stdexcept>

#include <openssl/sha.h>

#include "FWStitchingFirstFamilies.h"
#include "ImageSigningBlock.h"
#include "PlatformStepping.h"

namespace {

using namespace first_families;

// Bytes in each hash slot, one SHA-256 digest. Three slots make the 96 bytes that SoftSkuFile's
// length check expects.
constexpr uint32_t kKeyHashSize = 32;
// Bytes of public key read from the hex file. Together with the 4-byte exponent word, 260 bytes
// are hashed.
constexpr uint32_t kKeySize = 256;
// The public exponent 65537 as the hashed little-endian word.
constexpr std::array<uint8_t, 4> kExponentWord{0x01, 0x00, 0x01, 0x00};
// Key index given to the VRL that signs the soft-SKU block.
constexpr uint32_t kSoftSkuKeyIndex = 2;

}  // namespace

// A missing "SoftFuse PublicKey" entry goes to Utilities::abort. A wrong total hash length returns
// false before any byte is written. When signing, the VRL goes into the file ahead of the block.
// keyHashCount is a member that AddSUPH later writes into the SUPH.
bool FWStitching::SoftSkuFile(FILE* file, bool sign) {
    StitchOptions* options = StitchOptions::Instance();
    if (!IsConfigured("SoftFuse PublicKey")) {
        std::fprintf(stderr,
                     "Error in creating Soft Fuse File, 'SoftFuse PublicKey' was not specified in the "
                     "Configuration File \n");
        Utilities::abort("Error in creating Soft Fuse File, 'SoftFuse PublicKey'' was not specified in the "
                         "Configuration File \n");
    }
    RequireStream(file, "soft-SKU file");
    MemoryBlock hashes("KeyHashes");
    // This array's order sets the order of the hashes in the block.
    const uint32_t indexes[] = {softSkuKeyNumber1, softSkuKeyNumber2, softSkuKeyNumber3};
    for (const uint32_t index : indexes) {
        const std::string hashKey = "Public KeyHash" + std::to_string(index);
        // Each call adds 1 for a slot it filled, including a zero-filled slot. For example, if key
        // 2 is given and keys 3 and 4 are empty, the count is 3 and the hashes are 96 bytes.
        keyHashCount += PopulateHashKeyContents(options->fileTable[hashKey], hashKey, hashes, index);
    }
    if (keyHashCount == 0) {
        std::fprintf(stderr, "Error in creating Hashes, Zero keys were specified in the Configuration File \n");
        Utilities::abort("Error in creating Hashes, Zero key flags 'Public KeyX CreateHash' were specified in "
                         "the Configuration file\n");
    }
    // A missing hash would move the later ones into its place and leave a
    // header whose count and hash length disagree with the bytes behind it.
    if (hashes.length != kKeyHashSize * (sizeof indexes / sizeof indexes[0])) {
        std::fprintf(stderr, "Error: the soft-SKU file needs the hashes of public keys %u, %u and %u; "
                             "only %u bytes of hashes were made\n",
                     softSkuKeyNumber1, softSkuKeyNumber2, softSkuKeyNumber3, hashes.length);
        return false;
    }
    // The per-hash length is the total divided by the count. For example, 96 / 3 = 32.
    softSkuBlock.Compose(static_cast<uint8_t>(keyHashCount), hashes.length / keyHashCount,
                         options->fileTable["SoftFuse PublicKey"]);
    // The hashes must be appended before signing, so that the VRL covers them.
    softSkuBlock.AppendMemoryBlock(hashes, false);
    if (sign) {
        // The block is complete at this point, and the VRL signs exactly the bytes written after
        // it.
        ImageSigningBlock vrl(ImageSigningBlock::SOFT_FUSE_IMAGE, kSoftSkuKeyIndex);
        vrl.Sign(softSkuBlock, "VRL", StitchOptions::kVrlSize, ImageSigningBlock::kArbNone,
                 PLATFORM_STEPPING::STR_BRACKMOORE_PLUS_B0_PLATFORM);
        vrl.WriteToFile(file, false);
    }
    // Written whole: no part of the file is an "$ARB" trailer.
    softSkuBlock.WriteToFile(file, false);
    return true;
}

uint32_t FWStitching::PopulateHashKeyContents(const std::string& hashPath, const std::string& keyName,
                                              MemoryBlock& hashes, uint32_t index) {
    // A readable precomputed hash file is used as it is, and only its first 32 bytes are taken.
    if (Utilities::FileCheckNoAbort(StitchOptions::Instance()->fileTable[keyName])) {
        std::printf("Stitching using PublicKeyHash: %u ...", index);
        MemoryBlock hash("PublicKeyHash");
        hash.LoadFromFileSegment(hashPath, 0, kKeyHashSize);
        hashes.AppendMemoryBlock(hash, false);
        return 1;
    }
    std::printf("Stitching using CreateHash: %u ...", index);
    // Without a hash file, the hash is computed from the public key itself.
    return CreateHashOfPublicKey(hashes, index) ? 1 : 0;
}

bool FWStitching::CreateHashOfPublicKey(MemoryBlock& hashes, uint32_t index) {
    std::printf("Creating Public Key Hash\n");
    // Indexes outside 2–4 append nothing yet still count as filled. The length check in
    // SoftSkuFile then refuses the file.
    if (index < 2 || index > 4) {
        return true;
    }
    const std::string keyPath = StitchOptions::Instance()->fileTable["Public Key" + std::to_string(index)];
    if (keyPath.empty()) {
        // Only key 2 is required.
        if (index == 2) {
            std::fprintf(stderr, "Error creating Hash of Public Key 2, Key not provided in Configuration File /n");
            Utilities::abort("Error creating Hash of Public Key 2, Key not provided in Configuration File\n");
        }
        // Keys 3 and 4 are optional: their slots hold zeros.
        MemoryBlock zeros("Empty Key Hash", kKeyHashSize);
        hashes.AppendMemoryBlock(zeros, false);
        return true;
    }
    try {
        MemoryBlock key("Public Key for Hash", kKeySize);
        key.LoadFromHexFile(keyPath);
        std::array<uint8_t, 4 + kKeySize> hashed{};
        // The hashed buffer is the 4-byte exponent word followed by the 256 key bytes.
        std::copy(kExponentWord.begin(), kExponentWord.end(), hashed.begin());
        std::copy(key.data, key.data + kKeySize, hashed.begin() + kExponentWord.size());
        std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
        // A failed digest throws, and the handler below turns that into a 0 count for this slot.
        if (SHA256(hashed.data(), hashed.size(), digest.data()) == nullptr) {
            throw std::runtime_error("SHA-256 failed");
        }
        MemoryBlock hash("Public Key Hash", kKeyHashSize);
        // The digest is stored in reverse byte order, so digest byte 31 becomes hash byte 0.
        std::copy(digest.rbegin(), digest.rend(), hash.data);
        hashes.AppendMemoryBlock(hash, false);
        return true;
    } catch (const std::exception& e) {
        // Nothing is appended for this slot, so the total length falls short and SoftSkuFile
        // returns false.
        std::fprintf(stderr, "Error occurred while trying to create Hash of Keys %s\n", e.what());
        return false;
    }
}
