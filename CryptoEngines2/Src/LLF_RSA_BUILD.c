/* Key records from big-endian byte strings, and numbers read back out. */
#include "LLF_RSA_BUILD.h"

#include <stddef.h>
#include <string.h>

#include "LLF_RSA_Common.h"

#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

/* One number to store into a record. */
typedef struct {
    /* Big-endian input; leading zero bytes do not count toward the stored size. */
    const DxUint8_t* bytes;
    DxUint16_t length;
    DxUint32_t* field;
    DxUint32_t* sizeInBits;
} NumberIn;

/* Stores the numbers in order and stops at the first that does not fit. */
static CE2Error_t CopyNumbersIn(const NumberIn* numbers, size_t count)
{
    CE2Error_t error = CE2_OK;
    /* Numbers stored before a failing one stay in the record. Callers set the tag only on CE2_OK,
       so a partly filled record keeps a zero tag. */
    for (size_t i = 0; i < count && error == CE2_OK; ++i)
        error = LLF_RSA_FieldFromBytes(numbers[i].bytes, numbers[i].length, numbers[i].field,
                                       numbers[i].sizeInBits);
    return error;
}

CE2Error_t LLF_RSA_Build_PubKey(CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                const DxUint8_t* Exponent_ptr, DxUint16_t ExponentSize,
                                const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize)
{
    /* body is taken before the memset, which clears the tag and every field, so no number from an
       earlier key survives. */
    CE2RSAPubKey_t* body = (CE2RSAPubKey_t*)UserPubKey_ptr->PublicKeyDbBuff;
    /* Installs LibTomMath as the big-number provider before CopyNumbersIn makes its first ltc_mp
       call. */
    LLF_RSA_InstallMath();
    memset(UserPubKey_ptr, 0, sizeof(*UserPubKey_ptr));
    const NumberIn numbers[] = {
        {Exponent_ptr, ExponentSize, body->e, &body->eSizeInBits},
        {Modulus_ptr, ModulusSize, body->n, &body->nSizeInBits},
    };
    CE2Error_t error = CopyNumbersIn(numbers, COUNT_OF(numbers));
    /* A record is marked built only when every number fitted. */
    if (error == CE2_OK)
        UserPubKey_ptr->valid_tag = CE2_RSA_PUB_KEY_VALID_TAG;
    return error;
}

