// What the tool does with the files a configuration or a command line names,
// through the tool itself on the example sets copied into a scratch tree:
// an output that is the same file as any of them, directly or through links,
// is refused before a byte is written, whether the run reads that file or
// not; an input larger than any use of it can take is refused by its size
// before it is read; a path holding a NUL byte, and a missing output name,
// are named as such.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ExampleTree.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kavru_test::Bytes;

const std::string& kOut = kavru_test::kExamplesOut;
const std::string& kGrd = kavru_test::kGrendavaleExamples;
const std::string& kFf = kavru_test::kFirstFamilyExamples;

class ConfiguredInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = std::make_unique<kavru_test::TempDir>();
        kavru_test::CopyExamples(*root);
    }
    static void TearDownTestSuite() { root.reset(); }

    static kavru_test::RunResult Run(const std::string& config, const std::vector<std::string>& options) {
        std::vector<std::string> args{"-c", config};
        args.insert(args.end(), options.begin(), options.end());
        return kavru_test::RunTool(args, root->path());
    }

    // A file of `size` zero bytes that takes no room on the disk.
    static std::string Sparse(const std::string& name, off_t size) {
        const int fd = open(root->file(name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return name;
    }

    static std::unique_ptr<kavru_test::TempDir> root;
};

std::unique_ptr<kavru_test::TempDir> ConfiguredInputs::root;

TEST_F(ConfiguredInputs, AnOutputThatIsAConfiguredInputIsRefusedWhetherReadOrNot) {
    const std::string key0 = kGrd + "keys/key0.pem";
    const std::string missingKey = kGrd + "keys/not-made-yet.pem";
    const std::string velun = kFf + "tarnholm/velun-signed-fw.bin";
    const struct {
        const char* name;
        std::string base;
        kavru_test::ConfigEdits edits;  // ImageName is added: `output`
        std::vector<std::string> options;
        std::string output;
        std::string input;  // as the configuration names it
    } cases[] = {
        // No verification record of the signed image uses key 0.
        {"SignedIfwiOverKey0", kGrd + "config-ifwi.txt", {}, {}, key0, key0},
        {"SignedIfwiOverKey0ByAnotherPath", kGrd + "config-ifwi.txt", {}, {},
         "./" + kGrd + "../grendavale/keys/key0.pem", key0},
        // The unsigned SCU reads no key and no QV file.
        {"ScuOverTheQvFile", kGrd + "config-ifwi.txt", {}, {"-S"}, kGrd + "components/qv.bin",
         kGrd + "components/qv.bin"},
        {"ScuOverAKey", kGrd + "config-ifwi.txt", {}, {"-S"}, kGrd + "keys/key5.pem", kGrd + "keys/key5.pem"},
        // A configured file that does not exist yet is not created either.
        {"ScuOverAKeyNotMadeYet", kGrd + "config-ifwi.txt", {{"Key7", missingKey}}, {"-S"}, missingKey,
         missingKey},
        // The DnX bundle signs with keys 0 and 5 only.
        {"DnxOverKey3", kGrd + "config-dnx.txt", {}, {"-H"}, kGrd + "keys/key3.pem", kGrd + "keys/key3.pem"},
        // The unsigned soft-SKU file reads the hashes of keys 2 to 4 only.
        {"SoftSkuOverPublicKey0", kFf + "brackmoore-a0-softsku.txt",
         {{"Public Key0", kFf + "keys/public-key0.key"}}, {"-k", kFf + "brackmoore.xml", "-J"},
         kFf + "keys/public-key0.key", kFf + "keys/public-key0.key"},
        // The OS image reads no firmware.
        {"TarnholmOsOverAFirmware", kFf + "tarnholm-d0-os.txt", {{"Velun Signed FW", velun}},
         {"-k", kFf + "os.xml"}, velun, velun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool existed = fs::exists(root->file(c.input));
        const Bytes before = existed ? kavru_test::ReadBytes(root->file(c.input)) : Bytes();
        const std::string dir = c.input.substr(0, c.input.rfind('/'));
        const std::set<std::string> listing = kavru_test::Listing(*root, dir);
        const std::set<std::string> outListing = kavru_test::Listing(*root, kOut);
        kavru_test::ConfigEdits edits = c.edits;
        edits.push_back({"ImageName", c.output});
        const kavru_test::RunResult run = Run(kavru_test::EditedConfig(*root, c.base, edits), c.options);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        const std::string text = "he output " + c.output + " is the same file as the input " + c.input + "\n";
        EXPECT_NE(run.out.find("ABORT: T" + text), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("Error: the output " + text.substr(10)), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Stitching completed successfully"), std::string::npos);
        EXPECT_EQ(fs::exists(root->file(c.input)), existed);
        if (existed) {
            EXPECT_EQ(kavru_test::ReadBytes(root->file(c.input)), before);
        }
        EXPECT_EQ(kavru_test::Listing(*root, dir), listing);
        EXPECT_EQ(kavru_test::Listing(*root, kOut), outListing);
    }
}

// A configured input that does not exist yet, and an output name that reaches
// it only through symbolic links: the names are compared where the links
// lead, so the run is refused and nothing is created at the input's name.
// Each family, with an operation that does not read that input.
TEST_F(ConfiguredInputs, AnOutputThatReachesAConfiguredInputThroughLinksIsRefused) {
    const struct {
        const char* name;
        std::string base;
        std::vector<std::string> options;
        std::string key;
        std::string dir;  // of the input, which is not made yet
    } families[] = {
        {"Grendavale", kGrd + "config-ifwi.txt", {"-S"}, "Key7", kGrd + "keys"},
        {"Tarnholm", kFf + "tarnholm-d0-os.txt", {"-k", kFf + "os.xml"}, "Velun Signed FW", kFf + "tarnholm"},
        {"Brackmoore", kFf + "brackmoore-a0-softsku.txt", {"-k", kFf + "brackmoore.xml", "-J"}, "Public Key0",
         kFf + "keys"},
    };
    // In each shape, "IN" stands for the input's directory.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name -> target, from the root
        std::string output;
        std::string input;  // as the configuration names it
    } shapes[] = {
        {"OutputIsALinkToTheInput", {{"to-input", "IN/new.bin"}}, "to-input", "IN/new.bin"},
        {"OutputIsALinkToALinkToTheInput", {{"to-input", "IN/new.bin"}, {"to-link", "to-input"}}, "to-link",
         "IN/new.bin"},
        {"OutputIsInALinkToTheInputsDirectory", {{"to-dir", "IN"}}, "to-dir/new.bin", "IN/new.bin"},
        {"InputIsInALinkToItsDirectory", {{"to-dir", "IN"}}, "IN/new.bin", "to-dir/new.bin"},
        {"BothThroughLinks", {{"to-dir", "IN"}, {"to-input", "to-dir/new.bin"}}, "to-input", "to-dir/./new.bin"},
    };
    const auto place = [](const std::string& text, const std::string& dir) {
        const size_t at = text.find("IN");
        return at == std::string::npos ? text : text.substr(0, at) + dir + text.substr(at + 2);
    };
    for (const auto& family : families) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(family.name) + " " + shape.name);
            for (const auto& link : shape.links) {
                fs::create_symlink(root->file(place(link.second, family.dir)), root->file(link.first));
            }
            const std::string output = place(shape.output, family.dir);
            const std::string input = place(shape.input, family.dir);
            const std::set<std::string> listing = kavru_test::Listing(*root, family.dir);
            const kavru_test::RunResult run = Run(
                kavru_test::EditedConfig(*root, family.base, {{family.key, input}, {"ImageName", output}}),
                family.options);
            EXPECT_EQ(run.status, 255) << run.out << run.err;
            const std::string text = "he output " + output + " is the same file as the input " + input + "\n";
            EXPECT_NE(run.out.find("ABORT: T" + text), std::string::npos) << run.out;
            EXPECT_NE(run.err.find("Error: t" + text), std::string::npos) << run.err;
            EXPECT_EQ(kavru_test::Listing(*root, family.dir), listing);
            // So that a file wrongly made here cannot decide the next case.
            fs::remove(root->file(family.dir + "/new.bin"));
            for (const auto& link : shape.links) {
                fs::remove(root->file(link.first));
            }
        }
    }
}

