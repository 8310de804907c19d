/* Number fields, record conversions and RSA exponentiation shared by the key
 * builders and the RSA schemes. All numbers go through LibTomCrypt's
 * big-number provider, which is LibTomMath. */
#include "LLF_RSA_Common.h"

#include <string.h>

/* Every ltc_mp call in this file assumes this has run; in the shown code only the key builders
   call it. */
void LLF_RSA_InstallMath(void)
{
    ltc_mp = ltm_desc;
}

DxUint32_t LLF_RSA_BitsToBytes(DxUint32_t sizeInBits)
{
    /* Rounds up: 17 bits gives 3 bytes, and 0 gives 0. */
    return sizeInBits / 8 + (sizeInBits % 8 != 0 ? 1 : 0);
}

CE2Error_t LLF_RSA_FieldFromNumber(void* number, DxUint32_t* field, DxUint32_t* sizeInBits)
{
    /* The length check runs before the field is touched, so a number too large leaves the field as
       it was. */
    unsigned long length = ltc_mp.unsigned_size(number);
    if (length > CE2_RSA_FIELD_SIZE_IN_BYTES)
        return CE2_LLF_RSA_MODULE_ERROR;
    /* Zeroing first leaves every byte after the number at zero. The number is written big-endian
       from the field's start, which is where LLF_RSA_NumberFromField reads it back. */
    memset(field, 0, CE2_RSA_FIELD_SIZE_IN_BYTES);
    if (ltc_mp.unsigned_write(number, (unsigned char*)field) != CRYPT_OK)
        return CE2_LLF_RSA_MODULE_ERROR;
    *sizeInBits = (DxUint32_t)ltc_mp.count_bits(number);
    return CE2_OK;
}

CE2Error_t LLF_RSA_FieldFromBytes(const DxUint8_t* bytes, DxUint32_t length,
                                  DxUint32_t* field, DxUint32_t* sizeInBits)
{
    void* number = NULL;
    if (ltc_mp.init(&number) != CRYPT_OK)
        return CE2_LLF_RSA_MODULE_ERROR;
    CE2Error_t error = CE2_LLF_RSA_MODULE_ERROR;
    /* Leading zero bytes in the input do not survive, so 00 01 00 01 is stored as 01 00 01. */
    if (ltc_mp.unsigned_read(number, (unsigned char*)bytes, length) == CRYPT_OK)
        error = LLF_RSA_FieldFromNumber(number, field, sizeInBits);
    ltc_mp.deinit(number);
    return error;
}

CE2Error_t LLF_RSA_NumberFromField(const DxUint32_t* field, DxUint32_t sizeInBits, void* number)
{
    /* Reads only the bytes the bit count covers, from the field's start. */
    DxUint32_t length = LLF_RSA_BitsToBytes(sizeInBits);
    if (length > CE2_RSA_FIELD_SIZE_IN_BYTES)
        return CE2_LLF_RSA_MODULE_ERROR;
    if (ltc_mp.unsigned_read(number, (unsigned char*)field, length) != CRYPT_OK)
        return CE2_LLF_RSA_MODULE_ERROR;
    return CE2_OK;
}

static void ReleaseNumber(void** number)
{
    /* Setting the pointer to NULL makes a second release of the same number do nothing. */
    if (*number != NULL) {
        ltc_mp.deinit(*number);
        *number = NULL;
    }
}

/* Expects each of the eight pointers to be NULL or a number from ltc_mp.init. */
void LLF_RSA_ReleaseKey(rsa_key* key)
{
    ReleaseNumber(&key->e);
    ReleaseNumber(&key->d);
    ReleaseNumber(&key->N);
    ReleaseNumber(&key->p);
    ReleaseNumber(&key->q);
    ReleaseNumber(&key->qP);
    ReleaseNumber(&key->dP);
    ReleaseNumber(&key->dQ);
}

/* A number of LibTomCrypt's key and the record field that holds it. */
typedef struct {
    /* Address of the key's number pointer, so KeyFromFields can create the number in place. */
    void** number;
    DxUint32_t* field;
    DxUint32_t* sizeInBits;
} Link;

/* Private record links in the order e, N, d, then the five CRT numbers. */
enum { kNonCrtLinks = 3, kAllPrivLinks = 8 };

