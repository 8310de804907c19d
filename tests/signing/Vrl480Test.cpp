// The 480-byte VRL: fields against hand-worked bytes, digest, Np and
// signature checked by Python, the hashed range, and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MemoryBlock.h"
#include "SigningTestUtil.h"
#include "StitchOptions.h"
#include "TestSupport.h"
#include "Vrl480TestUtil.h"
#include "dxfunc.h"
#include "sign_func.h"

namespace {

using namespace vrl480_test;

// The checker verifies records against PemOf('a'), plain2048.pem, so these hex files must hold
// that same key for signatures to verify.
const std::string kPublicA = HexKey("a-modulus.key");
const std::string kPrivateA = HexKey("a-private.key");
// SHA-256 of the empty message, used where a calc_hash case hashes no bytes, so no Python run is
// needed for it.
const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The caller owns the returned block; every test wraps it in unique_ptr. The copy is skipped for
// empty input because memcpy must not get the possibly null data() of an empty vector.
MemoryBlock* NewBlock(const std::string& name, const Bytes& bytes) {
    auto* block = new MemoryBlock(name, static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) {
        std::memcpy(block->data, bytes.data(), bytes.size());
    }
    return block;
}

// Taking a by value lets the function append to it and return it without a separate copy.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Vrl480Test : public testing::Test {
protected:
    // Resets the global stitch options before each test, so a setting changed by one test cannot
    // carry into the next.
    void SetUp() override { StitchOptions::ResetForTesting(); }

    // The standard record as the image-signing block asks for it.
    _vrl_params Params(MemoryBlock* block) const {
        // Value-initialised, so every field not set below, such as hashStart, hashLength, flag and
        // zeroKey, starts at zero; without a block, path is null and the caller sets it.
        _vrl_params p{};
        p.path = block != nullptr ? "part" : nullptr;
        p.publicKeyFile = kPublicA.c_str();
        p.privateKeyFile = kPrivateA.c_str();
        p.offset = 480;
        p.currentVersion = 1;
        p.minimumVersion = 1;
        p.sign = 1;
        p.word6 = 0xABCD;
        p.block = block;
        return p;
    }

    // Signs a record of `size` bytes and has it checked with `hashed` as the
    // bytes it covers.
    std::string SignAndCheck(const _vrl_params& p, const Bytes& hashed, ExpectedVrl e, uint32_t size = 480) {
        // Prefilled with 0xEE so any byte vrl_sign leaves unwritten shows up as a failed prefix or
        // field check.
        Bytes record(size, 0xEE);
        const int result = vrl_sign(p, record.data(), static_cast<int>(size));
        if (result != 0) {
            // The code is returned as text so the caller's EXPECT_EQ against "OK" prints it.
            return "vrl_sign returned " + std::to_string(result);
        }
        // A per-fixture counter gives each call its own file names, so a test that signs twice in
        // one directory keeps both records and both hashed inputs.
        const std::string n = std::to_string(checks++);
        e.hashed = dir.write("hashed" + n + ".bin", hashed);
        return CheckVrlBytes(record, dir.file("vrl" + n + ".bin"), e);
    }

    // Fresh for each test, holding the record, hashed-bytes and key files the checker reads.
    TempDir dir;
    int checks = 0;
};

TEST_F(Vrl480Test, StandardRecordFieldByField) {
    // 1001 bytes and a trailer: the trailer is left out and the last word is
    // completed with three 0xFF bytes, so 251 words are hashed.
    const Bytes part = Pattern(1001, 21);
    // The trailer is appended to the block, but only part is passed to the checker as the hashed
    // bytes.
    std::unique_ptr<MemoryBlock> block(NewBlock("part", Concat(part, kavru_test::ArbTrailer(5, 6, 7))));
    _vrl_params p = Params(block.get());
    p.currentVersion = 0x11223344;
    p.minimumVersion = 0x55667788;
    p.flag = 1;
    Bytes record(480, 0xEE);
    ASSERT_EQ(vrl_sign(p, record.data(), 480), 0);

    // No header key is set, so the 128-byte prefix must be all zero.
    EXPECT_EQ(Hex(record.data(), 128), std::string(256, '0'));
    // Every field is a little-endian 32-bit word: 0xABCD appears as cdab0000, 480 (0x1E0) as
    // e0010000, and 251 is 1001 / 4 rounded up.
    EXPECT_EQ(Hex(record.data() + 128, 44),
              "52f09fe5"    // magic 0xE59FF052
              "78000000"    // 120 words
              "44332211"    // current version
              "88776655"    // minimum version
              "00000000" "00000000"
              "cdab0000"    // word 6
              "01000000"
              "e0010000"    // offset 480
              "fb000000"    // 251 words hashed
              "01000000");  // flag

    // hashed.bin holds the unpadded part; the script adds the 0xFF padding itself before comparing
    // the word count and digest.
    EXPECT_EQ(CheckVrlBytes(record, dir.file("vrl.bin"),
                            Expect(dir.write("hashed.bin", part), 'a', 0x11223344, 0x55667788, 0xABCD, 480, 1)),
              "OK");
}

