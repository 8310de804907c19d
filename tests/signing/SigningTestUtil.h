// Helpers shared by the signing tests: the key fixtures and independent checks
// done by Debian's python3 with `cryptography` (never by the project's code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace signing_test {

using kavru_test::Bytes;

// tests/fixtures/keys/key<index>.pem and its pass phrase "test-pass-<index>".
std::string KeyPath(int index);
std::string KeyPass(int index);
// Any other key fixture by file name (plain2048.pem, key1024.pem, key3072.pem).
std::string KeyFile(const std::string& name);

// `count` deterministic, non-repeating-looking bytes.
Bytes Pattern(size_t count, uint32_t seed);

std::string Hex(const uint8_t* bytes, size_t count);
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// Runs a Python snippet and returns its standard output without the final
// newline; a failing script fails the calling test (status and stderr shown).
std::string Python(const std::string& script, const std::vector<std::string>& args = {});

// N (256 bytes) followed by Np = floor(2^2180 / N) (20 bytes), both big-endian,
// as hex, computed by Python from the key file.
std::string PythonKeyParamsHex(const std::string& keyPath, const std::string& pass);

// First 16 bytes of SHA-256 over N||Np of the key, as hex, computed by Python.
std::string PythonKeyHashHex(const std::string& keyPath, const std::string& pass);

// One component as the record should describe it: the file holds the bytes
// that were signed (for the AES variant: the plaintext); `after`, when set,
// names a file holding the caller's buffer after the call.
struct ExpectedComponent {
    std::string path;
    uint32_t loadAddress = 0;
    uint32_t storageAddress = 0;
    std::string after;
};

// What a record must hold. `options` are passed to the checker as they are:
// "versions=<cur>,<min>", "prefix=<file>", "secondary=<hex16>,<storage>",
// "aes=<hex key>"; without "versions=" the record must have no version bytes.
struct ExpectedRecord {
    std::string recordPath;
    std::string keyPath;
    std::string pass;
    std::string magic;
    std::vector<std::string> options;
    std::vector<ExpectedComponent> components;
};

// Parses the record independently, checks every field and verifies the
// reversed signature over the signed range with the key's public half.
// Returns "OK" or "FAIL " followed by the names of the failed checks
// ("signature", "hash 0", "size 1", ...).
std::string CheckRecord(const ExpectedRecord& expected);

}  // namespace signing_test
