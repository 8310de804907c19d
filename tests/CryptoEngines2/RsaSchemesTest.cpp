// RSA signatures and encryption of the vendor crypto layer, with the openssl
// command line (and Python where a search is needed) as the other party.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>

#include "CE2_RSA_SCHEMES.h"
#include "CryptoTestSupport.h"
#include "LLF_ECPKI_Common.h"
#include "LLF_RSA_SCHEMES.h"

namespace {

using ce2_test::Bytes;
using ce2_test::FixtureKey;
using ce2_test::Hex;
using ce2_test::Pkeyutl;

// Prefix that the SHA-256 block test expects between the padding and the digest in a recovered
// PKCS#1 v1.5 signature block. It is 19 bytes, so a 2048-bit block is 2 + 202 + 1 + 19 + 32 = 256
// bytes.
const Bytes kSha256DigestInfo = ce2_test::FromHex("3031300d060960864801650304020105000420");

// hashMode makes the layer hash the data itself. digestMode makes it take the data as a finished
// digest. The signing test asserts digestSize against openssl's own digest output before it signs
// anything.
struct Hash {
    const char* name;
    CE2_RSA_HASH_OpMode_t hashMode;
    CE2_RSA_HASH_OpMode_t digestMode;
    size_t digestSize;
};

// The signing test walks every row. For each row, openssl's signature is the reference that four
// outputs and three verifications must match.
const Hash kHashes[] = {
    {"md5", CE2_RSA_HASH_MD5_mode, CE2_RSA_After_MD5_mode, 16},
    {"sha1", CE2_RSA_HASH_SHA1_mode, CE2_RSA_After_SHA1_mode, 20},
    {"sha224", CE2_RSA_HASH_SHA224_mode, CE2_RSA_After_SHA224_mode, 28},
    {"sha256", CE2_RSA_HASH_SHA256_mode, CE2_RSA_After_SHA256_mode, 32},
    {"sha384", CE2_RSA_HASH_SHA384_mode, CE2_RSA_After_SHA384_mode, 48},
    {"sha512", CE2_RSA_HASH_SHA512_mode, CE2_RSA_After_SHA512_mode, 64},
};

// Returns -pkeyopt pairs that Pkeyutl appends after the key arguments. The salt length is passed
// as a decimal string, so 20 becomes "rsa_pss_saltlen:20".
std::vector<std::string> PssOptions(const std::string& digest, int saltLength) {
    return {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:" + std::to_string(saltLength),
            "-pkeyopt", "digest:" + digest};
}

// Uses one digest for both the OAEP hash and MGF1. The label goes to openssl hex-encoded, and only
// when it is non-empty. An empty label therefore adds no option at all.
std::vector<std::string> OaepOptions(const std::string& digest, const Bytes& label) {
    std::vector<std::string> options{"-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:" + digest,
                                     "-pkeyopt", "rsa_mgf1_md:" + digest};
    if (!label.empty()) {
        options.push_back("-pkeyopt");
        options.push_back("rsa_oaep_label:" + Hex(label));
    }
    return options;
}

// Takes a by value so callers can pass brace lists such as {"-sign"}. Returns a's elements
// followed by b's, and the order of openssl arguments is preserved.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Holds one RSA key in several forms: the openssl fixture, the public, private and CRT records,
// and a PEM file. The helpers pair each CE2 call with the matching openssl pkeyutl call, and
// openssl's files live in dir.
class Ce2RsaSchemes : public ::testing::Test {
protected:
    // Every test starts from the 2048-bit key. A test may call Load again to switch keys, as the
    // 1024-bit test does.
    void SetUp() override { Load(ce2_test::Plain2048()); }

    // All records are rebuilt together so that pub, priv, crt and pubPem always describe the same
    // key. pubPem is a file written into dir.
    void Load(const FixtureKey& fixture) {
        key = fixture;
        pub = ce2_test::PubRecord(key);
        priv = ce2_test::PrivRecord(key);
        crt = ce2_test::CrtRecord(key);
        pubPem = ce2_test::PublicPem(key, dir);
    }

    // Signs into a 300-byte buffer filled with 0xEE and expects CE2_OK. It also expects the output
    // length to equal the modulus length, then trims the buffer to it. With the 2048-bit key, 300
    // becomes 256. Version 1.5 gets no MGF and any other version gets MGF1. A null record means
    // the non-CRT private record is used.
    Bytes Sign(const Bytes& data, CE2_RSA_HASH_OpMode_t mode, CE2_PKCS1_version version = CE2_PKCS1_VER15,
               DxUint16_t saltLength = 0, const CE2_RSAUserPrivKey_t* record = nullptr) {
        Bytes out(300, 0xEE);
        DxUint16_t outLength = static_cast<DxUint16_t>(out.size());
        const CE2_PKCS1_MGF_t mgf = version == CE2_PKCS1_VER15 ? CE2_PKCS1_NO_MGF : CE2_PKCS1_MGF1;
        EXPECT_EQ(CE2_DX_RSA_Sign(record ? record : &priv, mode, mgf, saltLength, data.data(),
                                  static_cast<DxUint32_t>(data.size()), out.data(), &outLength, version),
                  CE2_OK);
        EXPECT_EQ(outLength, key.n.size());
        out.resize(outLength);
        return out;
    }

    // Returns the code instead of checking it, so tests can expect both success and 0xF10400. The
    // MGF is chosen from the version exactly as in Sign.
    CE2Error_t Verify(const Bytes& data, const Bytes& signature, CE2_RSA_HASH_OpMode_t mode,
                      CE2_PKCS1_version version = CE2_PKCS1_VER15, DxUint16_t saltLength = 0) {
        const CE2_PKCS1_MGF_t mgf = version == CE2_PKCS1_VER15 ? CE2_PKCS1_NO_MGF : CE2_PKCS1_MGF1;
        return CE2_DX_RSA_Verify(&pub, mode, mgf, saltLength, data.data(), static_cast<DxUint32_t>(data.size()),
                                 signature.data(), version);
    }