TEST_F(Vrl480Test, FileSourceIsHashedWithoutItsTrailer) {
    const Bytes part = Pattern(2048, 22);
    const std::string path = dir.write("part.bin", Concat(part, kavru_test::ArbTrailer(1, 2, 3)));
    _vrl_params p = Params(nullptr);
    // With no block the record is built from the file, and the expectation again leaves the
    // trailer out of the hashed bytes.
    p.path = path.c_str();
    EXPECT_EQ(SignAndCheck(p, part, ExpectedVrl()), "OK");
}

TEST_F(Vrl480Test, HashedRangeCoversOnlyTheSmipOfAMip) {
    const Bytes mip = Pattern(0x20000, 23);
    std::unique_ptr<MemoryBlock> block(NewBlock("mip", mip));
    _vrl_params p = Params(block.get());
    // The range starts at 0x10000 and ends at 0x10000 + 0xFE00 = 0x1FE00, so 0x3F80 words of mip
    // are expected to be hashed.
    p.offset = 0x10200;
    p.hashStart = 0x10000;
    p.hashLength = 0xFE00;
    ExpectedVrl e;
    e.offset = 0x10200;
    EXPECT_EQ(SignAndCheck(p, Bytes(mip.begin() + 0x10000, mip.begin() + 0x1FE00), e), "OK");
    // Nothing of the range outlives the record: the default hashes everything.
    _vrl_params whole = Params(block.get());
    whole.offset = 0x10200;
    EXPECT_EQ(SignAndCheck(whole, mip, e), "OK");
}

TEST_F(Vrl480Test, ZeroKeyLeavesNpAndSignatureZero) {
    const Bytes part = Pattern(64, 24);
    std::unique_ptr<MemoryBlock> block(NewBlock("part", part));
    _vrl_params p = Params(block.get());
    // With "zerokey" the checker expects Np as 20 zero bytes and the signature as 256 zero bytes,
    // and skips verification.
    p.zeroKey = 1;
    ExpectedVrl e;
    e.options = {"zerokey"};
    EXPECT_EQ(SignAndCheck(p, part, e), "OK");
}

TEST_F(Vrl480Test, OtherFormsWithoutPrefixOrWithTheLongPrefix) {
    const Bytes part = Pattern(100, 25);
    std::unique_ptr<MemoryBlock> block(NewBlock("part", part));
    ExpectedVrl e;

    // No prefix: 352 bytes, 88 words, a PSS signature; a header key is ignored.
    _vrl_params p = Params(block.get());
    // prefix=0 makes the checker expect 352 bytes and 24 + 64 = 88 header words.
    p.noPrefix = 1;
    p.headerKeyFile = kPublicA.c_str();
    e.options = {"prefix=0", "scheme=pss"};
    EXPECT_EQ(SignAndCheck(p, part, e, 352), "OK");

    // Long prefix: 996 bytes, 249 words; the header key fills its first 128
    // bytes with every group of four reversed.
    p = Params(block.get());
    // prefix=644 makes the checker expect 644 + 352 = 996 bytes and 644 / 4 + 24 + 64 = 249 header
    // words.
    p.headerType = 1;
    p.headerKeyFile = kPublicA.c_str();
    e.options = {"prefix=644", "headerkey=" + kPublicA};
    EXPECT_EQ(SignAndCheck(p, part, e, 996), "OK");
}

