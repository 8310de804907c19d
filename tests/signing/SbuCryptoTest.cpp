// RSA key, signature and hash helpers, each checked against Python's
// `cryptography` and hashlib.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SigningTestUtil.h"
#include "TestSupport.h"
#include "SbuCrypto.h"

namespace {

using kavru_test::Bytes;
using kavru_test::TempDir;
using namespace signing_test;

std::string BinstrHex(const binstr& b) { return Hex(b.data(), b.size()); }

TEST(Binstr, AppendsBytesAndWholeStringsIncludingItself) {
    const uint8_t abc[] = {1, 2, 3};
    binstr s(2);
    s.append(abc, 3);
    EXPECT_EQ(BinstrHex(s), "0000010203");
    s.append(s);
    EXPECT_EQ(BinstrHex(s), "00000102030000010203");
    const binstr copy(s);
    s.append(abc, 1);
    EXPECT_EQ(copy.size(), 10u);
    EXPECT_EQ(BinstrHex(binstr(abc, 2)), "0102");
}

TEST(ReverseBytes, ReversesInPlace) {
    struct Case {
        Bytes in, out;
    };
    const Case cases[] = {{{}, {}}, {{7}, {7}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}};
    for (Case c : cases) {
        reverseBytes(c.in.data(), static_cast<uint32_t>(c.in.size()));
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(FileHelpers, LoadFileAndFileSize) {
    TempDir dir;
    const Bytes content = Pattern(1001, 41);
    const std::string path = dir.write("file.bin", content);
    EXPECT_EQ(FileSize(path.c_str()), 1001u);
    EXPECT_EQ(FileSize(dir.file("missing").c_str()), 0u);

    Bytes buffer(16, 0xCC);
    EXPECT_EQ(LoadFile(buffer.data(), 10, path.c_str()), 10u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Bytes(content.begin(), content.begin() + 10));
    EXPECT_EQ(buffer[10], 0xCC) << "reads at most the given length";
    EXPECT_EQ(LoadFile(buffer.data(), 10, dir.file("missing").c_str()), 0u);
}

TEST(HashResOnSWComponent, HashesWholeFileAndCountsItsBytes) {
    TempDir dir;
    for (size_t size : {1000u, 512u, 1u}) {
        const std::string path = dir.write("component.bin", Pattern(size, 42));
        uint8_t digest[32] = {};
        EXPECT_EQ(HashResOnSWComponent_SHA256(path.c_str(), digest), size);
        EXPECT_EQ(Hex(digest, 32),
                  Python("import sys, hashlib\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())\n",
                         {path}));
    }
}

TEST(HashResOnSWComponent, EmptyOrMissingFileCountsNothing) {
    TempDir dir;
    uint8_t digest[32];
    const std::string empty = dir.write("empty.bin", Bytes{});
    EXPECT_EQ(HashResOnSWComponent_SHA256(empty.c_str(), digest), 0u);

    const std::string missing = dir.file("missing.bin");
    testing::internal::CaptureStdout();
    EXPECT_EQ(HashResOnSWComponent_SHA256(missing.c_str(), digest), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in openning file - " + missing + "\n");
}

TEST(GetSecPubKeyHashFromVRL, HashesNAndNpOfTheRecord) {
    TempDir dir;
    const Bytes record = Pattern(416, 43);
    const std::string path = dir.write("record.bin", record);
    std::unique_ptr<binstr> hash(GetSecPubKeyHashFromVRL(record.data(), 416));
    ASSERT_TRUE(hash);
    EXPECT_EQ(BinstrHex(*hash),
              Python("import sys, hashlib\n"
                     "print(hashlib.sha256(open(sys.argv[1], 'rb').read()[140:416]).digest()[:16].hex())\n",
                     {path}));

    EXPECT_EQ(GetSecPubKeyHashFromVRL(record.data(), 415), nullptr);
    std::unique_ptr<binstr> none(GetSecPubKeyHashFromVRL(nullptr, 0));
    ASSERT_TRUE(none);
    EXPECT_EQ(BinstrHex(*none), std::string(32, '0'));
}

TEST(GetRSAKeyParams, ModulusThenRightAlignedNpForEveryKeyForm) {
    struct Case {
        std::string path, pass;
    };
    std::vector<Case> cases;
    for (int key = 0; key < 8; ++key) cases.push_back({KeyPath(key), KeyPass(key)});
    cases.push_back({KeyFile("plain2048.pem"), ""});
    for (const Case& c : cases) {
        std::unique_ptr<binstr> params(GetRSAKeyParams(c.path.c_str(), c.pass.c_str()));
        ASSERT_TRUE(params) << c.path;
        ASSERT_EQ(params->size(), 276u);
        EXPECT_EQ(BinstrHex(*params), PythonKeyParamsHex(c.path, c.pass)) << c.path;
        // A 2048-bit modulus gives a 17-byte Np: three leading zero bytes.
        EXPECT_EQ(Hex(params->data(256), 3), "000000");
        EXPECT_NE(*params->data(259), 0);
    }
}

// Keys read once are reused within a run; the answer must still follow the
// file's bytes and the pass phrase given now.
TEST(GetRSAKeyParams, ReadAgainFollowsTheFileAndThePassPhrase) {
    TempDir dir;
    const std::string path = dir.file("key.pem");
    struct Step {
        int fileKey;  // key whose bytes the file holds
        int passKey;  // key whose pass phrase is given
    };
    const Step steps[] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (const Step& step : steps) {
        kavru_test::WriteBytes(path, kavru_test::ReadBytes(KeyPath(step.fileKey)));
        std::unique_ptr<binstr> params(GetRSAKeyParams(path.c_str(), KeyPass(step.passKey).c_str()));
        if (step.fileKey != step.passKey) {
            EXPECT_FALSE(params) << "key " << step.fileKey << " opened with pass phrase " << step.passKey;
            continue;
        }
        ASSERT_TRUE(params) << "key " << step.fileKey;
        EXPECT_EQ(BinstrHex(*params), PythonKeyParamsHex(KeyPath(step.fileKey), KeyPass(step.passKey)));
    }
}

// Forgetting the decoded keys (between fuzz inputs, say) frees only the
// store's own references: reads and signatures afterwards decode afresh and
// give the same answers, and forgetting twice is harmless.
TEST(GetRSAKeyParams, KeysReadAfterTheStoreIsForgottenAnswerAlike) {
    const binstr data(reinterpret_cast<const uint8_t*>("forget"), 6);
    std::unique_ptr<binstr> params(GetRSAKeyParams(KeyPath(1).c_str(), KeyPass(1).c_str()));
    std::unique_ptr<binstr> signature(RSA_SIGN_DATA(data, KeyPath(1).c_str(), KeyPass(1).c_str()));
    ASSERT_TRUE(params);
    ASSERT_TRUE(signature);
    for (int round = 0; round < 2; ++round) {
        ForgetDecodedKeys();
        ForgetDecodedKeys();
        std::unique_ptr<binstr> again(GetRSAKeyParams(KeyPath(1).c_str(), KeyPass(1).c_str()));
        std::unique_ptr<binstr> resigned(RSA_SIGN_DATA(data, KeyPath(1).c_str(), KeyPass(1).c_str()));
        ASSERT_TRUE(again);
        ASSERT_TRUE(resigned);
        EXPECT_EQ(BinstrHex(*again), BinstrHex(*params));
        EXPECT_EQ(BinstrHex(*resigned), BinstrHex(*signature));
    }
}

TEST(RsaSignData, SignatureIsStoredLeastSignificantByteFirstAndVerifies) {
    TempDir dir;
    const Bytes message = Pattern(333, 44);
    const binstr data(message.data(), message.size());
    std::unique_ptr<binstr> first(RSA_SIGN_DATA(data, KeyPath(2).c_str(), KeyPass(2).c_str()));
    std::unique_ptr<binstr> second(RSA_SIGN_DATA(data, KeyPath(2).c_str(), KeyPass(2).c_str()));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    ASSERT_EQ(first->size(), 256u);
    EXPECT_EQ(BinstrHex(*first), BinstrHex(*second)) << "PKCS#1 v1.5 is deterministic";

    const std::string signature = dir.write("sig.bin", Bytes(first->data(), first->data() + 256));
    const std::string messagePath = dir.write("message.bin", message);
    EXPECT_EQ(Python(R"PY(
import sys
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), sys.argv[2].encode())
key.public_key().verify(open(sys.argv[3], 'rb').read()[::-1], open(sys.argv[4], 'rb').read(),
                        padding.PKCS1v15(), hashes.SHA256())
print('verified')
)PY",
                     {KeyPath(2), KeyPass(2), signature, messagePath}),
              "verified");
}

// Every fresh signature is checked with the public half of the key that made
// it: signing with keys in turn (each several times) must never check one
// key's signature against another's, and each must verify on its own key.
TEST(RsaSignData, KeysUsedInTurnEachCheckTheirOwnSignatures) {
    TempDir dir;
    const Bytes message = Pattern(97, 46);
    const binstr data(message.data(), message.size());
    const int order[] = {0, 1, 0, 7, 1, 7, 3, 0};
    std::vector<std::string> args{dir.write("message.bin", message)};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        const int k = order[i];
        std::unique_ptr<binstr> signature(RSA_SIGN_DATA(data, KeyPath(k).c_str(), KeyPass(k).c_str()));
        ASSERT_TRUE(signature) << "signature " << i << " with key " << k;
        args.push_back(KeyPath(k));
        args.push_back(KeyPass(k));
        args.push_back(dir.write("sig" + std::to_string(i) + ".bin",
                                 Bytes(signature->data(), signature->data() + signature->size())));
    }
    EXPECT_EQ(Python(R"PY(
import sys
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
message = open(sys.argv[1], 'rb').read()
rest = sys.argv[2:]
for i in range(0, len(rest), 3):
    key = serialization.load_pem_private_key(open(rest[i], 'rb').read(), rest[i + 1].encode())
    key.public_key().verify(open(rest[i + 2], 'rb').read()[::-1], message,
                            padding.PKCS1v15(), hashes.SHA256())
print('verified', len(rest) // 3)
)PY",
                     args),
              "verified 8");
}