    // openssl signs a digest with the private key.
    Bytes OpensslSign(const Bytes& digest, const std::vector<std::string>& options) {
        // The input given to openssl is already a digest, and the digest option only names it for
        // the DigestInfo or PSS encoding.
        return Pkeyutl(dir, Join(Join({"-sign"}, ce2_test::PrivateKeyArgs(key)), options), digest);
    }

    // openssl verifies with the public half only.
    bool OpensslVerifies(const Bytes& digest, const Bytes& signature, const std::vector<std::string>& options) {
        // pkeyutl reads the signature from a file, so it is written into dir first. A nonzero exit
        // status counts as rejection.
        const std::string sig = dir.write("signature.bin", signature);
        int status = 0;
        Pkeyutl(dir, Join({"-verify", "-pubin", "-inkey", pubPem, "-sigfile", sig}, options), digest, &status);
        return status == 0;
    }

    // The block inside a signature, recovered by openssl's raw public operation.
    Bytes RecoverBlock(const Bytes& signature) {
        // With padding mode none, openssl returns the whole public-key result, padding included,
        // so tests can inspect the encoded block byte by byte.
        return Pkeyutl(dir, {"-verifyrecover", "-pubin", "-inkey", pubPem, "-pkeyopt", "rsa_padding_mode:none"},
                       signature);
    }

    // The ciphertext buffer is exactly the modulus length. MGF1 is passed for both versions, and
    // lengths are narrowed to 16 bits as the CE2 signature requires.
    Bytes Encrypt(const Bytes& message, CE2_RSA_HASH_OpMode_t mode, CE2_PKCS1_version version,
                  const Bytes& label = {}) {
        Bytes out(key.n.size());
        EXPECT_EQ(CE2_DX_RSA_SCHEMES_Encrypt(&pub, mode, label.data(), static_cast<DxUint16_t>(label.size()),
                                             CE2_PKCS1_MGF1, message.data(), static_cast<DxUint16_t>(message.size()),
                                             out.data(), version),
                  CE2_OK);
        return out;
    }

    // The result of encrypting `size` bytes, for the length limits.
    CE2Error_t EncryptOfSize(size_t size, CE2_RSA_HASH_OpMode_t mode, CE2_PKCS1_version version) {
        const Bytes message(size, 0x42);
        Bytes out(key.n.size());
        return CE2_DX_RSA_SCHEMES_Encrypt(&pub, mode, nullptr, 0, CE2_PKCS1_MGF1, message.data(),
                                          static_cast<DxUint16_t>(size), out.data(), version);
    }

    // Takes the record explicitly so tests can run the same ciphertext through both the plain and
    // the CRT private record. outLength goes in as the 300-byte capacity and comes back as the
    // plaintext length, which the buffer is trimmed to.
    Bytes Decrypt(const CE2_RSAUserPrivKey_t& record, const Bytes& cipher, CE2_RSA_HASH_OpMode_t mode,
                  CE2_PKCS1_version version, const Bytes& label = {}) {
        Bytes out(300, 0xEE);
        DxUint16_t outLength = static_cast<DxUint16_t>(out.size());
        EXPECT_EQ(CE2_DX_RSA_SCHEMES_Decrypt(&record, mode, label.data(), static_cast<DxUint16_t>(label.size()),
                                             CE2_PKCS1_MGF1, cipher.data(), static_cast<DxUint16_t>(cipher.size()),
                                             out.data(), &outLength, version),
                  CE2_OK);
        out.resize(outLength);
        return out;
    }

