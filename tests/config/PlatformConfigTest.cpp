// Platform identifiers, platform identity and security indexes.
#include <functional>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "PlatformConfig.h"
#include "XmlHelper.h"

namespace {

using config_test::ConfigTest;
using config_test::RunInChild;

// Builds a minimal document whose root platform element carries the given attributes, with
// optional inner nodes.
std::string PlatformXml(const std::string& attributes, const std::string& body = "") {
    return "<?xml version=\"1.0\"?>\n<platform " + attributes + ">" + body + "</platform>\n";
}

// Expected results of the two identity readers for one platform element.
struct IdentityCase {
    const char* name;
    const char* attributes;
    const char* firstTwoFamilies;  // LoadPlatformXmlFile
    const char* thirdFamily;       // LoadGrendavalePlatformXmlFile
};

class IdentityTest : public ConfigTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, MapsTheFamilyNameAndAppendsTheStepping) {
    const IdentityCase& c = GetParam();
    PlatformConfig config;
    // Both readers below read this same file, so SetFile must succeed first.
    ASSERT_TRUE(config.SetFile(dir.write("p.xml", PlatformXml(c.attributes))));
    EXPECT_EQ(config.LoadPlatformXmlFile(), c.firstTwoFamilies);
    EXPECT_EQ(config.LoadGrendavalePlatformXmlFile(), c.thirdFamily);
}

