// The 16-byte public-key hash, against SHA-256 over N||Np computed by Python.
#include <gtest/gtest.h>

#include <string>

#include "MemoryBlock.h"
#include "PublicKeyHashCreator.h"
#include "SecureBootVrl.h"
#include "SigningTestUtil.h"
#include "TestSupport.h"
#include "SbuCrypto.h"

namespace {

using kavru_test::Bytes;
using kavru_test::TempDir;
using namespace signing_test;

constexpr uint8_t kEarlier = 0xEE;

Bytes BlockBytes(const MemoryBlock& block) { return Bytes(block.data, block.data + block.length); }

TEST(PublicKeyHashCreator, HashIsSha256OfModulusAndNpForEveryKey) {
    PublicKeyHashCreator creator;
    for (int key = 0; key < 8; ++key) {
        MemoryBlock block("hashBlock", 32);
        block.Fill(0, 32, kEarlier);
        ASSERT_EQ(creator.GeneratePublicKeyHash(KeyPath(key), KeyPass(key), block), 0) << "key " << key;
        EXPECT_EQ(Hex(block.data, 16), PythonKeyHashHex(KeyPath(key), KeyPass(key))) << "key " << key;
        EXPECT_EQ(Bytes(block.data + 16, block.data + 32), Bytes(16, kEarlier))
            << "bytes past the hash keep their earlier content";
    }
}

TEST(PublicKeyHashCreator, SameKeyStoredUnprotectedGivesSameHash) {
    TempDir dir;
    const std::string plain = dir.file("plain.pem");
    const auto converted = kavru_test::RunProgram({"/usr/bin/openssl", "pkey", "-in", KeyPath(4),
                                                   "-passin", "pass:" + KeyPass(4), "-out", plain});
    ASSERT_EQ(converted.status, 0) << converted.err;

    PublicKeyHashCreator creator;
    MemoryBlock protectedKey("hashBlock", 16);
    ASSERT_EQ(creator.GeneratePublicKeyHash(KeyPath(4), KeyPass(4), protectedKey), 0);
    for (const std::string pass : {"", "any text at all"}) {
        MemoryBlock unprotected("hashBlock", 16);
        ASSERT_EQ(creator.GeneratePublicKeyHash(plain, pass, unprotected), 0) << pass;
        EXPECT_EQ(BlockBytes(unprotected), BlockBytes(protectedKey)) << pass;
    }
}

TEST(PublicKeyHashCreator, EqualsTheKeyHashOfARecordSignedWithThatKey) {
    TempDir dir;
    Bytes component = Pattern(700, 31);
    SBU_COMPONENT_INFO info{nullptr, component.data(), 700, 0, 0};
    const SBU_SW_VERSION_INFO versions{10001, 10001};
    Bytes record(728);
    sbu_init();
    ASSERT_EQ(CreateVRLUtility(record.data(), 728, &info, 1, 0x4E50494Du, nullptr, &versions,
                               KeyPath(5).c_str(), KeyPass(5).c_str(), nullptr, nullptr),
              728u);
    const std::string recordPath = dir.write("record.bin", record);
    const std::string fromRecord = Python(
        "import sys, hashlib\n"
        "print(hashlib.sha256(open(sys.argv[1], 'rb').read()[140:416]).digest()[:16].hex())\n",
        {recordPath});

    MemoryBlock block("hashBlock", 32);
    PublicKeyHashCreator creator;
    ASSERT_EQ(creator.GeneratePublicKeyHash(KeyPath(5), KeyPass(5), block), 0);
    EXPECT_EQ(Hex(block.data, 16), fromRecord);

    std::unique_ptr<binstr> secondaryHash(GetSecPubKeyHashFromVRL(record.data(), 728));
    ASSERT_TRUE(secondaryHash);
    EXPECT_EQ(Hex(secondaryHash->data(), secondaryHash->size()), fromRecord);
}

TEST(PublicKeyHashCreator, RefusalLeavesTheBlockAsItWas) {
    struct Case {
        const char* what;
        std::string keyPath;
        uint32_t blockSize;
    };
    const Case cases[] = {
        {"empty key path", "", 32},
        {"block too small for the hash", KeyPath(6), 8},
    };
    PublicKeyHashCreator creator;
    for (const Case& c : cases) {
        MemoryBlock block("hashBlock", c.blockSize);
        block.Fill(0, c.blockSize, kEarlier);
        testing::internal::CaptureStdout();
        EXPECT_EQ(creator.GeneratePublicKeyHash(c.keyPath, KeyPass(6), block), -1) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(BlockBytes(block), Bytes(c.blockSize, kEarlier)) << c.what;
    }
}

}  // namespace
