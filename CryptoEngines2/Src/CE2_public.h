/* Basic types and result codes of the vendor crypto layer.
 *
 * The layer has two tiers: CE2_ functions check their arguments and hand the
 * call on to the LLF_ function of the same name, which does the work over
 * LibTomCrypt and LibTomMath. Every function returns a CE2Error_t (0 for
 * success) and nothing prints.
 *
 * The records of the layer keep the sizes they have on 32-bit x86, on every
 * target, so they are declared with fixed-width types only. */
#ifndef CE2_PUBLIC_H
#define CE2_PUBLIC_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t DxUint8_t;
typedef uint16_t DxUint16_t;
typedef uint32_t DxUint32_t;
typedef uint64_t DxUint64_t;

typedef DxUint32_t CE2Error_t;

#define CE2_OK 0u

/* Failures inside the implementation tier, by module. */
#define CE2_LLF_HASH_MODULE_ERROR 0xF10200u
#define CE2_LLF_RSA_MODULE_ERROR 0xF10400u
#define CE2_LLF_RND_MODULE_ERROR 0xF10800u

#ifdef __cplusplus
}
#endif

#endif /* CE2_PUBLIC_H */