    // Temporary directory that holds the PEM file, signatures and other files openssl reads.
    kavru_test::TempDir dir;
    FixtureKey key;
    CE2_RSAUserPubKey_t pub;
    CE2_RSAUserPrivKey_t priv;
    // Private record in CRT form, checked against priv for byte-equal signatures and plaintexts.
    CE2_RSAUserPrivKey_t crt;
    std::string pubPem;
};

// Each case makes one or more arguments bad and expects one specific code, which pins down the
// order of the checks. For example, the sign case with a null key passes every argument bad and
// still gets the key code, so the key check comes first.
TEST_F(Ce2RsaSchemes, EachCheckGivesItsCodeInOrder) {
    const Bytes digest = ce2_test::Pattern(32, 1);
    const uint8_t* data = digest.data();
    uint8_t out[300];
    DxUint16_t outLength = sizeof(out);
    // A copy of a valid record whose tag is changed to a different value, so the tag check fails
    // while every other field stays valid.
    CE2_RSAUserPrivKey_t privTaggedPublic = priv;
    privTaggedPublic.valid_tag = 556;
    CE2_RSAUserPubKey_t pubTaggedPrivate = pub;
    pubTaggedPrivate.valid_tag = 2216;
    // Casts plain ints to the enums so that out-of-range modes and versions can be passed.
    const auto mode = [](int m) { return static_cast<CE2_RSA_HASH_OpMode_t>(m); };
    const auto version = [](int v) { return static_cast<CE2_PKCS1_version>(v); };
    const auto sha256 = CE2_RSA_After_SHA256_mode;
    const auto v15 = CE2_PKCS1_VER15, v21 = CE2_PKCS1_VER21;
    const auto mgf1 = CE2_PKCS1_MGF1, noMgf = CE2_PKCS1_NO_MGF;
    struct Case {
        const char* what;
        std::function<CE2Error_t()> call;
        CE2Error_t expected;
    };
    // Several cases combine faults on purpose. "hash mode 14 before version" passes both a bad
    // mode and version 2 and gets the mode code. "null data first" makes every argument bad and
    // gets the data code. Mode 13 passes every sign check and then fails in the signer with
    // 0xF10400.
    const Case cases[] = {
        {"sign: null key", [&] { return CE2_DX_RSA_Sign(nullptr, mode(99), noMgf, 0, nullptr, 1, nullptr, nullptr, version(9)); }, 0xF004E1},
        {"sign: public tag", [&] { return CE2_DX_RSA_Sign(&privTaggedPublic, sha256, noMgf, 0, data, 32, out, &outLength, v15); }, 0xF004E2},
        {"sign: hash mode 14 before version", [&] { return CE2_DX_RSA_Sign(&priv, mode(14), noMgf, 0, data, 32, out, &outLength, version(2)); }, 0xF004E3},
        {"sign: version 2", [&] { return CE2_DX_RSA_Sign(&priv, sha256, noMgf, 0, data, 32, out, &outLength, version(2)); }, 0xF004E5},
        {"sign: version 1 without MGF1", [&] { return CE2_DX_RSA_Sign(&priv, sha256, noMgf, 20, data, 32, out, &outLength, v21); }, 0xF004E4},
        {"sign: null data with a length", [&] { return CE2_DX_RSA_Sign(&priv, sha256, noMgf, 0, nullptr, 32, nullptr, nullptr, v15); }, 0xF004E6},
        {"sign: null output", [&] { return CE2_DX_RSA_Sign(&priv, sha256, noMgf, 0, data, 32, nullptr, &outLength, v15); }, 0xF004E7},
        {"sign: null output length", [&] { return CE2_DX_RSA_Sign(&priv, sha256, noMgf, 0, data, 32, out, nullptr, v15); }, 0xF004E8},
        {"sign: mode 13 passes the checks, not the signer", [&] { return CE2_DX_RSA_Sign(&priv, mode(13), noMgf, 0, data, 32, out, &outLength, v15); }, 0xF10400},
        {"verify: null key", [&] { return CE2_DX_RSA_Verify(nullptr, sha256, noMgf, 0, nullptr, 1, nullptr, version(9)); }, 0xF004F1},
        {"verify: private tag", [&] { return CE2_DX_RSA_Verify(&pubTaggedPrivate, sha256, noMgf, 0, data, 32, out, v15); }, 0xF004F2},
        {"verify: version 2", [&] { return CE2_DX_RSA_Verify(&pub, sha256, noMgf, 0, data, 32, out, version(2)); }, 0xF004F5},
        {"verify: version 1 without MGF1", [&] { return CE2_DX_RSA_Verify(&pub, sha256, noMgf, 0, data, 32, out, v21); }, 0xF004F4},
        {"verify: null data with a length", [&] { return CE2_DX_RSA_Verify(&pub, sha256, noMgf, 0, nullptr, 32, nullptr, v15); }, 0xF004F6},
        {"verify: null signature", [&] { return CE2_DX_RSA_Verify(&pub, sha256, noMgf, 0, data, 32, nullptr, v15); }, 0xF004F7},
        {"encrypt: null key", [&] { return CE2_DX_RSA_SCHEMES_Encrypt(nullptr, mode(99), nullptr, 0, noMgf, nullptr, 1, nullptr, version(9)); }, 0xF004C1},
        {"encrypt: hash mode 14", [&] { return CE2_DX_RSA_SCHEMES_Encrypt(&pub, mode(14), nullptr, 0, mgf1, data, 8, out, v15); }, 0xF004C2},
        {"encrypt: version 2", [&] { return CE2_DX_RSA_SCHEMES_Encrypt(&pub, mode(13), nullptr, 0, noMgf, data, 8, out, version(2)); }, 0xF004C4},
        {"encrypt: OAEP with a digest mode", [&] { return CE2_DX_RSA_SCHEMES_Encrypt(&pub, mode(6), nullptr, 0, noMgf, data, 8, out, v21); }, 0xF004C2},
        {"encrypt: OAEP without MGF1", [&] { return CE2_DX_RSA_SCHEMES_Encrypt(&pub, mode(1), nullptr, 0, noMgf, data, 8, out, v21); }, 0xF004C3},
        {"encrypt: null data with a length", [&] { return CE2_DX_RSA_SCHEMES_Encrypt(&pub, mode(13), nullptr, 0, noMgf, nullptr, 8, nullptr, v15); }, 0xF004C5},
        {"encrypt: null output", [&] { return CE2_DX_RSA_SCHEMES_Encrypt(&pub, mode(13), nullptr, 0, noMgf, data, 8, nullptr, v15); }, 0xF004C6},
        {"decrypt: null data first", [&] { return CE2_DX_RSA_SCHEMES_Decrypt(nullptr, mode(99), nullptr, 0, noMgf, nullptr, 999, nullptr, nullptr, version(9)); }, 0xF004D1},
        {"decrypt: null key", [&] { return CE2_DX_RSA_SCHEMES_Decrypt(nullptr, mode(0), nullptr, 0, noMgf, out, 256, out, &outLength, v15); }, 0xF004D8},
        {"decrypt: data longer than the modulus", [&] { return CE2_DX_RSA_SCHEMES_Decrypt(&priv, mode(0), nullptr, 0, noMgf, out, 257, nullptr, nullptr, v15); }, 0xF004D2},
        {"decrypt: null output", [&] { return CE2_DX_RSA_SCHEMES_Decrypt(&priv, mode(0), nullptr, 0, noMgf, out, 256, nullptr, nullptr, v15); }, 0xF004D3},
        {"decrypt: null output length", [&] { return CE2_DX_RSA_SCHEMES_Decrypt(&priv, mode(0), nullptr, 0, noMgf, out, 256, out, nullptr, v15); }, 0xF004D9},
        {"decrypt: version 2", [&] { return CE2_DX_RSA_SCHEMES_Decrypt(&priv, mode(99), nullptr, 0, noMgf, out, 256, out, &outLength, version(2)); }, 0xF004D7},
        {"decrypt: OAEP output below the modulus", [&] {
             // 255 is one byte below the 2048-bit modulus length. Mode 99 and the missing MGF are
             // also bad here, so the output-capacity check runs before both of them.
             DxUint16_t small = 255;
             return CE2_DX_RSA_SCHEMES_Decrypt(&priv, mode(99), nullptr, 0, noMgf, out, 256, out, &small, v21);
         }, 0xF004D4},
        {"decrypt: OAEP with a digest mode", [&] { return CE2_DX_RSA_SCHEMES_Decrypt(&priv, mode(6), nullptr, 0, noMgf, out, 256, out, &outLength, v21); }, 0xF004D5},
        {"decrypt: OAEP without MGF1", [&] { return CE2_DX_RSA_SCHEMES_Decrypt(&priv, mode(1), nullptr, 0, noMgf, out, 256, out, &outLength, v21); }, 0xF004D6},
    };
    // EXPECT rather than ASSERT, so every case is reported, each labelled with its description.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
}

// For every hash, hashing the data or taking its digest gives openssl's own
// RSASSA-PKCS1-v1_5 signature, and such signatures verify, also with the
// hash taken from the signature.
TEST_F(Ce2RsaSchemes, Pkcs1v15SignaturesAreOpensslsForEveryHash) {
    // 300 bytes of input. PKCS#1 v1.5 signing has no randomness, so the signatures can be compared
    // byte for byte with openssl's.
    const Bytes data = ce2_test::Pattern(300, 5);
    for (const Hash& hash : kHashes) {
        const Bytes digest = ce2_test::Digest(dir, hash.name, data);
        ASSERT_EQ(digest.size(), hash.digestSize);
        const Bytes expected = OpensslSign(digest, {"-pkeyopt", std::string("digest:") + hash.name});
        EXPECT_EQ(Hex(Sign(data, hash.hashMode)), Hex(expected)) << hash.name;
        EXPECT_EQ(Hex(Sign(digest, hash.digestMode)), Hex(expected)) << hash.name;
        // The CRT record must give the very same bytes as the plain record.
        EXPECT_EQ(Hex(Sign(digest, hash.digestMode, CE2_PKCS1_VER15, 0, &crt)), Hex(expected)) << hash.name << " CRT";
        EXPECT_EQ(Verify(data, expected, hash.hashMode), CE2_OK) << hash.name;
        EXPECT_EQ(Verify(digest, expected, hash.digestMode), CE2_OK) << hash.name;
        // The digest passed here has the right size for each hash in turn, from 16 to 64 bytes,
        // and each must verify with no hash mode given.
        EXPECT_EQ(Verify(digest, expected, CE2_RSA_After_HASH_NOT_KNOWN_mode), CE2_OK) << hash.name;
    }
}

TEST_F(Ce2RsaSchemes, Sha256SignatureBlockIsDeterministicAndVerifiedByOpenssl) {
    const Bytes digest = ce2_test::Pattern(32, 9);
    const Bytes signature = Sign(digest, CE2_RSA_After_SHA256_mode);
    // Signing the same digest twice must give identical bytes.
    EXPECT_EQ(Hex(Sign(digest, CE2_RSA_After_SHA256_mode)), Hex(signature));
    EXPECT_TRUE(OpensslVerifies(digest, signature, {"-pkeyopt", "digest:sha256"}));
    // Builds the expected block: 00 01, then 202 bytes of FF, then 00, then the 19-byte prefix and
    // the 32-byte digest, 256 bytes in all.
    Bytes block = {0x00, 0x01};
    block.insert(block.end(), 202, 0xFF);
    block.push_back(0x00);
    EXPECT_EQ(Hex(RecoverBlock(signature)), Hex(ce2_test::Concat(ce2_test::Concat(block, kSha256DigestInfo), digest)));
}

// A signature whose value is below 2^2040 keeps its leading zero byte.
TEST_F(Ce2RsaSchemes, ShortSignatureValueKeepsLeadingZeroBytes) {
    // Searches for a signature whose first byte is zero. For a 2048-bit modulus this happens with
    // probability between 1/256 and 1/128 per digest, so 100000 tries are ample. Python prints the
    // digest hex and the signature hex on two lines. The key file is passed as argv[1].
    const kavru_test::RunResult py = kavru_test::RunPython(R"PY(
import sys, hashlib
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding, utils
key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)
for i in range(100000):
    digest = hashlib.sha256(b'leading zero %d' % i).digest()
    sig = key.sign(digest, padding.PKCS1v15(), utils.Prehashed(hashes.SHA256()))
    if sig[0] == 0:
        print(digest.hex())
        print(sig.hex())
        break
)PY", {key.path});
    ASSERT_EQ(py.status, 0) << py.err;
    const size_t newline = py.out.find('\n');
    const Bytes digest = ce2_test::FromHex(py.out.substr(0, newline));
    // 512 hex characters are the 256 signature bytes, without the trailing newline.
    const std::string expected = py.out.substr(newline + 1, 512);
    // If no candidate was found the output is empty, and this assertion stops the test.
    ASSERT_EQ(expected.substr(0, 2), "00");
    // The layer must return all 256 bytes with the leading 00 kept, not a 255-byte value.
    EXPECT_EQ(Hex(Sign(digest, CE2_RSA_After_SHA256_mode)), expected);
    EXPECT_EQ(Verify(digest, ce2_test::FromHex(expected), CE2_RSA_After_SHA256_mode), CE2_OK);
}

