// The stand-alone sign tool (no caller in the stitcher): key text file,
// readers, the signed output file verified by Python, and its refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Sign_Auth.h"
#include "Sign_LoadData.h"
#include "SigningTestUtil.h"
#include "TestSupport.h"
#include "Vrl480TestUtil.h"

namespace {

using namespace vrl480_test;

// N, e and d of a PEM key as Python reads them: "n e d" in hex.
std::string PythonKeyNumbers(char pair) {
    const PemKey pem = PemOf(pair);
    // Prints the modulus and private exponent as 256 big-endian bytes and the public exponent as 3
    // bytes, so the output compares directly with the key record's byte arrays. An empty pass
    // phrase reaches the loader as None.
    return Python(R"PY(
import sys
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), sys.argv[2].encode() if sys.argv[2] else None)
p = k.private_numbers()
print(p.public_numbers.n.to_bytes(256, 'big').hex(), p.public_numbers.e.to_bytes(3, 'big').hex(),
      p.d.to_bytes(256, 'big').hex())
)PY",
                  {pem.path, pem.pass});
}

TEST(DxSignGetKey, ReadsTheKeyTextFile) {
    DX_Sign_Key_t key{};
    ASSERT_EQ(DX_Sign_GetKey(&key, HexKey("a-dxsign.txt").c_str()), DX_SIGN_OK);
    EXPECT_EQ(key.modulusLength, 256u);
    EXPECT_EQ(key.modulusLength2, 256u);
    EXPECT_EQ(key.privateExponentLength, 256u);
    EXPECT_EQ(key.publicExponentLength, 3u);
    // The comparison uses Python's big-endian byte order, so the reader stores each number most
    // significant byte first.
    EXPECT_EQ(Hex(key.modulus, 256) + " " + Hex(key.publicExponent, 3) + " " + Hex(key.privateExponent, 256),
              PythonKeyNumbers('a'));
}

TEST(DxSignGetKey, RefusesKeyFilesByTheMissingSection) {
    TempDir dir;
    const std::string e = "/ e\n0x01,0x00,0x01\n";
    std::string row;
    // Builds 0xc1 followed by seven 0x22 bytes: a 64-bit number whose top byte has its high bit
    // set.
    for (int i = 0; i < 8; ++i) row += (i ? ",0x" : "0x") + std::string(i == 0 ? "c1" : "22");
    const std::string numbers = row + "\n";  // 8 bytes: a 64-bit key
    struct Case {
        const char* name;
        std::string text;
        uint32_t code;
    };
    // Each case removes or cuts short one section in file order (title, public exponent, modulus,
    // private exponent), and the expected code names the first section the reader cannot finish.
    // "title 4096" asks for 512 modulus bytes, more than the 256-byte arrays the first test fills.
    const Case cases[] = {
        {"empty file", "", DX_SIGN_KEY_TITLE_ERROR},
        {"no bit count", "title\n", DX_SIGN_KEY_TITLE_ERROR},
        {"modulus larger than the record", "title 4096\n" + e, DX_SIGN_KEY_TITLE_ERROR},
        {"exponent title missing", "title 64\n0x01,0x00,0x01\n", DX_SIGN_KEY_EXPONENT_ERROR},
        {"exponent list ends at the end of the file", "title 64\n/ e\n0x01,0x00,0x01", DX_SIGN_KEY_EXPONENT_ERROR},
        {"modulus title missing", "title 64\n" + e, DX_SIGN_KEY_MODULUS_ERROR},
        {"modulus cut off", "title 64\n" + e + "/ n\n0xc1,0x22\n", DX_SIGN_KEY_MODULUS_ERROR},
        {"private exponent missing", "title 64\n" + e + "\n\n/ n\n" + numbers, DX_SIGN_KEY_PRIVATE_ERROR},
        {"complete small key", "title 64\n" + e + "/ n\n" + numbers + "/ a private exponent title longer than "
                               "thirty characters\n" + numbers, DX_SIGN_OK},
    };
    for (const Case& c : cases) {
        DX_Sign_Key_t key{};
        EXPECT_EQ(DX_Sign_GetKey(&key, dir.write("key.txt", c.text).c_str()), c.code) << c.name;
    }
    DX_Sign_Key_t key{};
    EXPECT_EQ(DX_Sign_GetKey(&key, dir.file("missing.txt").c_str()), DX_SIGN_FILE_ERROR);
    // A null path gives DX_SIGN_NULL_PATH, while a null key record gives DX_SIGN_BAD_ARGUMENT.
    EXPECT_EQ(DX_Sign_GetKey(&key, nullptr), DX_SIGN_NULL_PATH);
    EXPECT_EQ(DX_Sign_GetKey(nullptr, "x"), DX_SIGN_BAD_ARGUMENT);
}

