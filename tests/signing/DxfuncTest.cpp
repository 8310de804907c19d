// Key files and the RSA glue of the first two families: key bytes, Np and
// signatures checked against Python, failures by their messages and statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SigningTestUtil.h"
#include "TestSupport.h"
#include "Vrl480TestUtil.h"
#include "dxfunc.h"

namespace {

using namespace vrl480_test;

Bytes ReadKey(const std::string& path, uint32_t size = kDxKeySize) {
    Bytes key(size);
    // Uses a non-fatal check, so a failed read still returns the buffer; the test goes on and
    // reports the path that failed.
    EXPECT_EQ(read_key_file(path.c_str(), key.data(), size), 0) << path;
    return key;
}

// The key file text of `bytes`, `perLine` groups a line.
std::string KeyText(const Bytes& bytes, size_t perLine) {
    std::string text;
    char group[5];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each group is a backslash, an 'x' and two lower-case hex digits. That is four characters
        // plus the terminator, which is exactly the five-byte buffer.
        std::snprintf(group, sizeof group, "\\x%02x", bytes[i]);
        text += group;
        // A line ends after every `perLine` groups and after the last byte, so the text always
        // ends with a newline. For example, 256 bytes at 8 a line give 32 lines.
        if ((i + 1) % perLine == 0 || i + 1 == bytes.size()) {
            text += '\n';
        }
    }
    return text;
}

// floor(2^2180 / N) as 40 upper-case digits, by Python.
std::string PythonNp(const std::string& modulusHex) {
    // The modulus is passed as a command-line argument and parsed as base 16. `%040X` zero-pads
    // the quotient to at least 40 upper-case digits, the same form expected from
    // `Dx_calculate_Np`.
    return Python("import sys\nprint('%040X' % ((1 << 2180) // int(sys.argv[1], 16)))\n", {modulusHex});
}

TEST(ReadKeyFile, ReadsTheSameBytesWhateverTheRowLayout) {
    const std::string expected = PythonKeyFileHex(HexKey("a-modulus.key"));
    // 512 hex digits are the 256 bytes of the default key size.
    ASSERT_EQ(expected.size(), 512u);
    const Bytes modulus = ReadKey(HexKey("a-modulus.key"));
    ASSERT_EQ(Hex(modulus), expected);

    TempDir dir;
    // Eight groups a line spread the key over 32 rows; 256 groups put it all on one row. Both must
    // decode to the same bytes.
    for (size_t perLine : {8u, 256u}) {
        const std::string path = dir.write("key" + std::to_string(perLine), KeyText(modulus, perLine));
        EXPECT_EQ(Hex(ReadKey(path)), expected) << perLine << " groups a line";
    }
    // Blanks between groups and content after the requested bytes are skipped.
    const std::string spaced = dir.write("spaced", "\\xab \\xcd\t\\xEF\\x01\r\n" + KeyText(Bytes(12, 7), 16) +
                                                       "trailing text\n");
    // The 16 requested bytes are the four on the first line followed by twelve sevens. The
    // upper-case "EF" comes back as lower-case "ef" only because `Hex` prints lower case.
    EXPECT_EQ(Hex(ReadKey(spaced, 16)), "abcdef01070707070707070707070707");
    // With a size of zero, no byte is read and no buffer is touched, so a null pointer still
    // succeeds.
    EXPECT_EQ(read_key_file(spaced.c_str(), nullptr, 0), 0) << "size 0 reads nothing";
}