// A digest mode takes the data as the digest: shorter data is zero-extended,
// longer data cut.
TEST_F(Ce2RsaSchemes, DigestModeZeroExtendsOrCutsTheData) {
    // In SHA-256 digest mode, 20 input bytes are padded with 12 zero bytes to 32. The 40-byte case
    // below keeps only the first 32.
    const Bytes twenty = ce2_test::Pattern(20, 3);
    Bytes extended = twenty;
    extended.resize(32, 0x00);
    EXPECT_EQ(Hex(Sign(twenty, CE2_RSA_After_SHA256_mode)), Hex(OpensslSign(extended, {"-pkeyopt", "digest:sha256"})));
    const Bytes forty = ce2_test::Pattern(40, 4);
    const Bytes cut(forty.begin(), forty.begin() + 32);
    EXPECT_EQ(Hex(Sign(forty, CE2_RSA_After_SHA256_mode)), Hex(OpensslSign(cut, {"-pkeyopt", "digest:sha256"})));
}

TEST_F(Ce2RsaSchemes, VerificationRejectsAnyChange) {
    const Bytes digest = ce2_test::Pattern(32, 21);
    const Bytes signature = OpensslSign(digest, {"-pkeyopt", "digest:sha256"});
    ASSERT_EQ(Verify(digest, signature, CE2_RSA_After_SHA256_mode), CE2_OK);
    Bytes otherDigest = digest;
    // Flips the lowest bit of the last digest byte.
    otherDigest[31] ^= 0x01;
    Bytes otherSignature = signature;
    // Flips one bit in the middle of the signature.
    otherSignature[100] ^= 0x10;
    // 256 bytes of 0xFF is a value at or above any 2048-bit modulus.
    const Bytes tooLarge(256, 0xFF);
    EXPECT_EQ(Verify(otherDigest, signature, CE2_RSA_After_SHA256_mode), 0xF10400u);
    EXPECT_EQ(Verify(digest, otherSignature, CE2_RSA_After_SHA256_mode), 0xF10400u);
    EXPECT_EQ(Verify(digest, tooLarge, CE2_RSA_After_SHA256_mode), 0xF10400u);
    // Even with the hash read from the block, the digest itself is still compared.
    EXPECT_EQ(Verify(otherDigest, signature, CE2_RSA_After_HASH_NOT_KNOWN_mode), 0xF10400u);
    // SHA-512 mode does not match the SHA-256 DigestInfo in the signature.
    EXPECT_EQ(Verify(digest, signature, CE2_RSA_After_SHA512_mode), 0xF10400u);
    // Checking a v1.5 signature as PSS with the salt length recovered (0xFFFF) must fail.
    EXPECT_EQ(Verify(digest, signature, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 0xFFFF), 0xF10400u);
}

