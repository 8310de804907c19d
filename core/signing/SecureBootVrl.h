// The Grendavale secure-boot verification record (VRL) that precedes every
// signed piece of a Grendavale image; its layout is in VrlFormats.h.
#pragma once

#include <cstdint>

#include "VrlFormats.h"

// One component to sign. With `path` set the file is hashed as stored (a
// "$ARB" trailer included) and `size` receives the number of bytes hashed;
// otherwise the first `size` bytes at `data` are hashed (and, with an AES key,
// encrypted in place first).
struct SBU_COMPONENT_INFO {
    const char* path;
    uint8_t* data;
    uint32_t size;
    uint32_t storageAddress;
    uint32_t loadAddress;
};

struct SBU_SW_VERSION_INFO {
    uint32_t currentVersion;
    uint32_t minimumVersion;
};

// Prepares the crypto library before a record is built; call it before each
// CreateVRLUtility call.
void sbu_init();

// Builds the record for `count` components into `out` and returns its length,
// or 0 on any failure or when it does not fit `outLength`; `out` is written
// only when the whole record is. File-mode components get their `size` set.
// A key whose Np does not fit 20 bytes ends the run with status 1
// (SbuNpDoesNotFit).
// `templatePath`, `secondary` and `aesKey` select variants no image uses and
// are normally null; `aesKey` points to 16 bytes.
uint32_t CreateVRLUtility(uint8_t* out, uint32_t outLength, SBU_COMPONENT_INFO* components,
                          uint32_t count, uint32_t magic, const char* templatePath,
                          const SBU_SW_VERSION_INFO* versions, const char* keyPath,
                          const char* passPhrase, const SBU_COMPONENT_INFO* secondary,
                          const uint8_t* aesKey);
