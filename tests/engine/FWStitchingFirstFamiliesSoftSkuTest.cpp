// Soft-SKU file: the 288-byte header, the three 32-byte key hashes (computed
// here by Python from the keys, or taken from hash files) and, when signed,
// the 480-byte VRL in front, verified by Python with the soft-fuse key.
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "FirstFamiliesTestSupport.h"

namespace {

using namespace first_families_test;

constexpr uint32_t kVrl = 480;
constexpr uint32_t kHeader = 288;
constexpr uint32_t kHash = 32;
constexpr uint32_t kSuph = 16;

// Python: for each argument (a PEM path and its pass phrase, or "zero" for an
// all-zero modulus), the reversed SHA-256 of 01 00 01 00 followed by the
// 256-byte modulus; the first key's modulus reversed as well.
const char* const kKeyHashes = R"PY(
import hashlib, sys
from cryptography.hazmat.primitives import serialization
def modulus(pem, password):
    if pem == 'zero':
        return bytes(256)
    key = serialization.load_pem_private_key(open(pem, 'rb').read(), password=password.encode() or None)
    return key.public_key().public_numbers().n.to_bytes(256, 'big')
args = sys.argv[1:]
moduli = [modulus(args[i], args[i + 1]) for i in range(0, len(args), 2)]
print(moduli[0][::-1].hex())
for n in moduli:
    print(hashlib.sha256(b'\x01\x00\x01\x00' + n).digest()[::-1].hex())
)PY";

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class SoftSkuTest : public FirstFamiliesEngineTest {
protected:
    void SetUp() override {
        FirstFamiliesEngineTest::SetUp();
        // Soft-fuse pair A signs; the hashed keys are B (2) and A (4).
        Options().fileTable["SoftFuse PublicKey"] = KeyA().modulus;
        Options().fileTable["SoftFuse PrivateKey"] = KeyA().privateExponent;
        Options().fileTable["Public Key2"] = KeyB().modulus;
    }

    // Python's lines: the reversed soft-fuse modulus, then one hash per key.
    std::vector<Bytes> PythonLines(const std::vector<std::string>& args) {
        const kavru_test::RunResult run = kavru_test::RunPython(kKeyHashes, args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<Bytes> lines;
        size_t start = 0;
        for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(FromHex(run.out.substr(start, end - start)));
        }
        return lines;
    }

    // The expected header for three hashes of 32 bytes: its word XOR is
    // recomputed here.
    static Bytes Header(const Bytes& reversedKey) {
        Bytes header = Concat({TextBytes("$SF$"), Bytes{3, 32, 1, 1}, reversedKey, Bytes(24, 0)});
        const Bytes checksum = Words({WordXor(header)});
        std::copy(checksum.begin(), checksum.end(), header.begin() + 284);
        return header;
    }

    Bytes Write(bool sign, bool* result, std::string* printed = nullptr) {
        testing::internal::CaptureStdout();
        const Bytes out = RunWriter([&](FILE* f) {
            *result = engine.SoftSkuFile(f, sign);
            engine.AddSUPH(f);
        });
        const std::string text = testing::internal::GetCapturedStdout();
        if (printed != nullptr) {
            *printed = text;
        }
        return out;
    }

    FWStitching engine;
};

// Key 2 hashed from its file, keys 3 and 4 not configured: zeros.
TEST_F(SoftSkuTest, UnsignedFileHashesTheConfiguredKeyAndZerosTheOthers) {
    const std::vector<Bytes> py = PythonLines({KeyA().pem, KeyA().passPhrase, KeyB().pem, KeyB().passPhrase});
    ASSERT_EQ(py.size(), 3u);
    bool ok = false;
    std::string printed;
    const Bytes out = Write(false, &ok, &printed);
    EXPECT_TRUE(ok);
    EXPECT_EQ(engine.keyHashCount, 3u);
    EXPECT_NE(printed.find("Stitching using CreateHash: 2 ..."), std::string::npos) << printed;
    ASSERT_EQ(out.size(), kHeader + 3 * kHash + kSuph);
    EXPECT_EQ(Slice(out, 0, kHeader), Header(py[0]));
    EXPECT_EQ(Slice(out, kHeader, 3 * kHash), Concat({py[2], Bytes(2 * kHash, 0)}));
    EXPECT_EQ(Slice(out, kHeader + 3 * kHash, kSuph), Words({0x24485055, 3, 32, 0x24485055 ^ 3 ^ 32}));
}

// A ready-made hash file is taken unchanged; an all-zero modulus hashes
// 01 00 01 00 and 256 zeros.
TEST_F(SoftSkuTest, HashFilesAreTakenAsTheyAreAndAZeroKeyHashesTheExponentOnly) {
    const Bytes ready = Pattern(kHash, 40);
    Configure("Public KeyHash3", ready);
    std::string zeroKey;
    for (int line = 0; line < 16; ++line) {
        for (int group = 0; group < 16; ++group) {
            zeroKey += "\\x00";
        }
        zeroKey += "\n";
    }
    Options().fileTable["Public Key2"] = dir.write("zero.key", zeroKey);
    Options().fileTable["Public Key4"] = KeyA().modulus;
    const std::vector<Bytes> py = PythonLines({KeyA().pem, KeyA().passPhrase, "zero", "", KeyA().pem, KeyA().passPhrase});
    ASSERT_EQ(py.size(), 4u);
    bool ok = false;
    std::string printed;
    const Bytes out = Write(false, &ok, &printed);
    EXPECT_TRUE(ok);
    EXPECT_NE(printed.find("Stitching using PublicKeyHash: 3 ..."), std::string::npos) << printed;
    EXPECT_EQ(Slice(out, kHeader, 3 * kHash), Concat({py[2], ready, py[3]}));
}

TEST_F(SoftSkuTest, SignedFileIsCoveredByAVrlOfTheSoftFuseKey) {
    const std::vector<Bytes> py = PythonLines({KeyA().pem, KeyA().passPhrase, KeyB().pem, KeyB().passPhrase});
    ASSERT_EQ(py.size(), 3u);
    bool ok = false;
    const Bytes out = Write(true, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(out.size(), kVrl + kHeader + 3 * kHash + kSuph);
    const Bytes body = Slice(out, kVrl, kHeader + 3 * kHash);
    EXPECT_EQ(body, Concat({Header(py[0]), py[2], Bytes(2 * kHash, 0)}));
    EXPECT_TRUE(Vrl480IsValid(Slice(out, 0, kVrl), Expected480{body, KeyA()}));
}

TEST_F(SoftSkuTest, MissingSoftFuseKeyOrKeyTwoEndsTheRun) {
    Options().fileTable["SoftFuse PublicKey"] = "";
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            RunWriter([&](FILE* f) { engine.SoftSkuFile(f, false); });
        },
        ::testing::ExitedWithCode(255),
        "ABORT: Error in creating Soft Fuse File, 'SoftFuse PublicKey'' was not specified in the Configuration File");
    Options().fileTable["SoftFuse PublicKey"] = KeyA().modulus;
    Options().fileTable["Public Key2"] = "";
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            RunWriter([&](FILE* f) { engine.SoftSkuFile(f, false); });
        },
        ::testing::ExitedWithCode(255),
        "ABORT: Error creating Hash of Public Key 2, Key not provided in Configuration File");
}

}  // namespace
