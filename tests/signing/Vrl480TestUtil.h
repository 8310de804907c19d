// Helpers of the 480-byte VRL tests: the hexadecimal key fixtures and an
// independent Python check of a record (field by field, digest, Np and the
// signature verified with the key's public half).
#pragma once

#include <string>
#include <vector>

#include "SigningTestUtil.h"
#include "TestSupport.h"

namespace vrl480_test {

using kavru_test::Bytes;
using kavru_test::TempDir;
using signing_test::Hex;
using signing_test::Pattern;
using signing_test::Python;

// tests/fixtures/hexkeys/<name>: "a-modulus.key", "a-private.key",
// "a-dxsign.txt" and the same for "b".
std::string HexKey(const std::string& name);

// The PEM keys the hex pairs were made from: pair "a" and pair "b".
struct PemKey {
    std::string path;
    std::string pass;
};
PemKey PemOf(char pair);

// The bytes of a key file as Python reads its "\xNN" groups, as hex.
std::string PythonKeyFileHex(const std::string& path);

// What a record must hold. `hashed` names a file with the exact bytes the
// digest covers before the 0xFF fill.
struct ExpectedVrl {
    std::string recordPath;
    std::string hashed;
    char keyPair = 'a';
    uint32_t currentVersion = 1;
    uint32_t minimumVersion = 1;
    uint32_t word6 = 0xABCD;
    uint32_t offset = 480;
    uint32_t flag = 0;
    // Extra checker options: "prefix=<P>", "scheme=pss", "zerokey",
    // "headerkey=<hex key file>".
    std::vector<std::string> options;
};

// The expectation of a standard record over `hashed`.
ExpectedVrl Expect(const std::string& hashed, char keyPair, uint32_t currentVersion,
                   uint32_t minimumVersion, uint32_t word6, uint32_t offset, uint32_t flag);

// "OK", or "FAIL " and the names of the failed checks.
std::string CheckVrl(const ExpectedVrl& expected);
// The same for several records in one Python run, a result each.
std::vector<std::string> CheckVrls(const std::vector<ExpectedVrl>& expected);

// Writes `bytes` to `path` and checks them as the record.
std::string CheckVrlBytes(const Bytes& record, const std::string& path, ExpectedVrl expected);

}  // namespace vrl480_test
