// Shared helpers of the Grendavale engine tests: a Grendavale configuration in
// a scratch directory (settings stores, component files, key files, platform
// XML), running a writer on a fresh output file, and independent checks of the
// verification records and key hashes by Debian's python3 with `cryptography`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GrendavaleStitchOptions.h"
#include "TestSupport.h"

namespace grdvl_engine_test {

using kavru_test::ArbTrailer;
using kavru_test::Bytes;
using kavru_test::Le16;
using kavru_test::Le32;
using kavru_test::Xor8;
using Component = GrendavaleStitchOptions::Component;

constexpr uint32_t kVrlSize = 728;
constexpr uint32_t kVrlSize2 = 756;
constexpr uint32_t kStoreVersion = 10001;

// tests/fixtures/keys/key<n>.pem and its pass phrase "test-pass-<n>".
std::string TestKeyPath(uint32_t n);
std::string TestKeyPassPhrase(uint32_t n);

// A copy of test key n protected by `passPhrase` instead (AES-256), written
// into `dir` by the openssl command line.
std::string ReprotectedKey(const kavru_test::TempDir& dir, uint32_t n, const std::string& passPhrase);

// First 16 bytes of SHA-256 over N (256 bytes) || floor(2^2180 / N) (20 bytes),
// computed by Python from the key file.
Bytes PythonKeyHash(const std::string& keyPath, const std::string& passPhrase);

// Deterministic bytes that do not repeat in short runs.
Bytes Pattern(size_t count, uint32_t seed);
Bytes Slice(const Bytes& bytes, size_t from, size_t count);
Bytes Concat(std::initializer_list<Bytes> parts);
// The characters of `text` as bytes, and `count` bytes at `offset` as text.
Bytes TextBytes(const std::string& text);
std::string TextAt(const Bytes& bytes, size_t offset, size_t count = 4);
// XOR of the little-endian 32-bit words of `bytes`, a last partial word
// completed with zero bytes.
uint32_t WordXor(const Bytes& bytes);

// Death-test regexes see standard error only; "ABORT: " lines go to standard
// output, so a dying child sends both to the same place.
void StdoutToStderr();

// What one verification record must describe.
struct VrlComponent {
    Bytes bytes;  // exactly the bytes the record signs
    uint32_t loadAddress = 0;
    uint32_t storageAddress = 0;
};
struct ExpectedVrl {
    std::string magic;  // four characters
    std::string keyPath;
    std::string passPhrase;
    std::vector<VrlComponent> components;
    uint32_t currentVersion = kStoreVersion;
    uint32_t minimumVersion = kStoreVersion;
};

// Parses the record with Python, checks every field against `expected` and
// verifies its (byte-reversed) signature with the public half of the key.
::testing::AssertionResult VrlIsValid(const Bytes& record, const ExpectedVrl& expected);

// A small platform XML: header[1] (UMIP), header[2] (SMIP non-device) and
// header[3] (SMIP device) each a magic node followed by `bytesPerHeader`
// pattern bytes.
std::string PlatformXmlText(uint32_t bytesPerHeader);

// Fresh settings stores and a scratch directory per test: platform "GRDVLA0",
// key files "Key0".."Key7" set to the test keys, output "image.bin" in the
// directory.
class GrendavaleEngineTest : public ::testing::Test {
protected:
    void SetUp() override;

    static GrendavaleStitchOptions& Options() { return *GrendavaleStitchOptions::Instance(); }
    static std::map<std::string, std::string>& Table() { return Options().fileTable; }

    // Writes `content` into the directory and registers it under `key`.
    std::string Configure(const std::string& key, const Bytes& content);

    // Signing parameters of a component with test key `keyIndex` and its
    // pass phrase.
    void SetSigning(Component component, uint32_t keyIndex, uint32_t loadAddress,
                    uint32_t storageAddress);

    // The platform XML of PlatformXmlText(64) in the directory.
    std::string WritePlatformXml();

    // The inputs every SMIP device header needs: rComp and mQV HOB data, FW1
    // resident (1000 bytes) and iCache (2000 bytes).
    void ConfigureSmipDeviceInputs();

    // Runs `writer` on a fresh output file (the configured output name) and
    // returns what it wrote; `result` receives the writer's result.
    Bytes RunWriter(const std::function<bool(FILE*)>& writer, bool* result = nullptr);

    std::string OutputPath() const { return dir.file("image.bin"); }

    kavru_test::TempDir dir;
};

}  // namespace grdvl_engine_test
