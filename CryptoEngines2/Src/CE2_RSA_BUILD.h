/* RSA key records of the vendor crypto layer.
 *
 * Records are caller-owned and of fixed size. Every number is held big-endian
 * and minimal (no leading zero byte) at the start of a 272-byte field,
 * followed by its size in bits. */
#ifndef CE2_RSA_BUILD_H
#define CE2_RSA_BUILD_H

#include "CE2_public.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 68 words give a 272-byte field. That holds the largest accepted modulus of 264 bytes with 8
   bytes to spare. */
#define CE2_RSA_FIELD_SIZE_IN_WORDS 68
#define CE2_RSA_FIELD_SIZE_IN_BYTES (CE2_RSA_FIELD_SIZE_IN_WORDS * 4)
/* 272 bytes * 8 = 2176 bits. */
#define CE2_RSA_FIELD_MAX_SIZE_IN_BITS (CE2_RSA_FIELD_SIZE_IN_BYTES * 8)

/* Modulus lengths the builders accept, in bytes. */
#define CE2_RSA_MIN_MODULUS_SIZE_IN_BYTES 64
/* 64 to 264 bytes is 512 to 2112 bits. CheckModulus also requires a multiple of 4 bytes, and both
   ends satisfy that. */
#define CE2_RSA_MAX_MODULUS_SIZE_IN_BYTES 264

/* Two fields of 68 + 1 words make 138 words, or 552 bytes, which is
   CE2_RSA_PUB_KEY_DB_SIZE_IN_WORDS. */
typedef struct {
    DxUint32_t n[CE2_RSA_FIELD_SIZE_IN_WORDS];
    /* The schemes take the modulus length in bytes from this bit count through
       LLF_RSA_BitsToBytes. Example: 2048 bits gives 256 bytes. */
    DxUint32_t nSizeInBits;
    DxUint32_t e[CE2_RSA_FIELD_SIZE_IN_WORDS];
    DxUint32_t eSizeInBits;
} CE2RSAPubKey_t;

/* mode of a private record */
#define CE2_RSA_PRIVATE_KEY_NON_CRT_MODE 0
/* These are the values of the mode field; CE2_RSA_Get_PrivKeyCRT accepts only 1. */
#define CE2_RSA_PRIVATE_KEY_CRT_MODE 1

/* Eight fields of 69 words make 2208 bytes. The 2-byte mode brings this to 2210, and padding to a
   4-byte boundary gives 2212, which is 553 words. */
typedef struct {
    DxUint32_t e[CE2_RSA_FIELD_SIZE_IN_WORDS];
    DxUint32_t eSizeInBits;
    DxUint32_t d[CE2_RSA_FIELD_SIZE_IN_WORDS];
    DxUint32_t dSizeInBits;
    DxUint32_t n[CE2_RSA_FIELD_SIZE_IN_WORDS];
    DxUint32_t nSizeInBits;
    DxUint32_t p[CE2_RSA_FIELD_SIZE_IN_WORDS];
    DxUint32_t pSizeInBits;
    DxUint32_t q[CE2_RSA_FIELD_SIZE_IN_WORDS];
    DxUint32_t qSizeInBits;
    DxUint32_t qP[CE2_RSA_FIELD_SIZE_IN_WORDS];   /* q^-1 mod p */
    DxUint32_t qPSizeInBits;
    DxUint32_t dP[CE2_RSA_FIELD_SIZE_IN_WORDS];   /* d mod (p - 1) */
    DxUint32_t dPSizeInBits;
    DxUint32_t dQ[CE2_RSA_FIELD_SIZE_IN_WORDS];   /* d mod (q - 1) */
    DxUint32_t dQSizeInBits;
    /* This field is read by CE2_RSA_Get_PrivKeyCRT to decide whether the CRT parts may be
       returned. */
    DxUint16_t mode;
} CE2RSAPrivKey_t;

#define CE2_RSA_PUB_KEY_DB_SIZE_IN_WORDS 138
/* 553 is 8 * 69 + 1; the last word holds mode and its padding. */
#define CE2_RSA_PRIV_KEY_DB_SIZE_IN_WORDS 553

/* The record is a tag word followed by the opaque body: 4 + 552 = 556 bytes. */
typedef struct {
    DxUint32_t valid_tag;
    DxUint32_t PublicKeyDbBuff[CE2_RSA_PUB_KEY_DB_SIZE_IN_WORDS];
} CE2_RSAUserPubKey_t;

typedef struct {
    DxUint32_t valid_tag;
    DxUint32_t PrivateKeyDbBuff[CE2_RSA_PRIV_KEY_DB_SIZE_IN_WORDS];
} CE2_RSAUserPrivKey_t;

