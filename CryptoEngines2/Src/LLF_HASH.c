/* Hashing over LibTomCrypt. The incremental functions keep LibTomCrypt's
 * whole running state in the caller's context between calls, so a context
 * can be copied or kept by the caller without any state left in the layer. */
#include "LLF_HASH.h"

#include <string.h>

/* Maps a mode to LibTomCrypt's descriptor for it. Any other mode gives NULL, which
   LLF_HASH_HashStateInit turns into CE2_LLF_HASH_MODULE_ERROR. */
static const struct ltc_hash_descriptor* StandardDescriptor(CE2_HASH_OperationMode_t mode)
{
    switch (mode) {
    case CE2_HASH_SHA1_mode: return &sha1_desc;
    case CE2_HASH_SHA224_mode: return &sha224_desc;
    case CE2_HASH_SHA256_mode: return &sha256_desc;
    case CE2_HASH_SHA384_mode: return &sha384_desc;
    case CE2_HASH_SHA512_mode: return &sha512_desc;
    case CE2_HASH_MD5_mode: return &md5_desc;
    default: return NULL;
    }
}

/* Where the running state of each hash family lives inside a hash_state. */
typedef struct {
    /* Chaining values of the running digest; chainSize is the whole array, so every word is saved
       and restored. */
    unsigned char* chain;
    size_t chainSize;
    /* Bytes of the partial block not yet compressed; bufSize covers the whole block buffer. */
    unsigned char* buf;
    size_t bufSize;
    ulong64* length;
    /* ViewOf sets exactly one of the two count pointers, by the width of the family's curlen; the
       other stays NULL from the memset. */
    ulong32* curlen32;           /* MD5, SHA-1, SHA-224, SHA-256 */
    unsigned long* curlenLong;   /* SHA-384, SHA-512 */
} StateView;

/* Member names differ per family but the pieces are the same. */
#define VIEW_OF(member, curlenField)                          \
    do {                                                      \
        view->chain = (unsigned char*)state->member.state;    \
        view->chainSize = sizeof(state->member.state);        \
        view->buf = state->member.buf;                        \
        view->bufSize = sizeof(state->member.buf);            \
        view->length = &state->member.length;                 \
        view->curlenField = &state->member.curlen;            \
    } while (0)

/* Fills the view for the mode and returns 1, or returns 0 with the view all zero. SHA-224 shares
   the sha256 member and SHA-384 the sha512 member, as LibTomCrypt keeps them. */
static int ViewOf(CE2_HASH_OperationMode_t mode, hash_state* state, StateView* view)
{
    memset(view, 0, sizeof(*view));
    switch (mode) {
    case CE2_HASH_SHA1_mode: VIEW_OF(sha1, curlen32); return 1;
    case CE2_HASH_SHA224_mode:
    case CE2_HASH_SHA256_mode: VIEW_OF(sha256, curlen32); return 1;
    case CE2_HASH_SHA384_mode:
    case CE2_HASH_SHA512_mode: VIEW_OF(sha512, curlenLong); return 1;
    case CE2_HASH_MD5_mode: VIEW_OF(md5, curlen32); return 1;
    default: return 0;
    }
}

#undef VIEW_OF

CE2Error_t LLF_HASH_HashStateInit(CE2_HASH_OperationMode_t OperationMode,
                                  hash_state* state, int* HashIndex_ptr)
{
    const struct ltc_hash_descriptor* descriptor = StandardDescriptor(OperationMode);
    /* register_hash gives the existing slot when the descriptor is already registered, so calling
       this for every step does not fill LibTomCrypt's table. */
    if (descriptor == NULL || register_hash(descriptor) < 0)
        return CE2_LLF_HASH_MODULE_ERROR;
    int index = find_hash(descriptor->name);
    if (index < 0 || hash_descriptor[index].init(state) != CRYPT_OK)
        return CE2_LLF_HASH_MODULE_ERROR;
    if (HashIndex_ptr != NULL)
        *HashIndex_ptr = index;
    return CE2_OK;
}

CE2Error_t LLF_HASH_HashStateFromContext(const CE2_HASHContext_t* context, hash_state* state)
{
    StateView view;
    /* A saved partial-block count above the block buffer is refused before anything is copied; for
       example 65 fails for SHA-256's 64-byte block. The context's arrays must hold at least
       chainSize and bufSize bytes. */
    if (!ViewOf(context->OperationMode, state, &view) || context->CurLength > view.bufSize)
        return CE2_LLF_HASH_MODULE_ERROR;
    memcpy(view.chain, context->HASH_Result, view.chainSize);
    memcpy(view.buf, context->DataFromThePreviousUpdateBuff, view.bufSize);
    *view.length = context->Length;
    if (view.curlen32 != NULL)
        *view.curlen32 = context->CurLength;
    else
        *view.curlenLong = context->CurLength;
    return CE2_OK;
}

CE2Error_t LLF_HASH_HashStateToContext(CE2_HASH_OperationMode_t OperationMode,
                                       const hash_state* state, CE2_HASHContext_t* context)
{
    StateView view;
    /* The cast drops const only because ViewOf takes a writable state; this direction only reads
       it. */
    if (!ViewOf(OperationMode, (hash_state*)state, &view))
        return CE2_LLF_HASH_MODULE_ERROR;
    memcpy(context->HASH_Result, view.chain, view.chainSize);
    memcpy(context->DataFromThePreviousUpdateBuff, view.buf, view.bufSize);
    context->Length = *view.length;
    /* curlen counts bytes in the block buffer, at most 128 here, so the narrowing to 32 bits keeps
       its value. */
    context->CurLength = (DxUint32_t)(view.curlen32 != NULL ? *view.curlen32 : *view.curlenLong);
    context->OperationMode = OperationMode;
    return CE2_OK;
}

