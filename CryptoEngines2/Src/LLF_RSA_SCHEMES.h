/* Implementation tier of the RSA schemes. Failures give
 * CE2_LLF_RSA_MODULE_ERROR unless noted; the encoding helpers that mirror
 * LibTomCrypt return LibTomCrypt's codes. */
#ifndef LLF_RSA_SCHEMES_H
#define LLF_RSA_SCHEMES_H

#include <tomcrypt.h>

#include "CE2_RSA_SCHEMES.h"

#ifdef __cplusplus
extern "C" {
#endif

CE2Error_t LLF_DX_RSA_Sign(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                           CE2_RSA_HASH_OpMode_t hashFunc, CE2_PKCS1_MGF_t MGF, DxUint16_t SaltLen,
                           const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint16_t* OutputSize_ptr,
                           CE2_PKCS1_version PKCS1_ver);

CE2Error_t LLF_DX_RSA_Verify(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                             CE2_RSA_HASH_OpMode_t hashFunc, CE2_PKCS1_MGF_t MGF, DxUint16_t SaltLen,
                             const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                             const DxUint8_t* Sig_ptr, CE2_PKCS1_version PKCS1_ver);

CE2Error_t LLF_DX_RSA_SCHEMES_Encrypt(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                      CE2_RSA_HASH_OpMode_t hashFunc,
                                      const DxUint8_t* L, DxUint16_t Llen, CE2_PKCS1_MGF_t MGF,
                                      const DxUint8_t* DataIn_ptr, DxUint16_t DataInSize,
                                      DxUint8_t* Output_ptr, CE2_PKCS1_version PKCS1_ver);

CE2Error_t LLF_DX_RSA_SCHEMES_Decrypt(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                      CE2_RSA_HASH_OpMode_t hashFunc,
                                      const DxUint8_t* L, DxUint16_t Llen, CE2_PKCS1_MGF_t MGF,
                                      const DxUint8_t* DataIn_ptr, DxUint16_t DataInSize,
                                      DxUint8_t* Output_ptr, DxUint16_t* OutputSize_ptr,
                                      CE2_PKCS1_version PKCS1_ver);

/* Registers the "Dx" descriptor of the mode's hash and stores its index (-1
 * when LibTomCrypt does not find it). Mode 12 succeeds without an index. */
CE2Error_t RegisterOldHashDx(CE2_RSA_HASH_OpMode_t hashFunc, int* HashIndex_ptr);

/* Registers the six "Dx" descriptors; always 0. */
CE2Error_t LLF_RSA_register_available_hash_modes(void);

/* DigestInfo prefix of a registered "Dx" descriptor, or null for any other
 * descriptor. */
const DxUint8_t* LLF_RSA_DigestInfoPrefix(int HashIndex, DxUint32_t* PrefixLength_ptr);

/* Modes 0 to 5 hash the data; modes 6 to 11 take it as the digest, zero
 * extended or cut to the digest length. Failures give
 * CE2_LLF_HASH_MODULE_ERROR. *OutputSize_ptr: capacity on entry. */
CE2Error_t LLF_RSA_HASH(CE2_RSA_HASH_OpMode_t hashFunc, const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                        DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr);

/* EME-PKCS1-v1_5 (block type 2) and its decoding. */
CE2Error_t LLF_RSA_PKCS1_V15_Encode(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                                    DxUint32_t ModulusSizeInBits,
                                    DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr);
CE2Error_t LLF_RSA_PKCS1_V15_Decode(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                                    DxUint32_t ModulusSizeInBits,
                                    DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr);

/* EME-OAEP with MGF1; LibTomCrypt's result codes. */
int LLF_RSA_pkcs_1_oaep_encode(const DxUint8_t* msg, unsigned long msglen,
                               const DxUint8_t* lparam, unsigned long lparamlen,
                               unsigned long modulus_bitlen, prng_state* prng, int prng_idx,
                               int hash_idx, DxUint8_t* out, unsigned long* outlen);

/* Compares an EMSA-PKCS1-v1_5 block with a digest; *res is 1 only for a
 * match. LibTomCrypt's result codes. */
int LLF_RSA_pkcs_1_v15_sa_decode(const DxUint8_t* msghash, unsigned long msghashlen,
                                 const DxUint8_t* sig, unsigned long siglen,
                                 int hash_idx, unsigned long modulus_bitlen, int* res);

/* The salt length of an EMSA-PSS block. LibTomCrypt's result codes. */
int LLF_RSA_pss_get_sig_salt_len(const DxUint8_t* sig, unsigned long siglen,
                                 unsigned long modulus_bitlen, int hash_idx, unsigned long* saltlen);

/* The index of the registered "Dx" descriptor whose DigestInfo an
 * EMSA-PKCS1-v1_5 block carries; -1 when none does. LibTomCrypt's codes. */
int LLF_RSA_pkcs_v15_sa_get_sig_hash_mode(const DxUint8_t* sig, unsigned long siglen,
                                          unsigned long modulus_len, int* hash_idx);

/* Raw RSA on a record: c = m^e mod N, and m = c^d mod N (CRT when the record
 * has it). Results are right-aligned in the modulus length. */
CE2Error_t LLF_RSA_Encrypt(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr,
                           const CE2_RSAUserPubKey_t* UserPubKey_ptr);
CE2Error_t LLF_RSA_Decrypt(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr,
                           const CE2_RSAUserPrivKey_t* UserPrivKey_ptr);

/* Length of DigestInfo prefix and digest of a hash mode. */
CE2Error_t LLF_DX_RSA_GetDEREncodingLength(CE2_RSA_HASH_OpMode_t hashFunc, DxUint32_t* Length_ptr);

#ifdef __cplusplus
}
#endif

#endif /* LLF_RSA_SCHEMES_H */
