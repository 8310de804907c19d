// XPath queries on the process-wide XML document and the fatal stop.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "PlatformConfig.h"
#include "XmlHelper.h"

namespace {

using config_test::ConfigTest;
using config_test::RunInChild;

// This is the whole standard output of the fatal stop. It has no trailing line end, and
// XmlFatalTest and RepeatedExpressionAnswersFromTheCurrentDocument compare it for equality.
const char* const kFatalText =
    "\n\nKAVRU Stitcher Fatal Error: Nodes are missing from input XML file.\nProgram terminating...";

// The first hdr_node holds a line end, two blanks, "0x12", a blank, "34" and
// a line end; the second keeps a TAB and a CR. The CR, and the TAB inside an
// attribute, are character references: the parser normalises literal ones.
const char* const kDocument =
    "<?xml version=\"1.0\"?>\n"
    "<platform PlatformName=\" corvane \" Step=\"D1\" note=\" a b&#9;c \">\n"
    "  <header>\n"
    "    <hdr_node byte_cnt=\"2\">\n  0x12 34\n</hdr_node>\n"
    "    <hdr_node byte_cnt=\" 4 \">\t0xAB&#13;</hdr_node>\n"
    "    <hdr_node byte_cnt=\"1\"></hdr_node>\n"
    "  </header>\n"
    "  <info>\n  keep  me\n</info>\n"
    "</platform>\n";

// Before each test the fixture loads kDocument into the process-wide XmlHelper. Because the
// instance is shared, this SetFile replaces whatever document an earlier test, or a
// PlatformConfig, left loaded.
class XmlTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        xml = XmlHelper::Instance();
        // dir.write returns the path of the file it wrote, so the document is loaded from disk,
        // not from memory.
        xml->SetFile(dir.write("platform.xml", kDocument));
    }
    XmlHelper* xml = nullptr;
};

// When nothing matches, GetNodeCount returns 0 rather than stopping: the document has only one
// header, so header[2] matches nothing.
TEST_F(XmlTest, CountsMatchingNodes) {
    EXPECT_EQ(xml->GetNodeCount("//platform/header[1]/hdr_node"), 3);
    EXPECT_EQ(xml->GetNodeCount("//platform"), 1);
    EXPECT_EQ(xml->GetNodeCount("//platform/header[2]/hdr_node"), 0);
}

// One SelectSingleNode call: the expression, a zero-based index into its matches, and the expected
// text.
struct NodeCase {
    const char* name;
    const char* xpath;
    int index;
    std::string expected;
};

class NodeTextTest : public XmlTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NodeTextTest, ReturnsTheTextOfTheMatch) {
    const NodeCase& c = GetParam();
    EXPECT_EQ(xml->SelectSingleNode(c.xpath, c.index), c.expected);
}

// The second case shows that only spaces and one leading line end are removed, since the TAB and
// CR survive. The info case keeps its blanks, so the cleanup applies only to hdr_node expressions.
// No match, an index past the matches and a negative index all give an empty string.
INSTANTIATE_TEST_SUITE_P(
    Queries, NodeTextTest,
    ::testing::Values(
        // First LF and every blank removed, the last LF kept.
        NodeCase{"HdrNodeCleaned", "//platform/header[1]/hdr_node", 0, "0x1234\n"},
        NodeCase{"HdrNodeKeepsTabAndCr", "//platform/header[1]/hdr_node", 1, "\t0xAB\r"},
        NodeCase{"EmptyElement", "//platform/header[1]/hdr_node", 2, ""},
        NodeCase{"OtherExpressionsUncleaned", "//platform/info", 0, "\n  keep  me\n"},
        NodeCase{"NoMatchIsEmpty", "//platform/header[7]/hdr_node", 0, ""},
        // An index beyond the matches is no match, not a read past the node table.
        NodeCase{"IndexBeyondMatches", "//platform/header[1]/hdr_node", 3, ""},
        NodeCase{"FarIndexBeyondMatches", "//platform/header[1]/hdr_node", 100000, ""},
        NodeCase{"NegativeIndex", "//platform/header[1]/hdr_node", -1, ""}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return info.param.name; });

