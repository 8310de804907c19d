/* RSA signatures and encryption over LibTomCrypt.
 *
 * Signatures use the layer's own "Dx" hash descriptors: copies of the
 * standard descriptors under their own names, each paired here with the DER
 * DigestInfo prefix that EMSA-PKCS1-v1_5 puts in front of the digest.
 * Encryption uses the standard descriptors. */
#include "LLF_RSA_SCHEMES.h"

#include <stdlib.h>
#include <string.h>

#include "LLF_ECPKI_Common.h"
#include "LLF_RSA_Common.h"

/* Each prefix is copied in front of the digest by LLF_DX_RSA_Sign and compared byte for byte by
   the verification helpers. Prefix lengths come from sizeof, so an array's element count is the
   length used by signing, verification and LLF_DX_RSA_GetDEREncodingLength. */
static const DxUint8_t kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                       0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
static const DxUint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
static const DxUint8_t kSha224Prefix[] = {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};
static const DxUint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
static const DxUint8_t kSha384Prefix[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
static const DxUint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

/* One hash as the layer sees it: the standard descriptor whose functions do the hashing, the name
   its registered copy carries, and the prefix for that hash. LLF_RSA_DigestInfoPrefix maps a
   registered slot back to an entry by comparing names, so every name must be unique and differ
   from the standard names. */
typedef struct {
    const struct ltc_hash_descriptor* standard;
    const char* name;
    const DxUint8_t* prefix;
    DxUint32_t prefixLength;
} DxHash;

/* In the order of the RSA hash modes: MD5 first. */
enum { kDxHashCount = 6 };
/* Entries are reached by three routes: the hash mode itself as an index (EncryptionHashIndex), the
   mode modulo kDxHashCount (RegisterOldHashDx, LLF_DX_RSA_GetDEREncodingLength) and the offset
   from CE2_RSA_After_MD5_mode (LLF_RSA_HASH). Reordering the table changes the hash chosen by all
   three. */
static const DxHash kDxHashes[kDxHashCount] = {
    {&md5_desc, "md5Dx", kMd5Prefix, sizeof(kMd5Prefix)},
    {&sha1_desc, "sha1Dx", kSha1Prefix, sizeof(kSha1Prefix)},
    {&sha224_desc, "sha224Dx", kSha224Prefix, sizeof(kSha224Prefix)},
    {&sha256_desc, "sha256Dx", kSha256Prefix, sizeof(kSha256Prefix)},
    {&sha384_desc, "sha384Dx", kSha384Prefix, sizeof(kSha384Prefix)},
    {&sha512_desc, "sha512Dx", kSha512Prefix, sizeof(kSha512Prefix)},
};

/* LibTomCrypt recognises a descriptor it already holds by its bytes, so the
 * copies are made once and stay the same for the life of the process. */
static const struct ltc_hash_descriptor* DxDescriptor(DxUint32_t hash)
{
    /* Static storage keeps each copy at one address, so every call hands register_hash the same
       bytes. */
    static struct ltc_hash_descriptor descriptors[kDxHashCount];
    static int made = 0;
    if (!made) {
        for (int i = 0; i < kDxHashCount; ++i) {
            /* The whole standard descriptor is copied, function pointers included, so a copy
               hashes exactly like the standard one. */
            memcpy(&descriptors[i], kDxHashes[i].standard, sizeof(descriptors[i]));
            /* Only the name differs. find_hash on a name such as "sha256Dx" then finds the copy
               and never the standard descriptor. */
            descriptors[i].name = kDxHashes[i].name;
        }
        made = 1;
    }
    /* The index is not checked here; callers must keep it below kDxHashCount. */
    return &descriptors[hash];
}

/* These modes mean the caller passes a finished digest instead of data; LLF_RSA_HASH copies it
   rather than hashing it. */
static int IsDigestMode(CE2_RSA_HASH_OpMode_t hashFunc)
{
    return hashFunc >= CE2_RSA_After_MD5_mode && hashFunc <= CE2_RSA_After_SHA512_mode;
}

/* Registers all six copies, SHA-1 first and MD5 last. register_hash results are discarded, so a
   full hash table goes unreported and the function always returns CE2_OK. */
CE2Error_t LLF_RSA_register_available_hash_modes(void)
{
    static const DxUint32_t order[kDxHashCount] = {1, 2, 3, 4, 5, 0};
    for (int i = 0; i < kDxHashCount; ++i)
        (void)register_hash(DxDescriptor(order[i]));
    return CE2_OK;
}

/* Yields the table slot of the copy for a hash mode. CE2_RSA_After_HASH_NOT_KNOWN_mode succeeds
   without writing *HashIndex_ptr, so the caller's starting value survives; Verify relies on this
   to keep -1 and read the hash from the block. */
CE2Error_t RegisterOldHashDx(CE2_RSA_HASH_OpMode_t hashFunc, int* HashIndex_ptr)
{
    /* The unsigned cast makes a negative mode value large as well, so it is rejected here too. */
    if ((DxUint32_t)hashFunc > CE2_RSA_After_HASH_NOT_KNOWN_mode)
        return CE2_LLF_RSA_MODULE_ERROR;
    if (hashFunc == CE2_RSA_After_HASH_NOT_KNOWN_mode)
        return CE2_OK;
    /* Modes whose values differ by kDxHashCount share an entry: with six entries, values 3 and 9
       both reach entry 3. */
    const struct ltc_hash_descriptor* descriptor = DxDescriptor((DxUint32_t)hashFunc % kDxHashCount);
    if (register_hash(descriptor) < 0)
        return CE2_LLF_RSA_MODULE_ERROR;
    *HashIndex_ptr = find_hash(descriptor->name);
    return CE2_OK;
}

/* Returns NULL for an invalid slot and for any slot holding a descriptor other than a copy. This
   keeps standard descriptors, such as those registered for encryption, out of the signature
   checks. */
const DxUint8_t* LLF_RSA_DigestInfoPrefix(int HashIndex, DxUint32_t* PrefixLength_ptr)
{
    if (hash_is_valid(HashIndex) != CRYPT_OK)
        return NULL;
    for (int i = 0; i < kDxHashCount; ++i) {
        if (strcmp(hash_descriptor[HashIndex].name, kDxHashes[i].name) == 0) {
            *PrefixLength_ptr = kDxHashes[i].prefixLength;
            return kDxHashes[i].prefix;
        }
    }
    return NULL;
}

/* Produces the digest for a hash mode. Digest modes copy the input, standard modes hash it with
   the copy's functions, and *OutputSize_ptr is capacity on entry and digest length on success. */
CE2Error_t LLF_RSA_HASH(CE2_RSA_HASH_OpMode_t hashFunc, const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                        DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr)
{
    /* Modes above the last digest mode are refused before any registration. */
    if ((DxUint32_t)hashFunc > CE2_RSA_After_SHA512_mode)
        return CE2_LLF_HASH_MODULE_ERROR;
    if (IsDigestMode(hashFunc)) {
        /* The copy's hashsize gives the length; with SHA-256 it is 32 whatever DataInSize is. */
        DxUint32_t digestLength = (DxUint32_t)DxDescriptor(hashFunc - CE2_RSA_After_MD5_mode)->hashsize;
        /* A NULL digest gives an empty result, and this happens before the capacity check. */
        if (DataIn_ptr == NULL) {
            *OutputSize_ptr = 0;
            return CE2_OK;
        }
        if (*OutputSize_ptr < digestLength)
            return CE2_LLF_HASH_MODULE_ERROR;
        /* Zero-fill then copy: a 20-byte input under the SHA-256 digest mode yields 32 bytes whose
           last 12 are zero; a longer input is cut to 32. */
        memset(Output_ptr, 0, digestLength);
        memcpy(Output_ptr, DataIn_ptr, DataInSize < digestLength ? DataInSize : digestLength);
        *OutputSize_ptr = digestLength;
        return CE2_OK;
    }
    int index = -1;
    /* index < 0 catches a mode for which RegisterOldHashDx succeeds without setting an index. */
    if (RegisterOldHashDx(hashFunc, &index) != CE2_OK || index < 0)
        return CE2_LLF_HASH_MODULE_ERROR;
    /* hash_memory takes the capacity as unsigned long and checks it against the digest length
       itself. */
    unsigned long length = *OutputSize_ptr;
    if (length < hash_descriptor[index].hashsize)
        return CE2_LLF_HASH_MODULE_ERROR;
    int result;
    if (DataIn_ptr != NULL) {
        result = hash_memory(index, DataIn_ptr, DataInSize, Output_ptr, &length);
    } else {
        /* NULL data is hashed as the empty message: init followed directly by done. */
        hash_state state;
        result = hash_descriptor[index].init(&state);
        if (result == CRYPT_OK)
            result = hash_descriptor[index].done(&state, Output_ptr);
    }
    if (result != CRYPT_OK)
        return CE2_LLF_HASH_MODULE_ERROR;
    *OutputSize_ptr = (DxUint32_t)hash_descriptor[index].hashsize;
    return CE2_OK;
}

/* ---- Encodings ---- */

CE2Error_t LLF_RSA_PKCS1_V15_Encode(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                                    DxUint32_t ModulusSizeInBits,
                                    DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr)
{
    /* Builds the block 00 02 PS 00 M of length k, where PS is random and nonzero. */
    prng_state prng;
    int prngIndex;
    if (LLF_ECPKI_PRNG_Init(&prng, &prngIndex) != CE2_OK)
        return CE2_LLF_RSA_MODULE_ERROR;
    CE2Error_t error = CE2_LLF_RSA_MODULE_ERROR;
    /* k is the modulus length in bytes, e.g. 256 for a 2048-bit modulus. */
    DxUint32_t k = LLF_RSA_BitsToBytes(ModulusSizeInBits);
    /* k >= 12 and DataInSize <= k - 11 keep PS at least 8 bytes long. The output must hold all k
       bytes. */
    if (k >= 12 && DataInSize <= k - 11 && *OutputSize_ptr >= k) {
        /* The 3 counts the two header bytes and the separator: k = 128 and 100 data bytes give 25
           padding bytes, the separator at index 27 and the data at 28..127. */
        DxUint32_t paddingLength = k - DataInSize - 3;
        /* The data is moved to the tail before the header and padding are written. memmove lets
           the input share the output buffer, and the data is read before the header overwrites the
           front. */
        if (DataInSize > 0)
            memmove(Output_ptr + k - DataInSize, DataIn_ptr, DataInSize);
        Output_ptr[0] = 0x00;
        Output_ptr[1] = 0x02;
        Output_ptr[2 + paddingLength] = 0x00;
        /* A short read from the generator fails the call. */
        if (prng_descriptor[prngIndex].read(Output_ptr + 2, paddingLength, &prng) == paddingLength) {
            /* Zero padding bytes become 0x01 so that the first zero after the header is the
               separator. */
            for (DxUint32_t i = 0; i < paddingLength; ++i)
                if (Output_ptr[2 + i] == 0)
                    Output_ptr[2 + i] = 0x01;
            *OutputSize_ptr = k;
            error = CE2_OK;
        }
    }
    /* The generator state is released on success and on failure alike. */
    fortuna_done(&prng);
    return error;
}

/* Reverses LLF_RSA_PKCS1_V15_Encode: the block must be exactly k bytes and begin 00 02. */
CE2Error_t LLF_RSA_PKCS1_V15_Decode(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                                    DxUint32_t ModulusSizeInBits,
                                    DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr)
{
    DxUint32_t k = LLF_RSA_BitsToBytes(ModulusSizeInBits);
    if (k < 12 || DataInSize != k || DataIn_ptr[0] != 0x00 || DataIn_ptr[1] != 0x02)
        return CE2_LLF_RSA_MODULE_ERROR;
    /* The search starts at index 10, so a zero among bytes 2..9, the minimum padding, is not taken
       as the separator. */
    DxUint32_t separator = 10;
    while (separator < k && DataIn_ptr[separator] != 0x00)
        ++separator;
    /* A block without a separator carries no message: it is not valid. */
    if (separator == k)
        return CE2_LLF_RSA_MODULE_ERROR;
    /* With k = 128 and the separator at 27, the message is 100 bytes. */
    DxUint32_t length = k - separator - 1;
    /* A message larger than the caller's capacity is an error, and *OutputSize_ptr is left
       unchanged. */
    if (length > *OutputSize_ptr)
        return CE2_LLF_RSA_MODULE_ERROR;
    if (length > 0)
        memcpy(Output_ptr, DataIn_ptr + separator + 1, length);
    *OutputSize_ptr = length;
    return CE2_OK;
}

/* Adjusts arguments for pkcs_1_oaep_encode and returns its LibTomCrypt code. */
int LLF_RSA_pkcs_1_oaep_encode(const DxUint8_t* msg, unsigned long msglen,
                               const DxUint8_t* lparam, unsigned long lparamlen,
                               unsigned long modulus_bitlen, prng_state* prng, int prng_idx,
                               int hash_idx, DxUint8_t* out, unsigned long* outlen)
{
    /* A NULL message becomes a pointer to one static byte with length 0, so the library always
       receives a valid address. */
    static const DxUint8_t empty = 0;
    if (msg == NULL) {
        msg = &empty;
        msglen = 0;
    }
    /* A NULL label counts as empty, and an empty label is passed as NULL with length 0. */
    if (lparam == NULL)
        lparamlen = 0;
    return pkcs_1_oaep_encode(msg, msglen, lparamlen > 0 ? lparam : NULL, lparamlen, modulus_bitlen,
                              prng, prng_idx, hash_idx, out, outlen);
}

/* Checks a v1.5 signature block against 00 01 FF..FF 00 prefix digest. A content mismatch returns
   CRYPT_OK with *res 0; error codes only mark a slot that is not a copy or lengths that cannot
   fit. */
int LLF_RSA_pkcs_1_v15_sa_decode(const DxUint8_t* msghash, unsigned long msghashlen,
                                 const DxUint8_t* sig, unsigned long siglen,
                                 int hash_idx, unsigned long modulus_bitlen, int* res)
{
    *res = 0;
    DxUint32_t prefixLength = 0;
    const DxUint8_t* prefix = LLF_RSA_DigestInfoPrefix(hash_idx, &prefixLength);
    if (prefix == NULL)
        return CRYPT_INVALID_HASH;
    unsigned long digestLength = hash_descriptor[hash_idx].hashsize;
    unsigned long modulusLength = LLF_RSA_BitsToBytes((DxUint32_t)modulus_bitlen);
    if (modulusLength < prefixLength + digestLength + 3 || modulusLength != siglen)
        return CRYPT_PK_INVALID_SIZE;
    /* The padding length follows from the other lengths, so the FF run must be exactly this long.
       With k = 256 and SHA-256 (19-byte prefix, 32-byte digest) it is 202 bytes. */
    unsigned long paddingLength = siglen - prefixLength - digestLength - 3;
    if (sig[0] != 0x00 || sig[1] != 0x01)
        return CRYPT_OK;
    for (unsigned long i = 0; i < paddingLength; ++i)
        if (sig[2 + i] != 0xFF)
            return CRYPT_OK;
    const DxUint8_t* rest = sig + 2 + paddingLength;
    if (rest[0] != 0x00 || memcmp(rest + 1, prefix, prefixLength) != 0)
        return CRYPT_OK;
    /* The supplied hash must match the digest length as well as the bytes. */
    if (msghashlen == digestLength && memcmp(rest + 1 + prefixLength, msghash, digestLength) == 0)
        *res = 1;
    return CRYPT_OK;
}

/* Recovers the salt length of a PSS block whose salt length is not known. The block is maskedDB ||
   H || 0xBC, and unmasked DB is zeros, 0x01 and then the salt. */
int LLF_RSA_pss_get_sig_salt_len(const DxUint8_t* sig, unsigned long siglen,
                                 unsigned long modulus_bitlen, int hash_idx, unsigned long* saltlen)
{
    if (siglen != LLF_RSA_BitsToBytes((DxUint32_t)modulus_bitlen))
        return CRYPT_PK_INVALID_SIZE;
    /* Registers the copies first, so a slot from an earlier registration is valid here. */
    LLF_RSA_register_available_hash_modes();
    int result = hash_is_valid(hash_idx);
    if (result != CRYPT_OK)
        return result;
    unsigned long hashLength = hash_descriptor[hash_idx].hashsize;
    if (siglen < hashLength + 2)
        return CRYPT_PK_INVALID_SIZE;
    if (sig[siglen - 1] != 0xBC)
        return CRYPT_INVALID_PACKET;
    /* DB fills the whole block except H and the trailing 0xBC. */
    unsigned long dbLength = siglen - hashLength - 1;
    /* zeroBits lies between 1 and 8. A 2048-bit modulus with 256 bytes gives 1 and topMask 0x80;
       2047 bits gives 2 and 0xC0. */
    unsigned long zeroBits = 8 * siglen - modulus_bitlen + 1;
    DxUint8_t topMask = (DxUint8_t)(0xFF << (8 - zeroBits));
    if ((sig[0] & topMask) != 0)
        return CRYPT_INVALID_PACKET;
    DxUint8_t* db = malloc(dbLength);
    if (db == NULL)
        return CRYPT_MEM;
    /* H, stored right after maskedDB, seeds MGF1 to rebuild the mask. */
    result = pkcs_1_mgf1(hash_idx, sig + dbLength, hashLength, db, dbLength);
    if (result == CRYPT_OK) {
        for (unsigned long i = 0; i < dbLength; ++i)
            db[i] ^= sig[i];
        /* The top bits are cleared after unmasking, as they were on encoding. */
        db[0] &= (DxUint8_t)~topMask;
        unsigned long i = 0;
        while (i < dbLength && db[i] == 0x00)
            ++i;
        /* The salt is what follows the 0x01. With siglen 256, hLen 32 (dbLength 223) and the 0x01
           at index 190, the salt length is 256 - 32 - 190 - 2 = 32. */
        if (i == dbLength || db[i] != 0x01)
            result = CRYPT_INVALID_PACKET;
        else
            *saltlen = siglen - hashLength - i - 2;
    }
    /* db is freed whether or not MGF1 succeeded. */
    free(db);
    return result;
}

/* Finds which copy produced a v1.5 signature block, writing its slot or -1. A block that does not
   parse still returns CRYPT_OK; only a length different from modulus_len is an error. */
int LLF_RSA_pkcs_v15_sa_get_sig_hash_mode(const DxUint8_t* sig, unsigned long siglen,
                                          unsigned long modulus_len, int* hash_idx)
{
    *hash_idx = -1;
    if (siglen != modulus_len)
        return CRYPT_PK_INVALID_SIZE;
    /* The hash of the block is looked for among the "Dx" descriptors, so they
     * must be registered whatever was called before. */
    LLF_RSA_register_available_hash_modes();
    if (siglen < 3 || sig[0] != 0x00 || sig[1] != 0x01)
        return CRYPT_OK;
    /* The separator is the first byte after 00 01 that is not FF, and it must be 00. */
    unsigned long separator = 2;
    while (separator < siglen && sig[separator] == 0xFF)
        ++separator;
    if (separator == siglen || sig[separator] != 0x00)
        return CRYPT_OK;
    /* Every slot is scanned; slots without a copy give a NULL prefix. A match needs both the
       prefix bytes and an exact total length, and the lowest matching slot wins. */
    for (int index = 0; index < TAB_SIZE; ++index) {
        DxUint32_t prefixLength = 0;
        const DxUint8_t* prefix = LLF_RSA_DigestInfoPrefix(index, &prefixLength);
        if (prefix != NULL && separator + 1 + prefixLength + hash_descriptor[index].hashsize == siglen &&
            memcmp(sig + separator + 1, prefix, prefixLength) == 0) {
            *hash_idx = index;
            break;
        }
    }
    return CRYPT_OK;
}

/* Length of prefix plus digest, e.g. 19 + 32 = 51 for SHA-256. The unknown-hash mode yields 0 with
   success. */
CE2Error_t LLF_DX_RSA_GetDEREncodingLength(CE2_RSA_HASH_OpMode_t hashFunc, DxUint32_t* Length_ptr)
{
    *Length_ptr = 0;
    if (hashFunc == CE2_RSA_After_HASH_NOT_KNOWN_mode)
        return CE2_OK;
    if ((DxUint32_t)hashFunc > CE2_RSA_After_SHA512_mode)
        return CE2_LLF_RSA_MODULE_ERROR;
    /* Uses the same modulo mapping as RegisterOldHashDx, so both agree on the hash for a mode. */
    const DxHash* hash = &kDxHashes[(DxUint32_t)hashFunc % kDxHashCount];
    *Length_ptr = hash->prefixLength + (DxUint32_t)hash->standard->hashsize;
    return CE2_OK;
}

/* ---- Schemes ---- */

/* LibTomCrypt state of one scheme call, released on every path. */
typedef struct {
    /* Scheme calls use a generator seeded by SeedSession; the PKCS#1 v1.5 encryption padding uses
       its own. */
    prng_state prng;
    int prngIndex;
    /* Set only after seeding succeeds, so EndSession calls yarrow_done only on a seeded generator. */
    int seeded;
    /* Zeroed by StartSession; EndSession releases it even when no key was converted into it. */
    rsa_key key;
} Session;

static CE2Error_t StartSession(Session* session)
{
    /* The zeroing comes before any return, so every path may end with EndSession. */
    memset(session, 0, sizeof(*session));
    session->prngIndex = -1;
    /* The math provider is installed before any key conversion in the session. */
    LLF_RSA_InstallMath();
    if (register_prng(&yarrow_desc) < 0)
        return CE2_LLF_RSA_MODULE_ERROR;
    /* find_prng may return -1; SeedSession's prng_is_valid check rejects it. */
    session->prngIndex = find_prng("yarrow");
    return CE2_OK;
}

/* A fresh Yarrow generator seeded with 128 bits of the system source. */
static CE2Error_t SeedSession(Session* session)
{
    if (prng_is_valid(session->prngIndex) != CRYPT_OK ||
        rng_make_prng(128, session->prngIndex, &session->prng, NULL) != CRYPT_OK)
        return CE2_LLF_RSA_MODULE_ERROR;
    session->seeded = 1;
    return CE2_OK;
}

/* Returns the error it is given, so callers clean up and return in one statement. */
static CE2Error_t EndSession(Session* session, CE2Error_t error)
{
    LLF_RSA_ReleaseKey(&session->key);
    if (session->seeded)
        yarrow_done(&session->prng);
    return error;
}

/* Signatures use the "Dx" descriptor of the hash mode; its registration
 * error is returned as it comes. */
static CE2Error_t StartSignatureSession(Session* session, CE2_RSA_HASH_OpMode_t hashFunc, int* hashIndex)
{
    CE2Error_t error = StartSession(session);
    /* Registration runs only after StartSession succeeded. */
    return error != CE2_OK ? error : RegisterOldHashDx(hashFunc, hashIndex);
}

static DxUint32_t PubModulusBits(const CE2_RSAUserPubKey_t* key)
{
    /* The modulus size is read from the record itself, not from the converted key. */
    return ((const CE2RSAPubKey_t*)key->PublicKeyDbBuff)->nSizeInBits;
}

static DxUint32_t PrivModulusBits(const CE2_RSAUserPrivKey_t* key)
{
    return ((const CE2RSAPrivKey_t*)key->PrivateKeyDbBuff)->nSizeInBits;
}

/* Hash modes 0 to 5 name a standard descriptor; mode 13 takes the first. */
static CE2Error_t EncryptionHashIndex(CE2_RSA_HASH_OpMode_t hashFunc, int* index)
{
    /* The first slot is returned without a check that it holds a hash. */
    if (hashFunc == CE2_RSA_HASH_NO_HASH_mode) {
        *index = 0;
        return CE2_OK;
    }
    if ((DxUint32_t)hashFunc > CE2_RSA_HASH_SHA512_mode)
        return CE2_LLF_RSA_MODULE_ERROR;
    /* The mode value indexes the table directly, and the standard descriptor is registered under
       its standard name, so LLF_RSA_DigestInfoPrefix gives NULL for it. */
    const struct ltc_hash_descriptor* descriptor = kDxHashes[hashFunc].standard;
    if (register_hash(descriptor) < 0)
        return CE2_LLF_RSA_MODULE_ERROR;
    *index = find_hash(descriptor->name);
    return *index < 0 ? CE2_LLF_RSA_MODULE_ERROR : CE2_OK;
}

CE2Error_t LLF_DX_RSA_Sign(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                           CE2_RSA_HASH_OpMode_t hashFunc, CE2_PKCS1_MGF_t MGF, DxUint16_t SaltLen,
                           const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint16_t* OutputSize_ptr,
                           CE2_PKCS1_version PKCS1_ver)
{
    Session session;
    int hashIndex = -1;
    /* With the unknown-hash mode hashIndex stays -1, and hash_is_valid below makes signing fail. */
    CE2Error_t error = StartSignatureSession(&session, hashFunc, &hashIndex);
    if (error != CE2_OK)
        return EndSession(&session, error);
    /* PSS supports only MGF1. */
    if (PKCS1_ver == CE2_PKCS1_VER21 && MGF != CE2_PKCS1_MGF1)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    if (SeedSession(&session) != CE2_OK || hash_is_valid(hashIndex) != CRYPT_OK ||
        LLF_RSA_UserPrivKey_TO_rsakey(UserPrivKey_ptr, &session.key) != CE2_OK)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);

    DxUint32_t modulusBits = PrivModulusBits(UserPrivKey_ptr);
    DxUint32_t k = LLF_RSA_BitsToBytes(modulusBits);
    /* The encoding and the exponentiation both write k bytes into the output. */
    if (*OutputSize_ptr < k)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    /* DigestInfo prefix followed by the digest. */
    DxUint8_t message[128];
    DxUint32_t prefixLength = 0;
    const DxUint8_t* prefix = LLF_RSA_DigestInfoPrefix(hashIndex, &prefixLength);
    /* The digest is written after room left for the prefix; the prefix is copied in only after the
       NULL check and the hash succeed. */
    DxUint8_t* digest = message + prefixLength;
    /* 128 bytes hold the largest prefix plus a 64-byte digest. */
    DxUint32_t digestLength = (DxUint32_t)sizeof(message) - prefixLength;
    if (prefix == NULL || LLF_RSA_HASH(hashFunc, DataIn_ptr, DataInSize, digest, &digestLength) != CE2_OK)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    memcpy(message, prefix, prefixLength);

    unsigned long blockLength = k;
    int result;
    /* v1.5 encodes prefix and digest, while PSS encodes only the digest. */
    if (PKCS1_ver == CE2_PKCS1_VER15)
        result = pkcs_1_v1_5_encode(message, prefixLength + digestLength, LTC_PKCS_1_EMSA, modulusBits,
                                    &session.prng, session.prngIndex, Output_ptr, &blockLength);
    else
        result = pkcs_1_pss_encode(digest, digestLength, SaltLen, &session.prng, session.prngIndex,
                                   hashIndex, modulusBits, Output_ptr, &blockLength);
    /* The encoded block is exponentiated in place; the caller's buffer holds k bytes, e.g. 256 for
       a 2048-bit modulus. */
    DxUint32_t signatureLength = k;
    if (result != CRYPT_OK ||
        LLF_RSA_EXPTMOD(Output_ptr, (DxUint32_t)blockLength, Output_ptr, &signatureLength, &session.key,
                        PKCS1_ver) != CE2_OK)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    *OutputSize_ptr = (DxUint16_t)k;
    return EndSession(&session, CE2_OK);
}