CE2Error_t LLF_HASH(CE2_HASH_OperationMode_t OperationMode,
                    const DxUint8_t* DataIn_ptr, DxUint32_t DataSize,
                    CE2_HASH_Result_t HashResultBuff)
{
    hash_state state;
    int index;
    CE2Error_t error = LLF_HASH_HashStateInit(OperationMode, &state, &index);
    if (error != CE2_OK)
        return error;
    unsigned char* out = (unsigned char*)HashResultBuff;
    int result;
    /* With data, hash_memory runs on its own state, and `state` only serves to register the
       descriptor and find the index. Without data, finishing the fresh state gives the digest of
       the empty message, whatever DataSize is. */
    if (DataIn_ptr != NULL) {
        /* hash_memory fails unless this capacity covers the digest size of the mode. */
        unsigned long outLength = sizeof(CE2_HASH_Result_t);
        result = hash_memory(index, DataIn_ptr, DataSize, out, &outLength);
    } else {
        /* LibTomCrypt refuses a null pointer even for an empty message. */
        result = hash_descriptor[index].done(&state, out);
    }
    return result == CRYPT_OK ? CE2_OK : CE2_LLF_HASH_MODULE_ERROR;
}

/* The user context's buffer is only 4-byte aligned words; the context is
 * copied in and out rather than aliased. */
static void LoadContext(const CE2_HASHUserContext_t* user, CE2_HASHContext_t* context)
{
    memcpy(context, user->context_buff, sizeof(*context));
}

static void StoreContext(CE2_HASHUserContext_t* user, const CE2_HASHContext_t* context)
{
    memcpy(user->context_buff, context, sizeof(*context));
}

CE2Error_t LLF_HASH_Init(CE2_HASHUserContext_t* ContextID_ptr,
                         CE2_HASH_OperationMode_t OperationMode)
{
    hash_state state;
    CE2_HASHContext_t context;
    /* Zeroing first leaves the context's bytes outside the view at zero before it is stored. */
    memset(&context, 0, sizeof(context));
    CE2Error_t error = LLF_HASH_HashStateInit(OperationMode, &state, NULL);
    if (error == CE2_OK)
        error = LLF_HASH_HashStateToContext(OperationMode, &state, &context);
    /* On failure the user context is left untouched and keeps its old tag. */
    if (error != CE2_OK)
        return error;
    /* The whole user record is zeroed before the context is copied in, and the tag is set last. */
    memset(ContextID_ptr, 0, sizeof(*ContextID_ptr));
    StoreContext(ContextID_ptr, &context);
    ContextID_ptr->valid_tag = CE2_HASH_USER_CONTEXT_VALID_TAG;
    return CE2_OK;
}

/* One step on the saved state: consume `data`, or with `digest` finish into
 * it; the state is saved again afterwards. */
static CE2Error_t StepSavedState(CE2_HASHUserContext_t* user, const DxUint8_t* data, DxUint32_t size,
                                 unsigned char* digest)
{
    CE2_HASHContext_t context;
    hash_state state;
    int index;
    LoadContext(user, &context);
    /* Initialising first registers the descriptor and yields its index; the saved chain, buffer
       and counts then overwrite the fresh state. */
    CE2Error_t error = LLF_HASH_HashStateInit(context.OperationMode, &state, &index);
    if (error == CE2_OK)
        error = LLF_HASH_HashStateFromContext(&context, &state);
    if (error != CE2_OK)
        return error;
    /* For SHA-256 with 10 bytes buffered, 100 more bytes compress one 64-byte block and leave 46
       in the buffer, which becomes the saved CurLength. */
    int result = CRYPT_OK;
    /* A digest request takes precedence over data, and a zero size skips process, so an Update
       with no bytes needs no data pointer. */
    if (digest != NULL)
        result = hash_descriptor[index].done(&state, digest);
    else if (size > 0)
        result = hash_descriptor[index].process(&state, data, size);
    if (result != CRYPT_OK)
        return CE2_LLF_HASH_MODULE_ERROR;
    /* The state is saved again after finishing too. On any failure the user context keeps what it
       held before the call. */
    error = LLF_HASH_HashStateToContext(context.OperationMode, &state, &context);
    if (error == CE2_OK)
        StoreContext(user, &context);
    return error;
}

CE2Error_t LLF_HASH_Update(CE2_HASHUserContext_t* ContextID_ptr,
                           const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize)
{
    return StepSavedState(ContextID_ptr, DataIn_ptr, DataInSize, NULL);
}

CE2Error_t LLF_HASH_Finish(CE2_HASHUserContext_t* ContextID_ptr,
                           CE2_HASH_Result_t HashResultBuff)
{
    return StepSavedState(ContextID_ptr, NULL, 0, (unsigned char*)HashResultBuff);
}

CE2Error_t LLF_HASH_Free(CE2_HASHUserContext_t* ContextID_ptr)
{
    CE2_HASHContext_t context;
    LoadContext(ContextID_ptr, &context);
    /* Only the stored mode and the tag change; the chain and buffer bytes in the user context stay
       as they were. */
    context.OperationMode = (CE2_HASH_OperationMode_t)0xFFFF;
    StoreContext(ContextID_ptr, &context);
    ContextID_ptr->valid_tag = 0;
    return CE2_OK;
}