TEST(RsaSignData, KeyThatCannotBeReadPrintsTheSigningChain) {
    const binstr data(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RSA_SIGN_DATA(data, KeyPath(3).c_str(), "wrong"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nSBU_RSA_LoadKey Cannot read RSA private key\n"
              "\nSBU_RSA_LoadKey Cannot read RSA private key\n"
              "\n SBU_RSA_Sign returned an error !!\n");
}

TEST(SbuRsaSign, PssSchemeGivesAStandardPssSignature) {
    TempDir dir;
    const Bytes message = Pattern(200, 45);
    uint8_t signature[256] = {};
    ASSERT_EQ(SBU_RSA_Sign(1, message.data(), 200, KeyPath(7).c_str(), KeyPass(7).c_str(), signature), 0);
    const std::string signaturePath = dir.write("sig.bin", Bytes(signature, signature + 256));
    const std::string messagePath = dir.write("message.bin", message);
    EXPECT_EQ(Python(R"PY(
import sys
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), sys.argv[2].encode())
key.public_key().verify(open(sys.argv[3], 'rb').read(), open(sys.argv[4], 'rb').read(),
                        padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32), hashes.SHA256())
print('verified')
)PY",
                     {KeyPath(7), KeyPass(7), signaturePath, messagePath}),
              "verified");
}

