// The third family's configuration loader, signing parameters and number
// converter.
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "StitchingConfig.h"

namespace {

using config_test::ConfigTest;
using config_test::RunInChild;
using Store = GrendavaleStitchOptions;

// One text and the number ConvertHexStringToInteger must return for it.
struct NumberCase {
    const char* text;
    uint32_t expected;
};

TEST(ConvertHexStringToInteger, ReadsWholeDecimalAndHexadecimalNumbers) {
    // An empty value gives 255, the same value unset signing parameters get further down; "007" is
    // read as decimal 7, not octal, and 3221225472 checks that values above the signed 32-bit
    // range survive.
    const NumberCase cases[] = {
        {"", 255u},
        {"0x1F", 31u},
        {"0X1F", 31u},  // either case of the prefix selects hexadecimal
        {"0xabCD", 0xABCDu},
        {"0x0000000000FF", 255u},
        {"0xFFFFFFFF", 4294967295u},
        {"4096", 4096u},
        {"007", 7u},
        {"0", 0u},
        {"3221225472", 0xC0000000u},  // above the signed range
        {"4294967295", 4294967295u},
    };
    StitchingConfig config;
    for (const NumberCase& c : cases) {
        // Accepted numbers do not depend on the key name; the key only appears in the message when
        // a number is rejected, as the next test shows.
        EXPECT_EQ(config.ConvertHexStringToInteger(c.text, "scuLoadAddress"), c.expected) << "'" << c.text << "'";
    }
}

class RejectedNumberTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RejectedNumberTest, StopsTheRunNamingTheKey) {
    const std::string text = GetParam();
    // The conversion runs in a forked child because a rejected number ends the process.
    const auto result = RunInChild([&] { StitchingConfig().ConvertHexStringToInteger(text, "qvStorageAddress"); });
    EXPECT_EQ(result.status, 255);
    // Standard error gets the key and the raw text, and standard output gets the ABORT line.
    EXPECT_EQ(result.err, "Invalid number for qvStorageAddress in configuration file: " + text + "\n");
    EXPECT_EQ(result.out,
              "ABORT: Configuration key qvStorageAddress does not hold a 32-bit decimal or 0x-prefixed "
              "hexadecimal number: " +
                  text + "\n");
}

// Rejected forms cover letters before, inside or after the digits, a doubled or bare prefix,
// signs, an inner blank, and values one past 0xFFFFFFFF in both bases or far beyond.
INSTANTIATE_TEST_SUITE_P(NotWholeOr32Bit, RejectedNumberTest,
                         ::testing::Values("x1F", "12x34", "0x0x1F", "0x10zz", "0x", "abc", "10abc", "-1", "+5",
                                           "1 2", "4294967296", "0x100000000", "99999999999999999999999"));

TEST_F(ConfigTest, OnlyPlatformTypeChangesNothing) {
    const std::string path = UseConfig("PlatformType=GRDVLA0\n");
    Store* store = Store::Instance();
    // Set as if from the command line, to show that a file without SerialNumber leaves it alone.
    store->SetSerialNumber("from-command-line");
    StitchingConfig config;
    config.outputFileName = "kept.bin";
    // Without ImageType the stitching value is FWUSB, and without ImageName neither the config's
    // nor the store's output name changes.
    EXPECT_TRUE(config.LoadGrendavaleConfigurationFile(path));
    EXPECT_EQ(config.outputFileName, "kept.bin");
    EXPECT_EQ(config.stitchingValue, StitchingConfig::FWUSB);
    EXPECT_EQ(store->GetOutputFileName(), "");
    EXPECT_TRUE(store->fileTable.empty());
    EXPECT_EQ(store->GetSerialNumber(), "from-command-line");
}

