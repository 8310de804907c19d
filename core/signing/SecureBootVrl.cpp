// Builder of the Grendavale secure-boot verification record.
#include "SecureBootVrl.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "ByteOrder.h"
#include "SbuCrypto.h"

// Each assertion ties a record field size or offset in VrlFormats.h to the constant the key and
// hash helpers use. If the two ever differ, the build fails instead of producing records whose key
// parameters, signature or hashes sit at the wrong place.
static_assert(sbu_vrl::kModulusSize == kSbuModulusSize && sbu_vrl::kNpSize == kSbuNpSize,
              "the record carries the key parameters as the key helpers produce them");
static_assert(sbu_vrl::kModulusOffset == kSbuRecordKeyParamsOffset,
              "the secondary key hash reads N and Np where the record puts them");
static_assert(sbu_vrl::kSignatureSize == kSbuSignatureSize, "signature field");
static_assert(sbu_vrl::kComponentHashSize == kSbuShortHashSize &&
                  sbu_vrl::kSecondaryHashSize == kSbuShortHashSize,
              "truncated hashes");

namespace {

void AppendLe32(binstr& record, uint32_t value) {
    uint8_t bytes[4];
    StoreLe32(bytes, value);
    record.append(bytes, sizeof bytes);
}

// Encrypts a memory-mode component in place; the counter block is the nonce,
// the component's load address (little-endian) and four zero bytes.
bool EncryptComponent(SBU_COMPONENT_INFO& component, const uint8_t* aesKey, const uint8_t* nonce) {
    // Counter block layout: the nonce bytes, then byte i of the load address holding bits 8i to
    // 8i+7, then zeros up to 16 bytes. For example, load address 0x20001000 gives 00 10 00 20
    // after the nonce.
    uint8_t counter[16] = {};
    std::memcpy(counter, nonce, sbu_vrl::kNonceSize);
    for (int i = 0; i < 4; ++i) {
        counter[sbu_vrl::kNonceSize + i] = static_cast<uint8_t>(component.loadAddress >> (8 * i));
    }
    // Input and output are the same buffer, so the component is overwritten with its ciphertext.
    // The key length is always kAesKeySize, whatever the caller's key is.
    return SBU_AES_CTR_Encrypt(component.data, component.size, aesKey, sbu_vrl::kAesKeySize,
                               counter, component.data) == 0;
}

// Appends the truncated hash and load address of one component; false (with
// the message for a file that cannot be hashed) on failure.
bool AppendComponentEntry(binstr& record, SBU_COMPONENT_INFO& component, const uint8_t* aesKey,
                          const uint8_t* nonce) {
    uint8_t digest[kSbuDigestSize] = {};
    if (component.path != nullptr) {
        // In file mode the returned byte count replaces `size`. The storage-size word written
        // after the signature depends on it.
        const uint32_t hashed = HashResOnSWComponent_SHA256(component.path, digest);
        if (hashed == 0) {
            std::printf("\n Error in openning file - %s\n", component.path);
            return false;
        }
        component.size = hashed;
    } else {
        // A null `data` is refused only when `size` is nonzero. A null pointer with size 0 goes on
        // to hash zero bytes.
        if (component.data == nullptr && component.size != 0) {
            return false;  // nothing to hash: a record over it would be meaningless
        }
        // Encryption comes before hashing, so the record's hash covers the encrypted bytes that
        // are stored.
        if (aesKey != nullptr && !EncryptComponent(component, aesKey, nonce)) {
            std::printf("\n Error in AES encryption\n");
            return false;
        }
        if (!SBU_Sha256(component.data, component.size, digest)) {
            return false;
        }
    }
    // Only the first kComponentHashSize bytes of the SHA-256 digest go into the entry, followed by
    // the load address.
    record.append(digest, sbu_vrl::kComponentHashSize);
    AppendLe32(record, component.loadAddress);
    return true;
}

}  // namespace

void sbu_init() {
    // The library's memory functions are left alone: OpenSSL 3 accepts them
    // only before its first allocation, and its own allocator is the C one.
    EVP_add_cipher(EVP_aes_256_cbc());
}

