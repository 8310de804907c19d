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
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "KeyFileCheck.h"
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

// Files made for the tables: a text file, an elliptic-curve key and RSA keys
// that open with their pass phrase (the file's name without ".pem") but that
// no device checks records with. Made when a case first needs them, in the
// process that runs the cases, never while cases are listed.
class KeyFailureFiles {
public:
    static const KeyFailureFiles& Get() {
        static const KeyFailureFiles files;
        return files;
    }
    std::string File(const std::string& name) const { return dir_ + "/" + name; }

    // Each case's child ends with exit(), which destroys this object in the
    // child too: only the process that made the files removes them, or every
    // case after the first would find none and pass for the wrong reason.
    ~KeyFailureFiles() {
        if (getpid() == owner_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

private:
    KeyFailureFiles() {
        const std::string text = "this is not a key\n";
        kavru_test::WriteBytes(File("not-a-key.pem"), Bytes(text.begin(), text.end()));
        Make("ec.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
        Make("exponent3.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-pkeyopt",
                               "rsa_keygen_pubexp:3", "-aes256", "-pass", "pass:exponent3"});
        Make("exponent65539.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-pkeyopt",
                                   "rsa_keygen_pubexp:65539", "-aes-128-cbc", "-pass", "pass:exponent65539"});
        Make("rsa4096.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:4096", "-aes256", "-pass",
                             "pass:rsa4096"});
    }
    void Make(const std::string& name, const std::vector<std::string>& options) const {
        std::vector<std::string> argv{"/usr/bin/openssl", "genpkey", "-out", File(name)};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto made = kavru_test::RunProgram(argv);
        EXPECT_EQ(made.status, 0) << made.err;
    }
    static std::string MakeDirectory() {
        char name[] = "/tmp/kavru-test-keys-XXXXXX";
        return mkdtemp(name) != nullptr ? name : "/nonexistent";
    }
    const pid_t owner_ = getpid();
    const std::string dir_ = MakeDirectory();
};

// A file of KeyFailureFiles, named in a table before it is made.
const std::string kMade = "<made>/";

std::string Made(const std::string& name) { return kMade + name; }

std::string Resolve(const std::string& path) {
    return path.compare(0, kMade.size(), kMade) == 0 ? KeyFailureFiles::Get().File(path.substr(kMade.size()))
                                                     : path;
}

std::vector<KeyFailure> Cases() {
    const std::string quiet = "^$";
    return {
        {"WrongPassPhraseTraditional", KeyPath(0), "test-pass-1", 0, quiet},
        {"WrongPassPhrasePkcs8", KeyPath(1), "test-pass-0", 0, quiet},
        {"EmptyPassPhraseTraditional", KeyPath(2), "", 0, quiet},
        {"EmptyPassPhrasePkcs8", KeyPath(3), "", 0, quiet},
        {"NotAKey", Made("not-a-key.pem"), "x", 0, quiet},
        {"NotAnRsaKey", Made("ec.pem"), "", 0, quiet},
        {"MissingFile", Made("missing.pem"), "x", 0, quiet},
        {"EmptyPath", "", "", 0, quiet},
        {"Rsa1024NpDoesNotFit", KeyFile("key1024.pem"), "test-pass-1024", 1,
         "^Error: Np does not fit into the header field\n$"},
        {"Rsa3072Refused", KeyFile("key3072.pem"), "test-pass-3072", 0,
         "^Error: the RSA key has a 384-byte modulus; signing needs a 2048-bit key \\(256 bytes\\)\n$"},
        {"Rsa4096Refused", Made("rsa4096.pem"), "rsa4096", 0,
         "^Error: the RSA key has a 512-byte modulus; signing needs a 2048-bit key \\(256 bytes\\)\n$"},
        // The caller names the key file and the exponent (DiagnoseKeyFile).
        {"Exponent3Refused", Made("exponent3.pem"), "exponent3", 0, quiet},
        {"Exponent65539Refused", Made("exponent65539.pem"), "exponent65539", 0, quiet},
    };
}

class KeyFailureTest : public testing::TestWithParam<KeyFailure> {};

TEST_P(KeyFailureTest, RecordBuilderRefusesKey) {
    const KeyFailure& c = GetParam();
    const std::string keyPath = Resolve(c.keyPath);
    EXPECT_RUN_EXIT(RunWithoutTerminal([&] { return RecordRefused(keyPath, c.pass); }),
                testing::ExitedWithCode(c.status), c.output);
}