TEST_F(Vrl480Test, RefusalsReturnTheirCodeAndLeaveTheBufferAlone) {
    std::unique_ptr<MemoryBlock> block(NewBlock("part", Pattern(256, 26)));
    const std::string missing = dir.file("missing.key");
    // A 2018-bit modulus: its Np needs 21 bytes, more than the field holds.
    Bytes wide(256, 0);
    wide[3] = 0x04;
    wide[255] = 0x01;
    // The bytes are written as \xNN groups, the text form that read_key_file and the checkers'
    // parsers take.
    std::string wideText;
    for (uint8_t b : wide) {
        char group[5];
        // Four characters per group plus the terminator snprintf writes.
        std::snprintf(group, sizeof group, "\\x%02x", b);
        wideText += group;
    }
    const std::string wideKey = dir.write("wide.key", wideText + "\n");

    // change is a plain function pointer, so the lambdas cannot capture and instead receive the
    // missing path and the wide key as arguments.
    struct Case {
        const char* name;
        void (*change)(_vrl_params&, const std::string&, const std::string&);
        int bufferLength;
        bool nullBuffer;
        int code;
        // An empty message means standard error must stay empty.
        std::string message;  // beginning of standard error
    };
    const Case cases[] = {
        {"public key missing", [](_vrl_params& p, const std::string& m, const std::string&) { p.publicKeyFile = m.c_str(); },
         480, false, 2, "Unable to open key file " + missing + "\nError Reading Public Key: "},
        {"private key missing", [](_vrl_params& p, const std::string& m, const std::string&) { p.privateKeyFile = m.c_str(); },
         480, false, 2, "Unable to open key file " + missing + "\nError Reading Private Key: "},
        {"header key missing", [](_vrl_params& p, const std::string& m, const std::string&) { p.headerKeyFile = m.c_str(); },
         480, false, 3, "Unable to open key file " + missing + "\nError Reading Velun Header file: "},
        {"no public key", [](_vrl_params& p, const std::string&, const std::string&) { p.publicKeyFile = nullptr; },
         480, false, 5, "vrl_sign(): Public key not provided: "},
        {"Np wider than 20 bytes", [](_vrl_params& p, const std::string&, const std::string& w) { p.publicKeyFile = w.c_str(); },
         480, false, 5, ""},
        {"buffer of 479", [](_vrl_params&, const std::string&, const std::string&) {}, 479, false, 4,
         "Error writing VRL Header: "},
        {"buffer of 481", [](_vrl_params&, const std::string&, const std::string&) {}, 481, false, 4,
         "Error writing VRL Header: "},
        {"no buffer", [](_vrl_params&, const std::string&, const std::string&) {}, 480, true, 4,
         "Error writing VRL Header: "},
    };
    for (const Case& c : cases) {
        _vrl_params p = Params(block.get());
        c.change(p, missing, wideKey);
        // 481 bytes in every case, so the 481-byte case has room; comparing all of it afterwards
        // shows a refusal wrote nothing, even past the requested length.
        Bytes buffer(481, 0xEE);
        testing::internal::CaptureStderr();
        EXPECT_EQ(vrl_sign(p, c.nullBuffer ? nullptr : buffer.data(), c.bufferLength), c.code) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message.empty()) {
            EXPECT_EQ(err, "") << c.name;
        } else {
            // rfind(message, 0) can only match at position 0, so this is a prefix test on the
            // captured output.
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.name << ": " << err;
        }
        EXPECT_EQ(buffer, Bytes(481, 0xEE)) << c.name;
    }
}

TEST_F(Vrl480Test, HashedRangeBeyondTheDataFails) {
    // 0x1FDFF bytes is one short of the range end 0x1FE00, so the range runs past the data and
    // signing must fail with code 5.
    std::unique_ptr<MemoryBlock> block(NewBlock("mip", Pattern(0x1FDFF, 27)));
    _vrl_params p = Params(block.get());
    p.offset = 0x10200;
    p.hashStart = 0x10000;
    p.hashLength = 0xFE00;
    Bytes buffer(480, 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vrl_sign(p, buffer.data(), 480), 5);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Offset is bigger than memory block size: "), std::string::npos) << err;
    EXPECT_NE(err.find("Error calculating binary image Hash: "), std::string::npos) << err;
    EXPECT_EQ(buffer, Bytes(480, 0xEE));
}

