// "$ARB" trailer reading: per-component extraction through the configured
// files, from blocks, and the file contents without the trailer.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "MemoryBlock.h"
#include "ParseARBHeader.h"
#include "StitchOptions.h"
#include "TestSupport.h"

using block_test::Bytes;
using kavru_test::ArbTrailer;
using kavru_test::TempDir;

namespace {

// Each test gets a fresh scratch directory, and SetUp clears the shared option table so no key
// configured by an earlier test is still set.
class ParseARBHeaderTest : public ::testing::Test {
protected:
    void SetUp() override { StitchOptions::ResetForTesting(); }
    TempDir dir;
};

// Builds a file image of bodySize filler bytes followed by the trailer from ArbTrailer; for
// example, WithTrailer(100, 3, 7, 12) gives 100 bytes of 0x5C, then a trailer with minimum 3,
// current 7 and OS id 12.
Bytes WithTrailer(size_t bodySize, uint32_t minimum, uint32_t current, uint32_t osId)
{
    Bytes bytes(bodySize, 0x5C);
    const Bytes trailer = ArbTrailer(minimum, current, osId);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

struct Versions {
    uint32_t minimum;
    uint32_t current;
};

// Every component's (minimum, current) pair, in a fixed order.
std::vector<Versions> AllVersions(const ParseARBHeader& arb)
{
    // Components that were never extracted report 1 for both values, so the tests below expect {1,
    // 1} everywhere except the component under test.
    return {{arb.GetVhooksMinimumVersion(), arb.GetVhooksCurrentVersion()},
            {arb.GetScuMinimumVersion(), arb.GetScuCurrentVersion()},
            {arb.GetVedMinimumVersion(), arb.GetVedCurrentVersion()},
            {arb.GetRomPatchMinimumVersion(), arb.GetRomPatchCurrentVersion()},
            {arb.GetSmipMinimumVersion(), arb.GetSmipCurrentVersion()},
            {arb.GetOSMinimumVersion(), arb.GetOSCurrentVersion()}};
}

}  // namespace

TEST_F(ParseARBHeaderTest, EachWrapperReadsItsConfiguredFileIntoItsComponent)
{
    struct Case {
        const char* key;
        std::function<bool(ParseARBHeader&)> extract;
        size_t component;  // index into AllVersions
    } cases[] = {
        {"Validation Hooks", &ParseARBHeader::ExtractValidationHooksVersion, 0},
        {"SCU uCode", &ParseARBHeader::ExtractScuVersion, 1},
        {"UNSIGNED_VED_FW", &ParseARBHeader::ExtractVedVersion, 2},
        {"UPATCH_BIN", &ParseARBHeader::ExtractRomPatchVersion, 3},
        {"MIP_BIN", &ParseARBHeader::ExtractSmipVersion, 4},
        {"OS_BIN", &ParseARBHeader::ExtractOSVersion, 5},
    };
    // One file serves every case; only the key it is registered under changes.
    const std::string path = dir.write("component.bin", WithTrailer(100, 3, 7, 12));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The options are cleared on each pass so only c.key is configured, and a new parser
        // starts with every component at its default.
        StitchOptions::ResetForTesting();
        ParseARBHeader arb;
        // The failed call must leave the parser at its defaults, because the checks below expect
        // only the target component to change.
        EXPECT_FALSE(c.extract(arb));  // key not configured: empty path
        StitchOptions::Instance()->fileTable[c.key] = path;
        EXPECT_TRUE(c.extract(arb));
        const std::vector<Versions> versions = AllVersions(arb);
        for (size_t i = 0; i < versions.size(); ++i) {
            const Versions expected = i == c.component ? Versions{3, 7} : Versions{1, 1};
            EXPECT_EQ(versions[i].minimum, expected.minimum) << "component " << i;
            EXPECT_EQ(versions[i].current, expected.current) << "component " << i;
        }
        // The OS id defaults to 31, and only the OS extractor stores the trailer's id (12 here).
        EXPECT_EQ(arb.GetOSID(), c.component == 5 ? 12u : 31u);
    }
}

