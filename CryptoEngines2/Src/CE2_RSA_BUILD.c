/* Argument checks of the RSA key records; the work is done by LLF_RSA_BUILD. */
#include "CE2_RSA_BUILD.h"

#include "LLF_RSA_BUILD.h"

/* Modulus rules shared by both builders, each with its own codes. */
static CE2Error_t CheckModulus(const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize,
                               CE2Error_t msbError, CE2Error_t sizeError)
{
    /* An empty modulus has no first byte to look at. */
    if (ModulusSize > 0 && Modulus_ptr[0] < 0x80)
        return msbError;
    /* An empty modulus skips the first-byte test and fails here. Example: 256 bytes (2048 bits)
       with a first byte of 0xC3 passes; 130 bytes fails because 130 % 4 is 2; 268 bytes is over
       the limit. The first-byte test runs first, so a 2-byte modulus starting 0x01 returns
       msbError, not sizeError. */
    if (ModulusSize < CE2_RSA_MIN_MODULUS_SIZE_IN_BYTES || ModulusSize > CE2_RSA_MAX_MODULUS_SIZE_IN_BYTES ||
        ModulusSize % 4 != 0)
        return sizeError;
    return CE2_OK;
}

/* Each validator's pointer codes run consecutively from its key-pointer code
 * in the order of its arguments, so the first null pointer names its code. */
static CE2Error_t CheckPointers(const void* const* pointers, DxUint32_t count, CE2Error_t firstCode)
{
    /* The loop stops at the first null. Example: CE2_RSA_Build_PubKey with only Exponent_ptr null
       stops at i = 1 and returns 0xF00401 + 1 = 0xF00402, the exponent pointer code. */
    for (DxUint32_t i = 0; i < count; ++i)
        if (pointers[i] == NULL)
            return firstCode + i;
    return CE2_OK;
}

/* The count comes from sizeof, so this works only on an array declared in the caller's scope.
   Passed a pointer, sizeof would give the pointer's size and the count would be wrong. */
#define CHECK_POINTERS(pointers, firstCode) \
    CheckPointers(pointers, sizeof(pointers) / sizeof(pointers[0]), firstCode)

/* These tests fix only the last pointer code of each list at key code plus (entries - 1).
   Renumbering the codes so that this no longer holds stops the build, rather than letting a null
   map to a neighbour's code. The public builder has 3 entries, so the last is +2. */
_Static_assert(CE2_RSA_BUILD_PUBKEY_INVALID_MODULUS_POINTER_ERROR ==
               CE2_RSA_BUILD_PUBKEY_INVALID_KEY_POINTER_ERROR + 2, "consecutive pointer codes");
_Static_assert(CE2_RSA_BUILD_PRIVKEY_INVALID_MODULUS_POINTER_ERROR ==
               CE2_RSA_BUILD_PRIVKEY_INVALID_KEY_POINTER_ERROR + 3, "consecutive pointer codes");
_Static_assert(CE2_RSA_BUILD_PRIVKEYCRT_INVALID_QINV_POINTER_ERROR ==
               CE2_RSA_BUILD_PRIVKEYCRT_INVALID_KEY_POINTER_ERROR + 5, "consecutive pointer codes");
/* The private getter checks 7 pointers: key, then each buffer followed by its size pointer. The
   last, the modulus size pointer 0xF00467, is +6. */
_Static_assert(CE2_RSA_GET_PRIVKEY_INVALID_MODULUS_SIZE_POINTER_ERROR ==
               CE2_RSA_GET_PRIVKEY_INVALID_KEY_POINTER_ERROR + 6, "consecutive pointer codes");
/* The CRT getter checks 11 pointers, so the last, the qInv size pointer 0xF0047B, is +10. */
_Static_assert(CE2_RSA_GET_PRIVKEYCRT_INVALID_QINV_SIZE_POINTER_ERROR ==
               CE2_RSA_GET_PRIVKEYCRT_INVALID_KEY_POINTER_ERROR + 10, "consecutive pointer codes");

CE2Error_t CE2_RSA_Build_PubKey(CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                const DxUint8_t* Exponent_ptr, DxUint16_t ExponentSize,
                                const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize)
{
    /* The array order must follow the code order: key 0xF00401, exponent 0xF00402, modulus
       0xF00403. */
    const void* pointers[] = {UserPubKey_ptr, Exponent_ptr, Modulus_ptr};
    CE2Error_t error = CHECK_POINTERS(pointers, CE2_RSA_BUILD_PUBKEY_INVALID_KEY_POINTER_ERROR);
    /* The modulus is looked at only after every pointer has passed, because CheckModulus reads
       Modulus_ptr[0]. */
    if (error == CE2_OK)
        error = CheckModulus(Modulus_ptr, ModulusSize, CE2_RSA_BUILD_PUBKEY_INVALID_MODULUS_MSB_ERROR,
                             CE2_RSA_BUILD_PUBKEY_INVALID_MODULUS_SIZE_ERROR);
    if (error != CE2_OK)
        return error;
    return LLF_RSA_Build_PubKey(UserPubKey_ptr, Exponent_ptr, ExponentSize, Modulus_ptr, ModulusSize);
}

