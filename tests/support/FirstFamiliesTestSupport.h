// Shared helpers of the Tarnholm and Brackmoore engine tests: fresh settings
// stores and a scratch directory per test, inputs registered in the file
// table, the hexadecimal key fixtures, a small platform XML, running a writer
// on a fresh output file, and an independent check of 480-byte VRLs by
// Debian's python3 with `cryptography`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "GrendavaleTestSupport.h"
#include "StitchOptions.h"
#include "TestSupport.h"

namespace first_families_test {

using grdvl_engine_test::Concat;
using grdvl_engine_test::Pattern;
using grdvl_engine_test::Slice;
using grdvl_engine_test::TextAt;
using grdvl_engine_test::TextBytes;
using grdvl_engine_test::WordXor;
using kavru_test::ArbTrailer;
using kavru_test::Bytes;
using kavru_test::Le32;

// Little-endian bytes of the given 32-bit words, in order.
Bytes Words(std::initializer_list<uint32_t> words);
// `content` followed by a "$ARB" trailer with the given versions.
Bytes WithTrailer(const Bytes& content, uint32_t minimum, uint32_t current, uint32_t osId = 0);

// Two test key pairs in the hexadecimal key-file form (modulus and private
// exponent) and the PEM file that holds each whole.
struct KeyPair {
    std::string modulus;
    std::string privateExponent;
    std::string pem;
    std::string passPhrase;
};
KeyPair KeyA();
KeyPair KeyB();

// What a 480-byte VRL must hold.
struct Expected480 {
    Bytes data;  // exactly the bytes the record covers
    KeyPair key;
    uint32_t offset = 480;
    uint32_t current = 1;
    uint32_t minimum = 1;
    uint32_t flag = 0;
    uint32_t word6 = 0xABCD;
};
// Checks every field by Python and verifies the (byte-reversed) signature
// over bytes 0 to 223 with the public half of the expected key.
::testing::AssertionResult Vrl480IsValid(const Bytes& record, const Expected480& expected);

// Death-test regexes see standard error only; "ABORT: " lines go to standard
// output, so a dying child sends both to the same place.
void StdoutToStderr();

class FirstFamiliesEngineTest : public ::testing::Test {
public:
    // Public so that tables of cases can prepare their inputs.
    static StitchOptions& Options() { return *StitchOptions::Instance(); }

    // Writes `content` into the scratch directory and registers it under `key`.
    std::string Configure(const std::string& key, const Bytes& content);

    // "Public Key<d>" and "Private Key<d>" for d = 0..4: pair A for `digitA`,
    // pair B for every other digit.
    void ConfigureKeys(int digitA);

    // A platform XML in the scratch directory: the SMIP template (header[1],
    // "SMIP" then 4 bytes at 0x10, and the security-index nodes with
    // `securityIndex` bytes, low byte first, at 029C and 0314), the UMIP
    // template (header[2], "UMIP" then 01020304) and the FIP template
    // (header[3], "$FIP" then 05060708).
    std::string WritePlatformXml(const uint8_t securityIndex[4]);

    // Runs `writer` on a fresh output file and returns what it wrote.
    Bytes RunWriter(const std::function<void(FILE*)>& writer);

    std::string OutputPath() const { return dir.file("output.bin"); }

    kavru_test::TempDir dir;

protected:
    void SetUp() override;
};

}  // namespace first_families_test