TEST(ReadKeyFile, RefusesFilesItCannotReadWholly) {
    TempDir dir;
    const std::string good = HexKey("a-modulus.key");
    const Bytes sixteen(16, 0x5A);
    struct Case {
        const char* name;
        std::string path;
        uint32_t size;
        std::string message;
    };
    // Only the size-check message has no trailing newline. Each case compares the exact stderr
    // text, so that difference matters.
    const Case cases[] = {
        {"missing file", dir.file("missing.key"), 256, "Unable to open key file " + dir.file("missing.key") + "\n"},
        {"size not a multiple of 16", good, 100, "Key size: 100 is not a multiple of 16"},
        {"fewer groups than asked", dir.write("short.key", KeyText(sixteen, 16)), 32,
         "Key file " + dir.file("short.key") + ": key byte 16 of 32 cannot be read\n"},
        {"a group without digits", dir.write("bad.key", "\\x12\\xzz" + KeyText(Bytes(14, 1), 16)), 16,
         "Key file " + dir.file("bad.key") + ": key byte 1 of 16 cannot be read\n"},
        {"empty file", dir.write("empty.key", std::string()), 16,
         "Key file " + dir.file("empty.key") + ": key byte 0 of 16 cannot be read\n"},
    };
    for (const Case& c : cases) {
        // The buffer is one byte longer than requested and filled with 0xEE, so a read of the
        // declared size stays in bounds.
        Bytes out(c.size + 1, 0xEE);
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_key_file(c.path.c_str(), out.data(), c.size), -1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    }
}

TEST(DxCalculateNp, MatchesFloorOfTwoToThe2180OverN) {
    const std::string modulusHex = PythonKeyFileHex(HexKey("a-modulus.key"));
    // The smallest 2048-bit modulus gives the largest Np (2^133: 34 digits,
    // filled to 40 with zeros).
    const std::string smallest = "8" + std::string(511, '0');
    // Checks both the real modulus and the 2^2047 bound against Python. That bound, 2^2180 /
    // 2^2047 = 2^133, is where zero padding of the result must happen.
    for (const std::string& n : {modulusHex, smallest}) {
        char* np = nullptr;
        ASSERT_EQ(Dx_calculate_Np(n.c_str(), kDxNpBits, &np), 0);
        EXPECT_EQ(std::string(np), PythonNp(n));
        // The result string is allocated by the callee and released here with std::free.
        std::free(np);
    }
}

TEST(DxCalculateNp, FailsWithoutAllocatingForUnusableInput) {
    struct Case {
        const char* name;
        const char* text;
        bool withResult;
    };
    const Case cases[] = {
        {"N = 0", "0", true},
        {"not hexadecimal", "12G4", true},
        {"result above 41 digits", "3", true},
        {"null text", nullptr, true},
        {"null result pointer", "8000", false},
    };
    for (const Case& c : cases) {
        char* np = nullptr;
        EXPECT_EQ(Dx_calculate_Np(c.text, kDxNpBits, c.withResult ? &np : nullptr), -1) << c.name;
        // The pointer starts null and must still be null after each failure. This shows the
        // function neither allocated nor stored a result.
        EXPECT_EQ(np, nullptr) << c.name;
    }
}

TEST(MakeLittleEndian, ReversesWholeGroupsOfFourOnly) {
    const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    uint8_t destination[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // With six bytes, only the first four are reversed into the destination. The trailing two
    // destination bytes keep their 0xAA filler rather than receiving 5 and 6.
    make_little_endian(destination, source, 6);
    EXPECT_EQ(Hex(destination, 6), "04030201aaaa");
}

TEST(Hex2Int, ValuesOfEveryDigitForm) {
    const std::string digits = "0123456789abcdefABCDEF";
    // Upper-case letters map to the same values as their lower-case forms.
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(hex2int(digits[i]), values[i]) << digits[i];
    }
}

TEST(Hex2IntDeathTest, AnyOtherCharacterEndsTheRunWithStatus1) {
    for (char c : {'g', ' ', 'x'}) {
        // Stdout is flushed and redirected onto stderr inside the child, so the message `hex2int`
        // prints on stdout can be matched by the anchored pattern.
        EXPECT_RUN_EXIT(
            {
                std::fflush(stdout);
                dup2(STDERR_FILENO, STDOUT_FILENO);
                hex2int(c);
            },
            testing::ExitedWithCode(1), "^hex2int: case error!$")
            << c;
    }
}

