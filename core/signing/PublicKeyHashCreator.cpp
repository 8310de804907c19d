// Public-key hash of a Grendavale signing key.
#include "PublicKeyHashCreator.h"

#include <cstdio>
#include <cstring>

#include "MemoryBlock.h"
#include "SecureBootVrl.h"
#include "SbuCrypto.h"

PublicKeyHashCreator::PublicKeyHashCreator() = default;

PublicKeyHashCreator::~PublicKeyHashCreator() = default;

// Goes through RSAPEMKeyParser, so a key already decoded for signing is taken from the decoded-key
// store.
EVP_PKEY* PublicKeyHashCreator::LoadPrivateKey(const std::string& keyPath, const char* passPhrase) {
    return RSAPEMKeyParser(keyPath.c_str(), passPhrase);
}

int PublicKeyHashCreator::calculate_np(BIGNUM* np, const BIGNUM* n) {
    return RSA_Calculate_Np(np, n);
}

// Loads the key and packs N and Np with SBU_PackKeyParams, in the layout they have inside a
// record. It then hashes those fields with SHA-256 and keeps the first kSbuShortHashSize bytes.
// The result equals what GetSecPubKeyHashFromVRL takes from a record signed with this key.
int PublicKeyHashCreator::GeneratePublicKeyHash(const std::string& keyPath,
                                                const std::string& passPhrase, MemoryBlock& block) {
    uint8_t keyParams[kSbuKeyParamsSize] = {};
    uint8_t digest[kSbuDigestSize] = {};
    sbu_init();

    EVP_PKEY* key = LoadPrivateKey(keyPath, passPhrase.c_str());
    if (key == nullptr) {
        return -1;
    }
    BIGNUM* n = SBU_GetModulus(key);
    BIGNUM* np = BN_new();
    SbuKeyParamsStatus status = SbuKeyParamsStatus::WrongModulusSize;
    if (n != nullptr && np != nullptr && calculate_np(np, n) == 0) {
        status = SBU_PackKeyParams(n, np, keyParams);
    }
    // A hash of N alone names the key a device checks with 65537.
    const bool deviceExponent = SBU_HasDeviceExponent(key);
    // Everything is freed before the Np check, because SBU_ExitNpDoesNotFit throws. deviceExponent
    // is read first, while the key still exists.
    BN_free(np);
    BN_free(n);
    EVP_PKEY_free(key);
    if (status == SbuKeyParamsStatus::NpTooLong) {
        SBU_ExitNpDoesNotFit();
    }
    if (status != SbuKeyParamsStatus::Ok || !deviceExponent) {
        return -1;
    }

    if (block.data == nullptr || block.length < kSbuShortHashSize) {
        std::printf("Error: the key hash needs a block of at least %u bytes, %s has %u\n",
                    kSbuShortHashSize, block.GetBlockName().c_str(), block.length);
        return -1;
    }
    if (!SBU_Sha256(keyParams, sizeof keyParams, digest)) {
        return -1;
    }
    std::memcpy(block.data, digest, kSbuShortHashSize);
    return 0;
}