/* Filled from one local table so both conversion directions share one order; the first
   kNonCrtLinks entries are the non-CRT set. */
static void PrivLinks(CE2RSAPrivKey_t* body, rsa_key* key, Link links[kAllPrivLinks])
{
    const Link all[kAllPrivLinks] = {
        {&key->e, body->e, &body->eSizeInBits},    {&key->N, body->n, &body->nSizeInBits},
        {&key->d, body->d, &body->dSizeInBits},    {&key->p, body->p, &body->pSizeInBits},
        {&key->q, body->q, &body->qSizeInBits},    {&key->dP, body->dP, &body->dPSizeInBits},
        {&key->dQ, body->dQ, &body->dQSizeInBits}, {&key->qP, body->qP, &body->qPSizeInBits},
    };
    memcpy(links, all, sizeof(all));
}

/* Creates `created` numbers of the key and reads the first `read` of them
 * from their fields; the key is released again on failure. */
static CE2Error_t KeyFromFields(rsa_key* key, const Link* links, size_t created, size_t read)
{
    /* Numbers left from an earlier conversion are released first, so the key must start zeroed or
       hold numbers from an earlier conversion. */
    LLF_RSA_ReleaseKey(key);
    CE2Error_t error = CE2_OK;
    for (size_t i = 0; i < created && error == CE2_OK; ++i)
        if (ltc_mp.init(links[i].number) != CRYPT_OK)
            error = CE2_LLF_RSA_MODULE_ERROR;
    /* Numbers created past `read` stay zero from init; a non-CRT private key gets p, q, dP, dQ and
       qP as zero. */
    for (size_t i = 0; i < read && error == CE2_OK; ++i)
        error = LLF_RSA_NumberFromField(links[i].field, *links[i].sizeInBits, *links[i].number);
    if (error != CE2_OK)
        LLF_RSA_ReleaseKey(key);
    return error;
}

static CE2Error_t FieldsFromKey(const Link* links, size_t count)
{
    /* Every number is checked before any field is written. A later LLF_RSA_FieldFromNumber failure
       can still leave earlier fields overwritten. */
    for (size_t i = 0; i < count; ++i)
        if (*links[i].number == NULL)
            return CE2_LLF_RSA_MODULE_ERROR;
    CE2Error_t error = CE2_OK;
    for (size_t i = 0; i < count && error == CE2_OK; ++i)
        error = LLF_RSA_FieldFromNumber(*links[i].number, links[i].field, links[i].sizeInBits);
    return error;
}

/* The conversions only read the record, or only the key; the links serve
 * both directions. */
CE2Error_t LLF_RSA_UserPubKey_TO_rsakey(const CE2_RSAUserPubKey_t* UserPubKey_ptr, rsa_key* key)
{
    CE2RSAPubKey_t* body = (CE2RSAPubKey_t*)UserPubKey_ptr->PublicKeyDbBuff;
    /* Holds e and N only. The release in KeyFromFields leaves d NULL, so LLF_RSA_EXPTMOD uses e
       for this key. */
    const Link links[] = {{&key->e, body->e, &body->eSizeInBits}, {&key->N, body->n, &body->nSizeInBits}};
    key->type = PK_PUBLIC;
    return KeyFromFields(key, links, 2, 2);
}

