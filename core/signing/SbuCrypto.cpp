// RSA key, signature and hash helpers under the Grendavale verification record,
// on OpenSSL 3's EVP interfaces.
#include "SbuCrypto.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "ByteOrder.h"
#include "FatalStop.h"
#include "OutputFile.h"

namespace {

// Turns an OpenSSL free function into a deleter type, so each unique_ptr alias below frees its
// object with the matching function without storing a function pointer.
template <auto FreeFn>
struct OsslFree {
    template <typename T>
    void operator()(T* object) const { FreeFn(object); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslFree<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<EVP_MD_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OsslFree<EVP_CIPHER_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OsslFree<BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, OsslFree<BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OsslFree<BN_CTX_free>>;

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

struct OsslStringFree {
    void operator()(char* text) const { OPENSSL_free(text); }
};
using OsslStringPtr = std::unique_ptr<char, OsslStringFree>;

// Maps a null C string to "", so messages and the key store never see null.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Reads a PEM private key and keeps it only when it is an RSA key.
//
// Decoding a PEM key costs several times the signature made with it, and one
// image signs some thirty pieces with a few keys, each read twice per piece.
// Decoded keys are therefore kept for the run, found by the exact bytes of the
// file and the pass phrase: a changed file or another phrase is decoded
// afresh, and failures are not kept, so every answer and message stays what
// a fresh read gives. The store is never freed: at exit OpenSSL may already
// have cleaned up.
using DecodedKeyStore = std::map<std::pair<std::string, std::string>, EVP_PKEY*>;

DecodedKeyStore& DecodedKeys() {
    static auto* const decoded = new DecodedKeyStore;
    return *decoded;
}

// Reads the whole file before decoding, because the store's lookup key is the file's exact bytes
// plus the pass phrase (null counts as ""). On a hit, the stored key gains a reference and is
// returned. On a miss, the new key gets a second reference, so the store and the caller each hold
// one. Example: two reads of one file return the same EVP_PKEY with three references, and each
// caller frees its own.
EVP_PKEY* ReadRsaPrivateKey(FILE* file, const char* passPhrase) {
    std::string pem;
    char chunk[4096];
    for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        pem.append(chunk, count);
    }
    // BIO_new_mem_buf takes an int length, so text longer than INT_MAX cannot be decoded.
    if (std::ferror(file) || pem.size() > INT_MAX) {
        return nullptr;
    }
    DecodedKeyStore* const decoded = &DecodedKeys();
    // The PEM text is moved into the lookup key, so from here on the bytes live in id.first, which
    // is what the BIO reads.
    std::pair<std::string, std::string> id(std::move(pem), Text(passPhrase));
    const auto known = decoded->find(id);
    if (known != decoded->end()) {
        EVP_PKEY_up_ref(known->second);
        return known->second;
    }
    BioPtr bio(BIO_new_mem_buf(id.first.data(), static_cast<int>(id.first.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, PassPhraseCallback,
                                                  const_cast<char*>(Text(passPhrase)))
                        : nullptr;
    // A key of another type is dropped here, so the store only ever holds RSA keys.
    if (key != nullptr && EVP_PKEY_is_a(key, "RSA") != 1) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    if (key == nullptr) {
        ERR_clear_error();  // a failed read must not leave errors for the next call
        return nullptr;
    }
    EVP_PKEY_up_ref(key);
    decoded->emplace(std::move(id), key);
    return key;
}

// Both helpers print the step, clear the error queue and return -1, so a caller can return their
// result directly. StepFailed appends " failed."; BnStepFailed prints its text as given.
int StepFailed(const char* step) {
    std::printf("\n%s failed.\n", step);
    ERR_clear_error();
    return -1;
}

int BnStepFailed(const char* step) {
    std::printf("\n%s\n", step);
    ERR_clear_error();
    return -1;
}

// OpenSSL accepts repeated initialisation requests, so each key load asks again.
void RegisterAllAlgorithms() {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

const char kWrongModulusMessage[] =
    "Error: the RSA key has a %d-byte modulus; signing needs a 2048-bit key (256 bytes)\n";

// The signature buffers are 256 bytes: a key of another size must not reach them.
bool SignatureFitsBuffer(const EVP_PKEY* key) {
    // For RSA, EVP_PKEY_get_size is the modulus size in bytes, which is also the signature size.
    // 2048 bits gives 256; 1024 bits gives 128 and is refused.
    const int size = EVP_PKEY_get_size(key);
    if (size != static_cast<int>(kSbuSignatureSize)) {
        std::printf(kWrongModulusMessage, size);
        return false;
    }
    return true;
}

// RSASSA-PSS with SHA-256, MGF1 over SHA-256 and a 32-byte salt.
bool SetPssParameters(EVP_PKEY_CTX* ctx) {
    constexpr int kSaltLength = 32;
    // The same settings serve signing and the self-check. The && chain stops at the first setting
    // OpenSSL rejects.
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, kSaltLength) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

// The public key a device checks a signature with: the key's modulus and the
// exponent 65537, whatever exponent the key itself has. A key whose exponent
// is already 65537 is that public key, and is used as it is: building another
// from its numbers costs more than the check it serves. Null on failure;
// `made` keeps a key built here.
EVP_PKEY* DevicePublicKey(EVP_PKEY* key, PkeyPtr& made) {
    // The result is either `key` itself, which `made` leaves alone, or a new public-only key that
    // `made` frees. The caller must keep `made` alive while it uses the result.
    if (SBU_HasDeviceExponent(key)) {
        return key;
    }
    BnPtr n(SBU_GetModulus(key));
    BnPtr e(BN_new());
    std::unique_ptr<OSSL_PARAM_BLD, OsslFree<OSSL_PARAM_BLD_free>> build(OSSL_PARAM_BLD_new());
    // The built key carries only n and e = kSbuPublicExponent. Without a private part it can
    // verify but not sign.
    if (!n || !e || !build || BN_set_word(e.get(), kSbuPublicExponent) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, OsslFree<OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* pub = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pub, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    made.reset(pub);
    return pub;
}

// Copies up to the first 512 characters of a hexadecimal modulus text and
// parses them; null on failure (message printed).
BIGNUM* ParseModulusHex(const char* modulusHex) {
    // strnlen caps the copy at 2 * kSbuModulusSize characters. A longer text is cut to that many
    // digits, and nothing past that range is read.
    std::string digits(modulusHex, strnlen(modulusHex, 2 * kSbuModulusSize));
    BIGNUM* n = nullptr;
    // BN_hex2bn returns how many digits it parsed; 0 means none, for example for an empty text.
    if (BN_hex2bn(&n, digits.c_str()) == 0) {
        BN_free(n);
        BnStepFailed("BN_hex2bn failed.");
        return nullptr;
    }
    return n;
}

}  // namespace

// The pass-phrase callback given to OpenSSL. userdata is the phrase, and null reads as empty. The
// phrase is copied without a terminator and its length is returned. A phrase longer than the
// buffer returns -1, which OpenSSL takes as a failure.
int PassPhraseCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
    const char* pass = Text(static_cast<const char*>(userdata));
    const size_t length = std::strlen(pass);
    if (size <= 0 || length > static_cast<size_t>(size)) {
        return -1;
    }
    std::memcpy(buffer, pass, length);
    return static_cast<int>(length);
}

// ---------------------------------------------------------------- binstr

binstr::binstr(size_t count) : bytes_(count, 0) {}

binstr::binstr(const uint8_t* bytes, size_t count) : bytes_(bytes, bytes + count) {}

void binstr::append(const uint8_t* bytes, size_t count) {
    if (count != 0) {
        bytes_.insert(bytes_.end(), bytes, bytes + count);
    }
}

void binstr::append(const binstr& other) {
    // Copy first: `other` may be this very string.
    const std::vector<uint8_t> copy(other.bytes_);
    bytes_.insert(bytes_.end(), copy.begin(), copy.end());
}

// ---------------------------------------------------------------- small helpers

void reverseBytes(uint8_t* buffer, uint32_t length) {
    // Fewer than two bytes need no swap. This check also keeps length - 1 from wrapping when
    // length is 0. Example: 01 02 03 becomes 03 02 01, with the middle byte left in place.
    if (buffer == nullptr || length < 2) {
        return;
    }
    for (uint32_t low = 0, high = length - 1; low < high; ++low, --high) {
        const uint8_t byte = buffer[low];
        buffer[low] = buffer[high];
        buffer[high] = byte;
    }
}

// Returns the bytes read, at most `length`. A file shorter than the buffer gives its own size. A
// missing file gives 0, the same as an empty one.
uint32_t LoadFile(uint8_t* buffer, uint32_t length, const char* path) {
    if (path == nullptr || buffer == nullptr) {
        return 0;
    }
    FilePtr file(InputFile::Open(path, "rb"));
    if (!file) {
        return 0;
    }
    return static_cast<uint32_t>(std::fread(buffer, 1, length, file.get()));
}

// Returns 0 for a null path, a file that cannot be opened and a file that cannot be sized, so 0
// does not tell a missing file from an empty one.
uint32_t FileSize(const char* path) {
    if (path == nullptr) {
        return 0;
    }
    FilePtr file(InputFile::Open(path, "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        return 0;
    }
    const long size = std::ftell(file.get());
    if (size < 0) {
        return 0;
    }
    // ftell's long is clamped to 32 bits: a 5 GiB file reports UINT32_MAX rather than its size
    // modulo 2^32.
    return static_cast<unsigned long>(size) > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

bool SBU_Sha256(const uint8_t* data, size_t length, uint8_t* digest) {
    // A zero-length input is given a pointer to a dummy byte instead of `data`, which may be null.
    // The digest is then the SHA-256 of no bytes.
    static const uint8_t kNothing = 0;
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(length != 0 ? data : &kNothing, length, digest, &digestLength,
                               EVP_sha256(), nullptr) == 1 &&
                    digestLength == kSbuDigestSize;
    if (!ok) {
        ERR_clear_error();
    }
    return ok;
}

// Streams the file through SHA-256 in 512-byte chunks and returns the number of bytes hashed, with
// 0 for failure. An empty file writes the digest of no bytes and also returns 0. More than
// UINT32_MAX bytes is refused because the count is returned in 32 bits.
uint32_t HashResOnSWComponent_SHA256(const char* path, uint8_t* digest) {
    FilePtr file(path != nullptr ? InputFile::Open(path, "rb") : nullptr);
    if (!file) {
        std::printf("Error in openning file - %s\n", Text(path));
        return 0;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        return 0;
    }
    uint8_t chunk[512];
    uint64_t total = 0;
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        if (EVP_DigestUpdate(ctx.get(), chunk, got) != 1) {
            ERR_clear_error();
            return 0;
        }
        total += got;
    }
    // A read error part-way would otherwise pass as the hash of a shorter file.
    if (std::ferror(file.get()) || total > UINT32_MAX) {
        std::printf("Error in reading file - %s\n", Text(path));
        return 0;
    }
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1) {
        ERR_clear_error();
        return 0;
    }
    return static_cast<uint32_t>(total);
}

// The caller owns the returned binstr. A null record gives kSbuShortHashSize zero bytes, and a
// record shorter than kSbuRecordMinSizeForKeyHash gives null. Otherwise the key fields at
// kSbuRecordKeyParamsOffset are hashed and cut to the short hash, the same value
// GeneratePublicKeyHash makes from the key file.
binstr* GetSecPubKeyHashFromVRL(const uint8_t* record, uint32_t length) {
    if (record == nullptr) {
        return new binstr(kSbuShortHashSize);
    }
    if (length < kSbuRecordMinSizeForKeyHash) {
        return nullptr;
    }
    uint8_t digest[kSbuDigestSize];
    if (!SBU_Sha256(record + kSbuRecordKeyParamsOffset, kSbuKeyParamsSize, digest)) {
        return nullptr;
    }
    return new binstr(digest, kSbuShortHashSize);
}

// Returns RAND_bytes' own result: 1 on success, 0 or less on failure. It returns -1 for a
// non-positive count or a null buffer.
int SBU_RAND_Bytes(int count, uint8_t* buffer) {
    if (count <= 0 || buffer == nullptr) {
        return -1;
    }
    const int result = RAND_bytes(buffer, count);
    if (result <= 0) {
        std::printf("\nSBU_RAND_Bytes - Internal error: Function RAND_bytes failed\n");
        ERR_clear_error();
    }
    return result;
}

// The key length picks AES-128, -192 or -256 in counter mode; any other length fails at init with
// -1. Init runs before the zero-length check, so length 0 still gives -1 for a bad key or counter.
// The counter block is copied into a local IV.
int SBU_AES_CTR_Encrypt(const uint8_t* in, uint32_t length, const uint8_t* key,
                        uint32_t keyLength, const uint8_t* counter, uint8_t* out) {
    const EVP_CIPHER* cipher = nullptr;
    switch (keyLength) {
        case 16: cipher = EVP_aes_128_ctr(); break;
        case 24: cipher = EVP_aes_192_ctr(); break;
        case 32: cipher = EVP_aes_256_ctr(); break;
        default: break;
    }
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    uint8_t iv[16];
    if (counter != nullptr) {
        std::memcpy(iv, counter, sizeof iv);  // the caller's block stays as it is
    }
    if (cipher == nullptr || key == nullptr || counter == nullptr || !ctx ||
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, iv) != 1) {
        std::printf("\n AES_set_encrypt_key failed");
        ERR_clear_error();
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    if (in == nullptr || out == nullptr) {
        return -1;
    }
    uint32_t done = 0;
    // EVP_EncryptUpdate takes an int length, so input beyond INT_MAX bytes goes in INT_MAX-byte
    // steps. Counter mode outputs one byte per input byte, so any other `written` count is treated
    // as an error. Example: 3 GiB is two steps, INT_MAX bytes and then the rest, with the one
    // context carrying the counter on.
    while (done < length) {
        const uint32_t step = (length - done) > static_cast<uint32_t>(INT_MAX)
                                  ? static_cast<uint32_t>(INT_MAX)
                                  : (length - done);
        int written = 0;
        if (EVP_EncryptUpdate(ctx.get(), out + done, &written, in + done,
                              static_cast<int>(step)) != 1 ||
            written != static_cast<int>(step)) {
            std::printf("\n AES_ctr128_encrypt failed");
            ERR_clear_error();
            return -1;
        }
        done += step;
    }
    return 0;
}

// ---------------------------------------------------------------- keys

EVP_PKEY* RSAPEMKeyParser(const char* keyPath, const char* passPhrase) {
    // Null when the path is null, the file cannot be opened or ReadRsaPrivateKey refuses the key.
    // Unlike SBU_GetPrivateKey, it prints nothing.
    FilePtr file(keyPath != nullptr ? InputFile::Open(keyPath, "rb") : nullptr);
    if (!file) {
        return nullptr;
    }
    return ReadRsaPrivateKey(file.get(), passPhrase);
}

int SBU_GetPrivateKey(EVP_PKEY** key, const char* keyPath, const char* passPhrase) {
    FilePtr file(keyPath != nullptr ? InputFile::Open(keyPath, "rb") : nullptr);
    if (!file) {
        std::printf("\nSBU_RSA_LoadKey Cannot open RSA file %s\n", Text(keyPath));
        return -1;
    }
    EVP_PKEY* loaded = ReadRsaPrivateKey(file.get(), passPhrase);
    // A null `key` leaves nowhere to store the result, so the loaded reference is freed.
    // EVP_PKEY_free ignores null, which also covers a failed read.
    if (loaded == nullptr || key == nullptr) {
        EVP_PKEY_free(loaded);
        std::printf("\nSBU_RSA_LoadKey Cannot read RSA private key\n");
        return -1;
    }
    *key = loaded;
    return 0;
}

namespace {

// One big-number parameter of a key ("n", "e") as a new BIGNUM, or null.
BIGNUM* KeyNumber(const EVP_PKEY* key, const char* name) {
    // EVP_PKEY_get_bn_param allocates a new BIGNUM that the caller frees. On failure, any
    // part-made number is freed and the error queue is cleared.
    BIGNUM* number = nullptr;
    if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &number) != 1) {
        BN_free(number);
        ERR_clear_error();
        return nullptr;
    }
    return number;
}

}  // namespace

BIGNUM* SBU_GetModulus(const EVP_PKEY* key) {
    return KeyNumber(key, OSSL_PKEY_PARAM_RSA_N);
}

BIGNUM* SBU_GetPublicExponent(const EVP_PKEY* key) {
    return KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
}

bool SBU_HasDeviceExponent(const EVP_PKEY* key) {
    // Asked for as a 64-bit word, not a BIGNUM: every signature's self-check
    // asks, and a BIGNUM comes through a buffer the size of the largest key.
    // An exponent too large for the word is not 65537 either.
    uint64_t e = 0;
    OSSL_PARAM query[] = {OSSL_PARAM_construct_uint64(OSSL_PKEY_PARAM_RSA_E, &e), OSSL_PARAM_construct_end()};
    const bool got = key != nullptr && EVP_PKEY_get_params(key, query) == 1 && OSSL_PARAM_modified(query) == 1;
    if (!got) {
        ERR_clear_error();
    }
    return got && e == kSbuPublicExponent;
}

int RSA_Calculate_Np(BIGNUM* np, const BIGNUM* n) {
    BnPtr power(BN_new());
    BnCtxPtr ctx(BN_CTX_new());
    // power starts at zero, so setting bit kSbuNpExponent makes it exactly 2^kSbuNpExponent.
    // BN_div keeps the quotient in np and drops the remainder. Small example: bit 10 (1024)
    // divided by n = 300 gives np = 3.
    if (!power || !ctx || np == nullptr || n == nullptr ||
        BN_set_bit(power.get(), kSbuNpExponent) != 1 ||
        BN_div(np, nullptr, power.get(), n, ctx.get()) != 1) {
        ERR_clear_error();
        return -1;
    }
    return 0;
}

SbuKeyParamsStatus SBU_PackKeyParams(const BIGNUM* n, const BIGNUM* np, uint8_t* out) {
    // Np is checked first, so a key that fails both checks reports NpTooLong, which callers turn
    // into a stop, rather than WrongModulusSize.
    const int npBytes = BN_num_bytes(np);
    if (npBytes > static_cast<int>(kSbuNpSize)) {
        return SbuKeyParamsStatus::NpTooLong;
    }
    // A shorter modulus would sit at the front of its field and a longer one
    // would overrun it; neither describes the key a device checks against.
    const int nBytes = BN_num_bytes(n);
    if (nBytes != static_cast<int>(kSbuModulusSize)) {
        std::printf(kWrongModulusMessage, nBytes);
        return SbuKeyParamsStatus::WrongModulusSize;
    }
    // Layout: the first kSbuModulusSize bytes hold N, most significant byte first. The next
    // kSbuNpSize bytes hold Np right-aligned with zero bytes in front. Example: a 17-byte Np in a
    // 20-byte field starts after three zero bytes.
    std::memset(out, 0, kSbuKeyParamsSize);
    BN_bn2bin(n, out);
    BN_bn2bin(np, out + kSbuModulusSize + (kSbuNpSize - static_cast<uint32_t>(npBytes)));
    return SbuKeyParamsStatus::Ok;
}

SbuNpDoesNotFit::SbuNpDoesNotFit() : FatalStop("Error: Np does not fit into the header field\n", 1) {}

void SBU_ExitNpDoesNotFit() {
    throw SbuNpDoesNotFit();
}

// Returns the packed key fields of the file's key as a new binstr the caller owns. It returns null
// when the key cannot be read, does not pack, or does not have the exponent 65537.
binstr* GetRSAKeyParams(const char* keyPath, const char* passPhrase) {
    PkeyPtr key(RSAPEMKeyParser(keyPath, passPhrase));
    if (!key) {
        return nullptr;
    }
    BnPtr n(SBU_GetModulus(key.get()));
    BnPtr np(BN_new());
    if (!n || !np || RSA_Calculate_Np(np.get(), n.get()) != 0) {
        return nullptr;
    }
    uint8_t fields[kSbuKeyParamsSize];
    const SbuKeyParamsStatus status = SBU_PackKeyParams(n.get(), np.get(), fields);
    if (status == SbuKeyParamsStatus::NpTooLong) {
        // The key and the numbers are released before the throw, so they are freed whether or not
        // anything catches it and unwinds this frame.
        key.reset();
        n.reset();
        np.reset();
        SBU_ExitNpDoesNotFit();
    }
    if (status != SbuKeyParamsStatus::Ok || !SBU_HasDeviceExponent(key.get())) {
        return nullptr;
    }
    return new binstr(fields, kSbuKeyParamsSize);
}

// Writes the file's private key into `text` as unencrypted traditional PEM, one line at a time.
// Each line is copied with its terminator, so `text` always ends in one. Copying stops at the
// first line whose text, terminator and one more byte would not fit in kSbuKeyTextSize, and the
// function still returns 0.
int SBU_RSA_LoadKey(const char* keyPath, const char* passPhrase, char* text) {
    if (text == nullptr) {
        return -1;
    }
    RegisterAllAlgorithms();
    // Cleared first, so a failed load leaves an empty string rather than old text.
    text[0] = '\0';
    EVP_PKEY* loaded = nullptr;
    if (SBU_GetPrivateKey(&loaded, keyPath, passPhrase) != 0) {
        std::printf("\n%s\n", "SBU_RSA_LoadKey Cannot read RSA private key.");
        return -1;
    }
    PkeyPtr key(loaded);
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key.get(), nullptr, nullptr, 0,
                                                     nullptr, nullptr) != 1) {
        std::printf("\n%s\n", "SBU_RSA_LoadKey Cannot write RSA private key in BIO.");
        ERR_clear_error();
        return -1;
    }
    char line[256];
    size_t used = 0;
    int got = 0;
    while ((got = BIO_gets(bio.get(), line, sizeof line)) > 0) {
        const size_t lineLength = static_cast<size_t>(got);
        if (used + lineLength + 2 > kSbuKeyTextSize) {
            std::printf("\nSBU_RSA_LoadKey - Internal error: The output buffer is too few\n");
            break;
        }
        std::memcpy(text + used, line, lineLength + 1);
        used += lineLength;
    }
    return 0;
}

