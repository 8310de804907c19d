// RSA key, signature and hash helpers under the Grendavale verification record.
//
// Keys are PEM RSA private keys (traditional or PKCS#8, encrypted or not) read
// with the configured pass phrase. The pass phrase is always handed to the
// PEM reader through a callback, so a key never asks on the terminal, also
// when the configured text is empty.
//
// All diagnostics go to standard output; failures are reported through the
// results (null, -1 or 0). The one exception is a key whose Np needs more
// than 20 bytes: the record cannot describe it and the run ends with status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "FatalStop.h"
#include "VrlFormats.h"

// Sizes shared by the record, the key hash and the signing code.
constexpr uint32_t kSbuModulusSize = sbu_vrl::kModulusSize;  // N, most significant byte first
constexpr uint32_t kSbuNpSize = sbu_vrl::kNpSize;            // Np, right-aligned
constexpr uint32_t kSbuKeyParamsSize = kSbuModulusSize + kSbuNpSize;
constexpr uint32_t kSbuSignatureSize = sbu_vrl::kSignatureSize;
constexpr uint32_t kSbuDigestSize = 32;      // SHA-256
constexpr uint32_t kSbuShortHashSize = sbu_vrl::kComponentHashSize;  // truncated SHA-256 in records and headers
constexpr int kSbuNpExponent = static_cast<int>(VrlKey::kNpExponent);
constexpr int kSbuSchemePkcs1v15 = 2;        // SBU_RSA_Sign scheme selector
// Offsets of N and Np in a record, for the secondary key hash.
constexpr uint32_t kSbuRecordKeyParamsOffset = sbu_vrl::kModulusOffset;
constexpr uint32_t kSbuRecordMinSizeForKeyHash = kSbuRecordKeyParamsOffset + kSbuKeyParamsSize;
static_assert(kSbuRecordMinSizeForKeyHash == 416, "N and Np end at offset 416 of a record");

// Growable byte string.
class binstr {
public:
    binstr() = default;
    explicit binstr(size_t count);                 // `count` zero bytes
    binstr(const uint8_t* bytes, size_t count);    // a copy of `count` bytes
    binstr(const binstr& other) = default;
    binstr& operator=(const binstr& other) = default;
    ~binstr() = default;

    size_t size() const { return bytes_.size(); }
    // Pointer to the byte at `offset`; not range-checked.
    uint8_t* data(size_t offset = 0) { return bytes_.data() + offset; }
    const uint8_t* data(size_t offset = 0) const { return bytes_.data() + offset; }
    void append(const uint8_t* bytes, size_t count);
    void append(const binstr& other);

private:
    std::vector<uint8_t> bytes_;
};

// Signs `data` with RSASSA-PKCS1-v1_5 over SHA-256 and returns a new binstr of
// 256 signature bytes, least significant first; null on failure. The caller
// deletes the result.
binstr* RSA_SIGN_DATA(const binstr& data, const char* keyPath, const char* passPhrase);

// Reads the key and signs `length` bytes into the 256-byte `signature`, most
// significant byte first: scheme 2 selects PKCS#1 v1.5, any other PSS.
// Returns 0, or -1 on failure.
int SBU_RSA_Sign(int scheme, const uint8_t* data, uint32_t length, const char* keyPath,
                 const char* passPhrase, uint8_t* signature);

// Opens and reads the RSA private key; on success stores it in `*key` (the
// caller frees it with EVP_PKEY_free) and returns 0, else -1 with a message.
int SBU_GetPrivateKey(EVP_PKEY** key, const char* keyPath, const char* passPhrase);

// PKCS#1 v1.5 signature over SHA-256, checked at once against the key's
// modulus with the public exponent 65537, as a device checks it. `key` stays owned by the caller; `passPhrase` is unused, the key being
// decoded already. Returns 0, or -1 with the failing step's name on standard
// output.
int Sign_v15(EVP_PKEY* key, const uint8_t* data, uint32_t length, uint8_t* signature,
             const char* passPhrase);

// PSS signature (SHA-256, 32-byte salt) over the data's SHA-256 digest,
// checked at once like Sign_v15's. `key` stays owned by the caller. Returns 0, or -1.
int Sign_v21(EVP_PKEY* key, const uint8_t* data, uint32_t length, uint8_t* signature);

// The RSA private key of the file, or null (nothing printed). The caller frees
// it with EVP_PKEY_free.
EVP_PKEY* RSAPEMKeyParser(const char* keyPath, const char* passPhrase);

// A new binstr of 276 bytes: N (256 bytes) then Np (20 bytes, right-aligned),
// both most significant byte first. Null when the key cannot be read or its
// public exponent is not 65537 (nothing printed), or its modulus is not 256
// bytes long (with a message).
binstr* GetRSAKeyParams(const char* keyPath, const char* passPhrase);

// np = floor(2^2180 / n). Returns 0, or -1 when the big-number library fails.
int RSA_Calculate_Np(BIGNUM* np, const BIGNUM* n);

