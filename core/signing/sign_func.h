// The 480-byte VRL of the Tarnholm and Brackmoore families: the record, its
// digest and its Np field.
#pragma once

#include <cstdint>

class MemoryBlock;

// The argument record of vrl_sign, filled by the caller.
struct _vrl_params {
    const char* path;             // file hashed when `block` is null
    const char* headerKeyFile;    // null, or 128-byte key file filling the prefix
    const char* publicKeyFile;    // key file of the 256-byte modulus N
    const char* privateKeyFile;   // key file of the 256-byte private exponent d
    uint32_t offset;              // VRL start to covered data; places the SMIP range
    uint32_t currentVersion;
    uint32_t minimumVersion;
    int32_t headerType;           // 1: 644-byte prefix
    int32_t sign;                 // non-zero: append the signature
    int32_t zeroKey;              // non-zero: zero Np and clear the signature
    int32_t noPrefix;             // non-zero: no prefix, PSS signature
    uint32_t word6;               // header word 6
    uint32_t flag;                // header word 10
    MemoryBlock* block;           // data to hash, or null for `path`
    // The hashed range of the data: everything by default; a signed MIP
    // covers only its SMIP region.
    uint32_t hashStart = 0;
    int32_t hashLength = -1;      // -1: to the end
};

// Builds the record described by `params` and copies it to `buffer`, which
// must be exactly the record's length (480 for the standard form). Returns 0;
// 2 when a key file cannot be read, 3 when the header key file cannot be
// read, 4 when the buffer is null or of another length, 5 when hashing or Np
// fails or no public key is given. `buffer` is untouched unless 0 is
// returned. Only `hashStart`/`hashLength` of the data are hashed. Once the
// public key file is read, `modulusBits` (when not null) receives the size
// of its modulus in bits, also when the signing fails or stops after it.
int vrl_sign(const _vrl_params& params, uint8_t* buffer, int bufferLength, uint32_t* modulusBits = nullptr);

// SHA-256 of [start, start + length) of the record's data (length -1: to the
// end), the data's "$ARB" trailer left out and the range padded with 0xFF to
// whole 32-bit words. Writes the number of words hashed and the 32-byte
// digest. Returns 0, or -1 with a message.
int calc_hash(const _vrl_params& params, uint32_t* wordCount, uint8_t* digest, uint32_t start,
              int length);

// Np = floor(2^2180 / N) of the 256-byte big-endian modulus, least
// significant byte first, into the 20-byte `np`, and as five little-endian
// words of eight hex digits into the 41-byte `npText`. zeroKey 1 or a null
// modulus gives 20 zero bytes (npText untouched). Returns 0, or -1.
int calc_Np(uint8_t* np, char* npText, const uint8_t* modulus, int32_t zeroKey);
