// Keys that must be refused, for both users of a signing key: the record
// builder and the public-key hash. Each case runs in a child process detached
// from any terminal (and with standard input closed), so a pass-phrase prompt
// could only show up as a hang or a failure, never as a silent success; the
// child's standard output is folded into the matched stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "MemoryBlock.h"
#include "PublicKeyHashCreator.h"
#include "SecureBootVrl.h"
#include "SigningTestUtil.h"
#include "TestSupport.h"
#include "SbuCrypto.h"

namespace {

using kavru_test::Bytes;
using namespace signing_test;

constexpr int kAsExpected = 0;
constexpr int kUnexpected = 3;

[[noreturn]] void RunWithoutTerminal(const std::function<bool()>& operation) {
    setsid();
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
        dup2(devNull, 0);
    }
    std::fflush(stdout);
    dup2(2, 1);
    const bool asExpected = operation();
    std::fflush(stdout);
    std::exit(asExpected ? kAsExpected : kUnexpected);
}

bool RecordRefused(const std::string& keyPath, const std::string& pass) {
    Bytes component = Pattern(256, 21);
    SBU_COMPONENT_INFO info{nullptr, component.data(), 256, 0x100, 0x200};
    const SBU_SW_VERSION_INFO versions{10001, 10001};
    Bytes out(728, 0x5A);
    sbu_init();
    const uint32_t result = CreateVRLUtility(out.data(), 728, &info, 1, 0x4E50494Du, nullptr,
                                             &versions, keyPath.c_str(), pass.c_str(), nullptr,
                                             nullptr);
    return result == 0 && out == Bytes(728, 0x5A);
}

bool KeyHashRefused(const std::string& keyPath, const std::string& pass) {
    MemoryBlock block("hashBlock", 32);
    for (uint32_t i = 0; i < 32; ++i) block.data[i] = static_cast<uint8_t>(i + 1);
    PublicKeyHashCreator creator;
    const int result = creator.GeneratePublicKeyHash(keyPath, pass, block);
    bool untouched = true;
    for (uint32_t i = 0; i < 32; ++i) untouched = untouched && block.data[i] == i + 1;
    return result == -1 && untouched;
}

struct KeyFailure {
    std::string name;
    std::string keyPath;
    std::string pass;
    int status;           // exit status of the child
    std::string output;   // regular expression over everything it printed
};

void PrintTo(const KeyFailure& c, std::ostream* os) { *os << c.name; }

// Files made for the table: a text file and an elliptic-curve key.
class KeyFailureFiles {
public:
    static const KeyFailureFiles& Get() {
        static const KeyFailureFiles files;
        return files;
    }
    std::string notAKey, ecKey, missing;

private:
    KeyFailureFiles() {
        notAKey = dir_.write("not-a-key.pem", std::string("this is not a key\n"));
        ecKey = dir_.file("ec.pem");
        const auto made = kavru_test::RunProgram({"/usr/bin/openssl", "genpkey", "-algorithm", "EC",
                                                  "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ecKey});
        EXPECT_EQ(made.status, 0) << made.err;
        missing = dir_.file("missing.pem");
    }
    kavru_test::TempDir dir_;
};

std::vector<KeyFailure> Cases() {
    const auto& files = KeyFailureFiles::Get();
    const std::string quiet = "^$";
    return {
        {"WrongPassPhraseTraditional", KeyPath(0), "test-pass-1", 0, quiet},
        {"WrongPassPhrasePkcs8", KeyPath(1), "test-pass-0", 0, quiet},
        {"EmptyPassPhraseTraditional", KeyPath(2), "", 0, quiet},
        {"EmptyPassPhrasePkcs8", KeyPath(3), "", 0, quiet},
        {"NotAKey", files.notAKey, "x", 0, quiet},
        {"NotAnRsaKey", files.ecKey, "", 0, quiet},
        {"MissingFile", files.missing, "x", 0, quiet},
        {"EmptyPath", "", "", 0, quiet},
        {"Rsa1024NpDoesNotFit", KeyFile("key1024.pem"), "test-pass-1024", 1,
         "^Error: Np does not fit into the header field\n$"},
        {"Rsa3072Refused", KeyFile("key3072.pem"), "test-pass-3072", 0,
         "^Error: the RSA key has a 384-byte modulus; signing needs a 2048-bit key \\(256 bytes\\)\n$"},
    };
}

class KeyFailureTest : public testing::TestWithParam<KeyFailure> {};

TEST_P(KeyFailureTest, RecordBuilderRefusesKey) {
    const KeyFailure& c = GetParam();
    EXPECT_RUN_EXIT(RunWithoutTerminal([&] { return RecordRefused(c.keyPath, c.pass); }),
                testing::ExitedWithCode(c.status), c.output);
}

TEST_P(KeyFailureTest, PublicKeyHashRefusesKey) {
    const KeyFailure& c = GetParam();
    EXPECT_RUN_EXIT(RunWithoutTerminal([&] { return KeyHashRefused(c.keyPath, c.pass); }),
                testing::ExitedWithCode(c.status), c.output);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyFailureTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<KeyFailure>& info) { return info.param.name; });

// An empty configured pass phrase is still an answer: a key protected with
// the empty phrase opens with it, and nothing is asked on a terminal.
TEST(KeyPassPhrase, EmptyPhraseOpensAKeyProtectedWithTheEmptyPhrase) {
    kavru_test::TempDir dir;
    const std::string key = dir.file("empty-phrase.pem");
    const auto made = kavru_test::RunProgram({"/usr/bin/openssl", "pkey", "-in", KeyFile("plain2048.pem"),
                                              "-aes256", "-passout", "pass:", "-out", key});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string expected = PythonKeyParamsHex(KeyFile("plain2048.pem"), "");
    EXPECT_RUN_EXIT(RunWithoutTerminal([&] {
                    std::unique_ptr<binstr> params(GetRSAKeyParams(key.c_str(), ""));
                    return params && Hex(params->data(), params->size()) == expected;
                }),
                testing::ExitedWithCode(kAsExpected), "^$");
}

}  // namespace