// A NUL byte ends the name the system sees; the comparisons would see
// another one. Such a value is refused by its key, in the input and in the
// output name alike.
TEST_F(ConfiguredInputs, AConfiguredPathThatHoldsANulByteIsRefusedNamingItsKey) {
    const std::string nul(1, '\0');
    const struct {
        const char* name;
        std::string base;
        std::vector<std::string> options;
        std::string key;
        std::string input;  // not made yet
    } families[] = {
        {"Grendavale", kGrd + "config-ifwi.txt", {"-S"}, "Key7", kGrd + "keys/new.pem"},
        {"Tarnholm", kFf + "tarnholm-d0-os.txt", {"-k", kFf + "os.xml"}, "Velun Signed FW",
         kFf + "tarnholm/new.bin"},
        {"Brackmoore", kFf + "brackmoore-a0-softsku.txt", {"-k", kFf + "brackmoore.xml", "-J"}, "Public Key0",
         kFf + "keys/new.key"},
    };
    for (const auto& family : families) {
        const std::string dir = family.input.substr(0, family.input.rfind('/'));
        for (const bool inOutput : {false, true}) {
            SCOPED_TRACE(std::string(family.name) + (inOutput ? " ImageName" : " input"));
            const std::set<std::string> listing = kavru_test::Listing(*root, dir);
            const kavru_test::ConfigEdits edits = {{family.key, family.input + (inOutput ? "" : nul + "x")},
                                                   {"ImageName", family.input + (inOutput ? nul + "x" : "")}};
            const kavru_test::RunResult run =
                Run(kavru_test::EditedConfig(*root, family.base, edits), family.options);
            EXPECT_EQ(run.status, 255) << run.out << run.err;
            const std::string text = "he value of \"" + (inOutput ? std::string("ImageName") : family.key) +
                                     "\" is not a valid path: it holds a NUL byte after \"" + family.input + "\"\n";
            EXPECT_NE(run.out.find("ABORT: T" + text), std::string::npos) << run.out;
            EXPECT_NE(run.err.find("Error: t" + text), std::string::npos) << run.err;
            EXPECT_EQ(kavru_test::Listing(*root, dir), listing);
            fs::remove(root->file(family.input));
        }
    }
}