TEST_F(ConfigTest, EveryNonEmptyComponentKeyIsStoredUnderItsName) {
    const std::vector<std::string> keys = {
        "spctXML", "rcompDataFile", "mqvHOBDataFile", "scu", "qv", "oemhooks", "mqv", "dnx", "ombrelToken",
        "ombrelFw0", "videoEncoder", "videoDecoder", "spat", "ombrelFW1Resident", "ombrelFW1iCache", "ombrelFW2",
        "ombrelFW3", "ombrelFW4", "ombrelFW5", "ombrelFW6", "ombrelFW7", "ombrelFW8", "ombrelFW9", "ombrelFW10",
        "romPatch", "romPatchParameter", "signedSmipNonDevice", "signedSmipDevice", "signedScu", "signedQv",
        "signedMqv", "signedOmbrelToken", "signedOmbrelFw0", "signedVideoEncoder", "signedVideoDecoder",
        "signedSPAT", "signedSPCT0", "signedSPCT1", "signedSPCT2", "signedSPCT3", "signedSPCT4", "signedSPCT5",
        "signedSPCT6", "signedSPCT7", "signedSPCT8", "signedOmbrelFW1", "signedOmbrelFW2", "signedOmbrelFW3",
        "signedOmbrelFW4", "signedOmbrelFW5", "signedOmbrelFW6", "signedOmbrelFW7", "signedOmbrelFW8",
        "signedOmbrelFW9", "signedOmbrelFW10", "signedRomPatch"};
    // romPatch appears here and again in the loop below; the later line wins, so the table expects
    // romPatch.bin.
    std::string lines = "PlatformType=GRDVLA0\nImageType=OSUSB\nImageName=out/ifwi.bin\nromPatch=first.bin\n";
    for (const std::string& key : keys) {
        lines += key + "=" + key + ".bin\n";
    }
    // Keys that are not the loader's own are not copied.
    lines += "platformXML=p.xml\ndnxType=dorm\nsignedOmbrelFW0=wrong.bin\nscuKeyIndex=1\n";
    const std::string path = UseConfig(lines);

    Store* store = Store::Instance();
    // This earlier value must be replaced, because scu is in the list and the check below compares
    // every listed key.
    store->fileTable["scu"] = "earlier.bin";
    StitchingConfig config;
    ASSERT_TRUE(config.LoadGrendavaleConfigurationFile(path));
    EXPECT_EQ(config.outputFileName, "out/ifwi.bin");
    EXPECT_EQ(store->GetOutputFileName(), "out/ifwi.bin");
    EXPECT_EQ(config.stitchingValue, StitchingConfig::OSUSB);
    // Equal sizes prove that none of the extra keys was copied.
    EXPECT_EQ(store->fileTable.size(), keys.size());
    for (const std::string& key : keys) {
        EXPECT_EQ(store->fileTable[key], key + ".bin") << key;
    }
    // The pre-signed FW00 is its own file, not the token's.
    EXPECT_EQ(store->GetSignedOmbrelFw0(), "signedOmbrelFw0");
    // The getter returns a key name, which then indexes the file table.
    EXPECT_EQ(store->fileTable[store->GetSignedOmbrelFw0()], "signedOmbrelFw0.bin");
}

TEST_F(ConfigTest, EmptyValuesKeepWhatWasStored) {
    const std::string path = UseConfig("PlatformType=GRDVLA0\nsignedScu=\nSerialNumber=\nUserID=\nSPAT_DEBUG=\n");
    Store* store = Store::Instance();
    store->fileTable["signedScu"] = "earlier.bin";
    store->SetSerialNumber("123");
    store->SetUserID("7");
    store->SetSpatDebug(true);
    StitchingConfig config;
    // Each key is present but empty, so every earlier value must survive.
    ASSERT_TRUE(config.LoadGrendavaleConfigurationFile(path));
    EXPECT_EQ(store->fileTable["signedScu"], "earlier.bin");
    EXPECT_EQ(store->GetSerialNumber(), "123");
    EXPECT_EQ(store->GetUserID(), 7u);
    EXPECT_TRUE(store->GetSpatDebug());
}

TEST_F(ConfigTest, SpatSettingsOverrideTheCommandLine) {
    // The cases fit a leading decimal number tested for nonzero: "0x1" stops at the x and reads 0,
    // "abc" reads 0, and the blanks before 3 are skipped.
    const struct {
        const char* debugValue;
        bool expected;
    } cases[] = {{"0", false}, {"abc", false}, {"0x1", false}, {"2", true}, {"-1", true}, {"  3", true}};
    for (const auto& c : cases) {
        // The stores are reset by hand because all cases share one test and SetUp ran only once.
        OverrideConfig::ResetForTesting();
        StitchOptions::ResetForTesting();
        Store::ResetForTesting();
        Store* store = Store::Instance();
        // Starting from the opposite value proves that the file, not the earlier setting, decides
        // the result.
        store->SetSpatDebug(!c.expected);
        store->SetSerialNumber("cli");
        const std::string path = UseConfig(std::string("PlatformType=GRDVLA0\nSPAT_DEBUG=") + c.debugValue +
                                           "\nSerialNumber=SN-42\nUserID=0x10\n");
        StitchingConfig config;
        ASSERT_TRUE(config.LoadGrendavaleConfigurationFile(path));
        EXPECT_EQ(store->GetSpatDebug(), c.expected) << c.debugValue;
        EXPECT_EQ(store->GetSerialNumber(), "SN-42");
        // UserID=0x10 becomes 16, so UserID accepts the hexadecimal prefix.
        EXPECT_EQ(store->GetUserID(), 16u);
    }
}

