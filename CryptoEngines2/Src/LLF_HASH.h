/* Implementation tier of hashing, over LibTomCrypt's hash descriptors. */
#ifndef LLF_HASH_H
#define LLF_HASH_H

#include <tomcrypt.h>

#include "CE2_HASH.h"

#ifdef __cplusplus
extern "C" {
#endif

CE2Error_t LLF_HASH(CE2_HASH_OperationMode_t OperationMode,
                    const DxUint8_t* DataIn_ptr, DxUint32_t DataSize,
                    CE2_HASH_Result_t HashResultBuff);

CE2Error_t LLF_HASH_Init(CE2_HASHUserContext_t* ContextID_ptr,
                         CE2_HASH_OperationMode_t OperationMode);
CE2Error_t LLF_HASH_Update(CE2_HASHUserContext_t* ContextID_ptr,
                           const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize);
CE2Error_t LLF_HASH_Finish(CE2_HASHUserContext_t* ContextID_ptr,
                           CE2_HASH_Result_t HashResultBuff);
CE2Error_t LLF_HASH_Free(CE2_HASHUserContext_t* ContextID_ptr);

/* Registers the mode's standard descriptor, initialises `state` for it and,
 * when `HashIndex_ptr` is given, stores the descriptor's index there. */
CE2Error_t LLF_HASH_HashStateInit(CE2_HASH_OperationMode_t OperationMode,
                                  hash_state* state, int* HashIndex_ptr);
/* Restore and save the running state of the context's mode. */
CE2Error_t LLF_HASH_HashStateFromContext(const CE2_HASHContext_t* context,
                                         hash_state* state);
CE2Error_t LLF_HASH_HashStateToContext(CE2_HASH_OperationMode_t OperationMode,
                                       const hash_state* state,
                                       CE2_HASHContext_t* context);

#ifdef __cplusplus
}
#endif

#endif /* LLF_HASH_H */
