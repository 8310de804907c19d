// The two process-wide settings stores: the defaults that outputs depend on,
// and the few setters that do more than store.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GrendavaleComponents.h"
#include "GrendavaleStitchOptions.h"
#include "StitchOptions.h"

namespace {

class StitchOptionsStore : public ::testing::Test {
protected:
    // The reset runs on both sides of each test: SetUp clears what earlier tests outside this
    // fixture left in the shared store, and TearDown hands later tests the defaults.
    void SetUp() override { StitchOptions::ResetForTesting(); }
    void TearDown() override { StitchOptions::ResetForTesting(); }
};

// Instance is called twice and must return the same pointer, so every caller shares one store. The
// layout check fixes the SMIP region's end rather than its size: 0x20000 - 0x10200 leaves 0xFE00
// (65024) bytes for GetSmipSize.
TEST_F(StitchOptionsStore, IsOneObjectWithFixedLayoutSizes) {
    StitchOptions* store = StitchOptions::Instance();
    EXPECT_EQ(store, StitchOptions::Instance());
    EXPECT_EQ(store->GetVrlSize(), 480U);
    EXPECT_EQ(store->GetMipPadSize(), 32U);
    EXPECT_EQ(store->GetSmipOffset(), 0x10200U);
    EXPECT_EQ(store->GetSmipOffset() + store->GetSmipSize(), 0x20000U);
    EXPECT_EQ(store->GetTempConfigFileString(), "tmp_config_file.txt");
    EXPECT_EQ(store->GetSignedQVKeyStr(), "QV Signed FW");
}

// Setting MipFile to true and then false shows that the last call wins. The flags left alone
// staying false shows that one setter touches only its own flag. After ResetForTesting, even a
// fresh Instance call reads Brmp back as false.
TEST_F(StitchOptionsStore, FlagsStartFalseAndChangeOneAtATime) {
    StitchOptions* store = StitchOptions::Instance();
    store->SetBrmpOption(true);
    store->SetMipFileOption(true);
    store->SetMipFileOption(false);
    EXPECT_TRUE(store->GetBrmpOption());
    EXPECT_FALSE(store->GetBrmOption());
    EXPECT_FALSE(store->GetMipFileOption());
    EXPECT_FALSE(store->GetSignedSoftSku());
    EXPECT_FALSE(store->GetMIPOption());

    StitchOptions::ResetForTesting();
    EXPECT_FALSE(StitchOptions::Instance()->GetBrmpOption());
}

// An absent key read with [] gives an empty string and stays in the table, as the count then
// shows. The count also ties GetOSBinKeyString to the key OS_BIN.
TEST_F(StitchOptionsStore, AbsentFileKeyReadsEmptyAndIsAdded) {
    StitchOptions* store = StitchOptions::Instance();
    EXPECT_EQ(store->fileTable[store->GetOSBinKeyString()], "");
    EXPECT_EQ(store->fileTable.count("OS_BIN"), 1U);
}

class GrendavaleStore : public ::testing::Test {
protected:
    void SetUp() override { GrendavaleStitchOptions::ResetForTesting(); }
    void TearDown() override { GrendavaleStitchOptions::ResetForTesting(); }
    // The pointer is taken when the fixture is built, before SetUp. Tests keep reading through it
    // after ResetForTesting, so they rely on the reset leaving this pointer usable.
    GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
};

// The magics go into VRLs as little-endian words; the expected words are
// written out by hand from the ASCII codes.
TEST_F(GrendavaleStore, MagicsAreFourCharactersLowByteFirst) {
    // Each row holds a getter's value beside the word worked out by hand. For example, M, I, P and
    // N are 0x4D, 0x49, 0x50 and 0x4E, and taken low byte first they give 0x4E50494D. The FW10
    // applet is expected to carry the same word as OM09.
    struct {
        const char* text;
        uint32_t actual;
        uint32_t expected;
    } const magics[] = {
        {"MIPN", store->GetSmipNonDeviceMagicNum(), 0x4E50494D},
        {"MIPD", store->GetSmipDeviceMagicNum(), 0x4450494D},
        {"SCuC", store->GetScuMagicNum(), 0x43754353},
        {"QVFW", store->GetQvFwMagicNum(), 0x57465651},
        {"$mQV", store->GetMqvMagicNum(), 0x56516D24},
        {"DFRM", store->GetDfrmMagicNum(), 0x4D524644},
        {"DxxM", store->GetDxxmMagicNum(), 0x4D787844},
        {"DORM", store->GetDormMagicNum(), 0x4D524F44},
        {"$OMT", store->GetOmbrel00TokenMagicNum(), 0x544D4F24},
        {"OM00", store->GetOmbrel00FwMagicNum(), 0x30304D4F},
        {"$VEC", store->GetVideoEncoderMagicNum(), 0x43455624},
        {"$VED", store->GetVideoDecoderMagicNum(), 0x44455624},
        {"SPAT", store->GetSpatMagicNum(), 0x54415053},
        {"SPCT", store->GetSpctMagicNum(), 0x54435053},
        {"OM01", store->GetOmbrelApplet01MagicNum(), 0x31304D4F},
        {"OM05", store->GetOmbrelApplet05MagicNum(), 0x35304D4F},
        {"OM09", store->GetOmbrelApplet09MagicNum(), 0x39304D4F},
        {"OM09 (FW10)", store->GetOmbrelApplet10MagicNum(), 0x39304D4F},
        {"RPCH", store->GetRomPatchMagicNum(), 0x48435052},
        {"$OS$", store->GetOsMagicNum(), 0x24534F24},
    };
    for (const auto& m : magics) {
        // The text names the magic on failure, because the two numbers alone do not say which
        // getter is wrong.
        EXPECT_EQ(m.actual, m.expected) << m.text;
    }
}

TEST_F(GrendavaleStore, UnsetSigningParametersReadAsDefaults) {
    const uint32_t keyIndexes[] = {
        store->GetSmipNonDeviceKeyIndex(), store->GetSmipDeviceKeyIndex(),
        store->GetScuKeyIndex(),           store->GetOmbrelFw00KeyIndex(),
        store->GetSpatKeyIndex(),          store->GetSpct8KeyIndex(),
        store->GetOmbrelFw10KeyIndex(),    store->GetRomPatchKeyIndex(),
    };
    for (uint32_t k : keyIndexes) {
        // An unset key index reads 255 rather than 0, so 0 remains a real index.
        EXPECT_EQ(k, 255U);
    }
    const uint32_t addresses[] = {
        store->GetOsLoadAddress(),          store->GetOsStorageAddress(),
        store->GetSPATLoadAddress(),        store->GetSpct0StorageAddress(),
        store->GetOmbrelFw1ResidentLoadAddress(), store->GetOmbrelFw1iCacheStorageAddress(),
        store->GetRomPatchStorageAddress(),
    };
    for (uint32_t a : addresses) {
        EXPECT_EQ(a, 0U);
    }
    // Both versions default to 10001. The DNX type defaults to the literal text dnxType, not to an
    // empty string.
    EXPECT_EQ(store->GetCurrentVersion(), 10001U);
    EXPECT_EQ(store->GetMinimumVersion(), 10001U);
    EXPECT_EQ(store->GetOmbrelFw0PassPhrase(), "");
    EXPECT_EQ(store->GetKeyFile7Path(), "");
    EXPECT_EQ(store->GetUserID(), 0U);
    EXPECT_EQ(store->GetPlatformString(), "");
    EXPECT_EQ(store->GetDnxType(), "dnxType");
    EXPECT_FALSE(store->GetIsIfwiStitching());
    EXPECT_FALSE(store->GetSpatDebug());
}

// Each setter is paired with a neighbour whose name differs by one part, and the neighbour must
// keep its default. Setting Fw1Resident load to 0x1000 leaves Fw1Resident storage at 0, and key
// index 3 for FW00 leaves the token's index at 255. GetKeyFilePath(2) reads what SetKeyFile2Path
// stored, so the numbered and indexed accessors share storage, and index 8 reads empty.
TEST_F(GrendavaleStore, EachAccessorReachesItsOwnComponent) {
    store->SetOmbrelFw1ResidentLoadAddress(0x1000);
    store->SetOmbrelFw1iCacheLoadAddress(0x2000);
    store->SetOmbrelFw00KeyIndex(3);
    store->SetOmbrelFw0PassPhrase("fw00 secret");
    store->SetSpct0KeyIndex(1);
    store->SetKeyFile2Path("/keys/k2.pem");

    EXPECT_EQ(store->GetOmbrelFw1ResidentLoadAddress(), 0x1000U);
    EXPECT_EQ(store->GetOmbrelFw1iCacheLoadAddress(), 0x2000U);
    EXPECT_EQ(store->GetOmbrelFw1ResidentStorageAddress(), 0U);
    EXPECT_EQ(store->GetOmbrelFw00KeyIndex(), 3U);
    EXPECT_EQ(store->GetOmbrelTokenKeyIndex(), 255U);
    EXPECT_EQ(store->GetOmbrelFw0PassPhrase(), "fw00 secret");
    EXPECT_EQ(store->GetOmbrelTokenPassPhrase(), "");
    EXPECT_EQ(store->GetSpct0KeyIndex(), 1U);
    EXPECT_EQ(store->GetSpct1KeyIndex(), 255U);
    EXPECT_EQ(store->GetKeyFilePath(2), "/keys/k2.pem");
    EXPECT_EQ(store->GetKeyFile3Path(), "");
    EXPECT_EQ(store->GetKeyFilePath(8), "");

    // The reset is read back through the pointer taken before it, so the set values must be gone
    // from that same store.
    GrendavaleStitchOptions::ResetForTesting();
    EXPECT_EQ(store->GetOmbrelFw00KeyIndex(), 255U);
    EXPECT_EQ(store->GetOmbrelFw0PassPhrase(), "");
}

// The expected ids follow C base prefixes: 0x10 is hexadecimal 16 and 010 is octal 8. Empty text
// and text with no digits give 0, and surrounding spaces are accepted. 4294967296, one past 32
// bits, and -1 both give 0xFFFFFFFF.
TEST_F(GrendavaleStore, UserIdFollowsTheCBasePrefixesInThirtyTwoBits) {
    struct {
        const char* text;
        uint32_t id;
    } const cases[] = {
        {"0x10", 16}, {"010", 8}, {"42", 42}, {"", 0}, {"abc", 0}, {" 7 ", 7},
        {"4294967295", 0xFFFFFFFF}, {"4294967296", 0xFFFFFFFF}, {"-1", 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        // Every case writes into the same store, so each check sees only the latest call.
        store->SetUserID(c.text);
        EXPECT_EQ(store->GetUserID(), c.id) << '"' << c.text << '"';
    }
}

TEST_F(GrendavaleStore, DnxTypeIsUpperCasedInTheCallersStringToo) {
    // SetDnxType changes the string it is given, so after the call the caller's variable holds the
    // upper-cased text.
    std::string type = "dorm";
    store->SetDnxType(type);
    EXPECT_EQ(type, "DORM");
    EXPECT_EQ(store->GetDnxType(), "DORM");
}

// The directory runs up to and including the later of the last slash and the last backslash. For
// a\b/c\ifwi.bin the backslash comes last, giving a\b/c\, and a name with no separator gives an
// empty directory.
TEST_F(GrendavaleStore, OutputDirectoryEndsAtTheLastSeparator) {
    struct {
        const char* name;
        const char* directory;
    } const cases[] = {
        {"out/ifwi.bin", "out/"}, {"a\\b/c\\ifwi.bin", "a\\b/c\\"}, {"a\\b/ifwi.bin", "a\\b/"},
        {"ifwi.bin", ""},
    };
    for (const auto& c : cases) {
        store->SetOutputFileName(c.name);
        EXPECT_EQ(store->GetOutputDirectory(), c.directory) << c.name;
    }
}

TEST_F(GrendavaleStore, ConfigurationKeyNames) {
    // The device and non-device SMIP keys are both platformXML, so both pieces read the same
    // configured file.
    EXPECT_EQ(store->GetSmipNonDevicePathString(), "platformXML");
    EXPECT_EQ(store->GetSmipDevicePathString(), "platformXML");
    EXPECT_EQ(store->GetplatformXmlString(), "platformXML");
    EXPECT_EQ(store->GetOmbrelFw1iCache(), "ombrelFW1iCache");
    EXPECT_EQ(store->GetRomPatchParameterString(), "romPatchParameter");
    // FW00's pre-signed file has its own key, so the pre-signed image never
    // carries the token twice.
    EXPECT_EQ(store->GetSignedOmbrelFw0(), "signedOmbrelFw0");
    EXPECT_NE(store->GetSignedOmbrelFw0(), store->GetSignedOmbrelToken());
    EXPECT_EQ(store->GetSignedOmbrelFw10(), "signedOmbrelFW10");
    // The SCU key is not preset in the table and reads empty.
    EXPECT_EQ(store->fileTable[store->GetScuPathString()], "");
}

// A key or an option that two rows share would make two pieces read one
// file, or one option select two pieces, without a word.
TEST(GrendavaleComponentTable, NoTwoRowsShareAKeyOrAnOption) {
    // Each field gives the values of one kind that a row claims, and null entries give nothing.
    struct Field {
        const char* what;
        std::function<std::vector<std::string>(const GrdvlComponentRow&)> values;
    } const fields[] = {
        {"input key", [](const GrdvlComponentRow& r) {
             std::vector<std::string> v;
             for (const char* key : {r.inputKey, r.extraInputKey}) {
                 if (key != nullptr) v.push_back(key);
             }
             return v;
         }},
        {"pre-signed key", [](const GrdvlComponentRow& r) {
             return r.signedKey ? std::vector<std::string>{r.signedKey} : std::vector<std::string>{};
         }},
        {"configuration prefix", [](const GrdvlComponentRow& r) {
             std::vector<std::string> v;
             for (const char* prefix : {r.configPrefix, r.addressPrefix}) {
                 if (prefix != nullptr) v.push_back(prefix);
             }
             return v;
         }},
        {"option", [](const GrdvlComponentRow& r) {
             // An option is the text a,b split at its first comma into a and -b, so both spellings
             // of the option take part in the duplicate check.
             if (r.option == nullptr) return std::vector<std::string>{};
             const std::string text = r.option;
             const size_t comma = text.find(',');
             return std::vector<std::string>{text.substr(0, comma), "-" + text.substr(comma + 1)};
         }},
    };
    for (const Field& field : fields) {
        // A new map for each field means values only collide within one kind, so an input key may
        // equal an option.
        std::map<std::string, int> owner;
        for (const GrdvlComponentRow& row : kGrdvlComponents) {
            for (const std::string& value : field.values(row)) {
                // The emplace fails on a value already claimed. Its iterator then points at the
                // earlier row, whose id is reported beside the current one.
                const auto inserted = owner.emplace(value, static_cast<int>(row.id));
                EXPECT_TRUE(inserted.second) << field.what << " \"" << value << "\" in rows "
                                             << inserted.first->second << " and " << static_cast<int>(row.id);
            }
        }
    }
}

// The stitch flags are the selections of the rows: each flag reaches its
// own component and no other.
TEST_F(GrendavaleStore, EachStitchFlagSelectsOnlyItsComponent) {
    struct Flag {
        void (GrendavaleStitchOptions::*set)(bool);
        GrdvlComponent component;
    };
    const Flag flags[] = {
        {&GrendavaleStitchOptions::SetIsSPCT3Stitching, GrdvlComponent::Spct3},
        {&GrendavaleStitchOptions::SetIsmQVStitching, GrdvlComponent::Mqv},
        {&GrendavaleStitchOptions::SetIsOmbrel00Stitching, GrdvlComponent::OmbrelFw00},
        {&GrendavaleStitchOptions::SetIsDnXStitching, GrdvlComponent::Dnx},
        {&GrendavaleStitchOptions::SetIsOSStitching, GrdvlComponent::Os},
    };
    for (const Flag& flag : flags) {
        // The reset before each flag keeps exactly one flag set, so a selection left over from the
        // previous flag cannot pass or fail this one.
        GrendavaleStitchOptions::ResetForTesting();
        GrendavaleStitchOptions& options = *GrendavaleStitchOptions::Instance();
        (options.*flag.set)(true);
        for (const GrdvlComponentRow& row : kGrdvlComponents) {
            // Across every row of the table, IsSelected must be true only for the flag's
            // component.
            EXPECT_EQ(store->IsSelected(row.id), row.id == flag.component) << static_cast<int>(row.id);
        }
        // Setting any one of these stitch flags must leave IFWI stitching off.
        EXPECT_FALSE(store->GetIsIfwiStitching());
    }
}

}  // namespace
