/*
 * Signs an image file with RSASSA-PSS over SHA-256 and writes the signed output. DX_Sign reads the
 * key text with DX_Sign_GetKey and turns it into CE2 public and private key records through
 * DX_Sign_ImportKey. It then loads the image with DX_Sign_GetBinCode and chooses the salt length
 * and trailing zero-word count from the input path's prefix. Finally it signs through DX_Sign_Sign
 * and hands everything to DX_Sign_WriteBinFile. Any failed step returns at once, so no output file
 * is written.
 */
#include "Sign_Auth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CE2_HASH.h"
#include "CE2_RSA_SCHEMES.h"

namespace {

// Images whose name starts with these are signed without salt; the resident
// image also goes out without the zero words.
const char kResidentPrefix[] = "sep_resident";
const char kCachePrefix[] = "sep_cache";
constexpr uint16_t kDefaultSaltLength = 32;
// Count of zero words the writer adds; resident images get none.
constexpr uint32_t kZeroWords = 29;

using FreeBuffer = std::unique_ptr<uint8_t, decltype(&std::free)>;

}  // namespace

// The three pointers are checked in order, key, public record, private record, each with its own
// return code so a caller can tell which was null.
uint32_t DX_Sign_ImportKey(const DX_Sign_Key_t* key, CE2_RSAUserPubKey_t* publicKey,
                           CE2_RSAUserPrivKey_t* privateKey) {
    if (key == nullptr) {
        return DX_SIGN_IMPORT_NULL_KEY;
    }
    if (publicKey == nullptr) {
        return DX_SIGN_IMPORT_NULL_PUBLIC;
    }
    if (privateKey == nullptr) {
        return DX_SIGN_IMPORT_NULL_PRIVATE;
    }
    const uint32_t exponentLength = key->publicExponentLength;
    const uint32_t modulusLength = key->modulusLength;
    // Lengths beyond the record's fields would read past them.
    if (exponentLength > DX_SIGN_KEY_BYTES || modulusLength > DX_SIGN_KEY_BYTES ||
        CE2_RSA_Build_PubKey(publicKey, key->publicExponent, static_cast<DxUint16_t>(exponentLength),
                             key->modulus, static_cast<DxUint16_t>(modulusLength)) != CE2_OK) {
        return DX_SIGN_IMPORT_PUBLIC_FAILED;
    }
    // Building the private record also needs the public exponent and the modulus, whose lengths
    // were already checked above.
    if (key->privateExponentLength > DX_SIGN_KEY_BYTES ||
        CE2_RSA_Build_PrivKey(privateKey, key->privateExponent,
                              static_cast<DxUint16_t>(key->privateExponentLength),
                              key->publicExponent, static_cast<DxUint16_t>(exponentLength),
                              key->modulus, static_cast<DxUint16_t>(modulusLength)) != CE2_OK) {
        return DX_SIGN_IMPORT_PRIVATE_FAILED;
    }
    return DX_SIGN_OK;
}

uint32_t DX_Sign_Sign(const uint8_t* data, uint32_t length, uint16_t saltLength, uint8_t* output,
                      uint16_t* outputLength, const CE2_RSAUserPrivKey_t* privateKey) {
    if (data == nullptr) {
        return DX_SIGN_NULL_DATA;
    }
    if (output == nullptr) {
        return DX_SIGN_NULL_OUTPUT;
    }
    if (outputLength == nullptr) {
        return DX_SIGN_NULL_OUTPUT_LENGTH;
    }
    if (privateKey == nullptr) {
        return DX_SIGN_NULL_PRIVATE_KEY;
    }
    CE2_HASH_Result_t digest = {};
    // A failure of either the hashing call or the signing call returns DX_SIGN_SIGN_FAILED. The
    // signing call gets the whole data with the SHA-256 mode and MGF1.
    if (CE2_HASH(CE2_HASH_SHA256_mode, data, length, digest) != CE2_OK ||
        CE2_DX_RSA_Sign(privateKey, CE2_RSA_HASH_SHA256_mode, CE2_PKCS1_MGF1, saltLength, data,
                        length, output, outputLength, CE2_PKCS1_VER21) != CE2_OK) {
        return DX_SIGN_SIGN_FAILED;
    }
    return DX_SIGN_OK;
}

void DX_Sign(const char* inputPath, const char* outputPath, const char* keyPath) {
    std::printf("\n\n********** DX_Sign **********");
    DX_Sign_Key_t key{};
    CE2_RSAUserPubKey_t publicKey{};
    CE2_RSAUserPrivKey_t privateKey{};
    if (DX_Sign_GetKey(&key, keyPath) != DX_SIGN_OK ||
        DX_Sign_ImportKey(&key, &publicKey, &privateKey) != DX_SIGN_OK) {
        return;
    }

    // The signature capacity equals the modulus length, e.g. 256 bytes for a 2048-bit key.
    // DX_Sign_Sign replaces it with the real signature length.
    uint16_t signatureLength = static_cast<uint16_t>(key.modulusLength);
    FreeBuffer signature(static_cast<uint8_t*>(std::malloc(signatureLength)), &std::free);
    if (!signature) {
        std::fputs("\n\n********** DX_Sign - allocation failure (%d)**********\n", stderr);
        std::printf("\n\n********** DX_Sign - allocation failure (%d)**********", signatureLength);
        return;
    }
    uint8_t* imageBytes = nullptr;
    uint32_t imageLength = 0;
    if (DX_Sign_GetBinCode(&imageBytes, &imageLength, inputPath) != DX_SIGN_OK) {
        return;
    }
    // From here the image buffer is owned and freed on every return path, as the signature buffer
    // is.
    const FreeBuffer image(imageBytes, &std::free);

    uint16_t saltLength = kDefaultSaltLength;
    uint32_t zeroWords = kZeroWords;
    // Only the leading characters of the whole path are compared, so a directory in front of the
    // file name stops the match. The resident prefix is tested first and also drops the zero
    // words; the cache prefix only drops the salt.
    if (std::strncmp(inputPath, kResidentPrefix, sizeof kResidentPrefix - 1) == 0) {
        saltLength = 0;
        zeroWords = 0;
    } else if (std::strncmp(inputPath, kCachePrefix, sizeof kCachePrefix - 1) == 0) {
        saltLength = 0;
    }
    if (DX_Sign_Sign(image.get(), imageLength, saltLength, signature.get(), &signatureLength,
                     &privateKey) != DX_SIGN_OK) {
        return;
    }
    // The writer gets the actual signature length and the chosen zero-word count, 29 or 0.
    DX_Sign_WriteBinFile(&key, signatureLength, signature.get(), imageLength, image.get(),
                         outputPath, zeroWords);
}
