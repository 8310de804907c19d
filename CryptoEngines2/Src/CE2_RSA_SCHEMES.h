/* RSA signatures and encryption of the vendor crypto layer. */
#ifndef CE2_RSA_SCHEMES_H
#define CE2_RSA_SCHEMES_H

#include "CE2_RSA_BUILD.h"
#include "CE2_public.h"

#ifdef __cplusplus
extern "C" {
#endif

/* MD5 comes first here, unlike CE2_HASH_OperationMode_t. */
typedef enum {
    CE2_RSA_HASH_MD5_mode = 0,
    CE2_RSA_HASH_SHA1_mode = 1,
    CE2_RSA_HASH_SHA224_mode = 2,
    CE2_RSA_HASH_SHA256_mode = 3,
    CE2_RSA_HASH_SHA384_mode = 4,
    CE2_RSA_HASH_SHA512_mode = 5,
    /* The data already is a digest of this hash. */
    CE2_RSA_After_MD5_mode = 6,
    CE2_RSA_After_SHA1_mode = 7,
    CE2_RSA_After_SHA224_mode = 8,
    CE2_RSA_After_SHA256_mode = 9,
    CE2_RSA_After_SHA384_mode = 10,
    CE2_RSA_After_SHA512_mode = 11,
    /* A digest whose hash is taken from the signature (verification only). */
    CE2_RSA_After_HASH_NOT_KNOWN_mode = 12,
    /* No hash (encryption only). */
    CE2_RSA_HASH_NO_HASH_mode = 13,
    CE2_RSA_HASH_NumOfModes = 14,
    CE2_RSA_HASH_OpModeLast = 0x7FFFFFFF
} CE2_RSA_HASH_OpMode_t;

typedef enum {
    CE2_PKCS1_MGF1 = 0,
    CE2_PKCS1_NO_MGF = 1,
    CE2_RSA_NumOfMGFFunctions = 2,
    CE2_PKCS1_MGFLast = 0x7FFFFFFF
} CE2_PKCS1_MGF_t;

typedef enum {
    CE2_PKCS1_VER15 = 0,   /* PKCS#1 v1.5 */
    CE2_PKCS1_VER21 = 1,   /* PSS for signatures, OAEP for encryption */
    CE2_PKCS1_NumOfVersion = 2,
    CE2_PKCS1_versionLast = 0x7FFFFFFF
} CE2_PKCS1_version;

/* Salt length that makes verification recover the salt length from the
 * signature. */
#define CE2_RSA_VERIFY_SALT_LENGTH_UNKNOWN 0xFFFFu

#define CE2_DX_RSA_SIGN_INVALID_KEY_POINTER_ERROR 0xF004E1u
#define CE2_DX_RSA_SIGN_INVALID_KEY_TAG_ERROR 0xF004E2u
#define CE2_DX_RSA_SIGN_ILLEGAL_HASH_MODE_ERROR 0xF004E3u
#define CE2_DX_RSA_SIGN_ILLEGAL_MGF_ERROR 0xF004E4u
#define CE2_DX_RSA_SIGN_ILLEGAL_VERSION_ERROR 0xF004E5u
#define CE2_DX_RSA_SIGN_INVALID_DATA_POINTER_ERROR 0xF004E6u
#define CE2_DX_RSA_SIGN_INVALID_OUTPUT_POINTER_ERROR 0xF004E7u
#define CE2_DX_RSA_SIGN_INVALID_OUTPUT_SIZE_POINTER_ERROR 0xF004E8u
#define CE2_DX_RSA_SIGN_OUTPUT_TOO_SMALL_ERROR 0xF004E9u

#define CE2_DX_RSA_VERIFY_INVALID_KEY_POINTER_ERROR 0xF004F1u
#define CE2_DX_RSA_VERIFY_INVALID_KEY_TAG_ERROR 0xF004F2u
#define CE2_DX_RSA_VERIFY_ILLEGAL_MGF_ERROR 0xF004F4u
#define CE2_DX_RSA_VERIFY_ILLEGAL_VERSION_ERROR 0xF004F5u
#define CE2_DX_RSA_VERIFY_INVALID_DATA_POINTER_ERROR 0xF004F6u
#define CE2_DX_RSA_VERIFY_INVALID_SIGNATURE_POINTER_ERROR 0xF004F7u

#define CE2_DX_RSA_ENCRYPT_INVALID_KEY_POINTER_ERROR 0xF004C1u
#define CE2_DX_RSA_ENCRYPT_ILLEGAL_HASH_MODE_ERROR 0xF004C2u
#define CE2_DX_RSA_ENCRYPT_ILLEGAL_MGF_ERROR 0xF004C3u
#define CE2_DX_RSA_ENCRYPT_ILLEGAL_VERSION_ERROR 0xF004C4u
#define CE2_DX_RSA_ENCRYPT_INVALID_DATA_POINTER_ERROR 0xF004C5u
#define CE2_DX_RSA_ENCRYPT_INVALID_OUTPUT_POINTER_ERROR 0xF004C6u

#define CE2_DX_RSA_DECRYPT_INVALID_DATA_POINTER_ERROR 0xF004D1u
#define CE2_DX_RSA_DECRYPT_DATA_TOO_LONG_ERROR 0xF004D2u
#define CE2_DX_RSA_DECRYPT_INVALID_OUTPUT_POINTER_ERROR 0xF004D3u
#define CE2_DX_RSA_DECRYPT_OUTPUT_TOO_SMALL_ERROR 0xF004D4u
#define CE2_DX_RSA_DECRYPT_ILLEGAL_HASH_MODE_ERROR 0xF004D5u
#define CE2_DX_RSA_DECRYPT_ILLEGAL_MGF_ERROR 0xF004D6u
#define CE2_DX_RSA_DECRYPT_ILLEGAL_VERSION_ERROR 0xF004D7u
#define CE2_DX_RSA_DECRYPT_INVALID_KEY_POINTER_ERROR 0xF004D8u
#define CE2_DX_RSA_DECRYPT_INVALID_OUTPUT_SIZE_POINTER_ERROR 0xF004D9u

/* Raw public operation: the message is not smaller than the modulus. */
#define CE2_LLF_RSA_DATA_NOT_SMALLER_THAN_MODULUS_ERROR 0xF00935u

/* Signs with RSASSA-PKCS1-v1_5 (version 0) or RSASSA-PSS with MGF1 (version
 * 1). *OutputSize_ptr: the output's capacity on entry, which must be at least
 * the modulus length, and the modulus length on success. */
CE2Error_t CE2_DX_RSA_Sign(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                           CE2_RSA_HASH_OpMode_t hashFunc, CE2_PKCS1_MGF_t MGF,
                           DxUint16_t SaltLen,
                           const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint16_t* OutputSize_ptr,
                           CE2_PKCS1_version PKCS1_ver);

/* Sig_ptr holds the modulus length of signature bytes. 0 only for a valid
 * signature. */
CE2Error_t CE2_DX_RSA_Verify(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                             CE2_RSA_HASH_OpMode_t hashFunc, CE2_PKCS1_MGF_t MGF,
                             DxUint16_t SaltLen,
                             const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                             const DxUint8_t* Sig_ptr,
                             CE2_PKCS1_version PKCS1_ver);

/* RSAES-PKCS1-v1_5 (version 0) or RSAES-OAEP (version 1); Output_ptr
 * receives the modulus length of bytes. */
CE2Error_t CE2_DX_RSA_SCHEMES_Encrypt(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                      CE2_RSA_HASH_OpMode_t hashFunc,
                                      const DxUint8_t* L, DxUint16_t Llen,
                                      CE2_PKCS1_MGF_t MGF,
                                      const DxUint8_t* DataIn_ptr, DxUint16_t DataInSize,
                                      DxUint8_t* Output_ptr,
                                      CE2_PKCS1_version PKCS1_ver);

/* *OutputSize_ptr: the output's capacity on entry, the message length on
 * success. */
CE2Error_t CE2_DX_RSA_SCHEMES_Decrypt(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                      CE2_RSA_HASH_OpMode_t hashFunc,
                                      const DxUint8_t* L, DxUint16_t Llen,
                                      CE2_PKCS1_MGF_t MGF,
                                      const DxUint8_t* DataIn_ptr, DxUint16_t DataInSize,
                                      DxUint8_t* Output_ptr, DxUint16_t* OutputSize_ptr,
                                      CE2_PKCS1_version PKCS1_ver);

#ifdef __cplusplus
}
#endif

#endif /* CE2_RSA_SCHEMES_H */