// SHA-256 of the whole file into `digest` (32 bytes); returns the number of
// bytes hashed, 0 when the file cannot be opened (with a message) or is empty.
uint32_t HashResOnSWComponent_SHA256(const char* path, uint8_t* digest);

// The 16-byte key hash of the signer of `record`: the first 16 bytes of the
// SHA-256 of its bytes 140 to 415 (N and Np). Null for a record shorter than
// 416 bytes; 16 zero bytes when `record` is null.
binstr* GetSecPubKeyHashFromVRL(const uint8_t* record, uint32_t length);

// AES counter mode (key of 16, 24 or 32 bytes) from `in` to `out`, which may
// be the same buffer. `counter` is the 16-byte initial counter block and is
// not changed. Returns 0, or -1.
int SBU_AES_CTR_Encrypt(const uint8_t* in, uint32_t length, const uint8_t* key,
                        uint32_t keyLength, const uint8_t* counter, uint8_t* out);

// Fills `buffer` with `count` random bytes; returns the generator's result,
// -1 for a count of 0 or less.
int SBU_RAND_Bytes(int count, uint8_t* buffer);

// Writes the key, unencrypted, as traditional PEM text into the 2048-byte
// `text` buffer (NUL-terminated; copying stops at the first line that would
// not fit). Returns 0, or -1 when the key cannot be read.
constexpr size_t kSbuKeyTextSize = 2048;
int SBU_RSA_LoadKey(const char* keyPath, const char* passPhrase, char* text);

// Np of a modulus given as (up to) 512 hexadecimal digits: its upper-case
// digits right-aligned in the 42-byte `out`, the bytes before them zero.
// Returns 0, or -1.
constexpr size_t kSbuNpHexSize = 42;
int SBU_RSA_CalculateNp(const char* modulusHex, char* out);

// H = 2^4100 mod N of a modulus given as (up to) 512 hexadecimal digits, as
// 512 digits padded with '0' on the left and NUL-terminated in the 514-byte
// `out`. Returns 0, or -1.
constexpr size_t kSbuHHexSize = 514;
int SBU_RSA_CalculateH(const char* modulusHex, char* out);

// Reverses `length` bytes in place.
void reverseBytes(uint8_t* buffer, uint32_t length);

// Reads up to `length` bytes of the file; returns the count read, 0 when the
// file cannot be opened.
uint32_t LoadFile(uint8_t* buffer, uint32_t length, const char* path);

// Size of the file in bytes, 0 when it cannot be opened.
uint32_t FileSize(const char* path);

// ---- Shared by the record builder and the public-key hash ----

// SHA-256 of `length` bytes into `digest` (32 bytes); false on failure.
bool SBU_Sha256(const uint8_t* data, size_t length, uint8_t* digest);

// The modulus N of an RSA key as a new BIGNUM (BN_free it), or null.
BIGNUM* SBU_GetModulus(const EVP_PKEY* key);

// The public exponent a device checks every record and key hash with: they
// carry only N and Np. A key with another exponent signs records that no
// device accepts.
constexpr unsigned long kSbuPublicExponent = 65537;

// The public exponent e of an RSA key as a new BIGNUM (BN_free it), or null.
BIGNUM* SBU_GetPublicExponent(const EVP_PKEY* key);

// True when the key's public exponent is kSbuPublicExponent.
bool SBU_HasDeviceExponent(const EVP_PKEY* key);

enum class SbuKeyParamsStatus { Ok, NpTooLong, WrongModulusSize };

// Writes N and Np into `out` (276 bytes) as the record stores them. Checks Np
// first: NpTooLong when Np needs more than 20 bytes (nothing written); then
// WrongModulusSize, with a message, when N is not exactly 256 bytes long.
SbuKeyParamsStatus SBU_PackKeyParams(const BIGNUM* n, const BIGNUM* np, uint8_t* out);

// The stop of a key whose Np needs more than 20 bytes, a key too small for
// the records: "Error: Np does not fit into the header field\n" and status 1.
// Only the caller knows which configured key file it signed with; it may
// catch this stop to name the file, and must let it go on.
class SbuNpDoesNotFit : public FatalStop {
public:
    SbuNpDoesNotFit();
};

// Stops the run with SbuNpDoesNotFit.
[[noreturn]] void SBU_ExitNpDoesNotFit();

// Frees every decoded key kept for the run, so the next read of a key file
// decodes it afresh; for tests and fuzz targets, which run many times in one
// process.
void ForgetDecodedKeys();

// Hands the configured pass phrase to the PEM reader, whatever it is. With no
// callback (or a null one) OpenSSL falls back to asking on the terminal, which
// would hang a build pipeline; an empty phrase is answered as empty. A phrase
// longer than the reader's buffer is refused rather than silently cut.
// `userdata` is the pass phrase as a C string (null reads as empty).
int PassPhraseCallback(char* buffer, int size, int rwflag, void* userdata);