// Computes Np = floor(2^kSbuNpExponent / N) from a hexadecimal modulus. The result is written as
// uppercase hex digits right-aligned in the kSbuNpHexSize bytes of `out`. The bytes in front are
// set to zero, not to '0' characters, and no terminator follows the digits.
int SBU_RSA_CalculateNp(const char* modulusHex, char* out) {
    if (modulusHex == nullptr || out == nullptr) {
        std::printf("\n%s\n", "SBU_RSA_CalculateNp: Illegal input parameters.");
        return -1;
    }
    BnPtr power(BN_new());
    BnPtr quotient(BN_new());
    BnCtxPtr ctx(BN_CTX_new());
    if (!power || !quotient || !ctx) {
        return BnStepFailed("Error during memory allocation.");
    }
    if (BN_set_bit(power.get(), kSbuNpExponent) != 1) {
        return BnStepFailed("BN_exp failed.");
    }
    BnPtr n(ParseModulusHex(modulusHex));
    if (!n) {
        return -1;
    }
    if (BN_div(quotient.get(), nullptr, power.get(), n.get(), ctx.get()) != 1) {
        return BnStepFailed("BN_div failed.");
    }
    OsslStringPtr hex(BN_bn2hex(quotient.get()));
    if (!hex) {
        return BnStepFailed("BN_bn2hex failed.");
    }
    const size_t digits = std::strlen(hex.get());
    if (digits > kSbuNpHexSize) {
        // A modulus this short gives an Np the 42-byte field cannot take.
        return BnStepFailed("SBU_RSA_CalculateNp: Np does not fit into the output buffer.");
    }
    std::memset(out, 0, kSbuNpHexSize);
    std::memcpy(out + (kSbuNpHexSize - digits), hex.get(), digits);
    return 0;
}

