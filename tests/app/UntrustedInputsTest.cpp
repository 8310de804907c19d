// Inputs a supplier hands over that the image must not trust, through the
// tool on the example sets copied into a scratch tree: signing keys that open
// but that no device checks the records with (and, beside them, the smaller
// keys the records still hold), and XML descriptions whose entities expand
// far beyond their files.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ExampleTree.h"
#include "GrendavaleTestSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using grdvl_engine_test::Slice;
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

    // The unprotected key `name`, relative to the root: "rsa<bits>" of the
    // exponent 65537, or "exponent<e>" of 2048 bits. Only the key cases make
    // keys, each once, when a case first needs it.
    static std::string Key(const std::string& name) {
        const std::string file = name + ".pem";
        if (!fs::exists(root->file(file))) {
            const bool bySize = name.compare(0, 3, "rsa") == 0;
            const std::string number = name.substr(bySize ? 3 : std::string("exponent").size());
            const std::string bits = bySize ? number : "2048";
            std::vector<std::string> args{"genpkey", "-algorithm", "RSA", "-out", root->file(file)};
            args.insert(args.end(), {"-pkeyopt", "rsa_keygen_bits:" + bits});
            if (!bySize) {
                args.insert(args.end(), {"-pkeyopt", "rsa_keygen_pubexp:" + number});
            }
            Openssl(args);
        }
        return file;
    }

    // The key `name` protected with `passPhrase`, relative to the root.
    static std::string ProtectedKey(const std::string& name, const std::string& passPhrase) {
        const std::string file = name + "-" + passPhrase + ".pem";
        if (!fs::exists(root->file(file))) {
            Openssl({"pkey", "-in", root->file(Key(name)), "-aes256", "-passout", "pass:" + passPhrase, "-out",
                     root->file(file)});
        }
        return file;
    }

    // The key `name` as the first two families keep it: N and d in two files
    // of 256 bytes, most significant first, as "\xNN" groups; relative to the
    // root.
    static std::pair<std::string, std::string> KeyFilePair(const std::string& name) {
        const std::pair<std::string, std::string> files{name + "-n.key", name + "-d.key"};
        if (!fs::exists(root->file(files.first))) {
            const RunResult split =
                kavru_test::RunPython(R"PY(
import sys
from cryptography.hazmat.primitives import serialization
key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)
for path, value in ((sys.argv[2], key.public_key().public_numbers().n), (sys.argv[3], key.private_numbers().d)):
    data = value.to_bytes(256, 'big')
    rows = [''.join('\\x%02x' % b for b in data[i:i + 16]) for i in range(0, 256, 16)]
    open(path, 'w').write('\n'.join(rows) + '\n')
)PY",
                                      {root->file(Key(name)), root->file(files.first), root->file(files.second)});
            EXPECT_EQ(split.status, 0) << split.err;
        }
        return files;
    }

    static RunResult Run(const std::string& base, const ConfigEdits& edits, const std::vector<std::string>& options) {
        std::vector<std::string> args{"-c", kavru_test::EditedConfig(*root, base, edits)};
        args.insert(args.end(), options.begin(), options.end());
        return kavru_test::RunTool(args, root->path());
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
    std::string stop{};       // the line standard output ends with, for a run stopped where the key is used
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const std::string kExponentTail = "; devices check the records with the exponent 65537";

std::string SizeTail(int bits) {
    return " holds an RSA-" + std::to_string(bits) + " key; the records hold RSA-2048 keys";
}

// True when the last line of `text` is `line` (which ends with "\n").
bool EndsWithLine(const std::string& text, const std::string& line) {
    const std::string last = "\n" + line;
    return text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
}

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
    const std::string osRecord = "Error: could not sign OS image 1 (examples/grendavale/os/kernel.bin) with key file "
                                 "<KEY>: its verification record came back with 0 bytes instead of 728; the key file "
                                 "under \"Key0\"";
    const std::string dnxRecord = "Error: could not sign the DnX module with key 0 (<KEY>): its verification record "
                                  "came back with 0 bytes instead of 728; the key file under \"Key0\"";
    // The stop of a key whose Np takes more than the 20 bytes of its field.
    const std::string npStop = "Error: Np does not fit into the header field\n";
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
         dnxRecord + " holds an RSA key with the public exponent 3" + kExponentTail, false},
        {"OsRecordExponent65539", kGrd + "config-os-signed.txt", {}, "grendavale-os-signed.bin", "Key0",
         "exponent65539", "grendavale-example-key0", {}, 1,
         osRecord + " holds an RSA key with the public exponent 65539" + kExponentTail},
        {"Record4096", ifwi, {}, "grendavale-ifwi.bin", "Key2", "rsa4096", "grendavale-example-key2", {}, 1,
         scuRecord + SizeTail(4096)},
        {"OsRecord4096", kGrd + "config-os-signed.txt", {}, "grendavale-os-signed.bin", "Key0", "rsa4096",
         "grendavale-example-key0", {}, 1, osRecord + SizeTail(4096)},
        // A key hash slot that no key fills stays zero, as it does for a key
        // that does not open; the warning says why.
        {"KeyHash4096", ifwi, {}, "grendavale-ifwi.bin", "Key4", "rsa4096", keys3to7, hashOnly, 0,
         "Warning: key file \"Key4\" (<KEY>)" + SizeTail(4096) + "; its key hash in the SMIP device header stays zero"},
        // Keys too small: up to 2020 bits, Np needs more than its 20 bytes and
        // the run stops where the key is first used, with that stop's own
        // line and status; from 2021 to 2040 bits, N is shorter than its 256
        // bytes. Either way the key file is named with its size.
        {"Record1024", ifwi, {}, "grendavale-ifwi.bin", "Key2", "rsa1024", "grendavale-example-key2", {}, 1,
         scuRecord + SizeTail(1024), false, npStop},
        {"Record1536", ifwi, {}, "grendavale-ifwi.bin", "Key2", "rsa1536", "grendavale-example-key2", {}, 1,
         scuRecord + SizeTail(1536), false, npStop},
        {"Record2020", ifwi, {}, "grendavale-ifwi.bin", "Key2", "rsa2020", "grendavale-example-key2", {}, 1,
         scuRecord + SizeTail(2020), false, npStop},
        {"Record2040", ifwi, {}, "grendavale-ifwi.bin", "Key2", "rsa2040", "grendavale-example-key2", {}, 1,
         scuRecord + SizeTail(2040)},
        {"KeyHash1024", ifwi, {}, "grendavale-ifwi.bin", "Key4", "rsa1024", keys3to7, hashOnly, 1,
         "Error: key file \"Key4\" (<KEY>)" + SizeTail(1024) + hashCannot, false, npStop},
        {"KeyHash2020", ifwi, {}, "grendavale-ifwi.bin", "Key4", "rsa2020", keys3to7, hashOnly, 1,
         "Error: key file \"Key4\" (<KEY>)" + SizeTail(2020) + hashCannot, false, npStop},
        {"KeyHash2040", ifwi, {}, "grendavale-ifwi.bin", "Key4", "rsa2040", keys3to7, hashOnly, 0,
         "Warning: key file \"Key4\" (<KEY>)" + SizeTail(2040) + "; its key hash in the SMIP device header stays zero"},
        {"DnxRecord2020", kGrd + "config-dnx.txt", {"-H"}, "grendavale-dnx.bin", "Key0", "rsa2020",
         "grendavale-example-key0", {}, 1, dnxRecord + SizeTail(2020), false, npStop},
        {"OsRecord1536", kGrd + "config-os-signed.txt", {}, "grendavale-os-signed.bin", "Key0", "rsa1536",
         "grendavale-example-key0", {}, 1, osRecord + SizeTail(1536), false, npStop},
    };
}