TEST_F(ParseARBHeaderTest, OnlyTheLastSixtyFourBytesCanBeATrailer)
{
    const Bytes trailer = ArbTrailer(4, 9, 2);
    // Here the trailer is followed by one extra byte, so its tag starts one byte before the last
    // 64 bytes and is rejected.
    Bytes early = WithTrailer(10, 4, 9, 2);
    early.push_back(0);
    struct Case {
        const char* what;
        Bytes bytes;
        bool hasTrailer;
    } cases[] = {
        {"trailer alone", trailer, true},
        {"63 bytes", Bytes(trailer.begin() + 1, trailer.end()), false},
        {"tag one byte before the trailer position", early, false},
        {"empty", Bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("file.bin", c.bytes);
        ParseARBHeader arb;
        // Both calls must agree; when they fail, the SCU minimum keeps its default of 1 instead of
        // the trailer's 4.
        EXPECT_EQ(arb.HasARBHeader(path), c.hasTrailer);
        EXPECT_EQ(arb.ExtractARBHeader(path, ParseARBHeader::kScu), c.hasTrailer);
        EXPECT_EQ(arb.GetScuMinimumVersion(), c.hasTrailer ? 4u : 1u);
    }
    ParseARBHeader arb;
    EXPECT_FALSE(arb.HasARBHeader(dir.file("missing.bin")));
    EXPECT_FALSE(arb.ExtractARBHeader(dir.file("missing.bin"), ParseARBHeader::kScu));
}

// The block holds 8 filler bytes plus the trailer, so the trailer ends exactly at the block's
// length.
TEST_F(ParseARBHeaderTest, BlockTrailerVersionsGoThroughTheReferences)
{
    const Bytes bytes = WithTrailer(8, 0x01020304, 0x0A0B0C0D, 44);
    MemoryBlock block("with trailer", static_cast<uint32_t>(bytes.size()));
    block.SetBytes(0, bytes.data(), block.length);

    ParseARBHeader arb;
    uint32_t current = 0;
    uint32_t minimum = 0;
    // Type 6 matches no component, yet the call succeeds and fills the references. The minimum and
    // current values are distinct multi-byte patterns, so swapped outputs would show.
    EXPECT_TRUE(arb.ExtractArbHeaderFromMemoryBlock(block, 6, current, minimum));
    EXPECT_EQ(current, 0x0A0B0C0Du);
    EXPECT_EQ(minimum, 0x01020304u);
    for (const Versions& v : AllVersions(arb)) {
        EXPECT_EQ(v.minimum, 1u);
        EXPECT_EQ(v.current, 1u);
    }
    EXPECT_EQ(arb.GetOSID(), 31u);
    // With kOs only the OS id is stored (44); the OS version pair stays at 1, because block
    // versions reach the caller through the references.
    EXPECT_TRUE(arb.ExtractArbHeaderFromMemoryBlock(block, ParseARBHeader::kOs, current, minimum));
    EXPECT_EQ(arb.GetOSID(), 44u);
    EXPECT_EQ(arb.GetOSCurrentVersion(), 1u);

    // A 63-byte block cannot hold a trailer, so the call fails and leaves both references at 77.
    MemoryBlock plain("plain", 63);
    current = minimum = 77;
    EXPECT_FALSE(arb.ExtractArbHeaderFromMemoryBlock(plain, ParseARBHeader::kOs, current, minimum));
    EXPECT_EQ(current, 77u);
    EXPECT_EQ(minimum, 77u);
}

TEST_F(ParseARBHeaderTest, AssignedVersionsLandInTheirComponentOnly)
{
    ParseARBHeader arb;
    arb.AssignVersionToComponent(5, 6, ParseARBHeader::kOs);
    // An unknown component type changes nothing.
    arb.AssignVersionToComponent(8, 9, 6);  // unknown type: nothing
    EXPECT_EQ(arb.GetOSMinimumVersion(), 5u);
    EXPECT_EQ(arb.GetOSCurrentVersion(), 6u);
    EXPECT_EQ(arb.GetRomPatchMinimumVersion(), 1u);
}

TEST_F(ParseARBHeaderTest, FileContentsLeaveTheTrailerOut)
{
    const Bytes bytes = WithTrailer(936, 1, 2, 3);
    ParseARBHeader arb;
    Bytes contents;
    // The return value is the count of bytes before the trailer (936), and contents receives
    // exactly those bytes.
    EXPECT_EQ(arb.GetFileContentsWithoutARBHeader(dir.write("c.bin", bytes), contents), 936u);
    EXPECT_EQ(contents, Bytes(bytes.begin(), bytes.begin() + 936));

    Bytes untouched = {1, 2, 3};
    // A missing file returns 0 and leaves the caller's buffer as it was.
    EXPECT_EQ(arb.GetFileContentsWithoutARBHeader(dir.file("missing.bin"), untouched), 0u);
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}