// Attribute values lose leading, trailing and inner spaces but keep a TAB. For example, " a b&#9;c
// " becomes "ab\tc", and " 4 " becomes "4".
TEST_F(XmlTest, AttributesLoseEverySpace) {
    EXPECT_EQ(xml->SelectSingleAttribute("//platform", 0, "PlatformName"), "corvane");
    EXPECT_EQ(xml->SelectSingleAttribute("//platform", 0, "note"), "ab\tc");
    EXPECT_EQ(xml->SelectSingleAttribute("//platform/header[1]/hdr_node", 1, "byte_cnt"), "4");
}

// One query expected to stop the run. It is held as a plain function pointer, which the
// captureless lambdas below convert to.
struct FatalCase {
    const char* name;
    void (*query)(XmlHelper*);
};

class XmlFatalTest : public XmlTest, public ::testing::WithParamInterface<FatalCase> {};

// Every case must end with the same fixed text on standard output and status 255, whatever made
// the query fail.
TEST_P(XmlFatalTest, StopsWithTheFixedTextAndStatus255) {
    const auto result = RunInChild([&] { GetParam().query(xml); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, kFatalText);
}

// Unlike SelectSingleNode past the last element match, which returns an empty string, an attribute
// lookup without a match stops the run. Asking the text of an attribute or text node stops it too,
// as does a malformed expression in any of the three query methods.
INSTANTIATE_TEST_SUITE_P(
    Queries, XmlFatalTest,
    ::testing::Values(
        FatalCase{"MissingAttribute", [](XmlHelper* x) { x->SelectSingleAttribute("//platform", 0, "Stepping"); }},
        FatalCase{"AttributeOfNoMatch", [](XmlHelper* x) { x->SelectSingleAttribute("//nothing", 0, "Step"); }},
        FatalCase{"AttributeIndexBeyondMatches",
                  [](XmlHelper* x) { x->SelectSingleAttribute("//platform/header[1]/hdr_node", 3, "byte_cnt"); }},
        FatalCase{"TextOfAttributeNode", [](XmlHelper* x) { x->SelectSingleNode("//platform/@Step", 0); }},
        FatalCase{"TextOfTextNode", [](XmlHelper* x) { x->SelectSingleNode("//platform/info/text()", 0); }},
        FatalCase{"InvalidExpressionText", [](XmlHelper* x) { x->SelectSingleNode("//platform[", 0); }},
        FatalCase{"InvalidExpressionAttribute", [](XmlHelper* x) { x->SelectSingleAttribute("//[", 0, "a"); }},
        FatalCase{"InvalidExpressionCount", [](XmlHelper* x) { x->GetNodeCount("//platform["); }}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

// PlatformConfig::SetFile loads into the same shared XmlHelper, so queries through xml now see the
// second document and the three hdr_node matches are gone.
TEST_F(XmlTest, LoadingAnotherFileReplacesTheDocumentForEveryReader) {
    const std::string second = dir.write("second.xml", "<platform PlatformName=\"grendavale\" Step=\"A0\"/>");
    PlatformConfig reader;
    reader.SetFile(second);
    EXPECT_EQ(xml->GetNodeCount("//platform/header[1]/hdr_node"), 0);
    EXPECT_EQ(xml->SelectSingleAttribute("//platform", 0, "PlatformName"), "grendavale");
}

// Going back and forth between files: each load answers from the bytes the
// file holds at that moment, also when a rewrite keeps its length.
TEST_F(XmlTest, ReloadingAFileAnswersFromItsCurrentBytes) {
    const std::string nodes = "//platform/header[1]/hdr_node";
    const std::string second = dir.write("second.xml", "<platform PlatformName=\"grendavale\" Step=\"A0\"/>");
    const std::string first = dir.file("platform.xml");
    // The second pass changes Step from A0 to B0 without changing the file's length, and the third
    // pass writes identical bytes again. The Step check therefore shows that the file is read
    // afresh at every SetFile.
    for (const char* step : {"A0", "B0", "B0"}) {
        xml->SetFile(first);
        EXPECT_EQ(xml->GetNodeCount(nodes), 3);
        EXPECT_EQ(xml->SelectSingleAttribute("//platform", 0, "PlatformName"), "corvane");
        dir.write("second.xml", std::string("<platform PlatformName=\"grendavale\" Step=\"") + step + "\"/>");
        xml->SetFile(second);
        EXPECT_EQ(xml->GetNodeCount(nodes), 0);
        EXPECT_EQ(xml->SelectSingleAttribute("//platform", 0, "Step"), step);
    }
}

// The same expression asked before and after the document changes (another
// file, the same file rewritten, a document from memory) must answer from the
// document current at the time of asking, also between other expressions.
TEST_F(XmlTest, RepeatedExpressionAnswersFromTheCurrentDocument) {
    const std::string nodes = "//platform/header[1]/hdr_node";
    EXPECT_EQ(xml->GetNodeCount(nodes), 3);
    EXPECT_EQ(xml->SelectSingleNode(nodes, 1), "\t0xAB\r");
    EXPECT_EQ(xml->SelectSingleAttribute(nodes, 1, "byte_cnt"), "4");

    dir.write("platform.xml", "<platform><header><hdr_node byte_cnt=\"7\">0x55</hdr_node></header></platform>");
    xml->SetFile(dir.file("platform.xml"));
    EXPECT_EQ(xml->GetNodeCount(nodes), 1);
    EXPECT_EQ(xml->SelectSingleNode(nodes, 0), "0x55");
    EXPECT_EQ(xml->SelectSingleAttribute(nodes, 0, "byte_cnt"), "7");
    // The rewritten document has a single match, so index 1 now gives an empty string, where
    // before the rewrite it gave "\t0xAB\r".
    EXPECT_EQ(xml->SelectSingleNode(nodes, 1), "");
    // A different expression is asked between two identical ones, so the repeated query must still
    // answer from the rewritten file.
    EXPECT_EQ(xml->GetNodeCount("//platform"), 1);
    EXPECT_EQ(xml->SelectSingleNode(nodes, 0), "0x55");

    // SetDoc replaces the file-loaded document with text from memory. The next queries must see
    // two matches, not one.
    xml->SetDoc("<platform><header><hdr_node byte_cnt=\"1\">0x01</hdr_node><hdr_node byte_cnt=\"2\">0x0203"
                "</hdr_node></header></platform>");
    EXPECT_EQ(xml->GetNodeCount(nodes), 2);
    EXPECT_EQ(xml->SelectSingleNode(nodes, 1), "0x0203");
    EXPECT_EQ(xml->SelectSingleAttribute(nodes, 1, "byte_cnt"), "2");

    xml->SetFile(dir.write("empty.xml", "<platform/>"));
    EXPECT_EQ(xml->GetNodeCount(nodes), 0);
    // After a load with no match, the attribute lookup stops with the fatal text, as it does for a
    // first query.
    const auto result = RunInChild([&] { xml->SelectSingleAttribute(nodes, 0, "byte_cnt"); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, kFatalText);
}

TEST_F(XmlTest, MalformedFileStopsTheRunNamingTheFile) {
    // The header element is never closed, so parsing fails.
    const std::string broken = dir.write("broken.xml", "<platform PlatformName=\"corvane\"><header></platform>");
    // Both entry points must stop the run in the same way. Standard error is searched rather than
    // compared, because more text may surround the line that names the file.
    for (bool throughPlatformConfig : {false, true}) {
        const auto result = RunInChild([&] {
            if (throughPlatformConfig) {
                PlatformConfig().SetFile(broken);
            } else {
                xml->SetFile(broken);
            }
        });
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "ABORT: Error in Parsing XML file " + broken + "\n");
        EXPECT_NE(result.err.find("Error parsing XML File: " + broken + "\n"), std::string::npos) << result.err;
    }
}

TEST_F(XmlTest, DocumentFromMemoryReplacesTheFile) {
    // SetDoc returns true for well-formed text. The node text "\n 0x0A" loses its leading line end
    // and blank, and "brack moore" loses its inner space.
    EXPECT_TRUE(xml->SetDoc("<platform PlatformName=\"brack moore\"><header><hdr_node>\n 0x0A</hdr_node>"
                            "</header></platform>"));
    EXPECT_EQ(xml->GetNodeCount("//platform/header[1]/hdr_node"), 1);
    EXPECT_EQ(xml->SelectSingleNode("//platform/header[1]/hdr_node", 0), "0x0A");
    EXPECT_EQ(xml->SelectSingleAttribute("//platform", 0, "PlatformName"), "brackmoore");
}

// A reset frees every document, whether the current one is kept by path or
// came from memory (freeing one twice, or keeping one freed, is what the
// sanitizer build catches); queries then match nothing until a file is loaded,
// which is parsed afresh.
TEST_F(XmlTest, ResetLeavesNoDocumentUntilTheNextLoad) {
    const std::string nodes = "//platform/header[1]/hdr_node";
    const std::string second = dir.write("second.xml", "<platform PlatformName=\"grendavale\"/>");
    // Each pass loads the second file and then the first, so a replaced document exists before the
    // reset. The second reset runs on an already empty helper, before the reload that must parse
    // the file again.
    for (bool currentFromMemory : {false, true}) {
        xml->SetFile(second);
        xml->SetFile(dir.file("platform.xml"));
        EXPECT_EQ(xml->GetNodeCount(nodes), 3);
        if (currentFromMemory) {
            xml->SetDoc("<platform><header><hdr_node/></header></platform>");
            EXPECT_EQ(xml->GetNodeCount(nodes), 1);
        }
        XmlHelper::ResetForTesting();
        EXPECT_EQ(xml->GetNodeCount(nodes), 0);
        EXPECT_EQ(xml->GetNodeCount("//platform"), 0);
        XmlHelper::ResetForTesting();
        xml->SetFile(dir.file("platform.xml"));
        EXPECT_EQ(xml->GetNodeCount(nodes), 3);
        EXPECT_EQ(xml->SelectSingleAttribute("//platform", 0, "PlatformName"), "corvane");
    }
}

// Entities expand as they always have; what a document amounts to once
// expanded is bounded like its file: exactly 64 MiB of text is taken, one
// byte more is refused naming the file, however the references are nested
// or wherever they stand.
struct ExpansionCase {
    const char* name;
    std::string declarations;  // inside <!DOCTYPE platform [...]>
    std::string body;          // inside <platform ...>
    bool refused;
};

// googletest prints a parameter through PrintTo. Printing only the name keeps multi-MiB
// declarations and bodies out of test output.
void PrintTo(const ExpansionCase& c, std::ostream* os) { *os << c.name; }

// Returns count copies of text joined together, with the space reserved in advance.
std::string Times(const std::string& text, size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i) result += text;
    return result;
}

// Entity e is 1 MiB of 'A' (1 << 20), so 64 references make exactly 64 MiB, and one more character
// goes past the bound. Entity f is four e, or 4 MiB, and 16 references to it also make 64 MiB. In
// the spread case, 64 elements of 1 MiB each hit the bound and the comment's single character is
// refused, so comment text counts too.
std::vector<ExpansionCase> ExpansionCases() {
    const std::string mib = "<!ENTITY e \"" + std::string(1 << 20, 'A') + "\">";
    const std::string nested = mib + "<!ENTITY f \"&e;&e;&e;&e;\">";
    // All the text there is: no other attribute, no blank between elements.
    const std::string inText = "<hdr_node>" + Times("&e;", 64);
    const std::string inAttribute = "<hdr_node name=\"" + Times("&e;", 64);
    return {
        {"TextAtTheBound", mib, inText + "</hdr_node>", false},
        {"TextPastTheBound", mib, inText + "B</hdr_node>", true},
        {"NestedAtTheBound", nested, "<hdr_node>" + Times("&f;", 16) + "</hdr_node>", false},
        {"NestedPastTheBound", nested, "<hdr_node>" + Times("&f;", 16) + "&e;</hdr_node>", true},
        {"AttributeAtTheBound", mib, inAttribute + "\"/>", false},
        {"AttributePastTheBound", mib, inAttribute + "&#65;\"/>", true},
        {"SpreadPastTheBound", mib, Times("<hdr_node>&e;</hdr_node>", 64) + "<!--B-->", true},
    };
}

class XmlExpansionTest : public XmlTest, public ::testing::WithParamInterface<ExpansionCase> {};

// Each case is loaded twice, from the file and from the same text in memory. The child prints the
// length of the first hdr_node text, so the expanded content is really read. An accepted case
// needs only status 0, and a refused one names the file path or says "text".
TEST_P(XmlExpansionTest, IsBoundedLikeTheFile) {
    const ExpansionCase& c = GetParam();
    const std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE platform [" + c.declarations +
                             "]>\n<platform>" + c.body + "</platform>";
    const std::string path = dir.write("expanding.xml", text);
    for (bool fromFile : {true, false}) {
        // The label marks which of the two loads a failure came from.
        SCOPED_TRACE(fromFile ? "file" : "text");
        const auto result = RunInChild([&] {
            if (fromFile) {
                xml->SetFile(path);
            } else {
                xml->SetDoc(text);
            }
            std::printf("%zu", xml->SelectSingleNode("//platform/hdr_node", 0).size());
        });
        if (!c.refused) {
            EXPECT_EQ(result.status, 0) << result.err;
            continue;
        }
        const std::string what = fromFile ? "file " + path : std::string("text");
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.out, "ABORT: Error in Parsing XML " + what + "\n");
        EXPECT_EQ(result.err, "Error: the XML " + what +
                                  " expands through its entities to more than 64 MiB, the most an XML file may hold\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Entities, XmlExpansionTest, ::testing::ValuesIn(ExpansionCases()),
                         [](const ::testing::TestParamInfo<ExpansionCase>& info) { return info.param.name; });

// Entities expand before cleanup. Entity w is "0x1 20x1 2", so the text "\n0x1 20x1 2 34" loses
// its leading line end and blanks and becomes "0x120x1234". The attribute "cor0x1 2vane" becomes
// "cor0x12vane".
TEST_F(XmlTest, EntitiesExpandInTextAndAttributes) {
    xml->SetDoc("<!DOCTYPE platform [<!ENTITY v \"0x1 2\"><!ENTITY w \"&v;&v;\">]>"
                "<platform PlatformName=\"cor&v;vane\"><header><hdr_node>\n&w; 34</hdr_node></header></platform>");
    EXPECT_EQ(xml->SelectSingleNode("//platform/header[1]/hdr_node", 0), "0x120x1234");
    EXPECT_EQ(xml->SelectSingleAttribute("//platform", 0, "PlatformName"), "cor0x12vane");
}

// _cleanup_data is static, so it needs no loaded document. Only one leading line end goes: "\n\nA
// B" becomes "\nAB". TAB and CR stay, and a null pointer is treated as empty text.
TEST(XmlCleanup, RemovesOneLeadingLineEndAndEverySpace) {
    EXPECT_EQ(XmlHelper::_cleanup_data("\n  0x12 34\n"), "0x1234\n");
    EXPECT_EQ(XmlHelper::_cleanup_data("\n\nA B"), "\nAB");
    EXPECT_EQ(XmlHelper::_cleanup_data(" a\tb\rc "), "a\tb\rc");
    EXPECT_EQ(XmlHelper::_cleanup_data(""), "");
    EXPECT_EQ(XmlHelper::_cleanup_data(nullptr), "");
}

}  // namespace
