// The configuration file format and the key=value view over its cached lines.
#include <string>
#include <utility>
#include <vector>

#include "ConfigTestSupport.h"

namespace {

using config_test::ConfigTest;
using config_test::RunInChild;

// One parsing case: bytes are written as the configuration, each pair in values must exist with
// exactly that value, and each key in absent must not exist.
struct ReaderCase {
    const char* name;
    std::string bytes;                                        // the file as written
    std::vector<std::pair<std::string, std::string>> values;  // keys present, with their values
    std::vector<std::string> absent;                          // keys that must not be present
};

// Worked traces: "A=b\rc" gives "bc"; in "'A=1\n 'B=2" only the first line starts with a quote and
// is dropped, while the second starts with a space, so it parses and its trimmed key is "'B"; "Key
// = a=b" splits at the first '=' only, giving "a=b"; the TabAndNul row passes an explicit length
// so the embedded NUL stays in the bytes.
const ReaderCase kReaderCases[] = {
    {"LfLinesWithoutFinalLineEnd", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}, {}},
    {"CrLfLines", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}, {}},
    {"LoneCrIsDroppedInsideTheLine", "A=b\rc\nD=1", {{"A", "bc"}, {"D", "1"}}, {}},
    {"CrAtEndOfFile", "A=1\r", {{"A", "1"}}, {}},
    {"EmptyFile", "", {}, {"A"}},
    {"OnlyLineEnds", "\n\r\n\n\r\n", {}, {"A", ""}},
    {"CommentOnlyAtFirstByte", "'A=1\n 'B=2\n", {{"'B", "2"}}, {"A", "'A"}},
    {"KeyAndValueTrimmed", "  Public Key1 =   key.bin  \n\tT\t=\tv\t\n", {{"Public Key1", "key.bin"}, {"T", "v"}}, {}},
    {"SplitAtFirstEquals", "Key = a=b\n", {{"Key", "a=b"}}, {}},
    {"LinesWithoutEqualsIgnored", "novalue\n  \nX=1\n", {{"X", "1"}}, {"novalue", "  "}},
    {"EmptyKeyAndEmptyValue", "=x\nK=\n", {{"", "x"}, {"K", ""}}, {}},
    {"LastValueWins", "A=1\nB=0\nA=2\n", {{"A", "2"}, {"B", "0"}}, {}},
    {"QuoteInsideValueIsData", "A='x' 'y\n", {{"A", "'x' 'y"}}, {}},
    {"TabAndNulInsideValueKept", std::string("A=x\ty\0z\n", 8), {{"A", std::string("x\ty\0z", 5)}}, {}},
    // Every byte value is data: nothing after a 0xFF byte is lost.
    {"ByteFFIsOrdinary", "A=1\n\xFF" "B=2\nC=x\xFFy\n", {{"A", "1"}, {"\xFF" "B", "2"}, {"C", "x\xFFy"}}, {"B"}},
    {"ByteFFAloneOnALine", "A=1\n\xFF\nB=2", {{"A", "1"}, {"B", "2"}}, {"\xFF"}},
};

// ConfigTest supplies the fixture helpers used below (UseConfig, Get, dir), and the parameter
// supplies one ReaderCase per instance.
class ConfigReaderTest : public ConfigTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(ConfigReaderTest, YieldsTheEntriesOfTheFile) {
    const ReaderCase& c = GetParam();
    // This is the first load of the run, so it decides the whole key=value view; the queries below
    // read the OverrideConfig singleton it filled.
    UseConfig(c.bytes);
    OverrideConfig* config = OverrideConfig::Instance();
    // Absent keys are probed only with key_exists, because get would insert them.
    for (const std::string& key : c.absent) {
        EXPECT_FALSE(config->key_exists(key)) << "key '" << key << "'";
    }
    for (const auto& entry : c.values) {
        // Existence is checked before get because get inserts a missing key with an empty value,
        // so the reverse order would let key_exists pass for any key.
        EXPECT_TRUE(config->key_exists(entry.first)) << "key '" << entry.first << "'";
        EXPECT_EQ(config->get(entry.first), entry.second) << "key '" << entry.first << "'";
    }
}

// Each case's name becomes the test suffix, so names must stay unique and consist only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Format, ConfigReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

TEST_F(ConfigTest, CacheHoldsUntrimmedNonEmptyLinesInFileOrder) {
    // Trace: the cache keeps "  ", "' note" and "B = 2 " as written, drops the empty line, and
    // strips only the CR and LF bytes; comment removal and trimming happen only when the key=value
    // view parses these lines.
    const std::string path = dir.write("c.txt", std::string("  \r\n' note\n\nB = 2 \r\nA=1"));
    Utilities::NormalizeAndCacheConfigFile(path);
    StitchOptions* options = StitchOptions::Instance();
    EXPECT_TRUE(options->GetConfigFileCacheInit());
    EXPECT_EQ(options->GetConfigFileCache(), (std::vector<std::string>{"  ", "' note", "B = 2 ", "A=1"}));
}

// Lookup is case-sensitive, and get on the unknown "imagetype" returns "" and adds it, so
// key_exists then turns true.
TEST_F(ConfigTest, GetInsertsAbsentKeysAndKeysAreCaseSensitive) {
    UseConfig("ImageType=FWUSB\n");
    OverrideConfig* config = OverrideConfig::Instance();
    EXPECT_FALSE(config->key_exists("imagetype"));
    EXPECT_EQ(config->get("imagetype"), "");
    EXPECT_TRUE(config->key_exists("imagetype"));
    EXPECT_EQ(config->get("ImageType"), "FWUSB");
}

