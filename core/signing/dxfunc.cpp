/*
 * Reads RSA key bytes from hexadecimal text files, computes the Np value of a modulus with
 * libtommath, and signs and verifies SHA-256 digests through the vendor CE2 layer. Dx_VRL_Sign
 * hashes a buffer and hands the digest to Dx_RSA_Sign, which builds both key halves, signs, and
 * checks the signature; Dx_VRL_Sign then appends the signature byte-reversed after the data.
 * Failures inside signing throw FatalStop with status 1 through EndRun rather than returning a
 * code. The other helpers convert hex digits, reverse bytes within words and dump buffers;
 * rsa_translate returns one shared static buffer.
 */
#include "dxfunc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <tommath.h>

#include "CE2_HASH.h"
#include "CE2_RSA_BUILD.h"
#include "CE2_RSA_SCHEMES.h"
#include "FatalStop.h"
#include "OutputFile.h"

namespace {

constexpr uint32_t kKeyRowBytes = 16;  // key sizes come in whole rows of groups
constexpr uint32_t kDigestSize = 32;   // SHA-256
constexpr int kPssSaltLength = 20;
const uint8_t kPublicExponent[] = {0x01, 0x00, 0x01};  // 65537

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Multi-precision integers released on every path.
struct MpInts {
    // Initialised together; if mp_init_multi fails, ready stays false, the destructor clears
    // nothing, and Dx_calculate_Np fails before touching them.
    mp_int n, p, np, remainder;
    bool ready = false;
    MpInts() { ready = mp_init_multi(&n, &p, &np, &remainder, nullptr) == MP_OKAY; }
    ~MpInts() {
        if (ready) {
            mp_clear_multi(&n, &p, &np, &remainder, nullptr);
        }
    }
    // Copying is deleted so the four integers are cleared exactly once.
    MpInts(const MpInts&) = delete;
    MpInts& operator=(const MpInts&) = delete;
};

// A signer that cannot go on stops the run with status 1.
[[noreturn]] void EndRun(const std::string& message) {
    // Throws instead of returning, so code after an EndRun call never runs; the status travels in
    // the FatalStop.
    throw FatalStop(message, 1);
}

}  // namespace

int read_key_file(const char* path, uint8_t* out, uint32_t size) {
    // A null path is not opened; it is reported with an empty name.
    FilePtr file(path != nullptr ? InputFile::Open(path, "r") : nullptr);
    if (!file) {
        std::fprintf(stderr, "Unable to open key file %s\n", path != nullptr ? path : "");
        return -1;
    }
    // Checked after the open, so a missing file is reported before a bad size.
    if (size % kKeyRowBytes != 0) {
        std::fprintf(stderr, "Key size: %d is not a multiple of %d", static_cast<int>(size),
                     static_cast<int>(kKeyRowBytes));
        return -1;
    }
    for (uint32_t i = 0; i < size; ++i) {
        char marker[3];
        unsigned int value = 0;
        // A group that cannot be read would leave a byte of the key undefined
        // and the part would be signed with a key nobody holds.
        if (std::fscanf(file.get(), " %2s", marker) != 1 ||
            std::fscanf(file.get(), "%2x", &value) != 1) {
            std::fprintf(stderr, "Key file %s: key byte %u of %u cannot be read\n", path,
                         static_cast<unsigned>(i), static_cast<unsigned>(size));
            return -1;
        }
        out[i] = static_cast<uint8_t>(value);
    }
    return 0;
}

int Dx_calculate_Np(const char* modulusHex, uint32_t bits, char** result) {
    if (modulusHex == nullptr || result == nullptr) {
        return -1;
    }
    // calloc zero-fills, so the text ends in a terminator whatever mp_to_radix writes.
    char* text = static_cast<char*>(std::calloc(kDxNpBufferSize, 1));
    if (text == nullptr) {
        return -1;
    }
    MpInts m;
    size_t written = 0;
    // mp_div puts floor(2^bits / N) in np and the remainder aside: with N = 7 and bits = 4, 16 / 7
    // gives 2. Room for kDxNpDigits + 1 digits plus a terminator makes a longer quotient fail.
    const bool ok = m.ready && mp_read_radix(&m.n, modulusHex, 16) == MP_OKAY &&
                    mp_2expt(&m.p, static_cast<int>(bits)) == MP_OKAY &&
                    mp_div(&m.p, &m.n, &m.np, &m.remainder) == MP_OKAY &&
                    mp_to_radix(&m.np, text, kDxNpDigits + 2, &written, 16) == MP_OKAY;
    if (!ok) {
        std::free(text);
        return -1;
    }
    const size_t digits = std::strlen(text);
    // Left-pads to the fixed width: 38 digits against a width of 40 move right by two, and two
    // zeros fill the front. memmove copes with the overlap and carries the terminator along.
    if (digits < kDxNpDigits) {
        const size_t fill = kDxNpDigits - digits;
        std::memmove(text + fill, text, digits + 1);
        std::memset(text, '0', fill);
    }
    *result = text;
    return 0;
}