/* The digest that the data stands for when its hash comes from the block:
 * the data itself, zero-extended or cut to the hash's digest length. */
static void DigestFromData(int hashIndex, const DxUint8_t* data, DxUint32_t size,
                           DxUint8_t* digest, DxUint32_t* digestLength)
{
    /* The caller's buffer must hold hashsize bytes; Verify passes 128. */
    DxUint32_t length = (DxUint32_t)hash_descriptor[hashIndex].hashsize;
    memset(digest, 0, length);
    if (data != NULL)
        memcpy(digest, data, size < length ? size : length);
    *digestLength = length;
}

CE2Error_t LLF_DX_RSA_Verify(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                             CE2_RSA_HASH_OpMode_t hashFunc, CE2_PKCS1_MGF_t MGF, DxUint16_t SaltLen,
                             const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                             const DxUint8_t* Sig_ptr, CE2_PKCS1_version PKCS1_ver)
{
    Session session;
    int hashIndex = -1;
    CE2Error_t error = StartSignatureSession(&session, hashFunc, &hashIndex);
    if (error != CE2_OK)
        return EndSession(&session, error);
    /* The unknown-hash mode means the hash is read from the decrypted block. */
    int hashFromBlock = hashFunc == CE2_RSA_After_HASH_NOT_KNOWN_mode;
    if ((PKCS1_ver == CE2_PKCS1_VER21 && MGF != CE2_PKCS1_MGF1) || SeedSession(&session) != CE2_OK ||
        (!hashFromBlock && hash_is_valid(hashIndex) != CRYPT_OK) ||
        LLF_RSA_UserPubKey_TO_rsakey(UserPubKey_ptr, &session.key) != CE2_OK)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);

    DxUint32_t modulusBits = PubModulusBits(UserPubKey_ptr);
    DxUint32_t k = LLF_RSA_BitsToBytes(modulusBits);
    DxUint8_t block[CE2_RSA_FIELD_SIZE_IN_BYTES];
    unsigned long blockLength = sizeof(block);
    DxUint8_t digest[128];
    DxUint32_t digestLength = sizeof(digest);
    int valid = 0;
    /* Exactly k bytes of the signature are read; blockLength returns the length rsa_exptmod wrote. */
    if (rsa_exptmod(Sig_ptr, k, block, &blockLength, PK_PUBLIC, &session.key) != CRYPT_OK)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    if (PKCS1_ver == CE2_PKCS1_VER15) {
        if (hashFromBlock) {
            /* A block naming no copy fails here; otherwise hashIndex becomes that copy's slot. */
            if (LLF_RSA_pkcs_v15_sa_get_sig_hash_mode(block, blockLength, k, &hashIndex) != CRYPT_OK ||
                hashIndex < 0)
                return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
            /* The data then stands for a digest of the hash the block names. */
            DigestFromData(hashIndex, DataIn_ptr, DataInSize, digest, &digestLength);
        } else if (LLF_RSA_HASH(hashFunc, DataIn_ptr, DataInSize, digest, &digestLength) != CE2_OK) {
            return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
        }
        /* A decode error counts as an invalid signature. */
        if (LLF_RSA_pkcs_1_v15_sa_decode(digest, digestLength, block, blockLength, hashIndex, modulusBits,
                                         &valid) != CRYPT_OK)
            valid = 0;
    } else {
        /* With the unknown-salt value, the salt length is recovered from the block before
           decoding. */
        unsigned long saltLength = SaltLen;
        if (LLF_RSA_HASH(hashFunc, DataIn_ptr, DataInSize, digest, &digestLength) != CE2_OK ||
            (SaltLen == CE2_RSA_VERIFY_SALT_LENGTH_UNKNOWN &&
             LLF_RSA_pss_get_sig_salt_len(block, blockLength, modulusBits, hashIndex, &saltLength) != CRYPT_OK) ||
            pkcs_1_pss_decode(digest, digestLength, block, blockLength, saltLength, hashIndex, modulusBits,
                              &valid) != CRYPT_OK)
            valid = 0;
    }
    /* Only valid == 1 succeeds. */
    return EndSession(&session, valid == 1 ? CE2_OK : CE2_LLF_RSA_MODULE_ERROR);
}

