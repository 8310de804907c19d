// Readers and writers of the stand-alone signing tool (see Sign_Auth.h): the
// key text file, the input image, the signed output file, and ombrel_sign.
// Nothing in the stitcher calls them.
#pragma once

#include <cstdint>
#include <cstdio>

// Result codes of the sign-tool functions; 0 is success.
constexpr uint32_t DX_SIGN_OK = 0;
constexpr uint32_t DX_SIGN_BAD_ARGUMENT = 0xA00000;      // null pointer, zero length, no memory
constexpr uint32_t DX_SIGN_NULL_PATH = 0xA00070;
constexpr uint32_t DX_SIGN_FILE_ERROR = 0xA00001;        // open, seek, read or write failed
constexpr uint32_t DX_SIGN_KEY_TITLE_ERROR = 0xA00002;   // title word or bit count
constexpr uint32_t DX_SIGN_KEY_EXPONENT_ERROR = 0xA00003;
constexpr uint32_t DX_SIGN_KEY_MODULUS_ERROR = 0xA00004;
constexpr uint32_t DX_SIGN_KEY_PRIVATE_ERROR = 0xA00005;
constexpr uint32_t DX_SIGN_IMPORT_NULL_KEY = 0xA00020;
constexpr uint32_t DX_SIGN_IMPORT_NULL_PUBLIC = 0xA00040;
constexpr uint32_t DX_SIGN_IMPORT_NULL_PRIVATE = 0xA00041;
constexpr uint32_t DX_SIGN_IMPORT_PUBLIC_FAILED = 0xA00042;
constexpr uint32_t DX_SIGN_IMPORT_PRIVATE_FAILED = 0xA00043;
constexpr uint32_t DX_SIGN_NULL_DATA = 0xA0002B;
constexpr uint32_t DX_SIGN_NULL_OUTPUT = 0xA0002C;
constexpr uint32_t DX_SIGN_NULL_OUTPUT_LENGTH = 0xA0002D;
constexpr uint32_t DX_SIGN_NULL_PRIVATE_KEY = 0xA0002E;
constexpr uint32_t DX_SIGN_SIGN_FAILED = 0xA00032;

constexpr uint32_t DX_SIGN_KEY_BYTES = 256;  // largest number a key record holds
constexpr uint32_t DX_SIGN_TITLE_LINE_SIZE = 30;

// A key as the sign tool holds it; every number most significant byte first.
struct DX_Sign_Key_t {
    uint32_t modulusLength;
    uint32_t publicExponentLength;
    uint8_t publicExponent[DX_SIGN_KEY_BYTES];
    uint32_t privateExponentLength;  // equal to the modulus length
    uint8_t privateExponent[DX_SIGN_KEY_BYTES];
    uint32_t modulusLength2;
    uint8_t modulus[DX_SIGN_KEY_BYTES];
};

// ombrel_sign reads only the two key paths.
struct _ombrel_params {
    const char* path;
    const char* publicKeyFile;
    const char* headerKeyFile;
    const char* privateKeyFile;
};

// Reads the key text file: a title word, the modulus size in bits, then the
// public exponent, the modulus and the private exponent, each behind a title
// line beginning with "/", as comma-separated hexadecimal bytes.
uint32_t DX_Sign_GetKey(DX_Sign_Key_t* key, const char* path);

// 0 when the next non-blank line of `file` begins with "/" (read into the
// 30-byte `line`, the rest of a longer line skipped), 1 otherwise or at the
// end of the file.
int DX_ReadEmptyLinesAndTitle(char* line, FILE* file);

// Reads the whole file into a new buffer (*buffer, released with free()) and
// its length into *length.
uint32_t DX_Sign_GetBinCode(uint8_t** buffer, uint32_t* length, const char* path);

// Reads the file's hexadecimal numbers as 32-bit words, stored little-endian,
// into a new buffer (released with free()); *length is four bytes a word.
uint32_t DX_Sign_GetCode(uint8_t** buffer, uint32_t* length, const char* path);

// Writes the signed output file: total words, exponent length, the first four
// exponent bytes, modulus, signature, `zeroWords` zero words and the data.
// Nothing is created when an argument is missing.
uint32_t DX_Sign_WriteBinFile(const DX_Sign_Key_t* key, uint32_t signatureLength,
                              const uint8_t* signature, uint32_t dataLength, const uint8_t* data,
                              const char* outputPath, uint32_t zeroWords);

// The same sequence as text, one 32-bit word a line ("%8X").
uint32_t DX_Sign_WriteFile(const DX_Sign_Key_t* key, uint32_t signatureLength,
                           const uint8_t* signature, uint32_t dataLength, const uint8_t* data,
                           const char* outputPath, uint32_t zeroWords);

// Loads the two 256-byte key files of `params` and builds the vendor key
// records from them. 3 when a key file cannot be read; otherwise 5.
uint32_t ombrel_sign(const _ombrel_params* params, const char* text);