// PSS signatures are randomised; openssl verifies ours, and ours verifies
// openssl's, with the salt length given or recovered from the signature.
TEST_F(Ce2RsaSchemes, PssSignaturesInteroperate) {
    // A 20-byte salt with a 32-byte digest. The two signatures differ because each draws a fresh
    // salt.
    const Bytes digest = ce2_test::Pattern(32, 31);
    const Bytes first = Sign(digest, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 20);
    const Bytes second = Sign(digest, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 20);
    EXPECT_NE(Hex(first), Hex(second));
    for (const Bytes& signature : {first, second}) {
        EXPECT_TRUE(OpensslVerifies(digest, signature, PssOptions("sha256", 20)));
        EXPECT_EQ(Verify(digest, signature, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 20), CE2_OK);
        EXPECT_EQ(Verify(digest, signature, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 0xFFFF), CE2_OK);
        // The right signature checked with the wrong salt length of 19 must fail.
        EXPECT_EQ(Verify(digest, signature, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 19), 0xF10400u);
    }

    // openssl's signature with a 32-byte salt is accepted both with the salt length recovered and
    // with 32 given.
    const Bytes theirs = OpensslSign(digest, PssOptions("sha256", 32));
    EXPECT_EQ(Verify(digest, theirs, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 0xFFFF), CE2_OK);
    EXPECT_EQ(Verify(digest, theirs, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 32), CE2_OK);
    const Bytes block = RecoverBlock(theirs);
    unsigned long saltLength = 0;
    // Reads the salt length from the raw block of a 2048-bit key, using the layer's registered
    // SHA-256 descriptor for the hash.
    ASSERT_EQ(LLF_RSA_pss_get_sig_salt_len(block.data(), block.size(), 2048, find_hash("sha256Dx"), &saltLength),
              CRYPT_OK);
    EXPECT_EQ(saltLength, 32u);

    // Hashing the data first, with salt 32, as the stand-alone sign tool does.
    const Bytes data = ce2_test::Pattern(500, 32);
    // Hash mode makes the layer hash the 500 bytes itself. openssl is given the SHA-256 digest of
    // the same data.
    const Bytes overData = Sign(data, CE2_RSA_HASH_SHA256_mode, CE2_PKCS1_VER21, 32);
    EXPECT_TRUE(OpensslVerifies(ce2_test::Digest(dir, "sha256", data), overData, PssOptions("sha256", 32)));
}

TEST_F(Ce2RsaSchemes, Pkcs1v15EncryptionInteroperates) {
    const Bytes message = ce2_test::Pattern(48, 41);
    const Bytes first = Encrypt(message, CE2_RSA_HASH_NO_HASH_mode, CE2_PKCS1_VER15);
    // v1.5 encryption padding is random, so two encryptions of one message differ, and openssl
    // must still decrypt both.
    const Bytes second = Encrypt(message, CE2_RSA_HASH_NO_HASH_mode, CE2_PKCS1_VER15);
    EXPECT_NE(Hex(first), Hex(second));
    for (const Bytes& cipher : {first, second}) {
        EXPECT_EQ(Hex(Pkeyutl(dir, Join({"-decrypt"}, ce2_test::PrivateKeyArgs(key)), cipher)), Hex(message));
    }
    const Bytes theirs = Pkeyutl(dir, {"-encrypt", "-pubin", "-inkey", pubPem}, message);
    EXPECT_EQ(Hex(Decrypt(priv, theirs, CE2_RSA_HASH_NO_HASH_mode, CE2_PKCS1_VER15)), Hex(message));
    // openssl's ciphertext must decrypt with both private record forms.
    EXPECT_EQ(Hex(Decrypt(crt, theirs, CE2_RSA_HASH_NO_HASH_mode, CE2_PKCS1_VER15)), Hex(message));

    // 245 bytes is the most a 256-byte block carries.
    EXPECT_EQ(EncryptOfSize(245, CE2_RSA_HASH_NO_HASH_mode, CE2_PKCS1_VER15), CE2_OK);
    // One byte over the limit is refused. The limit is 256 - 245 = 11 bytes of padding overhead.
    EXPECT_EQ(EncryptOfSize(246, CE2_RSA_HASH_NO_HASH_mode, CE2_PKCS1_VER15), 0xF10400u);
}