CE2Error_t LLF_RSA_UserPrivKey_TO_rsakey(const CE2_RSAUserPrivKey_t* UserPrivKey_ptr, rsa_key* key)
{
    CE2RSAPrivKey_t* body = (CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff;
    Link links[kAllPrivLinks];
    PrivLinks(body, key, links);
    int crt = body->mode == CE2_RSA_PRIVATE_KEY_CRT_MODE;
    /* A non-CRT private key is marked PK_PUBLIC, so LLF_RSA_EXPTMOD takes its own path with d
       rather than rsa_exptmod's CRT path. */
    key->type = crt ? PK_PRIVATE : PK_PUBLIC;
    return KeyFromFields(key, links, kAllPrivLinks, crt ? kAllPrivLinks : kNonCrtLinks);
}

CE2Error_t LLF_RSA_rsakey_TO_UserPubKey(const rsa_key* key, CE2_RSAUserPubKey_t* UserPubKey_ptr)
{
    CE2RSAPubKey_t* body = (CE2RSAPubKey_t*)UserPubKey_ptr->PublicKeyDbBuff;
    rsa_key* from = (rsa_key*)key;
    /* Only n and e are written; the other record fields are not touched. */
    const Link links[] = {{&from->N, body->n, &body->nSizeInBits}, {&from->e, body->e, &body->eSizeInBits}};
    CE2Error_t error = FieldsFromKey(links, 2);
    if (error == CE2_OK)
        UserPubKey_ptr->valid_tag = CE2_RSA_PUB_KEY_VALID_TAG;
    return error;
}

CE2Error_t LLF_RSA_rsakey_TO_UserPrivKey(const rsa_key* key, CE2_RSAUserPrivKey_t* UserPrivKey_ptr,
                                         DxUint16_t mode)
{
    CE2RSAPrivKey_t* body = (CE2RSAPrivKey_t*)UserPrivKey_ptr->PrivateKeyDbBuff;
    Link links[kAllPrivLinks];
    PrivLinks(body, (rsa_key*)key, links);
    CE2Error_t error =
        FieldsFromKey(links, mode == CE2_RSA_PRIVATE_KEY_CRT_MODE ? kAllPrivLinks : kNonCrtLinks);
    if (error == CE2_OK) {
        body->mode = mode;
        UserPrivKey_ptr->valid_tag = CE2_RSA_PRIV_KEY_VALID_TAG;
    }
    return error;
}

CE2Error_t LLF_RSA_EXPTMOD(const DxUint8_t* DataIn_ptr, DxUint32_t DataInSize,
                           DxUint8_t* Output_ptr, DxUint32_t* OutputSize_ptr,
                           rsa_key* key, CE2_PKCS1_version PKCS1_ver)
{
    (void)PKCS1_ver; /* the exponentiation is the same for every scheme */
    /* LibTomCrypt refuses null pointers even for empty input. */
    static const DxUint8_t zero = 0;
    /* The null pointer becomes a zero-length read, which gives x = 0. */
    if (DataIn_ptr == NULL) {
        DataIn_ptr = &zero;
        DataInSize = 0;
    }
    /* A key with CRT numbers goes to rsa_exptmod, which works through those numbers and checks the
       output capacity itself. */
    if (key->type == PK_PRIVATE) {
        unsigned long length = *OutputSize_ptr;
        if (rsa_exptmod(DataIn_ptr, DataInSize, Output_ptr, &length, PK_PRIVATE, key) != CRYPT_OK)
            return CE2_LLF_RSA_MODULE_ERROR;
        *OutputSize_ptr = (DxUint32_t)length;
        return CE2_OK;
    }
    /* This path raises the input, modulo N, to d when the key has one (the non-CRT private case)
       or to e (the public case). */
    void* exponent = key->d != NULL ? key->d : key->e;
    if (key->N == NULL || exponent == NULL)
        return CE2_LLF_RSA_MODULE_ERROR;
    unsigned long k = ltc_mp.unsigned_size(key->N);
    /* On success the output is exactly the modulus length k, so the capacity must be at least k. */
    if (*OutputSize_ptr < k)
        return CE2_LLF_RSA_MODULE_ERROR;
    void* x = NULL;
    void* y = NULL;
    CE2Error_t error = CE2_LLF_RSA_MODULE_ERROR;
    if (ltc_mp.init(&x) == CRYPT_OK && ltc_mp.init(&y) == CRYPT_OK &&
        ltc_mp.unsigned_read(x, (unsigned char*)DataIn_ptr, DataInSize) == CRYPT_OK &&
        ltc_mp.exptmod(x, exponent, key->N, y) == CRYPT_OK) {
        unsigned long length = ltc_mp.unsigned_size(y);
        /* The result is left-padded with zero bytes to k: with a 128-byte modulus and a 127-byte
           result, one zero byte comes first. */
        if (length <= k) {
            memset(Output_ptr, 0, k - length);
            if (ltc_mp.unsigned_write(y, Output_ptr + (k - length)) == CRYPT_OK) {
                *OutputSize_ptr = (DxUint32_t)k;
                error = CE2_OK;
            }
        }
    }
    /* Both releases skip a number whose init failed and so stayed NULL. */
    ReleaseNumber(&x);
    ReleaseNumber(&y);
    return error;
}
