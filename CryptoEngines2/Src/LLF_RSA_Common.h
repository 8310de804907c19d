/* Shared pieces of the RSA implementation tier: number fields of the key
 * records, conversions between the records and LibTomCrypt's rsa_key, and the
 * RSA exponentiation. */
#ifndef LLF_RSA_COMMON_H
#define LLF_RSA_COMMON_H

#include <tomcrypt.h>

#include "CE2_RSA_BUILD.h"
#include "CE2_RSA_SCHEMES.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes LibTomMath LibTomCrypt's big-number provider. */
void LLF_RSA_InstallMath(void);

/* Length in bytes of a number of `sizeInBits` bits. */
DxUint32_t LLF_RSA_BitsToBytes(DxUint32_t sizeInBits);

/* Number fields: a big-endian minimal byte string at the start of a 272-byte
 * field and its size in bits. A number that does not fit a field, or a field
 * whose size claims more than it holds, gives CE2_LLF_RSA_MODULE_ERROR. */
CE2Error_t LLF_RSA_FieldFromNumber(void* number, DxUint32_t* field, DxUint32_t* sizeInBits);
CE2Error_t LLF_RSA_FieldFromBytes(const DxUint8_t* bytes, DxUint32_t length,
                                  DxUint32_t* field, DxUint32_t* sizeInBits);
CE2Error_t LLF_RSA_NumberFromField(const DxUint32_t* field, DxUint32_t sizeInBits, void* number);

/* Releases every number of `key` and leaves it empty. */
void LLF_RSA_ReleaseKey(rsa_key* key);

/* Record to LibTomCrypt key. The key is released first. The private key's
 * type is PK_PRIVATE only for a CRT record: it tells LLF_RSA_EXPTMOD whether
 * the CRT parameters are present. */
CE2Error_t LLF_RSA_UserPubKey_TO_rsakey(const CE2_RSAUserPubKey_t* UserPubKey_ptr, rsa_key* key);
CE2Error_t LLF_RSA_UserPrivKey_TO_rsakey(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr, rsa_key* key);

/* LibTomCrypt key to record; the record is not cleared first. */
CE2Error_t LLF_RSA_rsakey_TO_UserPubKey(const rsa_key* key, CE2_RSAUserPubKey_t* UserPubKey_ptr);
CE2Error_t LLF_RSA_rsakey_TO_UserPrivKey(const rsa_key* key, CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                         DxUint16_t mode);

/* With CRT parameters, LibTomCrypt's private operation; otherwise the input
 * to the power d (or e when the key has no d) modulo N, right-aligned in the
 * modulus length. *OutputSize_ptr: capacity on entry, length on success. */
CE2Error_t LLF_RSA_EXPTMOD(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr,
                           rsa_key* key, CE2_PKCS1_version PKCS1_ver);

#ifdef __cplusplus
}
#endif

#endif /* LLF_RSA_COMMON_H */