TEST(DxReadEmptyLinesAndTitle, SkipsBlankLinesAndWantsASlash) {
    TempDir dir;
    // Two blank lines, one of them only spaces, come before the first title, and the last line has
    // no leading slash.
    const std::string path = dir.write("lines.txt", std::string("\n  \n/ title\nnot a title\n"));
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char line[DX_SIGN_TITLE_LINE_SIZE];
    // Returns 0 once it reads a line starting with a slash, leaving that line in `line`. Blank
    // lines before it are skipped.
    EXPECT_EQ(DX_ReadEmptyLinesAndTitle(line, file), 0);
    EXPECT_STREQ(line, "/ title\n");
    // Returns 1 for a non-blank line without the slash, and again at end of file.
    EXPECT_EQ(DX_ReadEmptyLinesAndTitle(line, file), 1);
    EXPECT_EQ(DX_ReadEmptyLinesAndTitle(line, file), 1) << "end of file";
    std::fclose(file);
}

TEST(DxSignReaders, BinaryAndHexadecimalImages) {
    TempDir dir;
    const Bytes image = Pattern(250, 61);  // read in pieces of 100 bytes
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(DX_Sign_GetBinCode(&buffer, &length, dir.write("image.bin", image).c_str()), DX_SIGN_OK);
    EXPECT_EQ(Bytes(buffer, buffer + length), image);
    // The caller releases whatever the reader allocated with std::free, both after a full read and
    // after the empty file.
    std::free(buffer);
    // An empty file is not an error: the result is DX_SIGN_OK with length 0.
    ASSERT_EQ(DX_Sign_GetBinCode(&buffer, &length, dir.write("empty.bin", Bytes{}).c_str()), DX_SIGN_OK);
    EXPECT_EQ(length, 0u);
    std::free(buffer);

    ASSERT_EQ(DX_Sign_GetCode(&buffer, &length, dir.write("code.txt", std::string("12345678\n0xA\n  ff\n")).c_str()),
              DX_SIGN_OK);
    // Each text line holds one hexadecimal 32-bit word, with or without 0x and leading spaces,
    // stored little-endian: 12345678 becomes 78 56 34 12, and ff becomes ff 00 00 00.
    EXPECT_EQ(Hex(buffer, length), "785634120a000000ff000000");
    std::free(buffer);

    struct Case {
        const char* name;
        uint32_t (*read)(uint8_t**, uint32_t*, const char*);
        std::string path;
        uint32_t code;
    };
    const Case cases[] = {
        {"binary, missing file", DX_Sign_GetBinCode, dir.file("missing"), DX_SIGN_FILE_ERROR},
        {"text, missing file", DX_Sign_GetCode, dir.file("missing"), DX_SIGN_FILE_ERROR},
        {"text that is not a number", DX_Sign_GetCode, dir.write("words.txt", std::string("12 zz\n")),
         DX_SIGN_FILE_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(&buffer, &length, c.path.c_str()), c.code) << c.name;
    }
    EXPECT_EQ(DX_Sign_GetBinCode(&buffer, &length, nullptr), DX_SIGN_NULL_PATH);
    EXPECT_EQ(DX_Sign_GetCode(nullptr, &length, "x"), DX_SIGN_BAD_ARGUMENT);
}

