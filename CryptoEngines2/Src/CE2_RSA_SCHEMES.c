/* Argument checks of the RSA schemes; the work is done by LLF_RSA_SCHEMES. */
#include "CE2_RSA_SCHEMES.h"

#include "LLF_RSA_Common.h"
#include "LLF_RSA_SCHEMES.h"

CE2Error_t CE2_DX_RSA_Sign(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                           CE2_RSA_HASH_OpMode_t hashFunc, CE2_PKCS1_MGF_t MGF, DxUint16_t SaltLen,
                           const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint16_t* OutputSize_ptr,
                           CE2_PKCS1_version PKCS1_ver)
{
    if (UserPrivKey_ptr == NULL)
        return CE2_DX_RSA_SIGN_INVALID_KEY_POINTER_ERROR;
    /* A record whose valid_tag is not 2216 is refused, for example a public record carrying 556. */
    if (UserPrivKey_ptr->valid_tag != CE2_RSA_PRIV_KEY_VALID_TAG)
        return CE2_DX_RSA_SIGN_INVALID_KEY_TAG_ERROR;
    /* The cast turns negative values into large ones. All modes 0 to 13 pass here, including
       CE2_RSA_HASH_NO_HASH_mode. */
    if ((DxUint32_t)hashFunc > CE2_RSA_HASH_NO_HASH_mode)
        return CE2_DX_RSA_SIGN_ILLEGAL_HASH_MODE_ERROR;
    if (PKCS1_ver != CE2_PKCS1_VER15 && PKCS1_ver != CE2_PKCS1_VER21)
        return CE2_DX_RSA_SIGN_ILLEGAL_VERSION_ERROR;
    /* The MGF is tested only for PSS; with version 0 any MGF value passes. */
    if (PKCS1_ver == CE2_PKCS1_VER21 && MGF != CE2_PKCS1_MGF1)
        return CE2_DX_RSA_SIGN_ILLEGAL_MGF_ERROR;
    if (DataIn_ptr == NULL && DataInSize != 0)
        return CE2_DX_RSA_SIGN_INVALID_DATA_POINTER_ERROR;
    if (Output_ptr == NULL)
        return CE2_DX_RSA_SIGN_INVALID_OUTPUT_POINTER_ERROR;
    /* The output capacity is read and the signature length written back through it. */
    if (OutputSize_ptr == NULL)
        return CE2_DX_RSA_SIGN_INVALID_OUTPUT_SIZE_POINTER_ERROR;
    /* The capacity is compared with the modulus length in bytes. Example: with a 2048-bit key,
       LLF_RSA_BitsToBytes gives 256, so a capacity of 255 is refused. */
    if (*OutputSize_ptr <
        LLF_RSA_BitsToBytes(((const CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff)->nSizeInBits))
        return CE2_DX_RSA_SIGN_OUTPUT_TOO_SMALL_ERROR;
    return LLF_DX_RSA_Sign(UserPrivKey_ptr, hashFunc, MGF, SaltLen, DataIn_ptr, DataInSize,
                           Output_ptr, OutputSize_ptr, PKCS1_ver);
}

CE2Error_t CE2_DX_RSA_Verify(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                             CE2_RSA_HASH_OpMode_t hashFunc, CE2_PKCS1_MGF_t MGF, DxUint16_t SaltLen,
                             const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                             const DxUint8_t* Sig_ptr, CE2_PKCS1_version PKCS1_ver)
{
    if (UserPubKey_ptr == NULL)
        return CE2_DX_RSA_VERIFY_INVALID_KEY_POINTER_ERROR;
    /* The public record's tag must be 556. */
    if (UserPubKey_ptr->valid_tag != CE2_RSA_PUB_KEY_VALID_TAG)
        return CE2_DX_RSA_VERIFY_INVALID_KEY_TAG_ERROR;
    if (PKCS1_ver != CE2_PKCS1_VER15 && PKCS1_ver != CE2_PKCS1_VER21)
        return CE2_DX_RSA_VERIFY_ILLEGAL_VERSION_ERROR;
    if (PKCS1_ver == CE2_PKCS1_VER21 && MGF != CE2_PKCS1_MGF1)
        return CE2_DX_RSA_VERIFY_ILLEGAL_MGF_ERROR;
    if (DataIn_ptr == NULL && DataInSize != 0)
        return CE2_DX_RSA_VERIFY_INVALID_DATA_POINTER_ERROR;
    if (Sig_ptr == NULL)
        return CE2_DX_RSA_VERIFY_INVALID_SIGNATURE_POINTER_ERROR;
    return LLF_DX_RSA_Verify(UserPubKey_ptr, hashFunc, MGF, SaltLen, DataIn_ptr, DataInSize, Sig_ptr, PKCS1_ver);
}

CE2Error_t CE2_DX_RSA_SCHEMES_Encrypt(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                      CE2_RSA_HASH_OpMode_t hashFunc,
                                      const DxUint8_t* L, DxUint16_t Llen, CE2_PKCS1_MGF_t MGF,
                                      const DxUint8_t* DataIn_ptr, DxUint16_t DataInSize,
                                      DxUint8_t* Output_ptr, CE2_PKCS1_version PKCS1_ver)
{
    if (UserPubKey_ptr == NULL)
        return CE2_DX_RSA_ENCRYPT_INVALID_KEY_POINTER_ERROR;
    if ((DxUint32_t)hashFunc > CE2_RSA_HASH_NO_HASH_mode)
        return CE2_DX_RSA_ENCRYPT_ILLEGAL_HASH_MODE_ERROR;
    /* Version 0 accepts any hash mode up to 13. OAEP narrows this to 0 through 5, MD5 to SHA-512,
       so the After_ modes and NO_HASH are refused. Its MGF must also be MGF1. */
    if (PKCS1_ver != CE2_PKCS1_VER15) {
        if (PKCS1_ver != CE2_PKCS1_VER21)
            return CE2_DX_RSA_ENCRYPT_ILLEGAL_VERSION_ERROR;
        if ((DxUint32_t)hashFunc > CE2_RSA_HASH_SHA512_mode)
            return CE2_DX_RSA_ENCRYPT_ILLEGAL_HASH_MODE_ERROR;
        if (MGF != CE2_PKCS1_MGF1)
            return CE2_DX_RSA_ENCRYPT_ILLEGAL_MGF_ERROR;
    }
    if (DataIn_ptr == NULL && DataInSize != 0)
        return CE2_DX_RSA_ENCRYPT_INVALID_DATA_POINTER_ERROR;
    if (Output_ptr == NULL)
        return CE2_DX_RSA_ENCRYPT_INVALID_OUTPUT_POINTER_ERROR;
    return LLF_DX_RSA_SCHEMES_Encrypt(UserPubKey_ptr, hashFunc, L, Llen, MGF, DataIn_ptr, DataInSize,
                                      Output_ptr, PKCS1_ver);
}

CE2Error_t CE2_DX_RSA_SCHEMES_Decrypt(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                      CE2_RSA_HASH_OpMode_t hashFunc,
                                      const DxUint8_t* L, DxUint16_t Llen, CE2_PKCS1_MGF_t MGF,
                                      const DxUint8_t* DataIn_ptr, DxUint16_t DataInSize,
                                      DxUint8_t* Output_ptr, DxUint16_t* OutputSize_ptr,
                                      CE2_PKCS1_version PKCS1_ver)
{
    /* Unlike the other entry points, this refuses a null data pointer even when DataInSize is 0.
       It checks the data before the key. */
    if (DataIn_ptr == NULL)
        return CE2_DX_RSA_DECRYPT_INVALID_DATA_POINTER_ERROR;
    /* The modulus length is needed for the next check. */
    if (UserPrivKey_ptr == NULL)
        return CE2_DX_RSA_DECRYPT_INVALID_KEY_POINTER_ERROR;
    /* The key is read only after its null check. The length is computed once and used both to
       bound the input and, for OAEP, to check the output capacity. */
    DxUint32_t modulusLength =
        LLF_RSA_BitsToBytes(((const CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff)->nSizeInBits);
    /* Example: with a 1024-bit key the limit is 128 bytes, so 129 input bytes are refused. */
    if (DataInSize > modulusLength)
        return CE2_DX_RSA_DECRYPT_DATA_TOO_LONG_ERROR;
    if (Output_ptr == NULL)
        return CE2_DX_RSA_DECRYPT_INVALID_OUTPUT_POINTER_ERROR;
    /* The output capacity is read and the message length written back through it. */
    if (OutputSize_ptr == NULL)
        return CE2_DX_RSA_DECRYPT_INVALID_OUTPUT_SIZE_POINTER_ERROR;
    if (PKCS1_ver != CE2_PKCS1_VER15) {
        if (PKCS1_ver != CE2_PKCS1_VER21)
            return CE2_DX_RSA_DECRYPT_ILLEGAL_VERSION_ERROR;
        /* For OAEP the output must hold a whole modulus length. A 2048-bit key needs a capacity of
           at least 256 bytes, even though the message recovered is shorter. */
        if (*OutputSize_ptr < modulusLength)
            return CE2_DX_RSA_DECRYPT_OUTPUT_TOO_SMALL_ERROR;
        if ((DxUint32_t)hashFunc > CE2_RSA_HASH_SHA512_mode)
            return CE2_DX_RSA_DECRYPT_ILLEGAL_HASH_MODE_ERROR;
        if (MGF != CE2_PKCS1_MGF1)
            return CE2_DX_RSA_DECRYPT_ILLEGAL_MGF_ERROR;
    }
    return LLF_DX_RSA_SCHEMES_Decrypt(UserPrivKey_ptr, hashFunc, L, Llen, MGF, DataIn_ptr, DataInSize,
                                      Output_ptr, OutputSize_ptr, PKCS1_ver);
}