// Covers two OAEP variants in both directions: SHA-1 with no label, and SHA-256 with a 5-byte
// label. Each openssl ciphertext is decrypted through both private records.
TEST_F(Ce2RsaSchemes, OaepEncryptionInteroperates) {
    const Bytes message = ce2_test::Pattern(40, 51);
    const Bytes label = {'k', 'a', 'v', 'r', 'u'};
    struct Variant {
        const char* digest;
        CE2_RSA_HASH_OpMode_t mode;
        Bytes label;
    };
    for (const Variant& v : {Variant{"sha1", CE2_RSA_HASH_SHA1_mode, {}}, Variant{"sha256", CE2_RSA_HASH_SHA256_mode, label}}) {
        const Bytes ours = Encrypt(message, v.mode, CE2_PKCS1_VER21, v.label);
        EXPECT_EQ(Hex(Pkeyutl(dir, Join(Join({"-decrypt"}, ce2_test::PrivateKeyArgs(key)), OaepOptions(v.digest, v.label)), ours)),
                  Hex(message)) << v.digest;
        const Bytes theirs = Pkeyutl(dir, Join({"-encrypt", "-pubin", "-inkey", pubPem}, OaepOptions(v.digest, v.label)), message);
        EXPECT_EQ(Hex(Decrypt(priv, theirs, v.mode, CE2_PKCS1_VER21, v.label)), Hex(message)) << v.digest;
        EXPECT_EQ(Hex(Decrypt(crt, theirs, v.mode, CE2_PKCS1_VER21, v.label)), Hex(message)) << v.digest;
    }
    // SHA-256 leaves room for 256 - 2 * 32 - 2 = 190 bytes.
    EXPECT_EQ(EncryptOfSize(190, CE2_RSA_HASH_SHA256_mode, CE2_PKCS1_VER21), CE2_OK);
    // One byte over the 190-byte SHA-256 limit is refused with 0xF10400.
    EXPECT_EQ(EncryptOfSize(191, CE2_RSA_HASH_SHA256_mode, CE2_PKCS1_VER21), 0xF10400u);
}

// A decoded message never goes missing behind a success: no separator, or no
// room for the message, is a failure.
TEST_F(Ce2RsaSchemes, Pkcs1v15DecodingNeverDropsAMessage) {
    // A 00 02 header followed only by nonzero bytes has no separator, so decoding fails even with
    // 300 bytes of room.
    Bytes block(256, 0x5A);
    block[0] = 0x00;
    block[1] = 0x02;
    DxUint32_t length = 300;
    uint8_t out[300];
    EXPECT_EQ(LLF_RSA_PKCS1_V15_Decode(block.data(), 256, 2048, out, &length), 0xF10400u);
    block[200] = 0x00;   // 55 message bytes follow
    // Capacity 0 is less than the 55 bytes after the separator, so decoding fails.
    length = 0;
    EXPECT_EQ(LLF_RSA_PKCS1_V15_Decode(block.data(), 256, 2048, out, &length), 0xF10400u);
    // A capacity of exactly 55 succeeds, and the message is the block's last 55 bytes.
    length = 55;
    ASSERT_EQ(LLF_RSA_PKCS1_V15_Decode(block.data(), 256, 2048, out, &length), CE2_OK);
    EXPECT_EQ(length, 55u);
    EXPECT_EQ(Hex(out, 55), Hex(Bytes(block.begin() + 201, block.end())));
    block[200] = 0x5A;
    // With byte 200 restored, the first zero after the header is the last byte, so the message is
    // empty and capacity 0 is enough.
    block[255] = 0x00;   // separator last: an empty message
    length = 0;
    EXPECT_EQ(LLF_RSA_PKCS1_V15_Decode(block.data(), 256, 2048, out, &length), CE2_OK);
    EXPECT_EQ(length, 0u);

    // A real 16-byte message encrypted by openssl, decrypted with zero output capacity, must fail
    // rather than report success.
    const Bytes theirs = Pkeyutl(dir, {"-encrypt", "-pubin", "-inkey", pubPem}, ce2_test::Pattern(16, 1));
    DxUint16_t noRoom = 0;
    EXPECT_EQ(CE2_DX_RSA_SCHEMES_Decrypt(&priv, CE2_RSA_HASH_NO_HASH_mode, nullptr, 0, CE2_PKCS1_NO_MGF,
                                         theirs.data(), 256, out, &noRoom, CE2_PKCS1_VER15),
              0xF10400u);
}

TEST_F(Ce2RsaSchemes, RawOperationsAreOpensslsRawRsa) {
    Bytes message = ce2_test::Pattern(256, 61);
    // A 2048-bit modulus has its top byte at 0x80 or above, so a leading 0x01 keeps the message
    // below N.
    message[0] = 0x01;   // below N
    const Bytes expected = Pkeyutl(dir, {"-encrypt", "-pubin", "-inkey", pubPem, "-pkeyopt", "rsa_padding_mode:none"}, message);
    Bytes out(256);
    DxUint32_t length = 256;
    // The raw public operation must equal openssl's unpadded encryption.
    ASSERT_EQ(LLF_RSA_Encrypt(message.data(), 256, out.data(), &length, &pub), CE2_OK);
    EXPECT_EQ(Hex(out), Hex(expected));
    // Both private forms must invert openssl's raw result back to the message.
    for (const CE2_RSAUserPrivKey_t* record : {&priv, &crt}) {
        Bytes back(256);
        length = 256;
        ASSERT_EQ(LLF_RSA_Decrypt(expected.data(), 256, back.data(), &length, record), CE2_OK);
        EXPECT_EQ(Hex(back), Hex(message));
    }
    // 1^e = 1, right-aligned in the modulus length.
    const uint8_t one = 1;
    length = 256;
    // A one-byte input is read as the integer 1. The output is left-padded to 256 bytes: 255 zero
    // bytes, 510 hex zeros, then 01.
    ASSERT_EQ(LLF_RSA_Encrypt(&one, 1, out.data(), &length, &pub), CE2_OK);
    EXPECT_EQ(Hex(out), std::string(510, '0') + "01");

    length = 256;
    // An input equal to N itself is refused with 0xF00935.
    EXPECT_EQ(LLF_RSA_Encrypt(key.n.data(), 256, out.data(), &length, &pub), 0xF00935u);
    // With room for only 100 bytes the call fails and writes back the 256 bytes it needs.
    length = 100;
    EXPECT_EQ(LLF_RSA_Encrypt(message.data(), 256, out.data(), &length, &pub), 0xF10400u);
    EXPECT_EQ(length, 256u);
}

