/*
 * Implements the first-family engine-test helpers: key fixtures, key registration in the file
 * table, a small platform XML, output capture, and an independent Python check of 480-byte VRL
 * records. Vrl480IsValid writes the record and the bytes it covers into a scratch directory. It
 * passes them to the embedded script with the key's PEM file, its pass phrase and the expected
 * field values. SetUp clears all three settings stores, so each test starts from empty file
 * tables.
 */
#include "FirstFamiliesTestSupport.h"

#include <unistd.h>

#include "GrendavaleStitchOptions.h"
#include "OverrideConfig.h"

namespace first_families_test {

namespace {

// Parses a 480-byte VRL and checks it against the arguments; prints "OK" or
// "FAIL" and the names of the failed checks.
const char* const kCheck480 = R"PY(
import hashlib, struct, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
vrl = open(sys.argv[1], 'rb').read()
data = open(sys.argv[2], 'rb').read()
password = sys.argv[4].encode() if sys.argv[4] else None
key = serialization.load_pem_private_key(open(sys.argv[3], 'rb').read(), password=password)
public = key.public_key()
n = public.public_numbers().n
offset, current, minimum, flag, word6 = (int(a) for a in sys.argv[5:10])
bad = []
if len(vrl) != 480:
    print('FAIL length %d' % len(vrl)); sys.exit(0)
if vrl[:128] != bytes(128):
    bad.append('prefix')
padded = data + b'\xff' * (-len(data) % 4)
words = {128: 0xE59FF052, 132: 120, 136: current, 140: minimum, 144: 0, 148: 0, 152: word6,
         156: 1, 160: offset, 164: len(padded) // 4, 168: flag}
for at, want in sorted(words.items()):
    got = struct.unpack_from('<I', vrl, at)[0]
    if got != want:
        bad.append('word %d is %#x, not %#x' % (at, got, want))
if vrl[172:204] != hashlib.sha256(padded).digest():
    bad.append('digest')
if vrl[204:224] != (2 ** 2180 // n).to_bytes(20, 'little'):
    bad.append('Np')
try:
    public.verify(vrl[224:480][::-1], vrl[:224], padding.PKCS1v15(), hashes.SHA256())
except Exception:
    bad.append('signature')
print('OK' if not bad else 'FAIL ' + ', '.join(bad))
)PY";

// The two hexadecimal key files come from fixtures/hexkeys/<name>-modulus.key and
// <name>-private.key, and the whole key from fixtures/keys/<pem>.
KeyPair Pair(const std::string& name, const std::string& pem, const std::string& passPhrase) {
    return KeyPair{kavru_test::Fixture("hexkeys/" + name + "-modulus.key"),
                   kavru_test::Fixture("hexkeys/" + name + "-private.key"), kavru_test::Fixture("keys/" + pem),
                   passPhrase};
}

// A null offset leaves out the attribute; Node(4, "SMIP", "0000") gives `<hdr_node byte_cnt="4"
// offset="0000">SMIP</hdr_node>` with four leading spaces and a newline.
std::string Node(uint32_t byteCount, const std::string& text, const char* offset = nullptr) {
    std::string node = "    <hdr_node byte_cnt=\"" + std::to_string(byteCount) + "\"";
    if (offset != nullptr) {
        node += std::string(" offset=\"") + offset + "\"";
    }
    return node + ">" + text + "</hdr_node>\n";
}

}  // namespace

Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes bytes;
    for (const uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return bytes;
}

// The trailer goes straight after the content, and the arguments reach ArbTrailer in this same
// order: minimum, current, osId.
Bytes WithTrailer(const Bytes& content, uint32_t minimum, uint32_t current, uint32_t osId) {
    return Concat({content, ArbTrailer(minimum, current, osId)});
}

KeyPair KeyA() { return Pair("a", "plain2048.pem", ""); }
KeyPair KeyB() { return Pair("b", "key0.pem", "test-pass-0"); }

::testing::AssertionResult Vrl480IsValid(const Bytes& record, const Expected480& expected) {
    kavru_test::TempDir scratch;
    const std::string recordPath = scratch.write("vrl.bin", record);
    const std::string dataPath = scratch.write("data.bin", expected.data);
    // The order matches sys.argv[1] to [9] in the script: record, data, PEM, pass phrase, offset,
    // current, minimum, flag, word6. An empty pass phrase becomes None there, for an unencrypted
    // PEM.
    const kavru_test::RunResult run = kavru_test::RunPython(
        kCheck480, {recordPath, dataPath, expected.key.pem, expected.key.passPhrase, std::to_string(expected.offset),
                    std::to_string(expected.current), std::to_string(expected.minimum),
                    std::to_string(expected.flag), std::to_string(expected.word6)});
    // Only exit status 0 with exactly "OK\n" passes. Any other result, such as a Python error,
    // fails with the script's output and error attached.
    if (run.status == 0 && run.out == "OK\n") {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "VRL check: " << run.out << run.err;
}

void StdoutToStderr() {
    // Flushing before the redirection keeps text already buffered for standard output from being
    // lost or landing after the new output; afterwards descriptor 1 refers to standard error.
    std::fflush(stdout);
    dup2(2, 1);
}

void FirstFamiliesEngineTest::SetUp() {
    // Forked children keep this test's scratch paths, which the messages name.
    GTEST_FLAG_SET(death_test_style, "fast");
    StitchOptions::ResetForTesting();
    GrendavaleStitchOptions::ResetForTesting();
    OverrideConfig::ResetForTesting();
}

std::string FirstFamiliesEngineTest::Configure(const std::string& key, const Bytes& content) {
    const std::string path = dir.write(key + ".bin", content);
    Options().fileTable[key] = path;
    return path;
}

void FirstFamiliesEngineTest::ConfigureKeys(int digitA) {
    // All five digits get entries, so every key slot names a real file. With digitA 3, slot 3
    // holds pair A and slots 0, 1, 2 and 4 hold pair B; a digitA outside 0 to 4 leaves every slot
    // with pair B.
    for (int digit = 0; digit <= 4; ++digit) {
        const KeyPair pair = digit == digitA ? KeyA() : KeyB();
        Options().fileTable["Public Key" + std::to_string(digit)] = pair.modulus;
        Options().fileTable["Private Key" + std::to_string(digit)] = pair.privateExponent;
    }
}

std::string FirstFamiliesEngineTest::WritePlatformXml(const uint8_t securityIndex[4]) {
    // The same four security-index bytes go into two places, 029C..029F and 0314..0317, low byte
    // first in each. With {7, 3, 0, 9}, nodes 029D and 0315 both hold 3.
    static const char* const kIndexOffsets[2][4] = {{"029C", "029D", "029E", "029F"},
                                                   {"0314", "0315", "0316", "0317"}};
    std::string xml = "<?xml version=\"1.0\"?>\n<platform PlatformName=\"corvane\" Step=\"D0\">\n  <header>\n";
    xml += Node(4, "SMIP", "0000") + Node(4, "A1B2C3D4", "0010");
    for (const auto& offsets : kIndexOffsets) {
        for (int i = 0; i < 4; ++i) {
            xml += Node(1, std::to_string(securityIndex[i]), offsets[i]);
        }
    }
    // The UMIP and FIP headers are written without offset attributes.
    xml += "  </header>\n  <header>\n" + Node(4, "UMIP") + Node(4, "01020304");
    xml += "  </header>\n  <header>\n" + Node(4, "$FIP") + Node(4, "05060708") + "  </header>\n</platform>\n";
    return dir.write("platform.xml", xml);
}

Bytes FirstFamiliesEngineTest::RunWriter(const std::function<void(FILE*)>& writer) {
    FILE* file = std::fopen(OutputPath().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    writer(file);
    std::fclose(file);
    return kavru_test::ReadBytes(OutputPath());
}

}  // namespace first_families_test