// A small key record with hand-picked bytes for the writers.
DX_Sign_Key_t SmallKey() {
    // Modulus bytes A0 to A7 and the exponent 01 00 01 are easy to spot in the written output. The
    // private exponent stays zero.
    DX_Sign_Key_t key{};
    key.modulusLength = key.modulusLength2 = key.privateExponentLength = 8;
    key.publicExponentLength = 3;
    const uint8_t e[] = {1, 0, 1};
    std::memcpy(key.publicExponent, e, 3);
    for (uint8_t i = 0; i < 8; ++i) key.modulus[i] = static_cast<uint8_t>(0xA0 + i);
    return key;
}

TEST(DxSignWriters, BinaryAndTextLayouts) {
    TempDir dir;
    const DX_Sign_Key_t key = SmallKey();
    const uint8_t signature[8] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};
    const uint8_t data[6] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
    // Total: (3 + 3) / 4 + (8 + 8 + 6 + 4) / 4 + 1 + 2 = 1 + 6 + 1 + 2 = 10 words.
    const std::string bin = dir.file("out.bin");
    ASSERT_EQ(DX_Sign_WriteBinFile(&key, 8, signature, 6, data, bin.c_str(), 2), DX_SIGN_OK);
    // Binary layout: total words and exponent length as 32-bit little-endian values, the 3-byte
    // exponent padded to 4 bytes, then the modulus, the signature, the 2 requested zero words and
    // the 6 data bytes without padding.
    EXPECT_EQ(Hex(kavru_test::ReadBytes(bin)),
              "0a000000" "03000000" "01000100"
              "a0a1a2a3a4a5a6a7" "b0b1b2b3b4b5b6b7" "0000000000000000" "d0d1d2d3d4d5");

    const std::string text = dir.file("out.txt");
    ASSERT_EQ(DX_Sign_WriteFile(&key, 8, signature, 6, data, text.c_str(), 2), DX_SIGN_OK);
    // Text layout: one 32-bit little-endian word per line in uppercase hex, right-aligned to 8
    // characters, so modulus bytes A0 A1 A2 A3 print as A3A2A1A0.
    EXPECT_EQ(kavru_test::ReadText(text),
              "       A\n       3\n   10001\nA3A2A1A0\nA7A6A5A4\nB3B2B1B0\nB7B6B5B4\n       0\n       0\n"
              "D3D2D1D0\n");
}

TEST(DxSignWriters, MissingArgumentsCreateNoFile) {
    TempDir dir;
    const DX_Sign_Key_t key = SmallKey();
    const uint8_t bytes[8] = {};
    const std::string out = dir.file("out.bin");
    for (auto* write : {DX_Sign_WriteBinFile, DX_Sign_WriteFile}) {
        // None of the four refused calls may create the output file, which the access check below
        // confirms.
        EXPECT_EQ(write(&key, 8, bytes, 0, bytes, out.c_str(), 0), DX_SIGN_BAD_ARGUMENT) << "zero data length";
        EXPECT_EQ(write(&key, 8, nullptr, 8, bytes, out.c_str(), 0), DX_SIGN_BAD_ARGUMENT) << "no signature";
        EXPECT_EQ(write(nullptr, 8, bytes, 8, bytes, out.c_str(), 0), DX_SIGN_BAD_ARGUMENT) << "no key";
        EXPECT_EQ(write(&key, 8, bytes, 8, bytes, nullptr, 0), DX_SIGN_NULL_PATH);
        EXPECT_NE(access(out.c_str(), F_OK), 0);
        // Writing to /dev/full fails for lack of space, so a failed write must come back as
        // DX_SIGN_FILE_ERROR rather than success.
        EXPECT_EQ(write(&key, 8, bytes, 8, bytes, "/dev/full", 0), DX_SIGN_FILE_ERROR) << "short write";
    }
}

