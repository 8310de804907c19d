/* Implementation tier of the RSA key records. Every failure of a big-number
 * step or of an output capacity gives CE2_LLF_RSA_MODULE_ERROR. */
#ifndef LLF_RSA_BUILD_H
#define LLF_RSA_BUILD_H

#include "CE2_RSA_BUILD.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the big-endian exponent and modulus into a zeroed record; the valid tag is set only when
   both fit. */
CE2Error_t LLF_RSA_Build_PubKey(CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                const DxUint8_t* Exponent_ptr, DxUint16_t ExponentSize,
                                const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize);

/* Stores a non-CRT private record the same way: public exponent, private exponent and modulus, in
   that order, with the tag set only on success. */
CE2Error_t LLF_RSA_Build_PrivKey(CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                 const DxUint8_t* PrivExponent_ptr, DxUint16_t PrivExponentSize,
                                 const DxUint8_t* PubExponent_ptr, DxUint16_t PubExponentSize,
                                 const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize);

/* Stores the five CRT numbers, then derives the modulus and both exponents from P, Q and dP; the
   record stays untagged if any step fails. */
CE2Error_t LLF_RSA_Build_PrivKeyCRT(CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                    const DxUint8_t* P_ptr, DxUint16_t PSize,
                                    const DxUint8_t* Q_ptr, DxUint16_t QSize,
                                    const DxUint8_t* dP_ptr, DxUint16_t dPSize,
                                    const DxUint8_t* dQ_ptr, DxUint16_t dQSize,
                                    const DxUint8_t* qInv_ptr, DxUint16_t qInvSize);

/* Writes exponent and modulus only when both fit the given capacities. A modulus whose bit length
   is not a multiple of 8 is refused. */
CE2Error_t LLF_RSA_Get_PubKey(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                              DxUint8_t* Exponent_ptr, DxUint16_t* ExponentSize_ptr,
                              DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr);

/* Modulus length in bytes, rounded up from the stored bit count. */
CE2Error_t LLF_RSA_Get_ModSizeFromPubKey(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                         DxUint16_t* ModulusSize_ptr);

/* Reads d, e and n. Each size pointer holds the capacity on entry and the length on success. */
CE2Error_t LLF_RSA_Get_PrivKey(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                               DxUint8_t* PrivExponent_ptr, DxUint16_t* PrivExponentSize_ptr,
                               DxUint8_t* PubExponent_ptr, DxUint16_t* PubExponentSize_ptr,
                               DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr);

/* Reads P, Q, dP, dQ and qInv; nothing is written unless all five fit their capacities. */
CE2Error_t LLF_RSA_Get_PrivKeyCRT(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                  DxUint8_t* P_ptr, DxUint16_t* PSize_ptr,
                                  DxUint8_t* Q_ptr, DxUint16_t* QSize_ptr,
                                  DxUint8_t* dP_ptr, DxUint16_t* dPSize_ptr,
                                  DxUint8_t* dQ_ptr, DxUint16_t* dQSize_ptr,
                                  DxUint8_t* qInv_ptr, DxUint16_t* qInvSize_ptr);

/* Performs both reads above in turn, through the argument-checking CE2_ tier. */
CE2Error_t LLF_RSA_Get_PrivKeyFull(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                   DxUint8_t* PrivExponent_ptr, DxUint16_t* PrivExponentSize_ptr,
                                   DxUint8_t* PubExponent_ptr, DxUint16_t* PubExponentSize_ptr,
                                   DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr,
                                   DxUint8_t* P_ptr, DxUint16_t* PSize_ptr,
                                   DxUint8_t* Q_ptr, DxUint16_t* QSize_ptr,
                                   DxUint8_t* dP_ptr, DxUint16_t* dPSize_ptr,
                                   DxUint8_t* dQ_ptr, DxUint16_t* dQSize_ptr,
                                   DxUint8_t* qInv_ptr, DxUint16_t* qInvSize_ptr);

#ifdef __cplusplus
}
#endif

#endif /* LLF_RSA_BUILD_H */
