/* Hashing of the vendor crypto layer: one-shot and incremental. */
#ifndef CE2_HASH_H
#define CE2_HASH_H

#include "CE2_public.h"

#ifdef __cplusplus
extern "C" {
#endif

/* MD5 comes last here, unlike CE2_RSA_HASH_OpMode_t. */
typedef enum {
    CE2_HASH_SHA1_mode = 0,
    CE2_HASH_SHA224_mode = 1,
    CE2_HASH_SHA256_mode = 2,
    CE2_HASH_SHA384_mode = 3,
    CE2_HASH_SHA512_mode = 4,
    CE2_HASH_MD5_mode = 5,
    CE2_HASH_NumOfModes = 6,
    CE2_HASH_OperationModeLast = 0x7FFFFFFF
} CE2_HASH_OperationMode_t;

/* The digest is written at the start, in its standard byte order. */
typedef DxUint32_t CE2_HASH_Result_t[16];

/* Running state of one incremental hash; large enough for SHA-384/512. */
#pragma pack(push, 4)
typedef struct {
    CE2_HASH_Result_t HASH_Result;                 /* chaining state */
    CE2_HASH_OperationMode_t OperationMode;
    DxUint32_t DataFromThePreviousUpdateBuff[32];  /* bytes waiting for a whole block */
    DxUint64_t Length;                             /* message length so far */
    DxUint32_t CurLength;                          /* number of waiting bytes */
} CE2_HASHContext_t;
#pragma pack(pop)

#define CE2_HASH_CONTEXT_BUFF_SIZE_IN_WORDS 52

/* Caller-owned, opaque. valid_tag is the record size after CE2_HASH_Init,
 * 0 after CE2_HASH_Free. */
typedef struct {
    DxUint32_t valid_tag;
    DxUint32_t context_buff[CE2_HASH_CONTEXT_BUFF_SIZE_IN_WORDS];
} CE2_HASHUserContext_t;

#define CE2_HASH_USER_CONTEXT_VALID_TAG 212u

static_assert(sizeof(CE2_HASH_OperationMode_t) == 4, "hash mode is a 32-bit field");
static_assert(sizeof(CE2_HASH_Result_t) == 64, "hash result is 64 bytes");
static_assert(sizeof(CE2_HASHContext_t) == 208, "hash context is 208 bytes");
static_assert(sizeof(CE2_HASHContext_t) <= sizeof(((CE2_HASHUserContext_t*)0)->context_buff),
              "hash context fits its user buffer");
static_assert(sizeof(CE2_HASHUserContext_t) == CE2_HASH_USER_CONTEXT_VALID_TAG,
              "hash user context is 212 bytes");

#define CE2_HASH_INVALID_USER_CONTEXT_POINTER_ERROR 0xF00200u
#define CE2_HASH_ILLEGAL_OPERATION_MODE_ERROR 0xF00201u
#define CE2_HASH_DATA_IN_POINTER_INVALID_ERROR 0xF00202u
#define CE2_HASH_INVALID_RESULT_BUFFER_POINTER_ERROR 0xF00203u

/* A null data pointer is accepted with size 0 (the empty message). */
CE2Error_t CE2_HASH(CE2_HASH_OperationMode_t OperationMode,
                    const DxUint8_t* DataIn_ptr, DxUint32_t DataSize,
                    CE2_HASH_Result_t HashResultBuff);

CE2Error_t CE2_HASH_Init(CE2_HASHUserContext_t* ContextID_ptr,
                         CE2_HASH_OperationMode_t OperationMode);
CE2Error_t CE2_HASH_Update(CE2_HASHUserContext_t* ContextID_ptr,
                           const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize);
CE2Error_t CE2_HASH_Finish(CE2_HASHUserContext_t* ContextID_ptr,
                           CE2_HASH_Result_t HashResultBuff);
CE2Error_t CE2_HASH_Free(CE2_HASHUserContext_t* ContextID_ptr);

#ifdef __cplusplus
}
#endif

#endif /* CE2_HASH_H */