// 224 bytes signed the way a VRL's first part is: the signature follows them,
// least significant byte first.
struct SignedArea {
    // Holds 480 bytes: the first 224 are the signed area and the remaining 256 receive the
    // signature.
    Bytes bytes = Pattern(224 + 256, 7);
    int Sign(char pair, int pss) {
        const Bytes n = ReadKey(HexKey(std::string(1, pair) + "-modulus.key"));
        const Bytes d = ReadKey(HexKey(std::string(1, pair) + "-private.key"));
        // The signature slot is cleared before each signing, so two fresh areas start from
        // identical bytes and can be compared afterwards.
        std::fill(bytes.begin() + 224, bytes.end(), 0);
        return Dx_VRL_Sign(bytes.data(), 224, n.data(), d.data(), "ignored", pss);
    }
};

std::string PythonVerify(const Bytes& area, char pair, const std::string& scheme) {
    TempDir dir;
    const PemKey pem = PemOf(pair);
    // The Python script reverses the 256 bytes after offset 224 back to big-endian and verifies
    // them over the first 224 bytes with SHA-256. A non-empty pass is used as the PEM password;
    // otherwise the key loads without one.
    return Python(R"PY(
import sys
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.exceptions import InvalidSignature
area = open(sys.argv[1], 'rb').read()
key = serialization.load_pem_private_key(open(sys.argv[2], 'rb').read(),
                                         sys.argv[3].encode() if sys.argv[3] else None)
pad = padding.PKCS1v15() if sys.argv[4] == 'pkcs1' else padding.PSS(padding.MGF1(hashes.SHA256()), 20)
try:
    key.public_key().verify(area[224:480][::-1], area[:224], pad, hashes.SHA256())
    print('verified')
except InvalidSignature:
    print('bad signature')
)PY",
                  {dir.write("area.bin", area), pem.path, pem.pass, scheme});
}

TEST(DxVrlSign, Pkcs1SignatureVerifiesAndRepeatsExactly) {
    SignedArea first;
    ASSERT_EQ(first.Sign('a', 0), 0);
    EXPECT_EQ(PythonVerify(first.bytes, 'a', "pkcs1"), "verified");
    // Uses EXPECT_NE rather than matching "bad signature", so any result other than a verification
    // counts as a pass.
    EXPECT_NE(PythonVerify(first.bytes, 'b', "pkcs1"), "verified") << "signed with the other key";

    SignedArea second;
    ASSERT_EQ(second.Sign('a', 0), 0);
    // A PKCS#1 v1.5 signature here is deterministic, so signing the same area with the same key
    // must reproduce every byte.
    EXPECT_EQ(second.bytes, first.bytes);
}

TEST(DxVrlSign, PssSelectorGivesAPssSignatureWithA20ByteSalt) {
    SignedArea area;
    ASSERT_EQ(area.Sign('b', 1), 0);
    // PSS signing is randomised, so this test only verifies the signature and does not compare
    // repeats.
    EXPECT_EQ(PythonVerify(area.bytes, 'b', "pss"), "verified");
}

TEST(DxRsaSignDeathTest, KeyThatCannotBeBuiltOrSignatureThatDoesNotVerifyEndsWithStatus1) {
    const Bytes n = ReadKey(HexKey("a-modulus.key"));
    const Bytes d = ReadKey(HexKey("a-private.key"));
    const Bytes otherD = ReadKey(HexKey("b-private.key"));
    Bytes lowN = n;
    // A first byte of 0x7F clears the modulus's top bit. The expected outcome is the key-build
    // failure message.
    lowN[0] = 0x7F;
    // The public exponent is 0x010001, that is 65537, as three big-endian bytes.
    const uint8_t e[] = {1, 0, 1};
    const uint8_t digest[32] = {1, 2, 3};
    // Runs in the death-test child with stdout moved onto stderr, so the messages printed by
    // `Dx_RSA_Sign` are matched. Reaching std::exit(0) marks a signing that returned normally.
    const auto sign = [&](const Bytes& modulus, const Bytes& exponent) {
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        uint8_t buffer[kDxSignatureBufferSize];
        uint8_t* out = buffer;
        int length = 256;
        Dx_RSA_Sign(digest, 32, e, 3, modulus.data(), 256, exponent.data(), 256, &out, &length, 0);
        std::exit(0);
    };
    EXPECT_RUN_EXIT(sign(lowN, d), testing::ExitedWithCode(1), "^Building the private key failed, sorry!\n$");
    EXPECT_RUN_EXIT(sign(n, otherD), testing::ExitedWithCode(1),
                "^Internal error: signature validation failed: 15795200 \n$");
    // The matching modulus and private exponent must exit with status 0 and print nothing at all.
    EXPECT_RUN_EXIT(sign(n, d), testing::ExitedWithCode(0), "^$") << "the matching pair signs";
}