// Named getters of one component's signing parameters.
struct ParameterGetters {
    // Each of the component's configuration keys starts with this prefix, for example scuKeyIndex
    // or scuPassphrase.
    const char* prefix;
    // Pointers to const member functions of the store, called through ->* in the tests below.
    uint32_t (Store::*keyIndex)() const;
    uint32_t (Store::*loadAddress)() const;
    uint32_t (Store::*storageAddress)() const;
    std::string (Store::*passPhrase)() const;
};

// The ombrelFw0 row reads its numbers through the Fw00 getters and its passphrase through the Fw0
// getter.
const ParameterGetters kImageComponents[] = {
    {"smipNonDevice", &Store::GetSmipNonDeviceKeyIndex, &Store::GetSmipNonDeviceLoadAddress,
     &Store::GetSmipNonDeviceStorageAddress, &Store::GetSmipNonDevicePassPhrase},
    {"smipDevice", &Store::GetSmipDeviceKeyIndex, &Store::GetSmipDeviceLoadAddress,
     &Store::GetSmipDeviceStorageAddress, &Store::GetSmipDevicePassPhrase},
    {"scu", &Store::GetScuKeyIndex, &Store::GetScuLoadAddress, &Store::GetScuStorageAddress,
     &Store::GetScuPassPhrase},
    {"qv", &Store::GetQvKeyIndex, &Store::GetQvLoadAddress, &Store::GetQvStorageAddress, &Store::GetQvPassPhrase},
    {"mqv", &Store::GetMqvKeyIndex, &Store::GetMqvLoadAddress, &Store::GetMqvStorageAddress,
     &Store::GetMqvPassPhrase},
    {"ombrelToken", &Store::GetOmbrelTokenKeyIndex, &Store::GetOmbrelTokenLoadAddress,
     &Store::GetOmbrelTokenStorageAddress, &Store::GetOmbrelTokenPassPhrase},
    {"ombrelFw0", &Store::GetOmbrelFw00KeyIndex, &Store::GetOmbrelFw00LoadAddress,
     &Store::GetOmbrelFw00StorageAddress, &Store::GetOmbrelFw0PassPhrase},
    {"videoEncoder", &Store::GetVideoEncoderKeyIndex, &Store::GetVideoEncoderLoadAddress,
     &Store::GetVideoEncoderStorageAddress, &Store::GetVideoEncoderPassPhrase},
    {"videoDecoder", &Store::GetVideoDecoderKeyIndex, &Store::GetVideoDecoderLoadAddress,
     &Store::GetVideoDecoderStorageAddress, &Store::GetVideoDecoderPassPhrase},
    {"spat", &Store::GetSpatKeyIndex, &Store::GetSPATLoadAddress, &Store::GetSPATStorageAddress,
     &Store::GetSPATPassPhrase},
    {"spct0", &Store::GetSpct0KeyIndex, &Store::GetSpct0LoadAddress, &Store::GetSpct0StorageAddress,
     &Store::GetSpct0PassPhrase},
    {"spct4", &Store::GetSpct4KeyIndex, &Store::GetSpct4LoadAddress, &Store::GetSpct4StorageAddress,
     &Store::GetSpct4PassPhrase},
    {"spct8", &Store::GetSpct8KeyIndex, &Store::GetSpct8LoadAddress, &Store::GetSpct8StorageAddress,
     &Store::GetSpct8PassPhrase},
    {"ombrelFW2", &Store::GetOmbrelFw2KeyIndex, &Store::GetOmbrelFw2LoadAddress,
     &Store::GetOmbrelFw2StorageAddress, &Store::GetOmbrelFw2PassPhrase},
    {"ombrelFW7", &Store::GetOmbrelFw7KeyIndex, &Store::GetOmbrelFw7LoadAddress,
     &Store::GetOmbrelFw7StorageAddress, &Store::GetOmbrelFw7PassPhrase},
    {"ombrelFW10", &Store::GetOmbrelFw10KeyIndex, &Store::GetOmbrelFw10LoadAddress,
     &Store::GetOmbrelFw10StorageAddress, &Store::GetOmbrelFw10PassPhrase},
    {"romPatch", &Store::GetRomPatchKeyIndex, &Store::GetRomPatchLoadAddress, &Store::GetRomPatchStorageAddress,
     &Store::GetRomPatchPassPhrase},
};