// Traces: "corvane" with Step "D1" gives "TRHD1" from the first reader but stays "corvane" for the
// third family; only "grendavale" maps for both readers; "corvanex" still maps because the name is
// matched by its prefix; blanks are removed from name and step before matching; "Corvane" is not
// recognised because matching is case-sensitive; an unrecognised name needs no Step.
INSTANTIATE_TEST_SUITE_P(
    Platforms, IdentityTest,
    ::testing::Values(
        IdentityCase{"Corvane", "PlatformName=\"corvane\" Step=\"D1\"", "TRHD1", "corvane"},
        IdentityCase{"Brackmoore", "PlatformName=\"brackmoore\" Step=\"PB0\"", "BRMPB0", "brackmoore"},
        IdentityCase{"Grendavale", "PlatformName=\"grendavale\" Step=\"A0\"", "GRDVLA0", "GRDVLA0"},
        IdentityCase{"LongerNameKeepsPrefix", "PlatformName=\"corvanex\" Step=\"C0\"", "TRHC0", "corvanex"},
        IdentityCase{"SpacesRemoved", "PlatformName=\" cor vane \" Step=\" D 0\"", "TRHD0", "corvane"},
        IdentityCase{"OtherCapitalsUnchanged", "PlatformName=\"Corvane\" Step=\"D0\"", "Corvane", "Corvane"},
        IdentityCase{"UnknownNameNeedsNoStep", "PlatformName=\"other\"", "other", "other"}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

TEST_F(ConfigTest, MissingIdentityAttributesAreFatal) {
    // Each document lacks one identity item: the step of a recognised name, the name, or the
    // platform root itself.
    const std::vector<std::string> documents = {
        PlatformXml("PlatformName=\"corvane\""),  // recognised name without a stepping
        PlatformXml("Step=\"D0\""),
        "<notplatform PlatformName=\"corvane\" Step=\"D0\"/>",
    };
    for (const std::string& document : documents) {
        // Every pass overwrites the same p.xml before the child reads it.
        const std::string path = dir.write("p.xml", document);
        const auto result = RunInChild([&] {
            PlatformConfig config;
            config.SetFile(path);
            config.LoadPlatformXmlFile();
        });
        EXPECT_EQ(result.status, 255) << document;
        // The fatal text goes to stdout with no trailing newline, and every document gives the
        // same text.
        EXPECT_EQ(result.out,
                  "\n\nKAVRU Stitcher Fatal Error: Nodes are missing from input XML file.\nProgram terminating...");
    }
}

// When a flag makes a reader skip its file, the reader returns the last identity read: "" before
// any read, and later the "brackmoore" stored by the third family's reader, not "BRMB0".
TEST_F(ConfigTest, OsXmlFlagKeepsThePreviousIdentity) {
    PlatformConfig config;
    config.SetFile(dir.write("p.xml", PlatformXml("PlatformName=\"brackmoore\" Step=\"B0\"")));
    // The current file is now os.xml, which has no platform element, so any reader that parsed it
    // would fail.
    config.SetFile(dir.write("os.xml", "<osip_header/>"));

    StitchOptions::Instance()->SetIsOSXml(true);
    // The first reader skips the file on the StitchOptions flag; no identity has been read yet, so
    // it returns "".
    EXPECT_EQ(config.LoadPlatformXmlFile(), "");

    config.SetFile(dir.file("p.xml"));
    // The third family's reader looks only at its own store's flag.
    EXPECT_EQ(config.LoadGrendavalePlatformXmlFile(), "brackmoore");
    StitchOptions::Instance()->SetIsOSXml(false);
    GrendavaleStitchOptions::Instance()->SetIsOSXml(true);
    config.SetFile(dir.file("os.xml"));
    // With only the third family's flag set, the first reader also skips os.xml and returns the
    // stored identity.
    EXPECT_EQ(config.LoadPlatformXmlFile(), "brackmoore");
    EXPECT_EQ(config.LoadGrendavalePlatformXmlFile(), "brackmoore");
}

// Matching is exact: no trimming, no case folding and no prefix match, and only these eight
// strings pass.
TEST(PlatformIds, OnlyTheEightIdentifiersAreValid) {
    PlatformConfig config;
    for (const char* id : {"TRHC0", "TRHD0", "TRHD1", "BRMA0", "BRMB0", "BRMC0", "BRMPB0", "GRDVLA0"}) {
        EXPECT_TRUE(config.IsValidPlatform(id)) << id;
    }
    for (const char* id : {"GRDVLB0", "GRDVLC0", "trhd0", " TRHD0", "TRHD0 ", "", "BRM"}) {
        EXPECT_FALSE(config.IsValidPlatform(id)) << id;
    }
}

// offsets and texts are parallel lists, each node one byte wide; texts must have at least as many
// entries as offsets.
std::string IndexNodes(const std::vector<std::string>& offsets, const std::vector<std::string>& texts) {
    std::string nodes = "<header>";
    for (size_t i = 0; i < offsets.size(); ++i) {
        nodes += "<hdr_node byte_cnt=\"1\" offset=\"" + offsets[i] + "\">" + texts[i] + "</hdr_node>";
    }
    return nodes + "</header>";
}

struct IndexCase {
    const char* name;
    std::vector<std::string> offsets;
    std::vector<std::string> texts;
    uint32_t expected;
};

class SecurityIndexTest : public ConfigTest, public ::testing::WithParamInterface<IndexCase> {};

// The node texts at offsets 029C to 029F are each read as decimal, cut to their low eight bits,
// and packed with 029C in bits 0 to 7 and 029F in bits 24 to 31.
TEST_P(SecurityIndexTest, PacksTheDecimalNodeTextsLowestFirst) {
    const IndexCase& c = GetParam();
    const std::string path =
        dir.write("p.xml", PlatformXml("PlatformName=\"corvane\" Step=\"D0\"", IndexNodes(c.offsets, c.texts)));
    PlatformConfig config;
    EXPECT_EQ(config.GetSecurityIndex(path), c.expected);
}

const std::vector<std::string> kIndexOffsets = {"029C", "029D", "029E", "029F"};

// Traces: "0x10" reads as its leading "0"; 256 masks to 0; -1 masks to 0xFF; " 1 2" gives 12
// (0x0C) because blanks are skipped; "7abc" gives 7; empty or non-numeric text gives 0; a missing
// node, or an offset in lower case, contributes 0 to its byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, SecurityIndexTest,
    ::testing::Values(IndexCase{"OneByteEach", kIndexOffsets, {"1", "2", "3", "4"}, 0x04030201u},
                      // Decimal, not hexadecimal; low eight bits; -1 is 255.
                      IndexCase{"DecimalAndMasked", kIndexOffsets, {"10", "0x10", "256", "-1"}, 0xFF00000Au},
                      IndexCase{"LeadingDigitsAndBlanks", kIndexOffsets, {" 1 2", "7abc", "", "x"}, 0x0000070Cu},
                      IndexCase{"MissingNodes", {"029C"}, {"5"}, 0x00000005u},
                      IndexCase{"LowerCaseOffsetNotFound", {"029c", "029D"}, {"5", "6"}, 0x00000600u}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

TEST_F(ConfigTest, QuillbrookIndexUsesItsOwnOffsetsAndLoadsTheFile) {
    const std::string path = dir.write(
        "p.xml", PlatformXml("PlatformName=\"corvane\" Step=\"D0\"",
                             IndexNodes({"029C", "0314", "0315", "0316", "0317"}, {"9", "17", "34", "51", "68"})));
    // Another document is made current first, so the checks below show that the index call
    // replaced it.
    XmlHelper::Instance()->SetFile(dir.write("other.xml", "<other/>"));
    PlatformConfig config;
    // The Quillbrook index skips 029C and packs 0314 to 0317: 17, 34, 51 and 68 are 0x11, 0x22,
    // 0x33 and 0x44, so 0x44332211.
    EXPECT_EQ(config.GetQuillbrookSecurityIndex(path), 0x44332211u);
    // The index file is now the current document for every reader.
    EXPECT_EQ(config.GetFirmwareSecurityIndex(), 9);
    EXPECT_EQ(config.GetNodeCount("//platform/header[1]/hdr_node"), 5);
}

// Each signing use takes its key index from one node of a security index,
// and only the key pairs 0 to 9 exist: the whole node value counts, so 256
// is no key 0.
TEST_F(ConfigTest, KeyIndexesComeFromTheirNodeAndStopOutsideZeroTo9) {
    using Which = PlatformConfig::SecurityIndex;
    // Node map: firmware Soc is 029C, OS is 029D, MIP Soc is 029F, firmware Quillbrook is 0314 and
    // MIP Quillbrook is 0317; no key index here reads 029E.
    const std::string good = dir.write(
        "good.xml", PlatformXml("PlatformName=\"corvane\" Step=\"D0\"",
                                IndexNodes({"029C", "029D", "029F", "0314", "0317"}, {"1", "2", "3", "4", "9"})));
    PlatformConfig config;
    EXPECT_EQ(config.GetFirmwareKeyIndex(good, Which::Soc), 1u);
    EXPECT_EQ(config.GetOsKeyIndex(good), 2u);
    EXPECT_EQ(config.GetMipKeyIndex(good, Which::Soc), 3u);
    EXPECT_EQ(config.GetFirmwareKeyIndex(good, Which::Quillbrook), 4u);
    EXPECT_EQ(config.GetMipKeyIndex(good, Which::Quillbrook), 9u);

    // Four of the values are outside 0 to 9; the MIP Quillbrook node holds 4, so that read still
    // succeeds in the parent after the loop.
    const std::string bad = dir.write(
        "bad.xml", PlatformXml("PlatformName=\"corvane\" Step=\"D0\"",
                               IndexNodes({"029C", "029D", "029F", "0314", "0317"}, {"10", "12", "256", "-1", "4"})));
    // Each entry pairs a failing read with the index text, role and offset that its message must
    // name.
    const struct {
        std::function<void()> read;
        std::string index, role, offset;
    } cases[] = {
        {[&] { config.GetFirmwareKeyIndex(bad, Which::Soc); }, "10", "firmware", "029C"},
        {[&] { config.GetOsKeyIndex(bad); }, "12", "OS", "029D"},
        {[&] { config.GetMipKeyIndex(bad, Which::Soc); }, "256", "SMIP", "029F"},
        {[&] { config.GetFirmwareKeyIndex(bad, Which::Quillbrook); }, "-1", "firmware", "0314"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const auto result = RunInChild(c.read);
        // The shared text starts at "ey index" because stderr begins the sentence with a
        // lower-case "k" and stdout with a capital "K".
        const std::string text = "ey index " + c.index + " from the " + c.role +
                                 " security index byte (hdr_node offset " + c.offset + ") of " + bad +
                                 " is outside 0 to 9";
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, "Error: k" + text + "\n");
        EXPECT_EQ(result.out, "ABORT: K" + text + ": no key pair has it.\n");
    }
    EXPECT_EQ(config.GetMipKeyIndex(bad, Which::Quillbrook), 4u);
}

TEST_F(ConfigTest, XmlFileThatCannotBeOpenedStopsTheRun) {
    const std::string missing = dir.file("missing.xml");
    // A temporary PlatformConfig is enough, because the failure happens inside SetFile.
    const auto result = RunInChild([&] { PlatformConfig().SetFile(missing); });
    EXPECT_EQ(result.status, 255);
    // The stderr text has no trailing newline, while the ABORT line on stdout has one.
    EXPECT_EQ(result.err, "Problem opening file: " + missing);
    EXPECT_EQ(result.out, "ABORT: Problem opening file: " + missing + "\n");
}

}  // namespace