TEST(DxRsaSign, GivesTheBigEndianSignatureAndItsLength) {
    const Bytes n = ReadKey(HexKey("a-modulus.key"));
    const Bytes d = ReadKey(HexKey("a-private.key"));
    const uint8_t e[] = {1, 0, 1};
    const Bytes digest = Pattern(32, 3);
    uint8_t buffer[kDxSignatureBufferSize] = {};
    uint8_t* out = buffer;
    int length = 256;
    // `length` goes in as 256 and is checked afterwards to be the signature length written through
    // `out`.
    Dx_RSA_Sign(digest.data(), 32, e, 3, n.data(), 256, d.data(), 256, &out, &length, 0);
    ASSERT_EQ(length, 256);
    TempDir dir;
    const PemKey pem = PemOf('a');
    // Here the signature is used as written, with no reversal, and the digest is verified as
    // already hashed through `Prehashed`.
    EXPECT_EQ(Python(R"PY(
import sys
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding, utils
key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)
key.public_key().verify(bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), padding.PKCS1v15(),
                        utils.Prehashed(hashes.SHA256()))
print('verified')
)PY",
                     {pem.path, Hex(buffer, 256), Hex(digest)}),
              "verified");
}

// Functions without a caller in the tool.
TEST(DumpFunctions, PrintImageRowsOf16AndAClosingEmptyRow) {
    const Bytes data = {0x00, 0x01, 0xab, 0xff, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                        0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d};
    testing::internal::CaptureStdout();
    print_image("three", data.data(), 3);
    print_image("sixteen", data.data(), 16);
    print_image("eighteen", data.data(), 18);
    // Every row ends with a space and a newline, and each dump closes with one more newline. A
    // size that is an exact multiple of 16 also leaves an empty row, so the 16-byte dump ends in
    // three newlines while 3 and 18 bytes end in two.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "print buffer called: three (with size: 3)\n0x00 0x01 0xab \n\n"
              "print buffer called: sixteen (with size: 16)\n"
              "0x00 0x01 0xab 0xff 0x10 0x11 0x12 0x13 0x14 0x15 0x16 0x17 0x18 0x19 0x1a 0x1b \n\n\n"
              "print buffer called: eighteen (with size: 18)\n"
              "0x00 0x01 0xab 0xff 0x10 0x11 0x12 0x13 0x14 0x15 0x16 0x17 0x18 0x19 0x1a 0x1b \n"
              "0x1c 0x1d \n\n");
}

TEST(DumpFunctions, PrintKeyDumps256BytesIn17Rows) {
    const Bytes key = Pattern(256, 5);
    testing::internal::CaptureStdout();
    print_key("key", key.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("print buffer called: key (with size: 256)\n", 0), 0u);
    // The expected count is one header line, 16 full rows, the empty row left after 256 bytes (a
    // multiple of 16), and the closing newline.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 17 + 1);
    char last[8];
    std::snprintf(last, sizeof last, "0x%02x \n", key[255]);
    // The last full row ends with byte 255. The empty row and the closing newline follow it,
    // giving "\n\n" after that row.
    EXPECT_NE(out.find(std::string(last) + "\n\n"), std::string::npos) << "row 16 ends with byte 255";
}

TEST(DumpFunctions, RsaTranslateGivesLowerCaseHex) {
    const Bytes key = Pattern(256, 9);
    // The result is expected to be the 512 lower-case hex digits of the 256 bytes, in their stored
    // order.
    EXPECT_EQ(std::string(rsa_translate(key.data())), Hex(key));
}

}  // namespace