// With a 1024-bit key, signatures are 128 bytes and still openssl's.
TEST_F(Ce2RsaSchemes, SmallerModulusSignsInItsOwnLength) {
    // Replaces every record with the 1024-bit key, so all helpers and openssl now use 128-byte
    // blocks.
    Load(ce2_test::Key1024());
    const Bytes digest = ce2_test::Pattern(32, 71);
    const Bytes signature = Sign(digest, CE2_RSA_After_SHA256_mode);
    EXPECT_EQ(signature.size(), 128u);
    EXPECT_EQ(Hex(signature), Hex(OpensslSign(digest, {"-pkeyopt", "digest:sha256"})));
    EXPECT_EQ(Verify(digest, signature, CE2_RSA_After_SHA256_mode), CE2_OK);
    const Bytes pss = Sign(digest, CE2_RSA_After_SHA256_mode, CE2_PKCS1_VER21, 20);
    // PSS with a 20-byte salt also fits the 128-byte block and is verified by openssl.
    EXPECT_TRUE(OpensslVerifies(digest, pss, PssOptions("sha256", 20)));
}

// An output below the modulus length is refused before a byte is written, by
// both tiers and for both encodings; each buffer has exactly its capacity, so
// a write past it is a heap overflow under the sanitizers.
TEST_F(Ce2RsaSchemes, SignRefusesAnOutputBelowTheModulus) {
    // Runs 2 tiers × 2 schemes × 4 capacities = 16 signings. The CE2 tier refuses with its own
    // code, and the LLF tier with 0xF10400.
    const Bytes digest = ce2_test::Pattern(32, 91);
    using SignFunction = CE2Error_t (*)(const CE2_RSAUserPrivKey_t*, CE2_RSA_HASH_OpMode_t, CE2_PKCS1_MGF_t,
                                        DxUint16_t, const DxUint8_t*, DxUint32_t, DxUint8_t*, DxUint16_t*,
                                        CE2_PKCS1_version);
    const struct {
        const char* tier;
        SignFunction sign;
        CE2Error_t tooSmall;
    } tiers[] = {{"CE2", CE2_DX_RSA_Sign, 0xF004E9}, {"LLF", LLF_DX_RSA_Sign, 0xF10400}};
    const struct {
        CE2_PKCS1_version version;
        CE2_PKCS1_MGF_t mgf;
        DxUint16_t saltLength;
    } schemes[] = {{CE2_PKCS1_VER15, CE2_PKCS1_NO_MGF, 0}, {CE2_PKCS1_VER21, CE2_PKCS1_MGF1, 20}};
    for (const auto& tier : tiers) {
        for (const auto& scheme : schemes) {
            // 0, 16 and 255 are all below the 256-byte modulus. 256 is the exact fit and must
            // succeed.
            for (const size_t capacity : {size_t{0}, size_t{16}, size_t{255}, size_t{256}}) {
                // Heap, not stack, so that ASan sees the buffer's exact end.
                const std::unique_ptr<DxUint8_t[]> out(new DxUint8_t[capacity]);
                // The 0xEE fill shows afterwards whether any byte was written.
                std::memset(out.get(), 0xEE, capacity);
                DxUint16_t length = static_cast<DxUint16_t>(capacity);
                const CE2Error_t result = tier.sign(&priv, CE2_RSA_After_SHA256_mode, scheme.mgf, scheme.saltLength,
                                                    digest.data(), 32, out.get(), &length, scheme.version);
                const std::string what = std::string(tier.tier) + " version " + std::to_string(scheme.version) +
                                         " capacity " + std::to_string(capacity);
                if (capacity < 256) {
                    EXPECT_EQ(result, tier.tooSmall) << what;
                    // On refusal the length must be left at the capacity given.
                    EXPECT_EQ(length, capacity) << what;
                    // Every byte must still be 0xEE, so nothing was written before the refusal.
                    EXPECT_EQ(std::count(out.get(), out.get() + capacity, 0xEE), static_cast<long>(capacity)) << what;
                } else {
                    ASSERT_EQ(result, CE2_OK) << what;
                    EXPECT_EQ(length, 256u) << what;
                    const Bytes signature(out.get(), out.get() + 256);
                    EXPECT_TRUE(OpensslVerifies(digest, signature,
                                                scheme.version == CE2_PKCS1_VER15
                                                    ? std::vector<std::string>{"-pkeyopt", "digest:sha256"}
                                                    : PssOptions("sha256", 20)))
                        << what;
                }
            }
        }
    }
}

// The hash of a signature block is recognised by its DigestInfo.
TEST_F(Ce2RsaSchemes, HashModeIsFoundFromTheBlock) {
    // A 48-byte digest for SHA-384, signed by openssl. The block is then recovered raw.
    const Bytes digest = ce2_test::Pattern(48, 81);
    const Bytes block = RecoverBlock(OpensslSign(digest, {"-pkeyopt", "digest:sha384"}));
    // -7 is a sentinel that shows whether the function wrote the index.
    int index = -7;
    ASSERT_EQ(LLF_RSA_pkcs_v15_sa_get_sig_hash_mode(block.data(), block.size(), 256, &index), CRYPT_OK);
    ASSERT_GE(index, 0);
    // The layer's hash descriptors carry a "Dx" suffix.
    EXPECT_STREQ(hash_descriptor[index].name, "sha384Dx");
    Bytes notSignature = block;
    // Byte 1 set to 02 makes this no longer a signature block. The call still returns CRYPT_OK but
    // reports index -1.
    notSignature[1] = 0x02;
    ASSERT_EQ(LLF_RSA_pkcs_v15_sa_get_sig_hash_mode(notSignature.data(), notSignature.size(), 256, &index), CRYPT_OK);
    EXPECT_EQ(index, -1);
}

