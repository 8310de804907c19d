// Helpers of the vendor crypto layer tests: the fixture keys' numbers and the
// openssl command line as the independent party that signs, verifies,
// encrypts and decrypts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CE2_RSA_BUILD.h"
#include "TestSupport.h"

namespace ce2_test {

using kavru_test::Bytes;

Bytes FromHex(const std::string& hex);
std::string Hex(const uint8_t* bytes, size_t count);
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }
Bytes Concat(Bytes a, const Bytes& b);

// A fixture key and its numbers, big-endian and minimal, as openssl prints them.
struct FixtureKey {
    std::string path;
    std::string pass;   // empty for an unencrypted key
    Bytes n, e, d, p, q, dP, dQ, qInv;
};

FixtureKey LoadKey(const std::string& fileName, const std::string& pass);
inline FixtureKey Plain2048() { return LoadKey("plain2048.pem", ""); }
inline FixtureKey Key1024() { return LoadKey("key1024.pem", "test-pass-1024"); }

// Records built through the checked builders; a failing build fails the test.
CE2_RSAUserPubKey_t PubRecord(const FixtureKey& key);
CE2_RSAUserPrivKey_t PrivRecord(const FixtureKey& key);
CE2_RSAUserPrivKey_t CrtRecord(const FixtureKey& key);

// Runs openssl; `status`, when given, receives the exit status, otherwise a
// non-zero status fails the calling test.
kavru_test::RunResult Openssl(const std::vector<std::string>& args, int* status = nullptr);

// The public half of `key` as a PEM file in `dir`.
std::string PublicPem(const FixtureKey& key, const kavru_test::TempDir& dir);

// Arguments that give openssl the private key (with its pass phrase).
std::vector<std::string> PrivateKeyArgs(const FixtureKey& key);

// `openssl pkeyutl <args> -in <input> -out <output>`; returns the output.
Bytes Pkeyutl(const kavru_test::TempDir& dir, std::vector<std::string> args, const Bytes& input,
              int* status = nullptr);

// `openssl dgst -<hash> -binary` of `data`.
Bytes Digest(const kavru_test::TempDir& dir, const std::string& hash, const Bytes& data);

// `count` deterministic bytes.
Bytes Pattern(size_t count, uint32_t seed);

}  // namespace ce2_test