// Computes H and writes it as exactly kSbuHHexSize - 2 uppercase hex digits, padded on the left
// with '0' characters and followed by two terminators. Example: a 510-digit result gets the prefix
// "00".
int SBU_RSA_CalculateH(const char* modulusHex, char* out) {
    if (modulusHex == nullptr || out == nullptr) {
        std::printf("\n%s\n", "SBU_RSA_CalculateH: Illegal input parameters.");
        return -1;
    }
    constexpr unsigned long kHExponent = 4100;  // H = 2^4100 mod N
    BnPtr two(BN_new());
    BnPtr exponent(BN_new());
    BnPtr h(BN_new());
    BnCtxPtr ctx(BN_CTX_new());
    if (!two || !exponent || !h || !ctx || BN_set_word(two.get(), 2) != 1 ||
        BN_set_word(exponent.get(), kHExponent) != 1) {
        return BnStepFailed("Error during memory allocation.");
    }
    BnPtr n(ParseModulusHex(modulusHex));
    if (!n) {
        return -1;
    }
    if (BN_mod_exp(h.get(), two.get(), exponent.get(), n.get(), ctx.get()) != 1) {
        return BnStepFailed("BN_mod_exp failed.");
    }
    OsslStringPtr hex(BN_bn2hex(h.get()));
    if (!hex) {
        return BnStepFailed("BN_bn2hex failed.");
    }
    const size_t width = kSbuHHexSize - 2;  // 512 digits, then the terminator
    const size_t digits = std::strlen(hex.get());
    if (digits > width) {
        return BnStepFailed("BN_bn2hex failed.");
    }
    std::memset(out, '0', width - digits);
    std::memcpy(out + (width - digits), hex.get(), digits);
    out[width] = '\0';
    out[width + 1] = '\0';
    return 0;
}

