// The image-signing block: key pair, versions and header words chosen from
// its arguments and the configuration, each record verified by Python; a
// signing that cannot be completed stops the run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImageSigningBlock.h"
#include "SigningTestUtil.h"
#include "StitchOptions.h"
#include "TestSupport.h"
#include "Vrl480TestUtil.h"

namespace {

using kavru_test::ArbTrailer;
using namespace vrl480_test;

constexpr uint32_t kBrmA0Current = 0x30142008;
constexpr uint32_t kBrmA0Minimum = 0x29142008;

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes BlockBytes(const MemoryBlock& block) { return Bytes(block.data, block.data + block.length); }

class ImageSigningBlockTest : public testing::Test {
protected:
    void SetUp() override {
        StitchOptions::ResetForTesting();
        auto& table = StitchOptions::Instance()->fileTable;
        // Digits 0 and 2 hold pair "a", digit 1 and the soft-fuse keys pair "b".
        for (const char* digit : {"0", "2"}) {
            table[std::string("Public Key") + digit] = HexKey("a-modulus.key");
            table[std::string("Private Key") + digit] = HexKey("a-private.key");
        }
        table["Public Key1"] = HexKey("b-modulus.key");
        table["Private Key1"] = HexKey("b-private.key");
        table["SoftFuse PublicKey"] = HexKey("b-modulus.key");
        table["SoftFuse PrivateKey"] = HexKey("b-private.key");
    }

    TempDir dir;
};

struct BlockCase {
    const char* name;
    ImageSigningBlock::Timage_type type;
    uint32_t keyIndex;
    const char* kind;
    uint32_t offset;
    int arbType;
    const char* platform;
    bool brmp;       // BRMPB0 flag of the run
    Bytes trailer;   // "$ARB" trailer of the signed block, if any
    // Expected record.
    char keyPair;
    uint32_t current, minimum, word6, flag;
};

TEST_F(ImageSigningBlockTest, SignedBlocksCarryTheChosenKeyVersionsAndWords) {
    const Bytes noTrailer;
    const BlockCase cases[] = {
        {"firmware, key 0", ImageSigningBlock::FIRMWARE_IMAGE, 0, "VRL", 480, 6, "TRHD0", false, noTrailer,
         'a', 1, 1, 0xABCD, 0},
        {"key index 1 uses pair 1", ImageSigningBlock::FIRMWARE_IMAGE, 1, "VRL", 480, 6, "TRHD0", false,
         noTrailer, 'b', 1, 1, 0xABCD, 0},
        {"DnX at 480 gets flag 1", ImageSigningBlock::DNX_IMAGE, 2, "VRL", 480, 6, "BRMB0", false, noTrailer,
         'a', 1, 1, 0xABCD, 1},
        {"OS type at 480 gets flag 1", ImageSigningBlock::OS_IMAGE, 0, "VRL", 480, 0, "TRHD0", false, noTrailer,
         'a', 1, 1, 0xABCD, 1},
        {"other offset gets flag 1", ImageSigningBlock::FIRMWARE_IMAGE, 0, "VRL", 512, 6, "TRHD0", false,
         noTrailer, 'a', 1, 1, 0xABCD, 1},
        {"MIP offset: selected pair, flag 0", ImageSigningBlock::FIRMWARE_IMAGE, 1, "VRL", 0x10200, 6, "BRMA0",
         false, noTrailer, 'b', 1, 1, 0xABCD, 0},
        {"lower firmware 880: key 1 whatever the index", ImageSigningBlock::FIRMWARE_IMAGE, 0, "VRL", 880, 1,
         "BRMA0", false, noTrailer, 'b', kBrmA0Current, kBrmA0Minimum, 0xABCD, 0},
        {"lower firmware 1024: key 1, default versions", ImageSigningBlock::FIRMWARE_IMAGE, 2, "VRL", 1024, 1,
         "TRHD0", false, noTrailer, 'b', 1, 1, 0xABCD, 0},
        {"BRMA0 versions not for the plus variant", ImageSigningBlock::FIRMWARE_IMAGE, 0, "VRL", 880, 1, "BRMA0",
         true, noTrailer, 'b', 1, 1, 0xABCD, 0},
        {"trailer versions win over the BRMA0 pair", ImageSigningBlock::FIRMWARE_IMAGE, 0, "VRL", 880, 1, "BRMA0",
         false, ArbTrailer(0x0A, 0x0B, 4), 'b', 0x0B, 0x0A, 0xABCD, 0},
        {"trailer versions with arbType 6", ImageSigningBlock::FIRMWARE_IMAGE, 0, "VRL", 480, 6, "TRHD0", false,
         ArbTrailer(0x21, 0x22, 4), 'a', 0x22, 0x21, 0xABCD, 0},
        {"OS kind: OS identifier in word 6", ImageSigningBlock::OS_IMAGE, 0, "OS", 480, 5, "TRHD0", false,
         ArbTrailer(3, 4, 9), 'a', 4, 3, (9u << 16) + 0xABCD, 1},
        {"soft fuse ignores the key index", ImageSigningBlock::SOFT_FUSE_IMAGE, 0, "VRL", 480, 6, "BRMB0", false,
         noTrailer, 'b', 1, 1, 0xABCD, 0},
    };
    std::vector<ExpectedVrl> expected;
    int n = 0;
    for (const BlockCase& c : cases) {
        StitchOptions::Instance()->SetBrmpOption(c.brmp);
        const Bytes part = Pattern(333, static_cast<uint32_t>(40 + n));
        const Bytes stored = Concat(part, c.trailer);
        MemoryBlock source("part", static_cast<uint32_t>(stored.size()));
        std::memcpy(source.data, stored.data(), stored.size());

        ImageSigningBlock vrl(c.type, c.keyIndex);
        vrl.Sign(source, c.kind, c.offset, c.arbType, c.platform);
        ASSERT_EQ(vrl.length, 480u) << c.name;
        expected.push_back(Expect(dir.write("hashed" + std::to_string(n) + ".bin", part), c.keyPair, c.current,
                                  c.minimum, c.word6, c.offset, c.flag));
        expected.back().recordPath = dir.write("vrl" + std::to_string(n) + ".bin", BlockBytes(vrl));
        ++n;
    }
    const std::vector<std::string> results = CheckVrls(expected);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], "OK") << cases[i].name;
    }
}

