/* Elliptic-curve domain sizes and the Fortuna generator set-up. */
#include "LLF_ECPKI_Common.h"

/* Sizes of one domain: modulus length in bytes and order length in bits. */
typedef struct {
    DxUint32_t modulusBytes;
    DxUint32_t orderBits;
} DomainSizes;

/* Indexed by CE2_ECPKI_DomainID_t, EMPTY to NotStandard. */
static const DomainSizes kDomainSizes[] = {
    {0, 0},      {20, 160},   {20, 161}, {20, 161}, {20, 161}, {24, 192}, {24, 192},
    {28, 225},   {28, 224},   {32, 256}, {32, 256}, {48, 384}, {66, 521}, {0, 0},
};

static const DomainSizes* SizesOf(CE2_ECPKI_DomainID_t DomainID)
{
    static const DomainSizes none = {0, 0};
    DxUint32_t index = (DxUint32_t)DomainID;
    /* Any index past the 14 table entries, such as DomainIDLast, gets the all-zero entry, so every
       size function returns 0 for it. */
    return index < sizeof(kDomainSizes) / sizeof(kDomainSizes[0]) ? &kDomainSizes[index] : &none;
}

DxUint32_t LLF_ECPKI_DomainIdToModulusSize(CE2_ECPKI_DomainID_t DomainID)
{
    return SizesOf(DomainID)->modulusBytes;
}

DxUint32_t LLF_ECPKI_DomainIdToOrderSizeInBytes(CE2_ECPKI_DomainID_t DomainID)
{
    DxUint32_t bits = SizesOf(DomainID)->orderBits;
    /* Rounds up to whole bytes: secp521r1 has 521 bits, giving 65 + 1 = 66. */
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

DxUint32_t LLF_ECPKI_DomainIdToOrderSizeInBits(CE2_ECPKI_DomainID_t DomainID)
{
    return SizesOf(DomainID)->orderBits;
}

CE2Error_t LLF_ECPKI_PRNG_Init(prng_state* prng, int* PrngIndex_ptr)
{
    unsigned char seed[16];
    if (register_prng(&fortuna_desc) < 0)
        return CE2_LLF_RND_MODULE_ERROR;
    int index = find_prng("fortuna");
    if (index < 0 || fortuna_start(prng) != CRYPT_OK)
        return CE2_LLF_RND_MODULE_ERROR;
    /* A read of zero bytes from the system source counts as failure. Once fortuna_start has
       succeeded, each failure closes the generator before returning, and the index is written only
       on success. */
    if (rng_get_bytes(seed, sizeof(seed), NULL) == 0 ||
        fortuna_add_entropy(seed, sizeof(seed), prng) != CRYPT_OK ||
        fortuna_ready(prng) != CRYPT_OK) {
        fortuna_done(prng);
        return CE2_LLF_RND_MODULE_ERROR;
    }
    *PrngIndex_ptr = index;
    return CE2_OK;
}
