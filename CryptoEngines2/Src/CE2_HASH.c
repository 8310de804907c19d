/* Argument checks of hashing; the work is done by LLF_HASH. */
#include "CE2_HASH.h"

#include "LLF_HASH.h"

/* Checks run in the order mode, data pointer, result buffer, so with several bad arguments the
   first failing one decides which error is returned. */
CE2Error_t CE2_HASH(CE2_HASH_OperationMode_t OperationMode,
                    const DxUint8_t* DataIn_ptr, DxUint32_t DataSize,
                    CE2_HASH_Result_t HashResultBuff)
{
    /* The cast to unsigned makes a negative mode fail the same test as one past the end;
       CE2_HASH_NumOfModes is 6, so only 0 (SHA-1) through 5 (MD5) reach LLF_HASH. */
    if ((DxUint32_t)OperationMode >= CE2_HASH_NumOfModes)
        return CE2_HASH_ILLEGAL_OPERATION_MODE_ERROR;
    /* A null pointer is refused only when bytes are promised; NULL with DataSize 0 goes on as the
       empty message. */
    if (DataIn_ptr == NULL && DataSize != 0)
        return CE2_HASH_DATA_IN_POINTER_INVALID_ERROR;
    if (HashResultBuff == NULL)
        return CE2_HASH_INVALID_RESULT_BUFFER_POINTER_ERROR;
    return LLF_HASH(OperationMode, DataIn_ptr, DataSize, HashResultBuff);
}

CE2Error_t CE2_HASH_Init(CE2_HASHUserContext_t* ContextID_ptr,
                         CE2_HASH_OperationMode_t OperationMode)
{
    /* The context pointer is tested before the mode, the reverse of the order in CE2_HASH. */
    if (ContextID_ptr == NULL)
        return CE2_HASH_INVALID_USER_CONTEXT_POINTER_ERROR;
    if ((DxUint32_t)OperationMode >= CE2_HASH_NumOfModes)
        return CE2_HASH_ILLEGAL_OPERATION_MODE_ERROR;
    return LLF_HASH_Init(ContextID_ptr, OperationMode);
}

/* No mode test here: the mode chosen at CE2_HASH_Init is the one used. */
CE2Error_t CE2_HASH_Update(CE2_HASHUserContext_t* ContextID_ptr,
                           const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize)
{
    if (ContextID_ptr == NULL)
        return CE2_HASH_INVALID_USER_CONTEXT_POINTER_ERROR;
    if (DataIn_ptr == NULL && DataInSize != 0)
        return CE2_HASH_DATA_IN_POINTER_INVALID_ERROR;
    return LLF_HASH_Update(ContextID_ptr, DataIn_ptr, DataInSize);
}

CE2Error_t CE2_HASH_Finish(CE2_HASHUserContext_t* ContextID_ptr,
                           CE2_HASH_Result_t HashResultBuff)
{
    if (ContextID_ptr == NULL)
        return CE2_HASH_INVALID_USER_CONTEXT_POINTER_ERROR;
    if (HashResultBuff == NULL)
        return CE2_HASH_INVALID_RESULT_BUFFER_POINTER_ERROR;
    return LLF_HASH_Finish(ContextID_ptr, HashResultBuff);
}

CE2Error_t CE2_HASH_Free(CE2_HASHUserContext_t* ContextID_ptr)
{
    if (ContextID_ptr == NULL)
        return CE2_HASH_INVALID_USER_CONTEXT_POINTER_ERROR;
    return LLF_HASH_Free(ContextID_ptr);
}