// ---------------------------------------------------------------- signatures

int Sign_v15(EVP_PKEY* key, const uint8_t* data, uint32_t length, uint8_t* signature,
             const char* /*passPhrase*/) {
    // The step names in the messages are the ones this tool has always printed.
    if (key == nullptr || EVP_PKEY_is_a(key, "RSA") != 1) {
        return StepFailed("EVP_PKEY_assign_RSA Private key");
    }
    if (signature == nullptr || !SignatureFitsBuffer(key)) {
        return -1;
    }
    // EVP_DigestSign computes the SHA-256 itself, so `data` is the raw bytes and the signature is
    // PKCS#1 v1.5 over their digest.
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
        return StepFailed("EVP_SignInit");
    }
    if (EVP_DigestSignUpdate(ctx.get(), data, length) != 1) {
        return StepFailed("EVP_SignUpdate");
    }
    // Starts at the buffer size, so OpenSSL may write up to kSbuSignatureSize bytes; any shorter
    // signature is refused.
    size_t signatureLength = kSbuSignatureSize;
    if (EVP_DigestSignFinal(ctx.get(), signature, &signatureLength) != 1 ||
        signatureLength != kSbuSignatureSize) {
        return StepFailed("EVP_SignFinal");
    }

    // Check the fresh signature as a device does: the record carries only the
    // modulus, and the device supplies the exponent 65537. The key's own
    // exponent would confirm a signature no device accepts.
    PkeyPtr made;
    EVP_PKEY* const devicePublic = DevicePublicKey(key, made);
    MdCtxPtr verifyCtx(EVP_MD_CTX_new());
    if (devicePublic == nullptr || !verifyCtx ||
        EVP_DigestVerifyInit(verifyCtx.get(), nullptr, EVP_sha256(), nullptr, devicePublic) != 1) {
        return StepFailed("EVP_VerifyInit");
    }
    if (EVP_DigestVerifyUpdate(verifyCtx.get(), data, length) != 1) {
        return StepFailed("EVP_VerifyUpdate");
    }
    // Only 1 confirms the signature; 0 is a mismatch and a negative value an
    // error, and neither may pass as a good signature.
    if (EVP_DigestVerifyFinal(verifyCtx.get(), signature, signatureLength) != 1) {
        return StepFailed("EVP_VerifyFinal");
    }
    return 0;
}