CE2Error_t LLF_DX_RSA_SCHEMES_Encrypt(const CE2_RSAUserPubKey_t* UserPubKey_ptr,
                                      CE2_RSA_HASH_OpMode_t hashFunc,
                                      const DxUint8_t* L, DxUint16_t Llen, CE2_PKCS1_MGF_t MGF,
                                      const DxUint8_t* DataIn_ptr, DxUint16_t DataInSize,
                                      DxUint8_t* Output_ptr, CE2_PKCS1_version PKCS1_ver)
{
    Session session;
    int hashIndex = -1;
    CE2Error_t error = StartSession(&session);
    if (error == CE2_OK)
        error = EncryptionHashIndex(hashFunc, &hashIndex);
    /* Every setup error is reported as the module error. */
    if (error != CE2_OK)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    DxUint32_t modulusBits = PubModulusBits(UserPubKey_ptr);
    DxUint32_t k = LLF_RSA_BitsToBytes(modulusBits);
    if (PKCS1_ver == CE2_PKCS1_VER21) {
        /* OAEP needs 2 * hLen + 2 bytes: with k = 256 and SHA-1 (20 bytes) that is 42, leaving at
           most 214 data bytes. */
        DxUint32_t overhead = 2 * (DxUint32_t)hash_descriptor[hashIndex].hashsize + 2;
        if (MGF != CE2_PKCS1_MGF1 || k < overhead || DataInSize > k - overhead)
            return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    }
    /* Seeding and key conversion come after the cheaper size checks. */
    if (SeedSession(&session) != CE2_OK || LLF_RSA_UserPubKey_TO_rsakey(UserPubKey_ptr, &session.key) != CE2_OK)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);

    unsigned long blockLength = k;
    if (PKCS1_ver == CE2_PKCS1_VER15) {
        DxUint32_t length = k;
        /* The v1.5 padding draws on its own generator, not the session's. */
        if (LLF_RSA_PKCS1_V15_Encode(DataIn_ptr, DataInSize, modulusBits, Output_ptr, &length) != CE2_OK)
            return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
        blockLength = length;
    } else if (LLF_RSA_pkcs_1_oaep_encode(DataIn_ptr, DataInSize, L, Llen, modulusBits, &session.prng,
                                          session.prngIndex, hashIndex, Output_ptr, &blockLength) != CRYPT_OK) {
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    }
    unsigned long outputLength = k;
    /* Exponentiation is in place and writes up to k bytes; no output size is passed in, so
       Output_ptr must hold k bytes. */
    if (rsa_exptmod(Output_ptr, blockLength, Output_ptr, &outputLength, PK_PUBLIC, &session.key) != CRYPT_OK)
        return EndSession(&session, CE2_LLF_RSA_MODULE_ERROR);
    return EndSession(&session, CE2_OK);
}