// 30 data bytes plus a trailer. Length -1 means to the end of the data, trailer excluded: {0, -1}
// hashes 30 bytes plus two 0xFF, 8 words; {10, 7} hashes bytes 10 to 16 plus one 0xFF, 2 words;
// {29, 1} hashes the last byte plus three 0xFF, 1 word; starting at 30 hashes nothing.
TEST_F(Vrl480Test, CalcHashRangesOfBlocksAndFiles) {
    const Bytes bytes = Pattern(30, 28);
    const Bytes withTrailer = Concat(bytes, kavru_test::ArbTrailer(1, 1, 1));
    std::unique_ptr<MemoryBlock> block(NewBlock("part", withTrailer));
    const std::string file = dir.write("part.bin", withTrailer);
    const std::string sub = Hex(Bytes(bytes.begin() + 10, bytes.begin() + 17)) + "ff";
    const std::string whole = Hex(bytes) + "ffff";
    struct Case {
        uint32_t start;
        int length;
        uint32_t words;
        std::string hashedHex;  // "" stands for the empty message
    };
    const Case cases[] = {
        {0, -1, 8, whole}, {10, 7, 2, sub}, {30, -1, 0, ""}, {30, 0, 0, ""}, {29, 1, 1, Hex(bytes).substr(58) + "ffffff"},
    };
    for (bool fromFile : {false, true}) {
        _vrl_params p = Params(fromFile ? nullptr : block.get());
        // The block and the file hold the same bytes, so one table of expectations serves both
        // sources.
        p.path = file.c_str();
        for (const Case& c : cases) {
            // Preset to 99 so a call that leaves words unwritten fails the check.
            uint32_t words = 99;
            uint8_t digest[32] = {};
            ASSERT_EQ(calc_hash(p, &words, digest, c.start, c.length), 0) << c.start << "+" << c.length;
            EXPECT_EQ(words, c.words);
            // Nonempty cases have Python hash the already padded hex, so padding in calc_hash is
            // checked against these hand-written strings.
            const std::string expected =
                c.hashedHex.empty() ? kEmptyDigest
                                    : Python("import sys, hashlib\nprint(hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest())\n",
                                             {c.hashedHex});
            EXPECT_EQ(Hex(digest, 32), expected) << (fromFile ? "file " : "block ") << c.start;
        }
    }
}

TEST_F(Vrl480Test, CalcHashRefusesRangesOutsideTheData) {
    const Bytes withTrailer = Concat(Pattern(30, 29), kavru_test::ArbTrailer(1, 1, 1));
    std::unique_ptr<MemoryBlock> block(NewBlock("part", withTrailer));
    const std::string file = dir.write("part.bin", withTrailer);
    struct Case {
        bool fromFile;
        uint32_t start;
        int length;
        const char* message;
    };
    // With 30 data bytes, start 31 is past the end, 20 + 11 = 31 runs past it, and length -2 is
    // refused.
    const Case cases[] = {
        {false, 31, -1, "Offset is bigger than memory block size: "},
        {false, 20, 11, "Offset is bigger than memory block size: "},
        {false, 0, -2, "Offset is bigger than memory block size: "},
        {true, 31, -1, "Offset is bigger than file size: "},
        {true, 20, 11, "Offset is bigger than memory file size: "},
    };
    for (const Case& c : cases) {
        _vrl_params p = Params(c.fromFile ? nullptr : block.get());
        p.path = file.c_str();
        uint32_t words = 99;
        uint8_t digest[32] = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(calc_hash(p, &words, digest, c.start, c.length), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.start << "+" << c.length << ": " << err;
        // A refused call must leave words at its preset 99.
        EXPECT_EQ(words, 99u);
    }
}

TEST_F(Vrl480Test, CalcNpBytesAndTextOfTheModulus) {
    Bytes modulus(256);
    // Parses the hex-text key into the 256 modulus bytes fed to both Python and calc_Np.
    ASSERT_EQ(read_key_file(kPublicA.c_str(), modulus.data(), 256), 0);
    // Python gives the bytes least significant first and the text: five
    // little-endian words, word 0 first, each most significant digit first.
    const std::string expected = Python(
        "import sys\n"
        "np = ((1 << 2180) // int(sys.argv[1], 16)).to_bytes(20, 'little')\n"
        "print(np.hex(), ''.join('%08x' % int.from_bytes(np[i:i + 4], 'little') for i in range(0, 20, 4)))\n",
        {Hex(modulus)});
    uint8_t np[20] = {};
    char text[41];
    // Filled with 'z' so any position calc_Np does not write is visible in the comparison.
    std::memset(text, 'z', sizeof text);
    // With zeroKey 0 the 20 bytes come out least significant first and the text as 40 hex digits
    // plus a terminator, matching Python's two space-separated fields.
    ASSERT_EQ(calc_Np(np, text, modulus.data(), 0), 0);
    EXPECT_EQ(Hex(np, 20) + " " + std::string(text), expected);

    // zeroKey 1 or no modulus: zero bytes, text untouched.
    for (const uint8_t* n : {static_cast<const uint8_t*>(modulus.data()), static_cast<const uint8_t*>(nullptr)}) {
        std::memset(np, 0xEE, sizeof np);
        std::memset(text, 'z', sizeof text);
        ASSERT_EQ(calc_Np(np, text, n, n != nullptr ? 1 : 0), 0);
        EXPECT_EQ(Hex(np, 20), std::string(40, '0'));
        EXPECT_EQ(text[0], 'z');
    }
}

}  // namespace