CE2Error_t LLF_RSA_Build_PrivKey(CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                 const DxUint8_t* PrivExponent_ptr, DxUint16_t PrivExponentSize,
                                 const DxUint8_t* PubExponent_ptr, DxUint16_t PubExponentSize,
                                 const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize)
{
    CE2RSAPrivKey_t* body = (CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff;
    LLF_RSA_InstallMath();
    memset(UserPrivKey_ptr, 0, sizeof(*UserPrivKey_ptr));
    /* Non-CRT mode is set after the memset, and it makes LLF_RSA_UserPrivKey_TO_rsakey read only
       e, N and d. */
    body->mode = CE2_RSA_PRIVATE_KEY_NON_CRT_MODE;
    /* Stored in the order e, d, N; an exponent that does not fit stops the copy before the modulus
       is read. */
    const NumberIn numbers[] = {
        {PubExponent_ptr, PubExponentSize, body->e, &body->eSizeInBits},
        {PrivExponent_ptr, PrivExponentSize, body->d, &body->dSizeInBits},
        {Modulus_ptr, ModulusSize, body->n, &body->nSizeInBits},
    };
    CE2Error_t error = CopyNumbersIn(numbers, COUNT_OF(numbers));
    if (error == CE2_OK)
        UserPrivKey_ptr->valid_tag = CE2_RSA_PRIV_KEY_VALID_TAG;
    return error;
}

/* N = P Q, e = dP^-1 mod (P - 1), d = e^-1 mod (P - 1)(Q - 1). */
static CE2Error_t DeriveFromCrt(CE2RSAPrivKey_t* body)
{
    /* Indices into v; each number gets its own slot so one loop can free them all. */
    enum { P, Q, DP, P1, Q1, PHI, N, E, D, COUNT };
    void* v[COUNT] = {0};
    CE2Error_t error = CE2_LLF_RSA_MODULE_ERROR;
    int ok = 1;
    /* If an init fails, the loop stops and the remaining slots stay NULL, which the release loop
       skips. */
    for (int i = 0; i < COUNT && ok; ++i)
        ok = ltc_mp.init(&v[i]) == CRYPT_OK;
    /* Each step runs only if every step before it succeeded. With P = 11, Q = 13, dP = 3: N = 143,
       P1 = 10, e = 3^-1 mod 10 = 7, PHI = 120, d = 7^-1 mod 120 = 103. invmod fails when no
       inverse exists, for example when dP shares a factor with P - 1. */
    ok = ok && LLF_RSA_NumberFromField(body->p, body->pSizeInBits, v[P]) == CE2_OK
            && LLF_RSA_NumberFromField(body->q, body->qSizeInBits, v[Q]) == CE2_OK
            && LLF_RSA_NumberFromField(body->dP, body->dPSizeInBits, v[DP]) == CE2_OK
            && ltc_mp.mul(v[P], v[Q], v[N]) == CRYPT_OK
            && ltc_mp.subi(v[P], 1, v[P1]) == CRYPT_OK
            && ltc_mp.subi(v[Q], 1, v[Q1]) == CRYPT_OK
            && ltc_mp.mul(v[P1], v[Q1], v[PHI]) == CRYPT_OK
            && ltc_mp.invmod(v[DP], v[P1], v[E]) == CRYPT_OK
            && ltc_mp.invmod(v[E], v[PHI], v[D]) == CRYPT_OK;
    /* n, e and d are written only after every computation succeeded; a field too small for one of
       them stops the rest. */
    if (ok) {
        error = LLF_RSA_FieldFromNumber(v[N], body->n, &body->nSizeInBits);
        if (error == CE2_OK)
            error = LLF_RSA_FieldFromNumber(v[E], body->e, &body->eSizeInBits);
        if (error == CE2_OK)
            error = LLF_RSA_FieldFromNumber(v[D], body->d, &body->dSizeInBits);
    }
    for (int i = 0; i < COUNT; ++i)
        if (v[i] != NULL)
            ltc_mp.deinit(v[i]);
    return error;
}

CE2Error_t LLF_RSA_Build_PrivKeyCRT(CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                    const DxUint8_t* P_ptr, DxUint16_t PSize,
                                    const DxUint8_t* Q_ptr, DxUint16_t QSize,
                                    const DxUint8_t* dP_ptr, DxUint16_t dPSize,
                                    const DxUint8_t* dQ_ptr, DxUint16_t dQSize,
                                    const DxUint8_t* qInv_ptr, DxUint16_t qInvSize)
{
    CE2RSAPrivKey_t* body = (CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff;
    LLF_RSA_InstallMath();
    /* Only the fields laid out before mode are zeroed, and the tag is cleared at once, so a
       failure at any later step leaves the record marked not built. */
    memset(body, 0, offsetof(CE2RSAPrivKey_t, mode));
    UserPrivKey_ptr->valid_tag = 0;
    /* CRT mode makes the conversion to rsa_key read all eight numbers. */
    body->mode = CE2_RSA_PRIVATE_KEY_CRT_MODE;
    /* qInv is stored in the qP field. dQ and qInv are kept as given and are not used in the
       derivation. */
    const NumberIn numbers[] = {
        {P_ptr, PSize, body->p, &body->pSizeInBits},
        {Q_ptr, QSize, body->q, &body->qSizeInBits},
        {dP_ptr, dPSize, body->dP, &body->dPSizeInBits},
        {dQ_ptr, dQSize, body->dQ, &body->dQSizeInBits},
        {qInv_ptr, qInvSize, body->qP, &body->qPSizeInBits},
    };
    CE2Error_t error = CopyNumbersIn(numbers, COUNT_OF(numbers));
    /* n, e and d are derived only once all five inputs are stored. */
    if (error == CE2_OK)
        error = DeriveFromCrt(body);
    if (error == CE2_OK)
        UserPrivKey_ptr->valid_tag = CE2_RSA_PRIV_KEY_VALID_TAG;
    return error;
}

/* One number to read out of a record. */
typedef struct {
    const DxUint32_t* field;
    DxUint32_t sizeInBits;
    DxUint8_t* out;
    DxUint16_t* size;   /* capacity on entry, length on success */
} NumberOut;

/* Nothing is written unless every number fits its output. */
static CE2Error_t CopyNumbersOut(const NumberOut* numbers, size_t count)
{
    /* The first pass only checks, so on any failure no output buffer or size is changed. For
       example, a 2048-bit modulus needs 256 bytes; a capacity of 255 fails before the exponent is
       written. */
    for (size_t i = 0; i < count; ++i) {
        DxUint32_t length = LLF_RSA_BitsToBytes(numbers[i].sizeInBits);
        /* A bit count that runs past the field is refused as well. */
        if (length > CE2_RSA_FIELD_SIZE_IN_BYTES || length > *numbers[i].size)
            return CE2_LLF_RSA_MODULE_ERROR;
    }
    for (size_t i = 0; i < count; ++i) {
        DxUint32_t length = LLF_RSA_BitsToBytes(numbers[i].sizeInBits);
        /* Fields hold the big-endian bytes from their start, so the first `length` bytes are the
           number. */
        memcpy(numbers[i].out, numbers[i].field, length);
        *numbers[i].size = (DxUint16_t)length;
    }
    return CE2_OK;
}

CE2Error_t LLF_RSA_Get_PubKey(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                              DxUint8_t* Exponent_ptr, DxUint16_t* ExponentSize_ptr,
                              DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr)
{
    const CE2RSAPubKey_t* body = (const CE2RSAPubKey_t*)UserPubKey_ptr->PublicKeyDbBuff;
    /* Refuses an empty modulus and one whose first stored byte lacks its top bit, meaning a bit
       length that is not a multiple of 8: 2048 bits passes, 2047 fails. */
    if (body->nSizeInBits == 0 || ((const DxUint8_t*)body->n)[0] < 0x80)
        return CE2_LLF_RSA_MODULE_ERROR;
    NumberOut numbers[] = {
        {body->e, body->eSizeInBits, Exponent_ptr, ExponentSize_ptr},
        {body->n, body->nSizeInBits, Modulus_ptr, ModulusSize_ptr},
    };
    return CopyNumbersOut(numbers, COUNT_OF(numbers));
}

CE2Error_t LLF_RSA_Get_ModSizeFromPubKey(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                         DxUint16_t* ModulusSize_ptr)
{
    const CE2RSAPubKey_t* body = (const CE2RSAPubKey_t*)UserPubKey_ptr->PublicKeyDbBuff;
    *ModulusSize_ptr = (DxUint16_t)LLF_RSA_BitsToBytes(body->nSizeInBits);
    return CE2_OK;
}

CE2Error_t LLF_RSA_Get_PrivKey(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                               DxUint8_t* PrivExponent_ptr, DxUint16_t* PrivExponentSize_ptr,
                               DxUint8_t* PubExponent_ptr, DxUint16_t* PubExponentSize_ptr,
                               DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr)
{
    const CE2RSAPrivKey_t* body = (const CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff;
    /* For a record built from CRT numbers, d, e and n are the derived values, so this works for
       both modes. */
    NumberOut numbers[] = {
        {body->d, body->dSizeInBits, PrivExponent_ptr, PrivExponentSize_ptr},
        {body->e, body->eSizeInBits, PubExponent_ptr, PubExponentSize_ptr},
        {body->n, body->nSizeInBits, Modulus_ptr, ModulusSize_ptr},
    };
    return CopyNumbersOut(numbers, COUNT_OF(numbers));
}

CE2Error_t LLF_RSA_Get_PrivKeyCRT(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                  DxUint8_t* P_ptr, DxUint16_t* PSize_ptr,
                                  DxUint8_t* Q_ptr, DxUint16_t* QSize_ptr,
                                  DxUint8_t* dP_ptr, DxUint16_t* dPSize_ptr,
                                  DxUint8_t* dQ_ptr, DxUint16_t* dQSize_ptr,
                                  DxUint8_t* qInv_ptr, DxUint16_t* qInvSize_ptr)
{
    const CE2RSAPrivKey_t* body = (const CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff;
    /* A record built in non-CRT mode has these five sizes at zero from the build's memset, so each
       output gets size 0 and the call succeeds. */
    NumberOut numbers[] = {
        {body->p, body->pSizeInBits, P_ptr, PSize_ptr},
        {body->q, body->qSizeInBits, Q_ptr, QSize_ptr},
        {body->dP, body->dPSizeInBits, dP_ptr, dPSize_ptr},
        {body->dQ, body->dQSizeInBits, dQ_ptr, dQSize_ptr},
        {body->qP, body->qPSizeInBits, qInv_ptr, qInvSize_ptr},
    };
    return CopyNumbersOut(numbers, COUNT_OF(numbers));
}

CE2Error_t LLF_RSA_Get_PrivKeyFull(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                   DxUint8_t* PrivExponent_ptr, DxUint16_t* PrivExponentSize_ptr,
                                   DxUint8_t* PubExponent_ptr, DxUint16_t* PubExponentSize_ptr,
                                   DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr,
                                   DxUint8_t* P_ptr, DxUint16_t* PSize_ptr,
                                   DxUint8_t* Q_ptr, DxUint16_t* QSize_ptr,
                                   DxUint8_t* dP_ptr, DxUint16_t* dPSize_ptr,
                                   DxUint8_t* dQ_ptr, DxUint16_t* dQSize_ptr,
                                   DxUint8_t* qInv_ptr, DxUint16_t* qInvSize_ptr)
{
    /* Goes through the CE2_ tier, which checks the arguments again. The non-CRT numbers come
       first, and a failure there leaves the CRT outputs unwritten. */
    CE2Error_t error = CE2_RSA_Get_PrivKey(UserPrivKey_ptr, PrivExponent_ptr, PrivExponentSize_ptr,
                                           PubExponent_ptr, PubExponentSize_ptr,
                                           Modulus_ptr, ModulusSize_ptr);
    if (error != CE2_OK)
        return error;
    /* If this part fails, the exponents and modulus written above stay in their buffers. */
    return CE2_RSA_Get_PrivKeyCRT(UserPrivKey_ptr, P_ptr, PSize_ptr, Q_ptr, QSize_ptr,
                                  dP_ptr, dPSize_ptr, dQ_ptr, dQSize_ptr, qInv_ptr, qInvSize_ptr);
}