// RSASSA-PSS. The data is hashed here, and only the digest goes to EVP_PKEY_sign, which treats its
// input as that digest once the signature digest is set. The salt is random, so each call gives a
// different signature. Each one is checked against the device public key with the same settings
// before it is returned.
int Sign_v21(EVP_PKEY* key, const uint8_t* data, uint32_t length, uint8_t* signature) {
    if (key == nullptr || EVP_PKEY_is_a(key, "RSA") != 1) {
        return StepFailed("EVP_PKEY_assign_RSA Private key");
    }
    if (signature == nullptr || !SignatureFitsBuffer(key)) {
        return -1;
    }
    uint8_t digest[kSbuDigestSize];
    if (!SBU_Sha256(data, length, digest)) {
        return StepFailed("SHA256");
    }
    PkeyCtxPtr signCtx(EVP_PKEY_CTX_new(key, nullptr));
    if (!signCtx || EVP_PKEY_sign_init(signCtx.get()) != 1 || !SetPssParameters(signCtx.get())) {
        return StepFailed("RSA_padding_add_PKCS1_PSS");
    }
    size_t signatureLength = kSbuSignatureSize;
    if (EVP_PKEY_sign(signCtx.get(), signature, &signatureLength, digest, sizeof digest) != 1 ||
        signatureLength != kSbuSignatureSize) {
        return StepFailed("RSA_private_encrypt");
    }
    PkeyPtr made;
    EVP_PKEY* const devicePublic = DevicePublicKey(key, made);
    PkeyCtxPtr verifyCtx(devicePublic != nullptr ? EVP_PKEY_CTX_new(devicePublic, nullptr) : nullptr);
    if (!verifyCtx || EVP_PKEY_verify_init(verifyCtx.get()) != 1 || !SetPssParameters(verifyCtx.get())) {
        return StepFailed("RSA_public_decrypt");
    }
    if (EVP_PKEY_verify(verifyCtx.get(), signature, signatureLength, digest, sizeof digest) != 1) {
        return StepFailed("RSA_verify_PKCS1_PSS");
    }
    return 0;
}

