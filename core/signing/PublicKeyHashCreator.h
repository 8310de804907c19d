// The 16-byte hash by which a Grendavale header names an RSA public key: the
// first 16 bytes of SHA-256 over N (256 bytes) followed by Np (20 bytes), both
// most significant byte first, exactly as they stand in a record signed with
// that key.
#pragma once

#include <string>

#include <openssl/bn.h>
#include <openssl/evp.h>

class MemoryBlock;

class PublicKeyHashCreator {
public:
    PublicKeyHashCreator();
    ~PublicKeyHashCreator();

    // Writes the key hash of the PEM private key file to the first 16 bytes
    // of `block` (its other bytes are left as they are) and returns 0. Returns
    // -1 and leaves the block untouched when the key cannot be loaded, is not
    // a 2048-bit key, has a public exponent other than 65537, or the block
    // holds fewer than 16 bytes. A key whose Np
    // does not fit 20 bytes ends the run with status 1 (SbuNpDoesNotFit).
    int GeneratePublicKeyHash(const std::string& keyPath, const std::string& passPhrase,
                              MemoryBlock& block);

    // The RSA private key of the file, or null. The caller frees it with
    // EVP_PKEY_free.
    EVP_PKEY* LoadPrivateKey(const std::string& keyPath, const char* passPhrase);

    // np = floor(2^2180 / n); 0, or -1 when the big-number library fails.
    int calculate_np(BIGNUM* np, const BIGNUM* n);
};