TEST_F(ImageSigningBlockTest, SignedFilesTakeVersionsFromTheConfiguredFile) {
    auto& table = StitchOptions::Instance()->fileTable;
    const Bytes part = Pattern(1000, 50);
    const std::string partPath = dir.write("part.bin", part);
    const std::string partWithTrailer = dir.write("part-arb.bin", Concat(part, ArbTrailer(0x31, 0x32, 6)));
    const std::string hashed = dir.write("hashed.bin", part);
    table["SCU uCode"] = dir.write("scu.bin", Concat(Pattern(64, 51), ArbTrailer(3, 4, 0)));
    table["OS_BIN"] = dir.write("os.bin", Pattern(200, 52));

    struct FileCase {
        const char* name;
        std::string path;
        const char* kind;
        uint32_t offset;
        int arbType;
        const char* platform;
        uint32_t current, minimum, word6, flag;
        char keyPair;
    };
    const FileCase cases[] = {
        {"SCU uCode trailer replaces the BRMA0 pair", partPath, "VRL", 880, 1, "BRMA0", 4, 3, 0xABCD, 0, 'b'},
        {"OS_BIN without trailer: OS identifier 31", partPath, "OS", 480, 5, "TRHD0", 1, 1, (31u << 16) + 0xABCD, 1,
         'a'},
        {"arbType 6 ignores the signed file's trailer", partWithTrailer, "VRL", 480, 6, "TRHD0", 1, 1, 0xABCD, 0,
         'a'},
    };
    std::vector<ExpectedVrl> expected;
    int n = 0;
    for (const FileCase& c : cases) {
        ImageSigningBlock vrl(ImageSigningBlock::FIRMWARE_IMAGE, 0);
        vrl.SignFile(c.path, c.kind, c.offset, c.arbType, c.platform);
        expected.push_back(Expect(hashed, c.keyPair, c.current, c.minimum, c.word6, c.offset, c.flag));
        expected.back().recordPath = dir.write("vrl" + std::to_string(n++) + ".bin", BlockBytes(vrl));
    }
    const std::vector<std::string> results = CheckVrls(expected);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], "OK") << cases[i].name;
    }
}