// Loads the key through the decoded-key store. It signs with PKCS#1 v1.5 only when scheme equals
// kSbuSchemePkcs1v15; every other value selects PSS. The PkeyPtr frees this call's reference, and
// the store keeps its own.
int SBU_RSA_Sign(int scheme, const uint8_t* data, uint32_t length, const char* keyPath,
                 const char* passPhrase, uint8_t* signature) {
    RegisterAllAlgorithms();
    EVP_PKEY* loaded = nullptr;
    if (SBU_GetPrivateKey(&loaded, keyPath, passPhrase) != 0) {
        std::printf("\nSBU_RSA_LoadKey Cannot read RSA private key\n");
        return -1;
    }
    PkeyPtr key(loaded);
    if (scheme == kSbuSchemePkcs1v15) {
        return Sign_v15(key.get(), data, length, signature, passPhrase);
    }
    return Sign_v21(key.get(), data, length, signature);
}

// Returns a new kSbuSignatureSize-byte binstr the caller owns, or null. On failure the unique_ptr
// frees the buffer.
binstr* RSA_SIGN_DATA(const binstr& data, const char* keyPath, const char* passPhrase) {
    std::unique_ptr<binstr> signature(new binstr(kSbuSignatureSize));
    if (SBU_RSA_Sign(kSbuSchemePkcs1v15, data.data(), static_cast<uint32_t>(data.size()), keyPath,
                     passPhrase, signature->data()) != 0) {
        std::printf("\n SBU_RSA_Sign returned an error !!\n");
        return nullptr;
    }
    // The device reads the signature least significant byte first.
    reverseBytes(signature->data(), kSbuSignatureSize);
    return signature.release();
}

// Frees the store's reference to each key and empties the store by swapping it with a fresh map,
// which also releases the map's memory. Keys a caller still holds stay valid through their own
// references, and the next read decodes the file again.
void ForgetDecodedKeys() {
    for (auto& entry : DecodedKeys()) {
        EVP_PKEY_free(entry.second);
    }
    DecodedKeyStore().swap(DecodedKeys());
}