// Sparse files: nothing is read, so each run ends at once.
TEST_F(ConfiguredInputs, AnInputLargerThanAnyUseIsRefusedByItsSize) {
    const off_t sixGiB = off_t{6} << 30;
    const uint64_t imagePart = 0x400000 + 64;  // the 4 MiB image and a trailer
    const uint64_t description = uint64_t{64} << 20;
    const uint64_t keyFile = uint64_t{1} << 20;
    const struct {
        const char* name;
        std::string base;
        kavru_test::ConfigEdits edits;
        std::vector<std::string> options;
        std::string file;  // the sparse file
        off_t size;
        std::string source;  // what names it
        uint64_t largest;
    } cases[] = {
        // The SMIP device header sums the SCU before the SCU piece is written.
        {"ScuOfTheSignedImage", kGrd + "config-ifwi.txt", {{"scu", "big-scu.bin"}}, {}, "big-scu.bin", sixGiB,
         "\"scu\"", imagePart},
        {"ScuAlone", kGrd + "config-ifwi.txt", {{"scu", "big-scu.bin"}}, {"-S"}, "big-scu.bin", sixGiB, "\"scu\"",
         imagePart},
        {"GrendavalePlatformXml", kGrd + "config-ifwi.txt", {{"platformXML", "big.xml"}}, {}, "big.xml", sixGiB,
         "\"platformXML\"", description},
        {"SpctXml", kGrd + "config-ifwi.txt", {{"spctXML", "big.xml"}}, {}, "big.xml", sixGiB, "\"spctXML\"",
         description},
        {"KeyFile", kGrd + "config-ifwi.txt", {{"Key2", "big.pem"}}, {}, "big.pem", 2 << 20, "\"Key2\"", keyFile},
        {"FirstFamilyXml", kFf + "tarnholm-d0-mip.txt", {}, {"-k", "big.xml", "-M"}, "big.xml", sixGiB, "-k",
         description},
        {"FirstFamilyKeyFile", kFf + "brackmoore-a0-softsku.txt", {{"Public Key3", "big.key"}},
         {"-k", kFf + "brackmoore.xml", "-J"}, "big.key", 2 << 20, "\"Public Key3\"", keyFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sparse(c.file, c.size);
        const std::set<std::string> outListing = kavru_test::Listing(*root, kOut);
        const kavru_test::RunResult run = Run(kavru_test::EditedConfig(*root, c.base, c.edits), c.options);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        const std::string named = c.file + " (" + c.source + ") is " + std::to_string(c.size) + " bytes long";
        EXPECT_NE(run.err.find("Error: the input " + named + "; no use of it takes more than " +
                               std::to_string(c.largest) + " bytes\n"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find("ABORT: The input " + named + ", more than the " + std::to_string(c.largest) +
                               " bytes any use of it can take\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(kavru_test::Listing(*root, kOut), outListing);
        fs::remove(root->file(c.file));
    }
    // The configuration file itself, before a line of it is read.
    Sparse("big-config.txt", sixGiB);
    const kavru_test::RunResult run = kavru_test::RunTool({"-c", "big-config.txt"}, root->path());
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.find("ABORT: The input big-config.txt (-c) is " + std::to_string(sixGiB) +
                           " bytes long, more than the " + std::to_string(description) +
                           " bytes any use of it can take\n"),
              std::string::npos)
        << run.out;
}

// The token and FW00 go into the DnX bundle as well as into the image, and
// the bundle is not bound by the 4 MiB image: a file larger than the image
// and a trailer still makes the bundle, whole in it.
TEST_F(ConfiguredInputs, ATokenOrFw00LargerThanTheImageStillMakesTheDnxBundle) {
    const Bytes large = kavru_test::XorshiftBytes(0x400000 + 64 + 1, 0x5EED, 7);
    root->write("large.bin", large);
    for (const char* key : {"ombrelToken", "ombrelFw0"}) {
        SCOPED_TRACE(key);
        const std::string output = kOut + "/large-dnx.bin";
        const kavru_test::RunResult run =
            Run(kavru_test::EditedConfig(*root, kGrd + "config-dnx.txt", {{key, "large.bin"}, {"ImageName", output}}),
                {"-H"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Stitching completed successfully"), std::string::npos) << run.out;
        const Bytes bundle = fs::exists(root->file(output)) ? kavru_test::ReadBytes(root->file(output)) : Bytes();
        EXPECT_NE(std::search(bundle.begin(), bundle.end(), large.begin(), large.end()), bundle.end());
        fs::remove(root->file(output));
    }
}

// Without "ImageName" the output has no name; the reason line says so
// rather than naming an empty output.
TEST_F(ConfiguredInputs, AMissingOutputNameIsReportedAsNotConfigured) {
    const struct {
        const char* name;
        std::string base;
        std::vector<std::string> options;
    } cases[] = {
        {"GrendavaleIfwi", kGrd + "config-ifwi.txt", {}},
        {"GrendavaleOs", kGrd + "config-os.txt", {}},
        {"TarnholmIfwi", kFf + "tarnholm-d0-ifwi.txt", {"-k", kFf + "tarnholm-d0.xml", "-G"}},
        {"BrackmooreOs", kFf + "brackmoore-a0-os.txt", {"-k", kFf + "os.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> outListing = kavru_test::Listing(*root, kOut);
        const kavru_test::RunResult run = Run(kavru_test::EditedConfig(*root, c.base, {{"ImageName", ""}}), c.options);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_NE(run.err.find("Error: cannot open the output: no output name is configured\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("output :"), std::string::npos) << run.err;
        EXPECT_EQ(kavru_test::Listing(*root, kOut), outListing);
    }
}

// A key file that holds no usable key is named with its key and what is
// wrong with it; only a real pass-phrase failure asks for the pass phrase.
TEST_F(ConfiguredInputs, AKeyFileWithoutAnRsaPrivateKeyIsReportedAsSuch) {
    const std::string key2 = kGrd + "keys/key2.pem";
    root->write("empty.pem", std::string());
    root->write("garbage.pem", "Key2 of the lab, ask Ana\n");
    ASSERT_EQ(kavru_test::RunProgram({"/usr/bin/openssl", "pkey", "-in", root->file(key2), "-passin",
                                      "pass:grendavale-example-key2", "-pubout", "-out", root->file("public.pem")})
                  .status,
              0);
    ASSERT_EQ(kavru_test::RunProgram({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                                      "ec_paramgen_curve:P-256", "-out", root->file("ec.pem")})
                  .status,
              0);
    const std::string passPhraseRemedy =
        "did not open with the pass phrase under \"scuPassphrase\": correct the pass phrase, or \"scuKeyIndex\" "
        "if it selects the wrong key";
    const struct {
        const char* name;
        kavru_test::ConfigEdits edits;
        std::string keyFile;
        std::string reason;
    } cases[] = {
        {"Empty", {{"Key2", "empty.pem"}}, "empty.pem", "is empty"},
        {"NotPem", {{"Key2", "garbage.pem"}}, "garbage.pem", "is not a PEM file"},
        {"PublicKey", {{"Key2", "public.pem"}}, "public.pem", "holds a public key, not a private key"},
        {"EcKey", {{"Key2", "ec.pem"}}, "ec.pem", "holds an EC key, not an RSA key"},
        {"WrongPassPhrase", {{"scuPassphrase", "grendavale-example-key1"}}, key2, passPhraseRemedy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> outListing = kavru_test::Listing(*root, kOut);
        const kavru_test::RunResult run = Run(kavru_test::EditedConfig(*root, kGrd + "config-ifwi.txt", c.edits), {});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("Error: could not sign SCU with key 2 (" + c.keyFile +
                               "): its verification record came back with 0 bytes instead of 728; the key file "
                               "under \"Key2\" " + c.reason + "\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(kavru_test::Listing(*root, kOut), outListing);
    }
}

}  // namespace