// Before any load, get returns "" without inserting, and the later load does not bring "A" in
// either.
TEST_F(ConfigTest, NothingIsReadOrInsertedBeforeTheFirstLoad) {
    OverrideConfig* config = OverrideConfig::Instance();
    EXPECT_EQ(config->get("A"), "");
    EXPECT_FALSE(config->key_exists("A"));
    UseConfig("B=1\n");
    EXPECT_FALSE(config->key_exists("A"));
}

// No cache exists yet, so Load reads the file itself and marks the cache initialised.
TEST_F(ConfigTest, LoadReadsTheFileWhenNobodyCachedIt) {
    const std::string path = dir.write("c.txt", "A=1\n");
    OverrideConfig::Instance()->Load(path);
    EXPECT_EQ(Get("A"), "1");
    EXPECT_TRUE(StitchOptions::Instance()->GetConfigFileCacheInit());
}

// The first file wins: without relative-path mode, later Load calls neither read another file nor
// fail on a missing one, and "./x.bin" is not rebased.
TEST_F(ConfigTest, LaterLoadsChangeNothingOutsideRelativePathMode) {
    UseConfig("A=./x.bin\n");
    const std::string other = dir.write("other.txt", "A=2\nB=3\n");
    OverrideConfig::Instance()->Load(other);
    OverrideConfig::Instance()->Load(dir.file("missing.txt"));
    EXPECT_EQ(Get("A"), "./x.bin");
    EXPECT_FALSE(OverrideConfig::Instance()->key_exists("B"));
}

struct RebaseCase {
    const char* name;
    const char* value;     // configuration value of "Bin"
    std::string loadPath;  // path given to the load made in relative-path mode
    std::string expected;
};

class RebaseTest : public ConfigTest, public ::testing::WithParamInterface<RebaseCase> {};

// The same configuration is loaded twice, first plain and then in relative-path mode, so both the
// raw and the rebased value of "Bin" are checked.
TEST_P(RebaseTest, ValuesBeginningWithDotFollowTheConfigurationDirectory) {
    const RebaseCase& c = GetParam();
    UseConfig(std::string("Bin=") + c.value + "\nOther=plain\n");
    // The first load happens before the family is known, so nothing is rebased.
    EXPECT_EQ(Get("Bin"), c.value);
    // The BRM option turns on relative-path mode, in which Load prefixes values starting with '.'
    // with the directory part of the path it is given.
    StitchOptions::Instance()->SetBrmOption(true);
    OverrideConfig::Instance()->Load(c.loadPath);
    EXPECT_EQ(Get("Bin"), c.expected);
    // Every re-parse starts from the raw lines: no second prefix.
    OverrideConfig::Instance()->Load(c.loadPath);
    EXPECT_EQ(Get("Bin"), c.expected);
    EXPECT_EQ(Get("Other"), "plain");
}

// Directory part: with "cfg/brm.txt" it is "cfg/", so "./a.bin" becomes "cfg/./a.bin"; when a
// backslash is present, the cut falls after the last backslash even if a slash follows
// ("c\\d/brm.txt" gives "c\\"); a path with neither separator leaves values unchanged; only a
// leading '.' triggers the prefix.
INSTANTIATE_TEST_SUITE_P(
    RelativePaths, RebaseTest,
    ::testing::Values(RebaseCase{"DotSlash", "./a.bin", "cfg/brm.txt", "cfg/./a.bin"},
                      RebaseCase{"DotDot", "../a.bin", "cfg/brm.txt", "cfg/../a.bin"},
                      RebaseCase{"AnyLeadingDot", ".a.bin", "cfg/brm.txt", "cfg/.a.bin"},
                      RebaseCase{"AbsoluteStays", "/abs/a.bin", "cfg/brm.txt", "/abs/a.bin"},
                      RebaseCase{"InnerDotStays", "a/./b.bin", "cfg/brm.txt", "a/./b.bin"},
                      RebaseCase{"BackslashDirectory", "./a.bin", "C:\\cfg\\brm.txt", "C:\\cfg\\./a.bin"},
                      RebaseCase{"BackslashWinsOverLaterSlash", "./a.bin", "c\\d/brm.txt", "c\\./a.bin"},
                      RebaseCase{"NoDirectoryPart", "./a.bin", "brm.txt", "./a.bin"}),
    [](const ::testing::TestParamInfo<RebaseCase>& info) { return info.param.name; });

// In relative-path mode Load takes only the directory from the new path: "Bin" keeps the first
// file's "./a.bin", now prefixed with other.txt's directory, and other.txt's own keys never
// appear.
TEST_F(ConfigTest, RebasedLoadParsesTheCachedLinesNotTheNewFile) {
    UseConfig("Bin=./a.bin\n");
    const std::string other = dir.write("other.txt", "Bin=./b.bin\nNew=1\n");
    StitchOptions::Instance()->SetBrmOption(true);
    OverrideConfig::Instance()->Load(other);
    EXPECT_EQ(Get("Bin"), dir.file("./a.bin"));
    EXPECT_FALSE(OverrideConfig::Instance()->key_exists("New"));
}

TEST_F(ConfigTest, UnreadableConfigurationFileStopsTheRun) {
    const std::string missing = dir.file("nope.txt");
    // The abort happens in a child process, and the test pins its exit status and both output
    // streams exactly.
    const auto result = RunInChild([&] { Utilities::NormalizeAndCacheConfigFile(missing); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "Error in opening file " + missing + "\n");
    EXPECT_EQ(result.out, "ABORT: Error in opening file \n");
}

}  // namespace