uint32_t CreateVRLUtility(uint8_t* out, uint32_t outLength, SBU_COMPONENT_INFO* components,
                          uint32_t count, uint32_t magic, const char* templatePath,
                          const SBU_SW_VERSION_INFO* versions, const char* keyPath,
                          const char* passPhrase, const SBU_COMPONENT_INFO* secondary,
                          const uint8_t* aesKey) {
    if (out == nullptr || (components == nullptr && count != 0) || count > sbu_vrl::kMaxComponents) {
        return 0;
    }
    // The record starts with kPrefixSize zero bytes that the template file overwrites. A missing
    // or short template leaves the remaining bytes zero, because LoadFile's count is not checked.
    binstr record(sbu_vrl::kPrefixSize);
    if (templatePath != nullptr) {
        LoadFile(record.data(sbu_vrl::kPrefixOffset), sbu_vrl::kPrefixSize, templatePath);
    }

    uint32_t flags = sbu_vrl::kFlagsBase;
    if (versions != nullptr) flags |= sbu_vrl::kFlagVersions;
    if (secondary != nullptr) flags |= sbu_vrl::kFlagSecondary;
    if (aesKey != nullptr) flags |= sbu_vrl::kFlagAes;
    // The second header word packs the component count into the upper 16 bits and the header word
    // count into the lower ones. The word count grows by kNonceSize/4 when a nonce is carried. For
    // example, count 3 gives (3 << 16) | words.
    const uint32_t words = sbu_vrl::HeaderWords(count) + (aesKey != nullptr ? sbu_vrl::kNonceSize / 4 : 0);
    AppendLe32(record, magic);
    AppendLe32(record, (count << 16) | words);
    AppendLe32(record, flags);

    // A key whose Np exceeds 20 bytes does not return here: it ends the run with SbuNpDoesNotFit.
    std::unique_ptr<binstr> keyParams(GetRSAKeyParams(keyPath, passPhrase));
    if (!keyParams) {
        return 0;
    }
    record.append(*keyParams);

    if (versions != nullptr) {
        AppendLe32(record, versions->currentVersion);
        AppendLe32(record, versions->minimumVersion);
    }
    // The nonce stays zero without an AES key. It is then passed along but never used, because
    // EncryptComponent runs only when a key is given.
    uint8_t nonce[sbu_vrl::kNonceSize] = {};
    if (aesKey != nullptr) {
        if (SBU_RAND_Bytes(sizeof nonce, nonce) <= 0) {
            return 0;
        }
        record.append(nonce, sizeof nonce);
    }

    if (secondary != nullptr) {
        std::unique_ptr<binstr> keyHash(GetSecPubKeyHashFromVRL(secondary->data, secondary->size));
        if (!keyHash) {
            return 0;
        }
        record.append(*keyHash);
    } else {
        // Without a secondary record, the secondary key hash field is filled with zero bytes of
        // the same size.
        record.append(binstr(sbu_vrl::kSecondaryHashSize));
    }

    // Components are hashed before signing, which also sets the sizes of file-mode components used
    // below. The first failing component aborts the whole record.
    for (uint32_t i = 0; i < count; ++i) {
        if (!AppendComponentEntry(record, components[i], aesKey, nonce)) {
            return 0;
        }
    }

    // The signature covers everything appended so far: prefix, header words, N and Np, versions,
    // nonce, secondary hash and component entries. The storage addresses and size words that
    // follow are not signed. The key file is read again here.
    std::unique_ptr<binstr> signature(RSA_SIGN_DATA(record, keyPath, passPhrase));
    if (!signature) {
        return 0;
    }
    record.append(*signature);

    AppendLe32(record, secondary != nullptr ? secondary->storageAddress : 0);
    // Sizes are written in 4-byte words, rounded down. For example, a 1030-byte component gives
    // 257.
    for (uint32_t i = 0; i < count; ++i) {
        AppendLe32(record, components[i].storageAddress);
        AppendLe32(record, components[i].size >> 2);
    }

    // `out` is written only when the whole record fits, so a failed call leaves it unchanged.
    if (record.size() > outLength) {
        return 0;
    }
    std::memcpy(out, record.data(), record.size());
    return static_cast<uint32_t>(record.size());
}