// Tables and helpers that no signing path of the tool reaches.
TEST(Ce2RsaTables, DigestInfoLengthsDomainSizesAndGenerator) {
    // Each length is the DigestInfo prefix plus the digest size, for example 51 = 19 + 32 for
    // SHA-256, matching kSha256DigestInfo. The test expects modes 0–5 and 6–11 to map to the same
    // six lengths in the same order.
    const DxUint32_t derLength[] = {34, 35, 47, 51, 67, 83};   // MD5 to SHA-512
    for (int mode = 0; mode < 12; ++mode) {
        DxUint32_t length = 99;
        EXPECT_EQ(LLF_DX_RSA_GetDEREncodingLength(static_cast<CE2_RSA_HASH_OpMode_t>(mode), &length), CE2_OK);
        EXPECT_EQ(length, derLength[mode % 6]) << mode;
    }
    DxUint32_t length = 99;
    // The unknown-hash mode succeeds with length 0. The no-hash mode fails but still sets the
    // length to 0.
    EXPECT_EQ(LLF_DX_RSA_GetDEREncodingLength(CE2_RSA_After_HASH_NOT_KNOWN_mode, &length), CE2_OK);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_EQ(LLF_DX_RSA_GetDEREncodingLength(CE2_RSA_HASH_NO_HASH_mode, &length), 0xF10400u);
    EXPECT_EQ(length, 0u);

    struct Domain {
        int id;
        DxUint32_t modulusBytes, orderBytes, orderBits;
    };
    // The byte sizes round the bit sizes up, for example 161 bits to 21 bytes and 521 bits to 66.
    // Ids 0, 13 and 99 give zero for all three sizes.
    const Domain domains[] = {{0, 0, 0, 0},     {1, 20, 20, 160},   {3, 20, 21, 161},   {6, 24, 24, 192},
                              {7, 28, 29, 225}, {8, 28, 28, 224},   {10, 32, 32, 256},  {11, 48, 48, 384},
                              {12, 66, 66, 521}, {13, 0, 0, 0},     {99, 0, 0, 0}};
    for (const Domain& d : domains) {
        const auto id = static_cast<CE2_ECPKI_DomainID_t>(d.id);
        EXPECT_EQ(LLF_ECPKI_DomainIdToModulusSize(id), d.modulusBytes) << d.id;
        EXPECT_EQ(LLF_ECPKI_DomainIdToOrderSizeInBytes(id), d.orderBytes) << d.id;
        EXPECT_EQ(LLF_ECPKI_DomainIdToOrderSizeInBits(id), d.orderBits) << d.id;
    }

    prng_state prng;
    int index = -1;
    // The init call returns, through index, a PRNG descriptor expected to be fortuna. Two
    // successive 32-byte reads must differ, and fortuna_done then releases the state.
    ASSERT_EQ(LLF_ECPKI_PRNG_Init(&prng, &index), CE2_OK);
    EXPECT_STREQ(prng_descriptor[index].name, "fortuna");
    uint8_t a[32] = {0}, b[32] = {0};
    EXPECT_EQ(prng_descriptor[index].read(a, sizeof(a), &prng), sizeof(a));
    EXPECT_EQ(prng_descriptor[index].read(b, sizeof(b), &prng), sizeof(b));
    EXPECT_NE(Hex(a, sizeof(a)), Hex(b, sizeof(b)));
    fortuna_done(&prng);
}

TEST(Ce2RsaTables, DxDescriptorsAndTheRsaHash) {
    // Registration makes all six Dx hash descriptors findable by name.
    EXPECT_EQ(LLF_RSA_register_available_hash_modes(), CE2_OK);
    for (const char* name : {"md5Dx", "sha1Dx", "sha224Dx", "sha256Dx", "sha384Dx", "sha512Dx"}) {
        EXPECT_GE(find_hash(name), 0) << name;
    }
    int index = -7;
    // The no-hash mode fails. The unknown-hash mode succeeds without touching index, which stays
    // -7. MD5 digest mode resolves to md5Dx.
    EXPECT_EQ(RegisterOldHashDx(CE2_RSA_HASH_NO_HASH_mode, &index), 0xF10400u);
    EXPECT_EQ(RegisterOldHashDx(CE2_RSA_After_HASH_NOT_KNOWN_mode, &index), CE2_OK);
    EXPECT_EQ(index, -7);
    ASSERT_EQ(RegisterOldHashDx(CE2_RSA_After_MD5_mode, &index), CE2_OK);
    EXPECT_STREQ(hash_descriptor[index].name, "md5Dx");

    const uint8_t abc[] = {'a', 'b', 'c'};
    uint8_t out[128];
    DxUint32_t length = sizeof(out);
    // The SHA-256 digest of "abc" is the standard test vector.
    ASSERT_EQ(LLF_RSA_HASH(CE2_RSA_HASH_SHA256_mode, abc, 3, out, &length), CE2_OK);
    EXPECT_EQ(Hex(out, length), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    length = sizeof(out);
    // A digest mode copies the data and zero-fills it to the digest size: 3 bytes plus 17 zero
    // bytes for SHA-1, which is 34 hex zeros.
    ASSERT_EQ(LLF_RSA_HASH(CE2_RSA_After_SHA1_mode, abc, 3, out, &length), CE2_OK);
    EXPECT_EQ(Hex(out, length), "616263" + std::string(34, '0'));
    length = sizeof(out);
    // The unknown-hash mode cannot hash, and returns 0xF10200 rather than the 0xF10400 seen
    // elsewhere.
    EXPECT_EQ(LLF_RSA_HASH(CE2_RSA_After_HASH_NOT_KNOWN_mode, abc, 3, out, &length), 0xF10200u);
}

}  // namespace