TEST(DxSignImportKeyAndSign, RecordsAndRefusals) {
    DX_Sign_Key_t key{};
    ASSERT_EQ(DX_Sign_GetKey(&key, HexKey("b-dxsign.txt").c_str()), DX_SIGN_OK);
    CE2_RSAUserPubKey_t pub{};
    CE2_RSAUserPrivKey_t priv{};
    EXPECT_EQ(DX_Sign_ImportKey(nullptr, &pub, &priv), DX_SIGN_IMPORT_NULL_KEY);
    EXPECT_EQ(DX_Sign_ImportKey(&key, nullptr, &priv), DX_SIGN_IMPORT_NULL_PUBLIC);
    EXPECT_EQ(DX_Sign_ImportKey(&key, &pub, nullptr), DX_SIGN_IMPORT_NULL_PRIVATE);
    DX_Sign_Key_t low = key;
    // Clearing the top bit of the modulus's most significant byte makes the public-key import
    // fail.
    low.modulus[0] = 0x7F;
    EXPECT_EQ(DX_Sign_ImportKey(&low, &pub, &priv), DX_SIGN_IMPORT_PUBLIC_FAILED);
    ASSERT_EQ(DX_Sign_ImportKey(&key, &pub, &priv), DX_SIGN_OK);
    // Built records carry these tags, while the value-initialised record below keeps a zero tag
    // and cannot be used for signing.
    EXPECT_EQ(pub.valid_tag, 556u);
    EXPECT_EQ(priv.valid_tag, 2216u);

    const uint8_t data[4] = {1, 2, 3, 4};
    uint8_t out[256];
    uint16_t outLength = 256;
    // Each null argument has its own code: data, output, output length and private key.
    EXPECT_EQ(DX_Sign_Sign(nullptr, 4, 0, out, &outLength, &priv), DX_SIGN_NULL_DATA);
    EXPECT_EQ(DX_Sign_Sign(data, 4, 0, nullptr, &outLength, &priv), DX_SIGN_NULL_OUTPUT);
    EXPECT_EQ(DX_Sign_Sign(data, 4, 0, out, nullptr, &priv), DX_SIGN_NULL_OUTPUT_LENGTH);
    EXPECT_EQ(DX_Sign_Sign(data, 4, 0, out, &outLength, nullptr), DX_SIGN_NULL_PRIVATE_KEY);
    CE2_RSAUserPrivKey_t unbuilt{};
    EXPECT_EQ(DX_Sign_Sign(data, 4, 0, out, &outLength, &unbuilt), DX_SIGN_SIGN_FAILED);
    // A capacity below the modulus fails instead of writing past the buffer.
    const std::unique_ptr<uint8_t[]> small(new uint8_t[16]());
    uint16_t smallLength = 16;
    EXPECT_EQ(DX_Sign_Sign(data, 4, 0, small.get(), &smallLength, &priv), DX_SIGN_SIGN_FAILED);
    EXPECT_EQ(DX_Sign_Sign(data, 4, 0, out, &outLength, &priv), DX_SIGN_OK);
    // On success, outLength is set to the 256-byte modulus size.
    EXPECT_EQ(outLength, 256);
}

// The output file as Python reads it: layout, and the PSS signature over the
// data with the expected salt length.
std::string PythonCheckSigned(const std::string& output, const std::string& image, int saltLength, int zeroWords) {
    const PemKey pem = PemOf('a');
    // Checks the offsets: two header words at 0, the exponent at 8 to 12, the modulus at 12 to
    // 268, the signature at 268 to 524, then 4 times zeros zero bytes, then the data. For 1000
    // data bytes and 29 zero words the total is 1 + 379 + 1 + 29 = 410.
    return Python(R"PY(
import sys, struct
from cryptography.hazmat.primitives import serialization, hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.exceptions import InvalidSignature
out = open(sys.argv[1], 'rb').read()
data = open(sys.argv[2], 'rb').read()
key = serialization.load_pem_private_key(open(sys.argv[3], 'rb').read(), None)
salt, zeros = int(sys.argv[4]), int(sys.argv[5])
n = key.public_key().public_numbers().n.to_bytes(256, 'big')
errors = []
total, elen = struct.unpack_from('<II', out)
if total != 1 + (256 + 256 + len(data) + 4) // 4 + 1 + zeros: errors.append('total')
if elen != 3 or out[8:12] != b'\x01\x00\x01\x00': errors.append('exponent')
if out[12:268] != n: errors.append('modulus')
sig = out[268:524]
if out[524:524 + 4 * zeros] != bytes(4 * zeros): errors.append('zero words')
if out[524 + 4 * zeros:] != data: errors.append('data')
try:
    key.public_key().verify(sig, data, padding.PSS(padding.MGF1(hashes.SHA256()), salt), hashes.SHA256())
except InvalidSignature:
    errors.append('signature')
print('OK' if not errors else 'FAIL ' + ','.join(errors))
)PY",
                  {output, image, pem.path, std::to_string(saltLength), std::to_string(zeroWords)});
}

