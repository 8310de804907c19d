// Key files and the RSA glue of the Tarnholm and Brackmoore signing.
//
// Their keys are hexadecimal text files: the 256-byte modulus N in one file,
// the 256-byte private exponent d in another, each most significant byte
// first, written as groups "\xNN"; the public exponent is always 65537.
// Signing goes through the vendor crypto layer (CE2_). A key that cannot be
// built, a signature that cannot be made and a signature that does not verify
// end the run with status 1: no VRL is ever completed with a bad signature.
#pragma once

#include <cstdint>

#include "VrlFormats.h"

constexpr uint32_t kDxKeySize = VrlKey::kModulusSize;     // N and d of a 2048-bit key
constexpr uint32_t kDxNpBits = VrlKey::kNpExponent;       // Np = floor(2^2180 / N)
constexpr uint32_t kDxNpDigits = 2 * VrlLayout::kNpSize;  // Np text: its bytes as hex
constexpr uint32_t kDxNpBufferSize = 168;      // size of the Np text buffer
constexpr uint32_t kDxSignatureBufferSize = 514;

// Reads `size` key bytes (a multiple of 16) from the key file into `out`.
// Returns 0, or -1 with a message on standard error when the file cannot be
// opened, the size is not a multiple of 16, or the file holds fewer than
// `size` readable groups.
int read_key_file(const char* path, uint8_t* out, uint32_t size);

// floor(2^bits / N) for N given as hexadecimal text, as at least 40
// upper-case hex digits ("0"-filled on the left), most significant first, in
// a new zero-filled buffer of kDxNpBufferSize bytes that the caller frees
// with free(). Returns 0, or -1 (nothing allocated) on null arguments, a text
// that is not a hex number, N = 0 or a result of more than 41 digits.
int Dx_calculate_Np(const char* modulusHex, uint32_t bits, char** result);

// Signs the SHA-256 digest of `data[0..length)` with N, d and e = 65537 and
// writes the 256 signature bytes, least significant first, at data + length
// (the caller's buffer must hold them). PKCS#1 v1.5 unless `pss` is non-zero
// (PSS, 20-byte salt). `npText` plays no part in the signature. Returns 0, or
// 5 when memory is short; RSA failures end the run with status 1.
int Dx_VRL_Sign(uint8_t* data, int length, const uint8_t* modulus,
                const uint8_t* privateExponent, const char* npText, int pss);

// Signs a 32-byte SHA-256 digest and verifies the result with the public
// half. `*output` receives the signature, most significant byte first, and
// `*outputLength` its length (the modulus length). Lengths are used as 16-bit
// values. Every failure prints its message on standard output and ends the
// run with status 1.
void Dx_RSA_Sign(const uint8_t* digest, int digestLength, const uint8_t* publicExponent,
                 int publicExponentLength, const uint8_t* modulus, int modulusLength,
                 const uint8_t* privateExponent, int privateExponentLength, uint8_t** output,
                 int* outputLength, int pss);

// Reverses the bytes of each whole group of four from `source` into
// `destination`; a remainder of fewer than four bytes is not written.
void make_little_endian(uint8_t* destination, const uint8_t* source, uint32_t length);

// Value of one hexadecimal digit; any other character prints
// "hex2int: case error!" and ends the run with status 1.
int hex2int(char digit);

// The 256 bytes as 512 lower-case hex digits in a static buffer (overwritten
// by the next call).
char* rsa_translate(const uint8_t* key);

// Debug dumps on standard output: rows of 16 "0x%02x " items.
void print_image(const char* title, const uint8_t* data, uint32_t size);
void print_key(const char* title, const uint8_t* key);