CE2Error_t CE2_RSA_Build_PrivKey(CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                 const DxUint8_t* PrivExponent_ptr, DxUint16_t PrivExponentSize,
                                 const DxUint8_t* PubExponent_ptr, DxUint16_t PubExponentSize,
                                 const DxUint8_t* Modulus_ptr, DxUint16_t ModulusSize)
{
    /* Key, private exponent, public exponent and modulus map to 0xF00411 through 0xF00414. */
    const void* pointers[] = {UserPrivKey_ptr, PrivExponent_ptr, PubExponent_ptr, Modulus_ptr};
    CE2Error_t error = CHECK_POINTERS(pointers, CE2_RSA_BUILD_PRIVKEY_INVALID_KEY_POINTER_ERROR);
    if (error == CE2_OK)
        error = CheckModulus(Modulus_ptr, ModulusSize, CE2_RSA_BUILD_PRIVKEY_INVALID_MODULUS_MSB_ERROR,
                             CE2_RSA_BUILD_PRIVKEY_INVALID_MODULUS_SIZE_ERROR);
    if (error != CE2_OK)
        return error;
    return LLF_RSA_Build_PrivKey(UserPrivKey_ptr, PrivExponent_ptr, PrivExponentSize,
                                 PubExponent_ptr, PubExponentSize, Modulus_ptr, ModulusSize);
}

CE2Error_t CE2_RSA_Build_PrivKeyCRT(CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                    const DxUint8_t* P_ptr, DxUint16_t PSize,
                                    const DxUint8_t* Q_ptr, DxUint16_t QSize,
                                    const DxUint8_t* dP_ptr, DxUint16_t dPSize,
                                    const DxUint8_t* dQ_ptr, DxUint16_t dQSize,
                                    const DxUint8_t* qInv_ptr, DxUint16_t qInvSize)
{
    /* No modulus is passed to the CRT builder, so only pointers are checked before
       LLF_RSA_Build_PrivKeyCRT. */
    const void* pointers[] = {UserPrivKey_ptr, P_ptr, Q_ptr, dP_ptr, dQ_ptr, qInv_ptr};
    CE2Error_t error = CHECK_POINTERS(pointers, CE2_RSA_BUILD_PRIVKEYCRT_INVALID_KEY_POINTER_ERROR);
    if (error != CE2_OK)
        return error;
    return LLF_RSA_Build_PrivKeyCRT(UserPrivKey_ptr, P_ptr, PSize, Q_ptr, QSize,
                                    dP_ptr, dPSize, dQ_ptr, dQSize, qInv_ptr, qInvSize);
}

CE2Error_t CE2_RSA_Get_PubKey(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                              DxUint8_t* Exponent_ptr, DxUint16_t* ExponentSize_ptr,
                              DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr)
{
    if (UserPubKey_ptr == NULL)
        return CE2_RSA_GET_PUBKEY_INVALID_KEY_POINTER_ERROR;
    /* A null buffer and a null size pointer share one code here, so 0xF00442 does not tell which
       of the two was null. */
    if (Exponent_ptr == NULL || ExponentSize_ptr == NULL)
        return CE2_RSA_GET_PUBKEY_INVALID_EXPONENT_POINTER_ERROR;
    if (Modulus_ptr == NULL || ModulusSize_ptr == NULL)
        return CE2_RSA_GET_PUBKEY_INVALID_MODULUS_POINTER_ERROR;
    return LLF_RSA_Get_PubKey(UserPubKey_ptr, Exponent_ptr, ExponentSize_ptr, Modulus_ptr, ModulusSize_ptr);
}

CE2Error_t CE2_RSA_Get_ModSizeFromPubKey(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                         DxUint16_t* ModulusSize_ptr)
{
    /* Either null pointer gives the same single code. */
    if (UserPubKey_ptr == NULL || ModulusSize_ptr == NULL)
        return CE2_RSA_GET_MODSIZE_INVALID_POINTER_ERROR;
    return LLF_RSA_Get_ModSizeFromPubKey(UserPubKey_ptr, ModulusSize_ptr);
}