CE2Error_t LLF_DX_RSA_SCHEMES_Decrypt(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                      CE2_RSA_HASH_OpMode_t hashFunc,
                                      const DxUint8_t* L, DxUint16_t Llen, CE2_PKCS1_MGF_t MGF,
                                      const DxUint8_t* DataIn_ptr, DxUint16_t DataInSize,
                                      DxUint8_t* Output_ptr, DxUint16_t* OutputSize_ptr,
                                      CE2_PKCS1_version PKCS1_ver)
{
    /* No generator is needed, so a bare key is used instead of a Session. */
    rsa_key key;
    int hashIndex = -1;
    memset(&key, 0, sizeof(key));
    LLF_RSA_InstallMath();
    /* A hash slot is found only for OAEP; v1.5 leaves hashIndex at -1. */
    if (PKCS1_ver == CE2_PKCS1_VER21 &&
        (EncryptionHashIndex(hashFunc, &hashIndex) != CE2_OK || MGF != CE2_PKCS1_MGF1))
        return CE2_LLF_RSA_MODULE_ERROR;
    if (LLF_RSA_UserPrivKey_TO_rsakey(UserPrivKey_ptr, &key) != CE2_OK)
        return CE2_LLF_RSA_MODULE_ERROR;
    DxUint32_t modulusBits = PrivModulusBits(UserPrivKey_ptr);
    /* At least one byte is allocated when DataInSize is 0. */
    DxUint8_t* block = malloc(DataInSize > 0 ? DataInSize : 1);
    /* The ciphertext length is the room given to the exponentiation, whose right-aligned
       modulus-length result must fit in it. */
    DxUint32_t blockLength = DataInSize;
    CE2Error_t error = CE2_LLF_RSA_MODULE_ERROR;
    if (block != NULL && LLF_RSA_EXPTMOD(DataIn_ptr, DataInSize, block, &blockLength, &key, PKCS1_ver) == CE2_OK) {
        if (PKCS1_ver == CE2_PKCS1_VER15) {
            DxUint32_t length = *OutputSize_ptr;
            /* v1.5 decoding requires the result to be exactly the modulus length. */
            if (LLF_RSA_PKCS1_V15_Decode(block, blockLength, modulusBits, Output_ptr, &length) == CE2_OK) {
                *OutputSize_ptr = (DxUint16_t)length;
                error = CE2_OK;
            }
        } else {
            unsigned long length = *OutputSize_ptr;
            int valid = 0;
            /* The label is passed only when both the pointer and the length are nonzero. */
            if (pkcs_1_oaep_decode(block, blockLength, Llen > 0 ? L : NULL, L != NULL ? Llen : 0, modulusBits,
                                   hashIndex, Output_ptr, &length, &valid) == CRYPT_OK && valid == 1) {
                *OutputSize_ptr = (DxUint16_t)length;
                error = CE2_OK;
            }
        }
    }
    /* The block and the key are released on every path after the conversion. */
    free(block);
    LLF_RSA_ReleaseKey(&key);
    return error;
}