TEST_P(KeyFailureTest, PublicKeyHashRefusesKey) {
    const KeyFailure& c = GetParam();
    const std::string keyPath = Resolve(c.keyPath);
    EXPECT_RUN_EXIT(RunWithoutTerminal([&] { return KeyHashRefused(keyPath, c.pass); }),
                testing::ExitedWithCode(c.status), c.output);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyFailureTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<KeyFailure>& info) { return info.param.name; });

// What the messages say of a key file that gave no record: each key that
// opens but does not fit the records is named for what it is, and only a
// pass phrase that does not open the key is called one.
struct Diagnosis {
    const char* name;
    std::string keyPath;
    std::string pass;
    KeyFileProblem problem;
    std::string text;
};

void PrintTo(const Diagnosis& c, std::ostream* os) { *os << c.name; }

class KeyFileDiagnosisTest : public testing::TestWithParam<Diagnosis> {};

TEST_P(KeyFileDiagnosisTest, NamesWhatTheKeyIs) {
    const Diagnosis& c = GetParam();
    const KeyFileDiagnosis diagnosis = DiagnoseKeyFile(Resolve(c.keyPath), c.pass);
    EXPECT_EQ(diagnosis.problem, c.problem);
    EXPECT_EQ(diagnosis.Text(), c.text);
}

std::vector<Diagnosis> Diagnoses() {
    const std::string exponentTail = "; devices check the records with the exponent 65537";
    return {
        {"Usable", KeyPath(4), KeyPass(4), KeyFileProblem::None, ""},
        {"WrongPassPhrase", KeyPath(4), "test-pass-5", KeyFileProblem::PassPhrase, ""},
        {"Exponent3", Made("exponent3.pem"), "exponent3", KeyFileProblem::WrongExponent,
         "holds an RSA key with the public exponent 3" + exponentTail},
        {"Exponent65539", Made("exponent65539.pem"), "exponent65539", KeyFileProblem::WrongExponent,
         "holds an RSA key with the public exponent 65539" + exponentTail},
        {"Exponent3WrongPassPhrase", Made("exponent3.pem"), "exponent65539", KeyFileProblem::PassPhrase, ""},
        {"Rsa4096", Made("rsa4096.pem"), "rsa4096", KeyFileProblem::WrongSize,
         "holds an RSA-4096 key; the records hold RSA-2048 keys"},
        {"Rsa3072", KeyFile("key3072.pem"), "test-pass-3072", KeyFileProblem::WrongSize,
         "holds an RSA-3072 key; the records hold RSA-2048 keys"},
        {"Rsa1024", KeyFile("key1024.pem"), "test-pass-1024", KeyFileProblem::WrongSize,
         "holds an RSA-1024 key; the records hold RSA-2048 keys"},
    };
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyFileDiagnosisTest, testing::ValuesIn(Diagnoses()),
                         [](const testing::TestParamInfo<Diagnosis>& info) { return info.param.name; });

// The signature is checked at once as a device checks it, with the modulus
// and the exponent 65537; a key with another exponent makes a signature that
// check refuses, whichever scheme signs.
TEST(KeySelfCheck, VerifiesWithTheExponentOfTheDevices) {
    const Bytes message = Pattern(300, 7);
    const struct {
        int scheme;
        std::string failedStep;
    } schemes[] = {{2, "EVP_VerifyFinal"}, {1, "RSA_verify_PKCS1_PSS"}};
    for (const auto& s : schemes) {
        for (const std::string key : {"exponent3", "exponent65539"}) {
            SCOPED_TRACE(key + ", scheme " + std::to_string(s.scheme));
            const std::string path = Resolve(Made(key + ".pem"));
            uint8_t signature[256] = {};
            testing::internal::CaptureStdout();
            EXPECT_EQ(SBU_RSA_Sign(s.scheme, message.data(), 300, path.c_str(), key.c_str(), signature), -1);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n" + s.failedStep + " failed.\n");
        }
        uint8_t signature[256] = {};
        EXPECT_EQ(SBU_RSA_Sign(s.scheme, message.data(), 300, KeyPath(6).c_str(), KeyPass(6).c_str(), signature), 0);
    }
}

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