TEST_F(ConfigTest, SigningParametersReachTheirComponents) {
    std::string lines;
    uint32_t n = 0;
    for (const ParameterGetters& c : kImageComponents) {
        const std::string p = c.prefix;
        // For the n-th row the key index is n % 8, the load address is 0x followed by the decimal
        // digits of 1000 + n, the storage address is plain decimal 2000 + n, and the passphrase
        // contains a blank.
        lines += p + "KeyIndex=" + std::to_string(n % 8) + "\n" + p + "LoadAddress=0x" + std::to_string(1000 + n) +
                 "\n" + p + "StorageAddress=" + std::to_string(2000 + n) + "\n" + p + "Passphrase=pw " + p + "\n";
        ++n;
    }
    // FW1 has separate Resident and iCache addresses but a single key index and passphrase.
    lines += "ombrelFW1ResidentLoadAddress=0x11\nombrelFW1ResidentStorageAddress=0x12\nombrelFW1Passphrase=fw1\n"
             "ombrelFW1KeyIndex=6\nombrelFW1iCacheLoadAddress=0x13\nombrelFW1iCacheStorageAddress=0x14\n";
    // Spellings of other applets' keys are not FW00's and FW1's.
    lines += "ombrelFW0KeyIndex=1\nombrelFw1KeyIndex=2\n";
    const std::string path = UseConfig(lines);

    StitchingConfig config;
    ASSERT_TRUE(config.LoadSigningParamsForGrdvlConfigFile(path));
    Store* store = Store::Instance();
    n = 0;
    for (const ParameterGetters& c : kImageComponents) {
        EXPECT_EQ((store->*c.keyIndex)(), n % 8) << c.prefix;
        // Reading those decimal digits in base 16 gives the expected value: for n = 0 the text
        // 0x1000 must give 4096.
        EXPECT_EQ((store->*c.loadAddress)(), std::stoul(std::to_string(1000 + n), nullptr, 16)) << c.prefix;
        EXPECT_EQ((store->*c.storageAddress)(), 2000 + n) << c.prefix;
        EXPECT_EQ((store->*c.passPhrase)(), "pw " + std::string(c.prefix)) << c.prefix;
        ++n;
    }
    EXPECT_EQ(store->GetOmbrelFw1ResidentLoadAddress(), 0x11u);
    EXPECT_EQ(store->GetOmbrelFw1ResidentStorageAddress(), 0x12u);
    EXPECT_EQ(store->GetOmbrelFw1PassPhrase(), "fw1");
    EXPECT_EQ(store->GetOmbrelFw1KeyIndex(), 6u);
    EXPECT_EQ(store->GetOmbrelFw1iCacheLoadAddress(), 0x13u);
    EXPECT_EQ(store->GetOmbrelFw1iCacheStorageAddress(), 0x14u);
}

TEST_F(ConfigTest, UnsetSigningParametersBecome255AndEmpty) {
    // Key3 is empty and Key5 absent, while scuLoadAddress and scuPassphrase are empty and every
    // other component key is absent.
    const std::string path = UseConfig("Key1=k1.pem\nKey3=\nscuKeyIndex=2\nscuLoadAddress=\nscuPassphrase=\n");
    Store* store = Store::Instance();
    store->SetKeyFile3Path("earlier3.pem");
    store->SetKeyFile5Path("earlier5.pem");
    store->SetQvPassPhrase("earlier");
    StitchingConfig config;
    ASSERT_TRUE(config.LoadSigningParamsForGrdvlConfigFile(path));
    // Key file paths keep earlier values when empty or absent, but signing parameters are reset:
    // numbers to 255 and passphrases to empty, so the earlier Qv passphrase is cleared.
    EXPECT_EQ(store->GetKeyFile1Path(), "k1.pem");
    EXPECT_EQ(store->GetKeyFile3Path(), "earlier3.pem");
    EXPECT_EQ(store->GetKeyFile5Path(), "earlier5.pem");
    EXPECT_EQ(store->GetScuKeyIndex(), 2u);
    EXPECT_EQ(store->GetScuLoadAddress(), 255u);  // not the store's default 0
    EXPECT_EQ(store->GetScuStorageAddress(), 255u);
    EXPECT_EQ(store->GetScuPassPhrase(), "");
    EXPECT_EQ(store->GetQvPassPhrase(), "");
    for (const ParameterGetters& c : kImageComponents) {
        if (std::string(c.prefix) != "scu") {
            EXPECT_EQ((store->*c.keyIndex)(), 255u) << c.prefix;
            EXPECT_EQ((store->*c.loadAddress)(), 255u) << c.prefix;
        }
    }
    EXPECT_EQ(store->GetOmbrelFw1iCacheStorageAddress(), 255u);
}