TEST(SbuRsaSign, KeyTooLargeForTheSignatureBufferIsRefused) {
    // A 3072-bit signature would run 128 bytes past the 256-byte buffer.
    uint8_t buffer[256 + 128];
    std::memset(buffer, 0xCC, sizeof buffer);
    for (int scheme : {2, 1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(SBU_RSA_Sign(scheme, buffer, 16, KeyFile("key3072.pem").c_str(), "test-pass-3072", buffer), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error: the RSA key has a 384-byte modulus; signing needs a 2048-bit key (256 bytes)\n");
        EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), Bytes(sizeof buffer, 0xCC)) << "scheme " << scheme;
    }
}

TEST(SbuGetPrivateKey, ReportsFilesThatCannotBeOpened) {
    TempDir dir;
    const std::string missing = dir.file("missing.pem");
    EVP_PKEY* key = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SBU_GetPrivateKey(&key, missing.c_str(), "x"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nSBU_RSA_LoadKey Cannot open RSA file " + missing + "\n");
    EXPECT_EQ(key, nullptr);
}

TEST(SbuRsaCalculate, NpAndHFromHexModulus) {
    const std::string params = PythonKeyParamsHex(KeyPath(1), KeyPass(1));
    const std::string modulusHex = params.substr(0, 512);
    const std::string expected = Python(R"PY(
import sys
n = int(sys.argv[1], 16)
np_ = '%X' % ((1 << 2180) // n)
np_ = ('0' * (len(np_) % 2)) + np_
print(np_)
print('%0512X' % pow(2, 4100, n))
)PY",
                                        {modulusHex});
    const std::string npDigits = expected.substr(0, expected.find('\n'));
    const std::string hDigits = expected.substr(expected.find('\n') + 1);

    char np[42];
    std::memset(np, 'x', sizeof np);
    ASSERT_EQ(SBU_RSA_CalculateNp(modulusHex.c_str(), np), 0);
    ASSERT_EQ(npDigits.size(), 34u);
    EXPECT_EQ(std::string(np, 8), std::string(8, '\0')) << "digits are right-aligned";
    EXPECT_EQ(std::string(np + 8, 34), npDigits);

    char h[514];
    std::memset(h, 'x', sizeof h);
    ASSERT_EQ(SBU_RSA_CalculateH(modulusHex.c_str(), h), 0);
    EXPECT_EQ(std::string(h, 512), hDigits);
    EXPECT_EQ(h[512], '\0');
    EXPECT_EQ(h[513], '\0');
}

TEST(SbuRsaCalculate, RefusesBadInput) {
    char np[42], h[514];
    struct Case {
        const char* modulus;
        bool np;
        const char* output;
    };
    const Case cases[] = {
        {nullptr, true, "\nSBU_RSA_CalculateNp: Illegal input parameters.\n"},
        {nullptr, false, "\nSBU_RSA_CalculateH: Illegal input parameters.\n"},
        {"", true, "\nBN_hex2bn failed.\n"},
        {"0", true, "\nBN_div failed.\n"},
        {"0", false, "\nBN_mod_exp failed.\n"},
        // A short modulus gives an Np longer than the 42-digit field.
        {"FFFFFFFFFFFFFFFF", true, "\nSBU_RSA_CalculateNp: Np does not fit into the output buffer.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.np ? SBU_RSA_CalculateNp(c.modulus, np) : SBU_RSA_CalculateH(c.modulus, h), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
}

TEST(SbuRsaLoadKey, WritesTheKeyUnencryptedAsPemText) {
    char text[2048];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(SBU_RSA_LoadKey(KeyPath(6).c_str(), KeyPass(6).c_str(), text), 0);
    const std::string pem(text);
    EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << pem;
    EXPECT_EQ(pem.find("ENCRYPTED"), std::string::npos);

    TempDir dir;
    const std::string written = dir.write("written.pem", pem);
    EXPECT_EQ(PythonKeyParamsHex(written, ""), PythonKeyParamsHex(KeyPath(6), KeyPass(6)));
}

TEST(SbuRsaLoadKey, StopsAtTheFirstLineThatDoesNotFit) {
    char text[2048];
    testing::internal::CaptureStdout();
    ASSERT_EQ(SBU_RSA_LoadKey(KeyFile("key3072.pem").c_str(), "test-pass-3072", text), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nSBU_RSA_LoadKey - Internal error: The output buffer is too few\n");
    const std::string pem(text);
    EXPECT_LE(pem.size() + 2, 2048u);
    EXPECT_EQ(pem.back(), '\n') << "only whole lines are copied";
    EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
}

TEST(SbuAesCtrEncrypt, MatchesStandardCounterModeInPlace) {
    TempDir dir;
    const Bytes plain = Pattern(100, 46);
    const Bytes key = Pattern(16, 47);
    // The low 64 bits of the counter are all ones: the second block carries
    // into the upper half, as a 128-bit big-endian counter does.
    const Bytes counter{1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes counterCopy = counter;
    Bytes buffer = plain;
    ASSERT_EQ(SBU_AES_CTR_Encrypt(buffer.data(), 100, key.data(), 16, counterCopy.data(), buffer.data()), 0);
    EXPECT_EQ(counterCopy, counter) << "the caller's counter block is not changed";
    EXPECT_EQ(Hex(buffer), Python(R"PY(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key, counter, plain = (bytes.fromhex(a) for a in sys.argv[1:4])
enc = Cipher(algorithms.AES(key), modes.CTR(counter)).encryptor()
print((enc.update(plain) + enc.finalize()).hex())
)PY",
                                  {Hex(key), Hex(counter), Hex(plain)}));

    testing::internal::CaptureStdout();
    EXPECT_EQ(SBU_AES_CTR_Encrypt(plain.data(), 100, key.data(), 15, counter.data(), buffer.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n AES_set_encrypt_key failed");
}

TEST(SbuRandBytes, FillsTheBufferAndRefusesEmptyRequests) {
    for (int count : {0, -4}) {
        Bytes buffer(8, 0xCC);
        EXPECT_EQ(SBU_RAND_Bytes(count, buffer.data()), -1);
        EXPECT_EQ(buffer, Bytes(8, 0xCC));
    }
    Bytes a(32, 0), b(32, 0);
    EXPECT_EQ(SBU_RAND_Bytes(32, a.data()), 1);
    EXPECT_EQ(SBU_RAND_Bytes(32, b.data()), 1);
    EXPECT_NE(a, b);
}

}  // namespace
