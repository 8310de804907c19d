// Inputs a supplier hands over that the image must not trust, through the
// tool on the example sets copied into a scratch tree: signing keys that open
// but that no device checks the records with, and XML descriptions whose
// entities expand far beyond their files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ExampleTree.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kavru_test::Bytes;
using kavru_test::ConfigEdits;
using kavru_test::RunResult;

const std::string& kOut = kavru_test::kExamplesOut;
const std::string& kGrd = kavru_test::kGrendavaleExamples;
const std::string kCannotComplete = "\nError: Stitching cannot be completed.\n";

std::string Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult made = kavru_test::RunProgram(argv);
    EXPECT_EQ(made.status, 0) << made.err;
    return made.out;
}

class UntrustedInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = std::make_unique<kavru_test::TempDir>();
        kavru_test::CopyExamples(*root);
    }
    static void TearDownTestSuite() { root.reset(); }

    // Unprotected keys, each stored again under the pass phrases the cases use.
    static void MakeKeys() {
        const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
            {"exponent3", {"rsa_keygen_bits:2048", "rsa_keygen_pubexp:3"}},
            {"exponent65539", {"rsa_keygen_bits:2048", "rsa_keygen_pubexp:65539"}},
            {"rsa4096", {"rsa_keygen_bits:4096"}},
        };
        for (const auto& key : keys) {
            std::vector<std::string> args{"genpkey", "-algorithm", "RSA", "-out", root->file(key.first + ".pem")};
            for (const std::string& option : key.second) {
                args.insert(args.end(), {"-pkeyopt", option});
            }
            Openssl(args);
        }
    }

    // The key `name` protected with `passPhrase`, relative to the root.
    static std::string ProtectedKey(const std::string& name, const std::string& passPhrase) {
        const std::string file = name + "-" + passPhrase + ".pem";
        if (!fs::exists(root->file(file))) {
            Openssl({"pkey", "-in", root->file(name + ".pem"), "-aes256", "-passout", "pass:" + passPhrase, "-out",
                     root->file(file)});
        }
        return file;
    }

    static RunResult Run(const std::string& base, const ConfigEdits& edits, const std::vector<std::string>& options,
                         const kavru_test::ChildControl& control = kavru_test::ChildControl()) {
        std::vector<std::string> argv{KAVRU_BINARY, "-c", kavru_test::EditedConfig(*root, base, edits)};
        argv.insert(argv.end(), options.begin(), options.end());
        return kavru_test::RunProgram(argv, root->path(), control);
    }

    static std::unique_ptr<kavru_test::TempDir> root;
};

std::unique_ptr<kavru_test::TempDir> UntrustedInputs::root;

// ---- Keys