/* Each valid tag equals its record's size in bytes, as the asserts below require. CE2_DX_RSA_Sign
   and CE2_DX_RSA_Verify compare valid_tag with these values before they use a key. */
#define CE2_RSA_PUB_KEY_VALID_TAG 556u
#define CE2_RSA_PRIV_KEY_VALID_TAG 2216u

/* These asserts fix the layouts. Adding a field or changing the padding stops the build, rather
   than shifting what callers store in their records. */
static_assert(sizeof(CE2RSAPubKey_t) == 552, "public key body is 552 bytes");
static_assert(sizeof(CE2RSAPrivKey_t) == 2212, "private key body is 2212 bytes");
static_assert(sizeof(CE2RSAPubKey_t) == sizeof(((CE2_RSAUserPubKey_t*)0)->PublicKeyDbBuff),
              "public key body fills its user buffer");
static_assert(sizeof(CE2RSAPrivKey_t) == sizeof(((CE2_RSAUserPrivKey_t*)0)->PrivateKeyDbBuff),
              "private key body fills its user buffer");
static_assert(sizeof(CE2_RSAUserPubKey_t) == CE2_RSA_PUB_KEY_VALID_TAG, "public record is 556 bytes");
static_assert(sizeof(CE2_RSAUserPrivKey_t) == CE2_RSA_PRIV_KEY_VALID_TAG, "private record is 2216 bytes");

/* Each function has its own block of codes. Within a block, the pointer codes follow argument
   order, because CheckPointers adds the index of the null entry to the first code. */
#define CE2_RSA_BUILD_PUBKEY_INVALID_KEY_POINTER_ERROR 0xF00401u
#define CE2_RSA_BUILD_PUBKEY_INVALID_EXPONENT_POINTER_ERROR 0xF00402u
#define CE2_RSA_BUILD_PUBKEY_INVALID_MODULUS_POINTER_ERROR 0xF00403u
/* The MSB and size codes follow the pointer codes. They are passed into CheckModulus, which is
   shared with the private builder. */
#define CE2_RSA_BUILD_PUBKEY_INVALID_MODULUS_MSB_ERROR 0xF00404u
#define CE2_RSA_BUILD_PUBKEY_INVALID_MODULUS_SIZE_ERROR 0xF00405u

#define CE2_RSA_BUILD_PRIVKEY_INVALID_KEY_POINTER_ERROR 0xF00411u
#define CE2_RSA_BUILD_PRIVKEY_INVALID_PRIV_EXPONENT_POINTER_ERROR 0xF00412u
#define CE2_RSA_BUILD_PRIVKEY_INVALID_PUB_EXPONENT_POINTER_ERROR 0xF00413u
#define CE2_RSA_BUILD_PRIVKEY_INVALID_MODULUS_POINTER_ERROR 0xF00414u
#define CE2_RSA_BUILD_PRIVKEY_INVALID_MODULUS_MSB_ERROR 0xF00415u
#define CE2_RSA_BUILD_PRIVKEY_INVALID_MODULUS_SIZE_ERROR 0xF00416u

#define CE2_RSA_BUILD_PRIVKEYCRT_INVALID_KEY_POINTER_ERROR 0xF00421u
#define CE2_RSA_BUILD_PRIVKEYCRT_INVALID_P_POINTER_ERROR 0xF00422u
#define CE2_RSA_BUILD_PRIVKEYCRT_INVALID_Q_POINTER_ERROR 0xF00423u
#define CE2_RSA_BUILD_PRIVKEYCRT_INVALID_DP_POINTER_ERROR 0xF00424u
#define CE2_RSA_BUILD_PRIVKEYCRT_INVALID_DQ_POINTER_ERROR 0xF00425u
#define CE2_RSA_BUILD_PRIVKEYCRT_INVALID_QINV_POINTER_ERROR 0xF00426u

/* This getter tests its pointers by hand, and each buffer shares a code with its size pointer. */
#define CE2_RSA_GET_PUBKEY_INVALID_KEY_POINTER_ERROR 0xF00441u
#define CE2_RSA_GET_PUBKEY_INVALID_EXPONENT_POINTER_ERROR 0xF00442u
#define CE2_RSA_GET_PUBKEY_INVALID_MODULUS_POINTER_ERROR 0xF00443u

#define CE2_RSA_GET_MODSIZE_INVALID_POINTER_ERROR 0xF00451u