void Dx_RSA_Sign(const uint8_t* digest, int digestLength, const uint8_t* publicExponent,
                 int publicExponentLength, const uint8_t* modulus, int modulusLength,
                 const uint8_t* privateExponent, int privateExponentLength, uint8_t** output,
                 int* outputLength, int pss) {
    CE2_RSAUserPrivKey_t privateKey;
    CE2_RSAUserPubKey_t publicKey;
    std::memset(&privateKey, 0, sizeof privateKey);
    std::memset(&publicKey, 0, sizeof publicKey);
    // Every length is narrowed to 16 bits for the CE2 calls.
    const auto len16 = [](int length) { return static_cast<DxUint16_t>(length); };
    if (CE2_RSA_Build_PrivKey(&privateKey, privateExponent, len16(privateExponentLength),
                              publicExponent, len16(publicExponentLength), modulus,
                              len16(modulusLength)) != CE2_OK ||
        CE2_RSA_Build_PubKey(&publicKey, publicExponent, len16(publicExponentLength), modulus,
                             len16(modulusLength)) != CE2_OK) {
        EndRun("Building the private key failed, sorry!\n");
    }

    // Non-zero pss selects PKCS#1 v2.1 with MGF1 and a 20-byte salt; zero selects v1.5 with no MGF
    // and no salt.
    const CE2_PKCS1_version version = pss ? CE2_PKCS1_VER21 : CE2_PKCS1_VER15;
    const CE2_PKCS1_MGF_t mgf = pss ? CE2_PKCS1_MGF1 : CE2_PKCS1_NO_MGF;
    const DxUint16_t saltLength = pss ? kPssSaltLength : 0;
    // Room for the largest modulus the key records accept.
    uint8_t signature[CE2_RSA_MAX_MODULUS_SIZE_IN_BYTES] = {};
    // On input this is the buffer's capacity; the sign call sets it to the signature's length.
    DxUint16_t signatureLength = sizeof signature;
    if (CE2_DX_RSA_Sign(&privateKey, CE2_RSA_After_SHA256_mode, mgf, saltLength, digest,
                        static_cast<DxUint32_t>(len16(digestLength)), signature, &signatureLength,
                        version) != CE2_OK) {
        EndRun("Signing the VRL failed, sorry!\n");
    }
    // *output must already point at signatureLength bytes or more; Dx_VRL_Sign passes a 514-byte
    // buffer.
    std::memcpy(*output, signature, signatureLength);
    *outputLength = signatureLength;

    // The new signature is checked with the public half before returning, so a modulus and private
    // exponent that do not match end the run.
    const CE2Error_t verified =
        CE2_DX_RSA_Verify(&publicKey, CE2_RSA_After_SHA256_mode, mgf, saltLength, digest,
                          static_cast<DxUint32_t>(len16(digestLength)), signature, version);
    if (verified != CE2_OK) {
        EndRun("Internal error: signature validation failed: " + std::to_string(static_cast<int>(verified)) +
               " \n");
    }
}

int Dx_VRL_Sign(uint8_t* data, int length, const uint8_t* modulus,
                const uint8_t* privateExponent, const char* npText, int pss) {
    (void)npText;
    constexpr size_t kResultWords = sizeof(CE2_HASH_Result_t) / sizeof(DxUint32_t);
    // nothrow new yields null instead of throwing, so memory shortage is returned as 5.
    std::unique_ptr<DxUint32_t[]> digest(new (std::nothrow) DxUint32_t[kResultWords]());
    std::unique_ptr<uint8_t[]> signature(new (std::nothrow) uint8_t[kDxSignatureBufferSize]());
    std::unique_ptr<uint8_t[]> reversed(new (std::nothrow) uint8_t[kDxSignatureBufferSize]());
    if (!digest || !signature || !reversed) {
        return 5;
    }
    if (CE2_HASH(CE2_HASH_SHA256_mode, data, static_cast<DxUint32_t>(length), digest.get()) !=
        CE2_OK) {
        EndRun("Signing the VRL failed, sorry!\n");
    }
    uint8_t* out = signature.get();
    int outLength = static_cast<int>(kDxKeySize);
    // The CE2 hash words are viewed as bytes, and the first 32 of them are signed.
    Dx_RSA_Sign(reinterpret_cast<const uint8_t*>(digest.get()), static_cast<int>(kDigestSize),
                kPublicExponent, sizeof kPublicExponent, modulus, kDxKeySize, privateExponent,
                kDxKeySize, &out, &outLength, pss);
    // Puts the signature least significant byte first: out[255] becomes reversed[0].
    for (uint32_t i = 0; i < kDxKeySize; ++i) {
        reversed[i] = out[kDxKeySize - 1 - i];
    }
    // Writes kDxKeySize bytes past data + length, so the caller's buffer needs that room.
    std::memcpy(data + length, reversed.get(), kDxKeySize);
    return 0;
}

void make_little_endian(uint8_t* destination, const uint8_t* source, uint32_t length) {
    // group + 4 <= length stops before a tail of under four bytes: length 6 writes bytes 0 to 3
    // only.
    for (uint32_t group = 0; group + 4 <= length; group += 4) {
        for (uint32_t i = 0; i < 4; ++i) {
            destination[group + i] = source[group + 3 - i];
        }
    }
}

int hex2int(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    // EndRun does not return, so no value is needed after it.
    EndRun("hex2int: case error!");
}

char* rsa_translate(const uint8_t* key) {
    // 2048 bytes hold the 512 digits and the terminator; each snprintf of size 3 writes two digits
    // and a terminator that the next pair overwrites.
    static char text[2048];
    for (uint32_t i = 0; i < kDxKeySize; ++i) {
        std::snprintf(text + 2 * i, 3, "%02x", key[i]);
    }
    return text;
}

void print_image(const char* title, const uint8_t* data, uint32_t size) {
    std::printf("print buffer called: %s (with size: %d)\n", title, static_cast<int>(size));
    // size / 16 + 1 rows: when size is a multiple of 16 the last row is empty, so 32 bytes print
    // three rows.
    const uint32_t rows = size / 16 + 1;
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t i = row * 16; i < size && i < row * 16 + 16; ++i) {
            std::printf("0x%02x ", data[i]);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\n");
}

void print_key(const char* title, const uint8_t* key) {
    print_image(title, key, kDxKeySize);
}