class UnusableKeys : public UntrustedInputs, public ::testing::WithParamInterface<KeyCase> {};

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
    if (!c.stop.empty()) {
        EXPECT_TRUE(EndsWithLine(run.out, c.stop)) << run.out;
    }
    EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(Grendavale, UnusableKeys, ::testing::ValuesIn(KeyCases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// The first two families keep N and d in key files and sign with the
// exponent 65537 by construction; a pair made with another exponent fails the
// check of every signature after it is made, and no image is written.
class FirstFamilyKeys : public UntrustedInputs {};

TEST_F(FirstFamilyKeys, PairOfAnotherExponentIsRefused) {
    const auto pair = KeyFilePair("exponent3");
    const RunResult run = Run("examples/first-families/brackmoore-a0-softsku.txt",
                              {{"SoftFuse PublicKey", pair.first}, {"SoftFuse PrivateKey", pair.second}},
                              {"-k", "examples/first-families/brackmoore.xml", "--Generate Signed Soft Sku File"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Internal error: signature validation failed: "), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(root->file(kOut + "/brackmoore-a0-softsku.bin")));
}

struct FirstFamilyKeyCase {
    const char* name;
    std::string config;
    std::vector<std::string> options;
    std::string output;      // in examples/out
    std::string publicKey;   // the configuration keys of the pair: "Public Key0"
    std::string privateKey;
    int bits;
    std::string piece;       // the part signed, as the messages name it
    int status;
    std::string stop;        // the line standard output ends with
};

void PrintTo(const FirstFamilyKeyCase& c, std::ostream* os) { *os << c.name; }

std::vector<FirstFamilyKeyCase> FirstFamilyKeyCases() {
    const std::string ff = kavru_test::kFirstFamilyExamples;
    const std::vector<std::string> softSku{"-k", ff + "brackmoore.xml", "--Generate Signed Soft Sku File"};
    const std::string softSkuAbort = "ABORT: VRL signing of SoftSkuBlock failed (error 5)\n";
    const std::string kernel = ff + "common/os-kernel.bin";
    return {
        {"SoftSku1024", ff + "brackmoore-a0-softsku.txt", softSku, "brackmoore-a0-softsku.bin", "SoftFuse PublicKey",
         "SoftFuse PrivateKey", 1024, "SoftSkuBlock", 255, softSkuAbort},
        {"SoftSku2020", ff + "brackmoore-a0-softsku.txt", softSku, "brackmoore-a0-softsku.bin", "SoftFuse PublicKey",
         "SoftFuse PrivateKey", 2020, "SoftSkuBlock", 255, softSkuAbort},
        {"SoftSku2040", ff + "brackmoore-a0-softsku.txt", softSku, "brackmoore-a0-softsku.bin", "SoftFuse PublicKey",
         "SoftFuse PrivateKey", 2040, "SoftSkuBlock", 1, "Building the private key failed, sorry!\n"},
        {"OsImage1536", ff + "brackmoore-a0-os.txt", {"-k", "os-signed.xml"}, "brackmoore-a0-os.bin", "Public Key0",
         "Private Key0", 1536, kernel, 255, "ABORT: VRL signing of " + kernel + " failed (error 5)\n"},
    };
}

class FirstFamilyKeySizes : public UntrustedInputs, public ::testing::WithParamInterface<FirstFamilyKeyCase> {
protected:
    // The example OS image, marked signed: key pair 0 signs it.
    static void SetUpTestSuite() {
        UntrustedInputs::SetUpTestSuite();
        std::string xml = kavru_test::ReadText(root->file(kavru_test::kFirstFamilyExamples + "os.xml"));
        const std::string unsignedImage = "<is_image_signed>0<";
        xml.replace(xml.find(unsignedImage), unsignedImage.size(), "<is_image_signed>1<");
        root->write("os-signed.xml", xml);
    }
};

// A modulus too small for the records fails where the part is signed, as it
// always has: Np does not fit its field up to 2020 bits, and the vendor
// layer builds no key of fewer than 2048. The failure names no file; the
// line before it names the public key file, its configuration key and its
// size.
TEST_P(FirstFamilyKeySizes, TooSmallAreNamed) {
    const FirstFamilyKeyCase& c = GetParam();
    const auto pair = KeyFilePair("rsa" + std::to_string(c.bits));
    const RunResult run = Run(c.config, {{c.publicKey, pair.first}, {c.privateKey, pair.second}}, c.options);
    ASSERT_EQ(run.status, c.status) << run.out << run.err;
    const std::string line = "\nError: could not sign " + c.piece + ": the key file under \"" + c.publicKey + "\" (" +
                             pair.first + ")" + SizeTail(c.bits) + "\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    EXPECT_TRUE(EndsWithLine(run.out, c.stop)) << run.out;
    EXPECT_FALSE(fs::exists(root->file(kOut + "/" + c.output)));
}

INSTANTIATE_TEST_SUITE_P(FirstFamilies, FirstFamilyKeySizes, ::testing::ValuesIn(FirstFamilyKeyCases()),
                         [](const ::testing::TestParamInfo<FirstFamilyKeyCase>& info) { return info.param.name; });

// Keys of 2041 to 2047 bits fill the 256 bytes of N (its first byte below
// 0x80) and leave Np room in its 20: a Grendavale record and key hash carry
// them as they carry a 2048-bit key, checked here by python3-cryptography
// from the key file alone.
class FittingKeys : public UntrustedInputs, public ::testing::WithParamInterface<int> {};

TEST_P(FittingKeys, SignRecordsAndKeyHashes) {
    const std::string name = "rsa" + std::to_string(GetParam());

    // The DnX record comes first in its image; it covers the module without
    // its "$ARB" trailer.
    const std::string dnxPass = "grendavale-example-key0";
    const std::string dnxKey = ProtectedKey(name, dnxPass);
    const RunResult dnx = Run(kGrd + "config-dnx.txt", {{"Key0", dnxKey}}, {"-H"});
    ASSERT_EQ(dnx.status, 0) << dnx.out << dnx.err;
    const Bytes module = kavru_test::ReadBytes(root->file(kGrd + "components/dnx.bin"));
    const Bytes image = kavru_test::ReadBytes(root->file(kOut + "/grendavale-dnx.bin"));
    const grdvl_engine_test::ExpectedVrl record{
        "DxxM", root->file(dnxKey), dnxPass, {{Slice(module, 0, module.size() - 64), 0x00400000, 0x2D8}}, 0, 0};
    EXPECT_TRUE(grdvl_engine_test::VrlIsValid(Slice(image, 0, 728), record));

    // Key 4 signs QV and mQV and has its key hash in the SMIP device header,
    // which lies at its storage address (0x116D8 in config-ifwi.txt) and
    // holds the hashes of key files 3 to 7 from its byte 0x7B0.
    const std::string ifwiPass = "grendavale-example-keys3to7";
    const std::string ifwiKey = ProtectedKey(name, ifwiPass);
    const RunResult ifwi = Run(kGrd + "config-ifwi.txt", {{"Key4", ifwiKey}}, {});
    ASSERT_EQ(ifwi.status, 0) << ifwi.out << ifwi.err;
    EXPECT_EQ(ifwi.err, "");
    const Bytes ifwiImage = kavru_test::ReadBytes(root->file(kOut + "/grendavale-ifwi.bin"));
    EXPECT_EQ(Slice(ifwiImage, 0x116D8 + 0x7B0 + 16, 16),
              grdvl_engine_test::PythonKeyHash(root->file(ifwiKey), ifwiPass));
}

INSTANTIATE_TEST_SUITE_P(Grendavale, FittingKeys, ::testing::Values(2041, 2047),
                         [](const ::testing::TestParamInfo<int>& info) { return "Rsa" + std::to_string(info.param); });

// ---- XML descriptions

struct XmlCase {
    const char* name;
    std::string config;
    std::string output;       // in examples/out
    std::string xmlKey;       // the configuration key that names the description
    std::string declaration;  // written before the root element
    std::string anchor;       // `insertion` follows the first occurrence of this text
    std::string insertion;
    std::string refusal;      // what the message says after the file's name; empty when taken
};

void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.name; }

constexpr size_t kMiB = size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string Times(const std::string& text, size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i) result += text;
    return result;
}

std::string Entity(size_t bytes) {
    return "<!DOCTYPE platform [<!ENTITY big \"" + std::string(bytes, 'A') + "\">]>\n";
}

std::vector<XmlCase> XmlCases() {
    const std::string ifwi = kGrd + "config-ifwi.txt";
    const std::string os = kGrd + "config-os.txt";
    const std::string umipMagic = "byte_cnt=\"4\">UMIP";
    const std::string umipMagicName = "name=\"magic @0x0000";
    const std::string spctMagic = "byte_cnt=\"4\">SPCT";
    // The OS XML's numbers are decimal: the letters after the digits do not count.
    const std::string osSignature = "<signature>609439524";
    const std::string mib = Entity(kMiB);
    // Under AddressSanitizer, where a run takes ten times the CPU time, the
    // accepted expansions are an eighth of the bound.
    const std::string within = Times("&big;", kAddressSanitizer ? 62 / 8 : 62);
    const std::string past = Times("&big;", 65);
    const std::string expands = " expands through its entities to more than 64 MiB, the most an XML file may hold";
    const std::string nodes = " holds more nodes than fit in 64 MiB, the most an XML file may take in memory";
    return {
        // Text a description may hold: the 64 MiB of a file.
        {"PlatformWithinTheBound", ifwi, "grendavale-ifwi.bin", "platformXML", mib, umipMagic, within, ""},
        {"SpctWithinTheBound", ifwi, "grendavale-ifwi.bin", "spctXML", mib, spctMagic, within, ""},
        {"OsWithinTheBound", os, "grendavale-os.bin", "platformXML", mib, osSignature, within, ""},
        {"PlatformPastTheBound", ifwi, "grendavale-ifwi.bin", "platformXML", mib, umipMagic, past, expands},
        // A few hundred kilobytes that would read as 400 MB.
        {"PlatformManyReferences", ifwi, "grendavale-ifwi.bin", "platformXML", Entity(200000), umipMagic,
         Times("&big;", 2000), expands},
        {"PlatformAttributePastTheBound", ifwi, "grendavale-ifwi.bin", "platformXML", mib, umipMagicName, past,
         expands},
        {"SpctPastTheBound", ifwi, "grendavale-ifwi.bin", "spctXML", mib, spctMagic, past, expands},
        {"OsPastTheBound", os, "grendavale-os.bin", "platformXML", mib, osSignature, past, expands},
        // Without entities: 16 MB of empty elements would be a tree of some
        // 600 MB, 20 MB of attributes one of 700 MB.
        {"PlatformManyElements", ifwi, "grendavale-ifwi.bin", "platformXML", "", "</header>",
         "<pad>" + Times("<x/>", 4000000) + "</pad>", nodes},
        {"OsManyAttributes", os, "grendavale-os.bin", "platformXML", "", "</os_image>",
         "<pad>" + Times("<x a=\"\"/>", 2000000) + "</pad>", nodes},
    };
}

class ExpandingXml : public UntrustedInputs, public ::testing::WithParamInterface<XmlCase> {
protected:
    // Under AddressSanitizer the quarantine keeps up to 256 MiB of freed
    // blocks resident: the measured run keeps none, so that its peak is what
    // the tool itself holds.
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

    // The tool's peak resident memory (KiB) and CPU time (seconds) for a run
    // with `edits`. A child forked from this test would count the test's own
    // pages (under AddressSanitizer, hundreds of megabytes of shadow) until it
    // execs, so python3 forks the tool from a small process and reports its
    // rusage, written to `usage` as "<peak> <seconds>".
    static RunResult RunMeasured(const std::string& base, const ConfigEdits& edits, long& peakKiB,
                                 double& cpuSeconds) {
        const std::string usage = root->file("usage.txt");
        const std::string script =
            "import os, sys\n"
            "pid = os.fork()\n"
            "if pid == 0:\n"
            "    os.execv(sys.argv[2], sys.argv[2:])\n"
            "_, status, use = os.wait4(pid, 0)\n"
            "open(sys.argv[1], 'w').write('%d %f' % (use.ru_maxrss, use.ru_utime + use.ru_stime))\n"
            "sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))\n";
        const std::vector<std::string> argv{KAVRU_PYTHON, "-c", script, usage, KAVRU_BINARY, "-c",
                                            kavru_test::EditedConfig(*root, base, edits)};
        const RunResult run = kavru_test::RunProgram(argv, root->path(), Measured());
        peakKiB = -1;
        cpuSeconds = -1;
        std::istringstream(kavru_test::ReadText(usage)) >> peakKiB >> cpuSeconds;
        return run;
    }

    // The description under `xmlKey` in `config`, rewritten as the case says;
    // returns the new file, relative to the root.
    static std::string Rewritten(const XmlCase& c) {
        const std::string config = kavru_test::ReadText(root->file(c.config));
        const size_t at = config.find("\n" + c.xmlKey + "=") + c.xmlKey.size() + 2;
        const std::string original = config.substr(at, config.find('\n', at) - at);
        std::string text = kavru_test::ReadText(root->file(original));
        text.insert(text.find("<platform"), c.declaration);
        const size_t anchor = text.find(c.anchor);
        EXPECT_NE(anchor, std::string::npos) << c.anchor;
        text.insert(anchor + c.anchor.size(), c.insertion);
        const std::string name = original.substr(0, original.size() - 4) + "-" + c.name + ".xml";
        root->write(name, text);
        return name;
    }
};

// The parser keeps entity references as they are and every query expands
// them anew, so the bound on a description's file must bound its expansion
// too, and the tree it parses into: a description past either is refused
// naming the file, one within gives the image the description without
// entities gives, and either way the run stays within 256 MiB and a few
// seconds.
TEST_P(ExpandingXml, IsBoundedLikeItsFile) {
    const XmlCase& c = GetParam();
    const std::string xml = Rewritten(c);
    const std::string output = root->file(kOut + "/" + c.output);
    const bool refused = !c.refusal.empty();
    Bytes expected;
    if (!refused) {
        const RunResult plain = Run(c.config, {}, {});
        ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
        expected = kavru_test::ReadBytes(output);
        fs::remove(output);
    }
    long peakKiB = 0;
    double cpuSeconds = 0;
    const RunResult run = RunMeasured(c.config, {{c.xmlKey, xml}}, peakKiB, cpuSeconds);
    if (refused) {
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_NE(run.err.find("Error: the XML file " + xml + c.refusal + "\n"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("ABORT: Error in Parsing XML file " + xml + "\n"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(output));
    } else {
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(kavru_test::ReadBytes(output), expected);
        fs::remove(output);
    }
    EXPECT_GT(peakKiB, 0);
    EXPECT_LE(peakKiB, 256 * 1024);
    EXPECT_GE(cpuSeconds, 0.0);
    EXPECT_LE(cpuSeconds, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Grendavale, ExpandingXml, ::testing::ValuesIn(XmlCases()),
                         [](const ::testing::TestParamInfo<XmlCase>& info) { return info.param.name; });

}  // namespace