/* ---- Raw operations on records ---- */

/* Output rules shared by the raw operations: the modulus length is needed. */
static CE2Error_t RawOperation(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                               DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr, rsa_key* key)
{
    /* k is the byte length of N, e.g. 256 for a 2048-bit modulus. */
    DxUint32_t k = (DxUint32_t)ltc_mp.unsigned_size(key->N);
    /* On too little room, the needed length is reported in *OutputSize_ptr together with the
       error, so the caller can retry. */
    if (*OutputSize_ptr < k) {
        *OutputSize_ptr = k;
        return CE2_LLF_RSA_MODULE_ERROR;
    }
    /* Passes the v1.5 version; LLF_RSA_EXPTMOD chooses CRT from the key type. */
    return LLF_RSA_EXPTMOD(DataIn_ptr, DataInSize, Output_ptr, OutputSize_ptr, key, CE2_PKCS1_VER15);
}

CE2Error_t LLF_RSA_Encrypt(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr,
                           const CE2_RSAUserPubKey_t* UserPubKey_ptr)
{
    rsa_key key;
    /* NULL until init succeeds, so deinit runs only on an initialized number. */
    void* message = NULL;
    memset(&key, 0, sizeof(key));
    LLF_RSA_InstallMath();
    CE2Error_t error = LLF_RSA_UserPubKey_TO_rsakey(UserPubKey_ptr, &key);
    if (error == CE2_OK)
        error = ltc_mp.init(&message) == CRYPT_OK ? CE2_OK : CE2_LLF_RSA_MODULE_ERROR;
    /* Data is read as a big-endian integer; NULL or empty data leaves the number as init made it. */
    if (error == CE2_OK && DataIn_ptr != NULL && DataInSize > 0 &&
        ltc_mp.unsigned_read(message, (unsigned char*)DataIn_ptr, DataInSize) != CRYPT_OK)
        error = CE2_LLF_RSA_MODULE_ERROR;
    /* The data must be strictly below N; equal or larger gets its own error code. */
    if (error == CE2_OK && ltc_mp.compare(message, key.N) != LTC_MP_LT)
        error = CE2_LLF_RSA_DATA_NOT_SMALLER_THAN_MODULUS_ERROR;
    if (error == CE2_OK)
        error = RawOperation(DataIn_ptr, DataInSize, Output_ptr, OutputSize_ptr, &key);
    if (message != NULL)
        ltc_mp.deinit(message);
    LLF_RSA_ReleaseKey(&key);
    return error;
}

CE2Error_t LLF_RSA_Decrypt(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr,
                           const CE2_RSAUserPrivKey_t* UserPrivKey_ptr)
{
    rsa_key key;
    memset(&key, 0, sizeof(key));
    LLF_RSA_InstallMath();
    CE2Error_t error = LLF_RSA_UserPrivKey_TO_rsakey(UserPrivKey_ptr, &key);
    /* For a CRT key, N is overwritten with p * q, so RawOperation's length comes from p and q. */
    if (error == CE2_OK && key.type == PK_PRIVATE && ltc_mp.mul(key.p, key.q, key.N) != CRYPT_OK)
        error = CE2_LLF_RSA_MODULE_ERROR;
    if (error == CE2_OK)
        error = RawOperation(DataIn_ptr, DataInSize, Output_ptr, OutputSize_ptr, &key);
    LLF_RSA_ReleaseKey(&key);
    return error;
}
