/* Elliptic-curve domain size tables and the Fortuna generator set-up. */
#ifndef LLF_ECPKI_COMMON_H
#define LLF_ECPKI_COMMON_H

#include <tomcrypt.h>

#include "CE2_public.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CE2_ECPKI_DomainID_EMPTY = 0,
    CE2_ECPKI_DomainID_WMDRM10 = 1,
    CE2_ECPKI_DomainID_secp160k1 = 2,
    CE2_ECPKI_DomainID_secp160r1 = 3,
    CE2_ECPKI_DomainID_secp160r2 = 4,
    CE2_ECPKI_DomainID_secp192k1 = 5,
    CE2_ECPKI_DomainID_secp192r1 = 6,
    CE2_ECPKI_DomainID_secp224k1 = 7,
    CE2_ECPKI_DomainID_secp224r1 = 8,
    CE2_ECPKI_DomainID_secp256k1 = 9,
    CE2_ECPKI_DomainID_secp256r1 = 10,
    CE2_ECPKI_DomainID_secp384r1 = 11,
    CE2_ECPKI_DomainID_secp521r1 = 12,
    CE2_ECPKI_DomainID_NotStandard = 13,
    CE2_ECPKI_DomainID_OffMode = 13,
    CE2_ECPKI_DomainIDLast = 0x7FFFFFFF
} CE2_ECPKI_DomainID_t;

/* Sizes of a domain; 0 for the empty, non-standard and unknown domains. */
DxUint32_t LLF_ECPKI_DomainIdToModulusSize(CE2_ECPKI_DomainID_t DomainID);
DxUint32_t LLF_ECPKI_DomainIdToOrderSizeInBytes(CE2_ECPKI_DomainID_t DomainID);
DxUint32_t LLF_ECPKI_DomainIdToOrderSizeInBits(CE2_ECPKI_DomainID_t DomainID);

/* Registers and starts a Fortuna generator seeded with 16 bytes from the
 * system source; the caller closes it with fortuna_done. */
CE2Error_t LLF_ECPKI_PRNG_Init(prng_state* prng, int* PrngIndex_ptr);

#ifdef __cplusplus
}
#endif

#endif /* LLF_ECPKI_COMMON_H */
