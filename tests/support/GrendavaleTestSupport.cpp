/*
 * Builds the Grendavale engine test environment and its independent checks: key paths and pass
 * phrases, byte and text helpers, the platform XML, and the fixture that resets both settings
 * singletons and points them at a scratch directory. Key hashes and verification records are
 * recomputed by short Python scripts run through RunPython, so the expected values never come from
 * the engine itself; their printed lines are trimmed and parsed here. RunWriter ties a writer to
 * the configured output path and reads back what it left there.
 */
#include "GrendavaleTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "StitchOptions.h"

namespace grdvl_engine_test {

namespace {

// Strips only trailing newline and carriage return characters, so a script's printed line compares
// equal to "OK" or parses as hex; leading and inner whitespace stay.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Reads two hex digits per byte; an odd final digit is dropped and std::stoul throws on a pair
// that is not hex. An empty string gives no bytes.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Lower-case, two digits per byte, no separators, e.g. bytes 0x0A and 0xFF give "0aff".
std::string HexText(const Bytes& bytes) {
    std::string text;
    char pair[3];
    for (const uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Prints the key hash described for PythonKeyHash as hex; an empty argv[2] makes the key load
// without a pass phrase.
const char kKeyHashScript[] = R"PY(
import sys, hashlib
from cryptography.hazmat.primitives import serialization
key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(),
                                         sys.argv[2].encode() if sys.argv[2] else None)
n = key.public_key().public_numbers().n
print(hashlib.sha256(n.to_bytes(256, 'big') + ((1 << 2180) // n).to_bytes(20, 'big')).digest()[:16].hex())
)PY";

// Record layout of a Grendavale VRL with k components, a version record, no
// secondary signer and no encryption, checked field by field.
const char kVrlScript[] = R"PY(
import sys, struct, hashlib
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.exceptions import InvalidSignature
rec = open(sys.argv[1], 'rb').read()
key = serialization.load_pem_private_key(open(sys.argv[2], 'rb').read(),
                                         sys.argv[3].encode() if sys.argv[3] else None)
magic, cur, minimum = sys.argv[4].encode(), int(sys.argv[5]), int(sys.argv[6])
comps = [a.split(',') for a in sys.argv[7:]]
k = len(comps)
errors = []
def check(ok, what):
    if not ok:
        errors.append(what)
def u32(off):
    return struct.unpack_from('<I', rec, off)[0] if off + 4 <= len(rec) else None
n = key.public_key().public_numbers().n
sig = 440 + 20 * k
check(len(rec) == 700 + 28 * k, 'length %d' % len(rec))
check(rec[:128] == bytes(128), 'prefix')
check(rec[128:132] == magic, 'magic %r' % rec[128:132])
check(u32(132) == (k << 16) | (78 + 5 * k), 'header words')
check(u32(136) == 0x10202, 'flags')
check(rec[140:396] == n.to_bytes(256, 'big'), 'N')
check(rec[396:416] == ((1 << 2180) // n).to_bytes(20, 'big'), 'Np')
check(u32(416) == cur and u32(420) == minimum, 'versions %s,%s' % (u32(416), u32(420)))
check(rec[424:440] == bytes(16), 'secondary hash')
check(u32(sig + 256) == 0, 'secondary storage')
for i, (path, load, storage) in enumerate(comps):
    data = open(path, 'rb').read()
    check(rec[440 + 20 * i:456 + 20 * i] == hashlib.sha256(data).digest()[:16], 'hash %d' % i)
    check(u32(456 + 20 * i) == int(load), 'load %d' % i)
    check(u32(sig + 260 + 8 * i) == int(storage), 'storage %d' % i)
    check(u32(sig + 264 + 8 * i) == len(data) // 4, 'size %d' % i)
try:
    key.public_key().verify(rec[sig:sig + 256][::-1], rec[:sig], padding.PKCS1v15(), hashes.SHA256())
except (InvalidSignature, ValueError):
    errors.append('signature')
print('OK' if not errors else 'FAIL ' + ', '.join(errors))
)PY";

}  // namespace

std::string TestKeyPath(uint32_t n) { return kavru_test::Fixture("keys/key" + std::to_string(n) + ".pem"); }

std::string TestKeyPassPhrase(uint32_t n) { return "test-pass-" + std::to_string(n); }

// Runs openssl pkey to decrypt key n with its own pass phrase and re-encrypt it under passPhrase.
// A failed run is recorded through EXPECT_EQ, but the output path is still returned.
std::string ReprotectedKey(const kavru_test::TempDir& dir, uint32_t n, const std::string& passPhrase) {
    const std::string out = dir.file("shared-key" + std::to_string(n) + ".pem");
    const auto result = kavru_test::RunProgram({"/usr/bin/openssl", "pkey", "-in", TestKeyPath(n), "-passin",
                                                "pass:" + TestKeyPassPhrase(n), "-aes256", "-passout",
                                                "pass:" + passPhrase, "-out", out});
    EXPECT_EQ(result.status, 0) << result.err;
    return out;
}

// Returns the bytes parsed from the script's single output line; a failing script is reported as a
// test failure and leaves an empty or short result.
Bytes PythonKeyHash(const std::string& keyPath, const std::string& passPhrase) {
    const auto result = kavru_test::RunPython(kKeyHashScript, {keyPath, passPhrase});
    EXPECT_EQ(result.status, 0) << result.err;
    return FromHex(Trimmed(result.out));
}

// Multiplying by an odd constant and adding another is a bijection modulo 2^32, so distinct seeds
// start the xorshift generator from distinct states.
Bytes Pattern(size_t count, uint32_t seed) {
    return kavru_test::XorshiftBytes(count, seed * 2654435761u + 0x9E3779B9u, 7);
}

// Clamps instead of throwing: a start past the end gives no bytes and a count running past the end
// is cut, e.g. size 10, from 8, count 5 gives 2 bytes.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
    if (from > bytes.size()) {
        return {};
    }
    count = std::min(count, bytes.size() - from);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string TextAt(const Bytes& bytes, size_t offset, size_t count) {
    const Bytes part = Slice(bytes, offset, count);
    return std::string(part.begin(), part.end());
}

// Pads with zeros to whole words because XorWords skips a trailing partial word, e.g. 5 bytes
// become 8 and the fifth byte still counts as the low byte of the second word.
uint32_t WordXor(const Bytes& bytes) {
    Bytes padded = bytes;
    padded.resize((bytes.size() + 3) / 4 * 4, 0);
    return kavru_test::XorWords(padded, 0, padded.size());
}

// Flushes first so text already buffered for standard output leaves before descriptor 1 is
// redirected onto standard error.
void StdoutToStderr() {
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

::testing::AssertionResult VrlIsValid(const Bytes& record, const ExpectedVrl& expected) {
    // Record and component files live in a scratch directory that is removed when this function
    // returns, after the script has read them.
    kavru_test::TempDir scratch;
    std::vector<std::string> args{scratch.write("record.bin", record), expected.keyPath, expected.passPhrase,
                                  expected.magic, std::to_string(expected.currentVersion),
                                  std::to_string(expected.minimumVersion)};
    // Each component travels as one "path,load,storage" argument, which the script splits on
    // commas, in the order the record must list them.
    for (size_t i = 0; i < expected.components.size(); ++i) {
        const VrlComponent& c = expected.components[i];
        args.push_back(scratch.write("component" + std::to_string(i) + ".bin", c.bytes) + "," +
                       std::to_string(c.loadAddress) + "," + std::to_string(c.storageAddress));
    }
    // With one component the script expects 700 + 28 = 728 bytes, kVrlSize, with the signature at
    // 440 + 20 = 460; two components give 756, kVrlSize2.
    const auto result = kavru_test::RunPython(kVrlScript, args);
    const std::string verdict = Trimmed(result.out);
    // Success needs both a zero exit status and exactly "OK"; a Python exception leaves the
    // verdict empty and its traceback in result.err, which the failure message appends.
    if (result.status == 0 && verdict == "OK") {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "VRL check: " << verdict << result.err;
}

// Headers take seeds 1, 2 and 3 in magic order, so each header's pattern differs; each second node
// holds 2 * bytesPerHeader hex digits for its byte_cnt bytes.
std::string PlatformXmlText(uint32_t bytesPerHeader) {
    const char* const magics[] = {"$UMP", "$SNH", "MIPD"};
    std::string xml = "<?xml version=\"1.0\"?>\n<platform PlatformName=\"grendavale\" Step=\"A0\">\n";
    uint32_t seed = 1;
    for (const char* magic : magics) {
        xml += "  <header>\n    <hdr_node byte_cnt=\"4\">" + std::string(magic) + "</hdr_node>\n";
        xml += "    <hdr_node byte_cnt=\"" + std::to_string(bytesPerHeader) + "\">" +
               HexText(Pattern(bytesPerHeader, seed++)) + "</hdr_node>\n  </header>\n";
    }
    return xml + "</platform>\n";
}

// Resets both stores before writing any option, because they are process-wide singletons whose
// values would otherwise carry over from the previous test.
void GrendavaleEngineTest::SetUp() {
    StitchOptions::ResetForTesting();
    GrendavaleStitchOptions::ResetForTesting();
    Options().SetPlatformString("GRDVLA0");
    Options().SetOutputFileName(OutputPath());
    Options().SetKeyFile0Path(TestKeyPath(0));
    Options().SetKeyFile1Path(TestKeyPath(1));
    Options().SetKeyFile2Path(TestKeyPath(2));
    Options().SetKeyFile3Path(TestKeyPath(3));
    Options().SetKeyFile4Path(TestKeyPath(4));
    Options().SetKeyFile5Path(TestKeyPath(5));
    Options().SetKeyFile6Path(TestKeyPath(6));
    Options().SetKeyFile7Path(TestKeyPath(7));
}

std::string GrendavaleEngineTest::Configure(const std::string& key, const Bytes& content) {
    const std::string path = dir.write(key + ".bin", content);
    Table()[key] = path;
    return path;
}

// The pass phrase always follows the key index, so the component's key file decrypts with the
// matching TestKeyPassPhrase.
void GrendavaleEngineTest::SetSigning(Component component, uint32_t keyIndex, uint32_t loadAddress,
                                      uint32_t storageAddress) {
    auto& parameters = Options().Parameters(component);
    parameters.keyIndex = keyIndex;
    parameters.loadAddress = loadAddress;
    parameters.storageAddress = storageAddress;
    parameters.passPhrase = TestKeyPassPhrase(keyIndex);
}

std::string GrendavaleEngineTest::WritePlatformXml() { return dir.write("platform.xml", PlatformXmlText(64)); }

// Seeds 11 to 14 keep the four inputs' contents apart, so a file placed at the wrong position
// shows up as different bytes.
void GrendavaleEngineTest::ConfigureSmipDeviceInputs() {
    Configure("rcompDataFile", Pattern(37, 11));
    Configure("mqvHOBDataFile", Pattern(20, 12));
    Configure("ombrelFW1Resident", Pattern(1000, 13));
    Configure("ombrelFW1iCache", Pattern(2000, 14));
}

// The file is closed before it is read back so that everything the writer buffered is on disk;
// result is written only when a pointer is given.
Bytes GrendavaleEngineTest::RunWriter(const std::function<bool(FILE*)>& writer, bool* result) {
    FILE* out = std::fopen(OutputPath().c_str(), "wb");
    EXPECT_NE(out, nullptr);
    const bool ok = writer(out);
    std::fclose(out);
    if (result != nullptr) {
        *result = ok;
    }
    return kavru_test::ReadBytes(OutputPath());
}

}  // namespace grdvl_engine_test