TEST(DxSign, SignsByTheInputNameAndWritesTheOutputFile) {
    TempDir dir;
    const Bytes image = Pattern(1000, 62);
    // The choice looks at the path as given, so the tests run in the
    // temporary directory with bare names.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    struct Case {
        const char* input;
        int salt;
        int zeroWords;
    };
    // Only the input name differs. sep_resident.bin gets salt 0 and no zero words, sep_cache.bin
    // gets salt 0 and 29 zero words, and any other name gets salt 32 and 29 zero words.
    const Case cases[] = {{"sep_resident.bin", 0, 0}, {"sep_cache.bin", 0, 29}, {"other.bin", 32, 29}};
    for (const Case& c : cases) {
        kavru_test::WriteBytes(dir.file(c.input), image);
        const std::string output = dir.file(std::string("signed-") + c.input);
        testing::internal::CaptureStdout();
        DX_Sign(c.input, output.c_str(), HexKey("a-dxsign.txt").c_str());
        // The banner is the only stdout, with no trailing newline.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n********** DX_Sign **********");
        EXPECT_EQ(PythonCheckSigned(output, dir.file(c.input), c.salt, c.zeroWords), "OK") << c.input;
    }
    // Leaves the temporary directory before TempDir goes out of scope.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(DxSign, EndsSilentlyWithoutAKeyOrAnImage) {
    TempDir dir;
    const std::string output = dir.file("signed.bin");
    testing::internal::CaptureStdout();
    DX_Sign(dir.write("image.bin", Pattern(10, 63)).c_str(), output.c_str(), dir.file("missing.txt").c_str());
    // First a missing key file, then a missing image. Each call prints only its banner, and
    // neither creates the output file.
    DX_Sign(dir.file("missing.bin").c_str(), output.c_str(), HexKey("a-dxsign.txt").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\n********** DX_Sign **********\n\n********** DX_Sign **********");
    EXPECT_NE(access(output.c_str(), F_OK), 0);
}

TEST(OmbrelSign, LoadsBothKeyFilesAndReturns5) {
    TempDir dir;
    const std::string publicKey = HexKey("a-modulus.key");
    const std::string privateKey = HexKey("a-private.key");
    const std::string missing = dir.file("missing.key");
    struct Case {
        std::string publicKey, privateKey;
        uint32_t result;
        std::string message;
    };
    // 5 means both keys loaded. 3 comes with a message that names the file and says whether the
    // public or private key failed.
    const Case cases[] = {
        {publicKey, privateKey, 5, ""},
        {missing, privateKey, 3, "Unable to open key file " + missing + "\nError Reading Public Key: "},
        {publicKey, missing, 3, "Unable to open key file " + missing + "\nError Reading Private Key: "},
    };
    for (const Case& c : cases) {
        // Field order is image, public key path, a null third field, then private key path.
        const _ombrel_params params{"image", c.publicKey.c_str(), nullptr, c.privateKey.c_str()};
        testing::internal::CaptureStderr();
        EXPECT_EQ(ombrel_sign(&params, "unused"), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        // Only the start of stderr is compared, because the expected text stops at the colon and
        // whatever follows is not pinned.
        EXPECT_EQ(c.message.empty() ? err : err.substr(0, c.message.size()), c.message);
    }
}

}  // namespace
