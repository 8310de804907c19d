// A stand-alone signing tool: signs an image with RSASSA-PSS over SHA-256 and
// writes the signed output file (layout in Sign_LoadData.h). No operation of
// the stitcher reaches it.
#pragma once

#include <cstdint>

#include "CE2_RSA_BUILD.h"
#include "Sign_LoadData.h"

// Signs the image at `inputPath` with the key text file and writes
// `outputPath`. Failures end it silently (allocation failures print).
void DX_Sign(const char* inputPath, const char* outputPath, const char* keyPath);

// Builds the public and the private vendor key records from `key`.
uint32_t DX_Sign_ImportKey(const DX_Sign_Key_t* key, CE2_RSAUserPubKey_t* publicKey,
                           CE2_RSAUserPrivKey_t* privateKey);

// RSASSA-PSS (SHA-256, MGF1, `saltLength`) signature of the data into
// `output`; *outputLength holds the capacity on entry and the signature
// length afterwards.
uint32_t DX_Sign_Sign(const uint8_t* data, uint32_t length, uint16_t saltLength, uint8_t* output,
                      uint16_t* outputLength, const CE2_RSAUserPrivKey_t* privateKey);