/* Here every buffer and every size pointer has its own code, key code +0 to +6. */
#define CE2_RSA_GET_PRIVKEY_INVALID_KEY_POINTER_ERROR 0xF00461u
#define CE2_RSA_GET_PRIVKEY_INVALID_PRIV_EXPONENT_POINTER_ERROR 0xF00462u
#define CE2_RSA_GET_PRIVKEY_INVALID_PRIV_EXPONENT_SIZE_POINTER_ERROR 0xF00463u
#define CE2_RSA_GET_PRIVKEY_INVALID_PUB_EXPONENT_POINTER_ERROR 0xF00464u
#define CE2_RSA_GET_PRIVKEY_INVALID_PUB_EXPONENT_SIZE_POINTER_ERROR 0xF00465u
#define CE2_RSA_GET_PRIVKEY_INVALID_MODULUS_POINTER_ERROR 0xF00466u
#define CE2_RSA_GET_PRIVKEY_INVALID_MODULUS_SIZE_POINTER_ERROR 0xF00467u

#define CE2_RSA_GET_PRIVKEYCRT_INVALID_KEY_POINTER_ERROR 0xF00471u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_P_POINTER_ERROR 0xF00472u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_P_SIZE_POINTER_ERROR 0xF00473u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_Q_POINTER_ERROR 0xF00474u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_Q_SIZE_POINTER_ERROR 0xF00475u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_DP_POINTER_ERROR 0xF00476u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_DP_SIZE_POINTER_ERROR 0xF00477u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_DQ_POINTER_ERROR 0xF00478u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_DQ_SIZE_POINTER_ERROR 0xF00479u
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_QINV_POINTER_ERROR 0xF0047Au
#define CE2_RSA_GET_PRIVKEYCRT_INVALID_QINV_SIZE_POINTER_ERROR 0xF0047Bu
/* This comes after the 11 pointer codes. It is returned when the record's mode is not
   CE2_RSA_PRIVATE_KEY_CRT_MODE. */
#define CE2_RSA_GET_PRIVKEYCRT_NOT_CRT_KEY_ERROR 0xF0047Cu

/* Builders take big-endian byte strings; leading zero bytes are dropped. */
CE2Error_t CE2_RSA_Build_PubKey(CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                const DxUint8_t* Exponent_ptr, DxUint16_t ExponentSize,
                                const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize);

/* The private builder checks four pointers and applies the same modulus rules as the public
   builder. */
CE2Error_t CE2_RSA_Build_PrivKey(CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                 const DxUint8_t* PrivExponent_ptr, DxUint16_t PrivExponentSize,
                                 const DxUint8_t* PubExponent_ptr, DxUint16_t PubExponentSize,
                                 const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize);

/* With no modulus among its arguments, this builder is checked for null pointers only. */
CE2Error_t CE2_RSA_Build_PrivKeyCRT(CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                    const DxUint8_t* P_ptr, DxUint16_t PSize,
                                    const DxUint8_t* Q_ptr, DxUint16_t QSize,
                                    const DxUint8_t* dP_ptr, DxUint16_t dPSize,
                                    const DxUint8_t* dQ_ptr, DxUint16_t dQSize,
                                    const DxUint8_t* qInv_ptr, DxUint16_t qInvSize);

/* Getters: each size pointer holds the output's capacity on entry and the
 * number's minimal length in bytes on success; on failure the sizes are left
 * as they were. */
CE2Error_t CE2_RSA_Get_PubKey(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                              DxUint8_t* Exponent_ptr, DxUint16_t* ExponentSize_ptr,
                              DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr);

/* Both a null key and a null size pointer return 0xF00451. */
CE2Error_t CE2_RSA_Get_ModSizeFromPubKey(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                         DxUint16_t* ModulusSize_ptr);

CE2Error_t CE2_RSA_Get_PrivKey(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                               DxUint8_t* PrivExponent_ptr, DxUint16_t* PrivExponentSize_ptr,
                               DxUint8_t* PubExponent_ptr, DxUint16_t* PubExponentSize_ptr,
                               DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr);

/* On top of the pointer checks, this getter requires a record whose mode is CRT. */
CE2Error_t CE2_RSA_Get_PrivKeyCRT(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                  DxUint8_t* P_ptr, DxUint16_t* PSize_ptr,
                                  DxUint8_t* Q_ptr, DxUint16_t* QSize_ptr,
                                  DxUint8_t* dP_ptr, DxUint16_t* dPSize_ptr,
                                  DxUint8_t* dQ_ptr, DxUint16_t* dQSize_ptr,
                                  DxUint8_t* qInv_ptr, DxUint16_t* qInvSize_ptr);

/* The CE2 layer adds no checks of its own here and passes every argument to
   LLF_RSA_Get_PrivKeyFull. */
CE2Error_t CE2_RSA_Get_PrivKeyFull(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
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

#endif /* CE2_RSA_BUILD_H */