TEST_F(ImageSigningBlockTest, SoftFuseTypeStillLooksUpTheKey0AndKey1Pairs) {
    StitchOptions::ResetForTesting();
    ImageSigningBlock vrl(ImageSigningBlock::SOFT_FUSE_IMAGE, 3);
    const auto& table = StitchOptions::Instance()->fileTable;
    for (const char* key : {"SoftFuse PublicKey", "SoftFuse PrivateKey", "Public Key0", "Private Key0",
                            "Public Key1", "Private Key1"}) {
        EXPECT_EQ(table.count(key), 1u) << key;
    }
    EXPECT_EQ(table.count("Public Key3"), 0u);
}

TEST_F(ImageSigningBlockTest, InsertPaddingWritesTheBlockSizeLess228Zeros) {
    const std::string part = dir.write("part.bin", Pattern(16, 53));
    ImageSigningBlock vrl(ImageSigningBlock::FIRMWARE_IMAGE, 0);
    const std::string path = dir.file("padding.bin");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    vrl.InsertPadding(out);  // no size yet: nothing
    vrl.SignFile(part, "VRL", 480, 6, "TRHD0");
    vrl.InsertPadding(out);
    std::fclose(out);
    EXPECT_EQ(kavru_test::ReadBytes(path), Bytes(252, 0));
}

// Failures of the signing end the run: the part is never written behind a
// blank VRL.
TEST_F(ImageSigningBlockTest, SigningThatCannotCompleteStopsTheRun) {
    const std::string part = dir.write("part.bin", Pattern(16, 54));
    const auto signWith = [&](uint32_t keyIndex, const char* kind) {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        ImageSigningBlock vrl(ImageSigningBlock::FIRMWARE_IMAGE, keyIndex);
        vrl.SignFile(part, kind, 480, 6, "TRHD0");
        std::exit(0);
    };
    // Key digit 5 is not configured: empty key paths.
    EXPECT_RUN_EXIT(signWith(5, "VRL"), testing::ExitedWithCode(255),
                "^Unable to open key file \nError Reading Public Key: [^\n]*\n"
                "ABORT: VRL signing of " + part + " failed \\(error 2\\)\n$");
    // Only the pairs 0 to 9 exist: neither 10 nor 12 stands for pair 1.
    for (const char* index : {"10", "12"}) {
        EXPECT_RUN_EXIT(signWith(static_cast<uint32_t>(std::stoul(index)), "VRL"), testing::ExitedWithCode(255),
                    std::string("^Error: key index ") + index + " from the signing request is outside 0 to 9\n" +
                        "ABORT: Key index " + index + " from the signing request is outside 0 to 9: no key pair "
                        "has it.\n$");
    }
    EXPECT_RUN_EXIT(signWith(0, "SIG"), testing::ExitedWithCode(255),
                "^ABORT: Unknown VRL kind \"SIG\" for " + part + ": the part cannot be signed\n$");

    // A private key that does not belong to the public key: status 1.
    StitchOptions::Instance()->fileTable["Private Key2"] = HexKey("b-private.key");
    EXPECT_RUN_EXIT(signWith(2, "VRL"), testing::ExitedWithCode(1),
                "^Internal error: signature validation failed: 15795200 \n$");
}

TEST_F(ImageSigningBlockTest, SmipOfAMipIsTheOnlyRangeItsRecordCovers) {
    // A whole MIP: UMIP, then the SMIP from 0x10000 to 0x1FE00, then more.
    const Bytes mip = Pattern(0x20000, 41);
    MemoryBlock block("mip");
    block.SetSize(static_cast<uint32_t>(mip.size()));
    block.SetBytes(0, mip.data(), static_cast<uint32_t>(mip.size()));
    for (int round = 0; round < 2; ++round) {
        ImageSigningBlock vrl(ImageSigningBlock::FIRMWARE_IMAGE, 0);
        vrl.SignSmipOf(block, 0x10200, "TRHD0");
        const std::string hashed =
            dir.write("smip.bin", Bytes(mip.begin() + 0x10000, mip.begin() + 0x1FE00));
        EXPECT_EQ(CheckVrlBytes(BlockBytes(vrl), dir.file("smip-vrl.bin"),
                                Expect(hashed, 'a', 1, 1, 0xABCD, 0x10200, 0)),
                  "OK")
            << "round " << round;
    }
    // No flag is left behind for the next record to pick up.
    EXPECT_FALSE(StitchOptions::Instance()->GetMipFileOption());
}

}  // namespace