struct KeyCase {
    const char* name;
    std::string config;
    std::vector<std::string> options;
    std::string output;      // in examples/out
    std::string keyName;     // "Key2"
    std::string key;         // exponent3, exponent65539 or rsa4096
    std::string passPhrase;  // the one the configuration gives the key's users
    ConfigEdits edits;       // besides the key file
    int status;
    std::string err;         // a line of standard error; <KEY> stands for the key file
    bool failureLine = true;  // a failed run says "Stitching cannot be completed" (-H does not)
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const std::string kExponentTail = "; devices check the records with the exponent 65537";
const std::string kSizeTail = " holds an RSA-4096 key; the records hold RSA-2048 keys";

std::vector<KeyCase> KeyCases() {
    const std::string ifwi = kGrd + "config-ifwi.txt";
    const std::string keys3to7 = "grendavale-example-keys3to7";
    // Key 4 signs only QV and mQV; moved to key 3, it is used for nothing but
    // its key hash in the SMIP device header.
    const ConfigEdits hashOnly = {{"qvKeyIndex", "3"}, {"mqvKeyIndex", "3"}};
    const std::string scuRecord = "Error: could not sign SCU with key 2 (<KEY>): its verification record came back "
                                  "with 0 bytes instead of 728; the key file under \"Key2\"";
    const std::string keyHash = "Error: key file \"Key4\" (<KEY>) holds an RSA key with the public exponent ";
    const std::string hashCannot = "; its key hash in the SMIP device header cannot be made";
    return {
        {"RecordExponent3", ifwi, {}, "grendavale-ifwi.bin", "Key2", "exponent3", "grendavale-example-key2", {}, 1,
         scuRecord + " holds an RSA key with the public exponent 3" + kExponentTail},
        {"RecordExponent65539", ifwi, {}, "grendavale-ifwi.bin", "Key2", "exponent65539", "grendavale-example-key2",
         {}, 1, scuRecord + " holds an RSA key with the public exponent 65539" + kExponentTail},
        {"KeyHashExponent3", ifwi, {}, "grendavale-ifwi.bin", "Key4", "exponent3", keys3to7, hashOnly, 1,
         keyHash + "3" + kExponentTail + hashCannot},
        {"KeyHashExponent65539", ifwi, {}, "grendavale-ifwi.bin", "Key4", "exponent65539", keys3to7, hashOnly, 1,
         keyHash + "65539" + kExponentTail + hashCannot},
        {"DnxRecordExponent3", kGrd + "config-dnx.txt", {"-H"}, "grendavale-dnx.bin", "Key0", "exponent3",
         "grendavale-example-key0", {}, 1,
         "Error: could not sign the DnX module with key 0 (<KEY>): its verification record came back with 0 bytes "
         "instead of 728; the key file under \"Key0\" holds an RSA key with the public exponent 3" + kExponentTail,
         false},
        {"OsRecordExponent65539", kGrd + "config-os-signed.txt", {}, "grendavale-os-signed.bin", "Key0",
         "exponent65539", "grendavale-example-key0", {}, 1,
         "Error: could not sign OS image 1 (examples/grendavale/os/kernel.bin) with key file <KEY>: its verification "
         "record came back with 0 bytes instead of 728; the key file under \"Key0\" holds an RSA key with the "
         "public exponent 65539" + kExponentTail},
        {"Record4096", ifwi, {}, "grendavale-ifwi.bin", "Key2", "rsa4096", "grendavale-example-key2", {}, 1,
         scuRecord + kSizeTail},
        {"OsRecord4096", kGrd + "config-os-signed.txt", {}, "grendavale-os-signed.bin", "Key0", "rsa4096",
         "grendavale-example-key0", {}, 1,
         "Error: could not sign OS image 1 (examples/grendavale/os/kernel.bin) with key file <KEY>: its verification "
         "record came back with 0 bytes instead of 728; the key file under \"Key0\"" + kSizeTail},
        // A key hash slot that no key fills stays zero, as it does for a key
        // that does not open; the warning says why.
        {"KeyHash4096", ifwi, {}, "grendavale-ifwi.bin", "Key4", "rsa4096", keys3to7, hashOnly, 0,
         "Warning: key file \"Key4\" (<KEY>)" + kSizeTail + "; its key hash in the SMIP device header stays zero"},
    };
}

class UnusableKeys : public UntrustedInputs, public ::testing::WithParamInterface<KeyCase> {
protected:
    static void SetUpTestSuite() {
        UntrustedInputs::SetUpTestSuite();
        MakeKeys();
    }
};

// Every record and key hash is made from N and Np alone, and a device checks
// it with the exponent 65537; the records' fields hold 2048-bit keys. A key
// that opens with its pass phrase but is of another kind is named for what
// it is, never as a pass phrase to correct.
TEST_P(UnusableKeys, AreRefusedNamingTheKeyFile) {
    const KeyCase& c = GetParam();
    const std::string key = ProtectedKey(c.key, c.passPhrase);
    ConfigEdits edits = c.edits;
    edits.emplace_back(c.keyName, key);
    const RunResult run = Run(c.config, edits, c.options);
    ASSERT_EQ(run.status, c.status) << run.out << run.err;
    std::string line = c.err;
    line.replace(line.find("<KEY>"), 5, key);
    EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("pass phrase"), std::string::npos) << run.err;
    const std::string output = root->file(kOut + "/" + c.output);
    if (c.status == 0) {
        fs::remove(output);
        return;
    }
    EXPECT_EQ(run.out.find(kCannotComplete) != std::string::npos, c.failureLine) << run.out;
    EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(Grendavale, UnusableKeys, ::testing::ValuesIn(KeyCases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// ---- XML descriptions

struct XmlCase {
    const char* name;
    std::string config;
    std::string output;      // in examples/out
    std::string xmlKey;      // the configuration key that names the description
    std::string anchor;      // the references to the entity follow this text
    size_t entityBytes;
    size_t references;
    bool refused;
};

void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.name; }

constexpr size_t kMiB = size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

std::vector<XmlCase> XmlCases() {
    const std::string ifwi = kGrd + "config-ifwi.txt";
    const std::string umipMagic = "byte_cnt=\"4\">UMIP";
    const std::string umipMagicName = "name=\"magic @0x0000";
    const std::string spctMagic = "byte_cnt=\"4\">SPCT";
    // The OS XML's numbers are decimal: the letters after the digits do not count.
    const std::string osSignature = "<signature>609439524";
    return {
        // Text a description may hold: the 64 MiB of a file.
        {"PlatformWithinTheBound", ifwi, "grendavale-ifwi.bin", "platformXML", umipMagic, kMiB, 62, false},
        {"SpctWithinTheBound", ifwi, "grendavale-ifwi.bin", "spctXML", spctMagic, kMiB, 62, false},
        {"OsWithinTheBound", kGrd + "config-os.txt", "grendavale-os.bin", "platformXML", osSignature, kMiB, 62,
         false},
        {"PlatformPastTheBound", ifwi, "grendavale-ifwi.bin", "platformXML", umipMagic, kMiB, 65, true},
        // A few hundred kilobytes that would read as 400 MB.
        {"PlatformManyReferences", ifwi, "grendavale-ifwi.bin", "platformXML", umipMagic, 200000, 2000, true},
        {"PlatformAttributePastTheBound", ifwi, "grendavale-ifwi.bin", "platformXML", umipMagicName, kMiB, 65, true},
        {"SpctPastTheBound", ifwi, "grendavale-ifwi.bin", "spctXML", spctMagic, kMiB, 65, true},
        {"OsPastTheBound", kGrd + "config-os.txt", "grendavale-os.bin", "platformXML", osSignature, kMiB, 65, true},
    };
}

class ExpandingXml : public UntrustedInputs, public ::testing::WithParamInterface<XmlCase> {
protected:
    // Under AddressSanitizer a run takes ten times the CPU time and its
    // quarantine keeps up to 256 MiB of freed blocks resident: there the
    // accepted cases expand to an eighth of the bound, and the measured run
    // keeps no quarantine, so that its peak is what the tool itself holds.
    static size_t References(const XmlCase& c) {
        return kAddressSanitizer && !c.refused ? c.references / 8 : c.references;
    }
    static kavru_test::ChildControl Measured() {
        kavru_test::ChildControl control;
        if (kAddressSanitizer) {
            control.inChild = [] {
                const char* options = std::getenv("ASAN_OPTIONS");
                const std::string before = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
                setenv("ASAN_OPTIONS", (before + "quarantine_size_mb=0").c_str(), 1);
            };
        }
        return control;
    }

    // The description under `key` in `config`, rewritten to declare an entity
    // and refer to it after `anchor`; returns the new file, relative to the root.
    static std::string Expanding(const XmlCase& c) {
        const std::string config = kavru_test::ReadText(root->file(c.config));
        const size_t at = config.find("\n" + c.xmlKey + "=") + c.xmlKey.size() + 2;
        const std::string original = config.substr(at, config.find('\n', at) - at);
        std::string text = kavru_test::ReadText(root->file(original));
        text.insert(text.find("<platform"),
                    "<!DOCTYPE platform [<!ENTITY big \"" + std::string(c.entityBytes, 'A') + "\">]>\n");
        std::string references;
        for (size_t i = 0; i < References(c); ++i) references += "&big;";
        const size_t anchor = text.find(c.anchor);
        EXPECT_NE(anchor, std::string::npos) << c.anchor;
        text.insert(anchor + c.anchor.size(), references);
        const std::string name = original.substr(0, original.size() - 4) + "-" + c.name + ".xml";
        root->write(name, text);
        return name;
    }
};

// The parser keeps entity references as they are and every query expands
// them anew, so the bound on a description's file must bound its expansion
// too: a description that expands past it is refused naming the file, one
// within it gives the image the description without entities gives, and
// either way the run stays within 256 MiB and a few seconds.
TEST_P(ExpandingXml, IsBoundedLikeItsFile) {
    const XmlCase& c = GetParam();
    const std::string xml = Expanding(c);
    const std::string output = root->file(kOut + "/" + c.output);
    Bytes expected;
    if (!c.refused) {
        const RunResult plain = Run(c.config, {}, {});
        ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
        expected = kavru_test::ReadBytes(output);
        fs::remove(output);
    }
    const RunResult run = Run(c.config, {{c.xmlKey, xml}}, {}, Measured());
    if (c.refused) {
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_NE(run.err.find("Error: the XML file " + xml +
                               " expands through its entities to more than 64 MiB, the most an XML file may hold\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("ABORT: Error in Parsing XML file " + xml + "\n"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(output));
    } else {
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(kavru_test::ReadBytes(output), expected);
        fs::remove(output);
    }
    EXPECT_LE(run.peakKiB, 256 * 1024);
    EXPECT_LE(run.cpuSeconds, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Grendavale, ExpandingXml, ::testing::ValuesIn(XmlCases()),
                         [](const ::testing::TestParamInfo<XmlCase>& info) { return info.param.name; });

}  // namespace