CE2Error_t CE2_RSA_Get_PrivKey(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                               DxUint8_t* PrivExponent_ptr, DxUint16_t* PrivExponentSize_ptr,
                               DxUint8_t* PubExponent_ptr, DxUint16_t* PubExponentSize_ptr,
                               DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr)
{
    /* Each buffer comes before its size pointer, matching 0xF00462 through 0xF00467. */
    const void* pointers[] = {UserPrivKey_ptr, PrivExponent_ptr, PrivExponentSize_ptr,
                              PubExponent_ptr, PubExponentSize_ptr, Modulus_ptr, ModulusSize_ptr};
    CE2Error_t error = CHECK_POINTERS(pointers, CE2_RSA_GET_PRIVKEY_INVALID_KEY_POINTER_ERROR);
    if (error != CE2_OK)
        return error;
    return LLF_RSA_Get_PrivKey(UserPrivKey_ptr, PrivExponent_ptr, PrivExponentSize_ptr,
                               PubExponent_ptr, PubExponentSize_ptr, Modulus_ptr, ModulusSize_ptr);
}

CE2Error_t CE2_RSA_Get_PrivKeyCRT(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                  DxUint8_t* P_ptr, DxUint16_t* PSize_ptr,
                                  DxUint8_t* Q_ptr, DxUint16_t* QSize_ptr,
                                  DxUint8_t* dP_ptr, DxUint16_t* dPSize_ptr,
                                  DxUint8_t* dQ_ptr, DxUint16_t* dQSize_ptr,
                                  DxUint8_t* qInv_ptr, DxUint16_t* qInvSize_ptr)
{
    /* The order P, PSize, Q, QSize, dP, dPSize, dQ, dQSize, qInv, qInvSize maps to 0xF00472
       through 0xF0047B. */
    const void* pointers[] = {UserPrivKey_ptr, P_ptr, PSize_ptr, Q_ptr, QSize_ptr, dP_ptr, dPSize_ptr,
                              dQ_ptr, dQSize_ptr, qInv_ptr, qInvSize_ptr};
    CE2Error_t error = CHECK_POINTERS(pointers, CE2_RSA_GET_PRIVKEYCRT_INVALID_KEY_POINTER_ERROR);
    if (error != CE2_OK)
        return error;
    /* This dereferences the record, so it must follow the pointer check. The cast is sound because
       the header's static asserts make CE2RSAPrivKey_t exactly fill PrivateKeyDbBuff. */
    const CE2RSAPrivKey_t* body = (const CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff;
    /* A record built without CRT (mode 0) is refused with 0xF0047C before LLF_RSA_Get_PrivKeyCRT
       is reached. */
    if (body->mode != CE2_RSA_PRIVATE_KEY_CRT_MODE)
        return CE2_RSA_GET_PRIVKEYCRT_NOT_CRT_KEY_ERROR;
    return LLF_RSA_Get_PrivKeyCRT(UserPrivKey_ptr, P_ptr, PSize_ptr, Q_ptr, QSize_ptr,
                                  dP_ptr, dPSize_ptr, dQ_ptr, dQSize_ptr, qInv_ptr, qInvSize_ptr);
}

CE2Error_t CE2_RSA_Get_PrivKeyFull(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                   DxUint8_t* PrivExponent_ptr, DxUint16_t* PrivExponentSize_ptr,
                                   DxUint8_t* PubExponent_ptr, DxUint16_t* PubExponentSize_ptr,
                                   DxUint8_t* Modulus_ptr, DxUint16_t* ModulusSize_ptr,
                                   DxUint8_t* P_ptr, DxUint16_t* PSize_ptr,
                                   DxUint8_t* Q_ptr, DxUint16_t* QSize_ptr,
                                   DxUint8_t* dP_ptr, DxUint16_t* dPSize_ptr,
                                   DxUint8_t* dQ_ptr, DxUint16_t* dQSize_ptr,
                                   DxUint8_t* qInv_ptr, DxUint16_t* qInvSize_ptr)
{
    /* The checks are those of CE2_RSA_Get_PrivKey and CE2_RSA_Get_PrivKeyCRT. */
    return LLF_RSA_Get_PrivKeyFull(UserPrivKey_ptr, PrivExponent_ptr, PrivExponentSize_ptr,
                                   PubExponent_ptr, PubExponentSize_ptr, Modulus_ptr, ModulusSize_ptr,
                                   P_ptr, PSize_ptr, Q_ptr, QSize_ptr, dP_ptr, dPSize_ptr,
                                   dQ_ptr, dQSize_ptr, qInv_ptr, qInvSize_ptr);
}