TEST_F(ConfigTest, BadNumberInASigningKeyStopsTheRun) {
    // The underscore makes 0xC000_0000 fail the number rules; the stop message on standard output
    // must name the key.
    const std::string path = UseConfig("scuKeyIndex=2\nmqvLoadAddress=0xC000_0000\n");
    const auto result = RunInChild([&] { StitchingConfig().LoadSigningParamsForGrdvlConfigFile(path); });
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("mqvLoadAddress"), std::string::npos) << result.out;
}

TEST_F(ConfigTest, DnxSigningParametersIncludeTokenAndFw00) {
    const std::string path = UseConfig(
        "Key0=k0.pem\nKey7=k7.pem\ndnxKeyIndex=0x3\ndnxType=dorm\ndnxLoadAddress=100\ndnxStorageAddress=0x200\n"
        "dnxPassphrase=d\nombrelTokenKeyIndex=4\nombrelTokenLoadAddress=1\nombrelTokenStorageAddress=2\n"
        "ombrelTokenPassphrase=t\nombrelFw0KeyIndex=5\nombrelFw0LoadAddress=3\nombrelFw0StorageAddress=4\n"
        "ombrelFw0Passphrase=f\nscuKeyIndex=1\n");
    StitchingConfig config;
    ASSERT_TRUE(config.LoadDnXSigningParamsForGrdvlConfigFile(path));
    Store* store = Store::Instance();
    // This bundle reads both Key0 and Key7.
    EXPECT_EQ(store->GetKeyFile0Path(), "k0.pem");
    EXPECT_EQ(store->GetKeyFile7Path(), "k7.pem");
    // dnxKeyIndex accepts the hexadecimal 0x3, and dnxLoadAddress the decimal 100.
    EXPECT_EQ(store->GetDnxKeyIndex(), 3u);
    // The type is stored in upper case, so dorm becomes DORM.
    EXPECT_EQ(store->GetDnxType(), "DORM");
    EXPECT_EQ(store->GetDnxLoadAddress(), 100u);
    EXPECT_EQ(store->GetDnxStorageAddress(), 0x200u);
    EXPECT_EQ(store->GetDnxPassPhrase(), "d");
    EXPECT_EQ(store->GetOmbrelTokenKeyIndex(), 4u);
    EXPECT_EQ(store->GetOmbrelTokenStorageAddress(), 2u);
    EXPECT_EQ(store->GetOmbrelTokenPassPhrase(), "t");
    EXPECT_EQ(store->GetOmbrelFw00KeyIndex(), 5u);
    EXPECT_EQ(store->GetOmbrelFw00LoadAddress(), 3u);
    EXPECT_EQ(store->GetOmbrelFw0PassPhrase(), "f");
    EXPECT_EQ(store->GetScuKeyIndex(), 255u);  // not part of the bundle
}

TEST_F(ConfigTest, OsSigningParametersReadKeyZeroOnly) {
    const std::string path =
        UseConfig("Key0=k0.pem\nKey1=k1.pem\nosLoadAddress=0x1000\nosStorageAddress=\nosPassphrase=os\n");
    StitchingConfig config;
    ASSERT_TRUE(config.LoadOsSigningParamsForGrdvlConfigFile(path));
    Store* store = Store::Instance();
    EXPECT_EQ(store->GetKeyFile0Path(), "k0.pem");
    // Key1 is in the file, but this loader does not read it, so its path stays empty.
    EXPECT_EQ(store->GetKeyFile1Path(), "");
    EXPECT_EQ(store->GetOsLoadAddress(), 0x1000u);
    // An empty storage address becomes 255, as for the other signing parameters.
    EXPECT_EQ(store->GetOsStorageAddress(), 255u);
    EXPECT_EQ(store->GetOsPassPhrase(), "os");
}

}  // namespace
