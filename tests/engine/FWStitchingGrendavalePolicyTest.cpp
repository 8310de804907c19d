// Policy-table pieces: the nine SPCT tables from the SPCT XML and the SPAT
// table in its debug and file forms, with hand-built expected bytes and VRLs
// verified by Python.
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "GrendavaleTestSupport.h"

namespace {

using namespace grdvl_engine_test;

// Every SPCT table a writer emits has this length; only its first five bytes come from the XML,
// and the rest stay zero.
constexpr size_t kSpctSize = 11048;
constexpr size_t kSpatSize = 296;

using SpctWriter = bool (FWStitching::*)(FILE*, bool);
// Indexed by table number, so entry n must be the writer for table n, because the loop below pairs
// writer n with ExpectedSpct(n).
const SpctWriter kSpctWriters[] = {
    &FWStitching::WriteGrendavaleSpct0, &FWStitching::WriteGrendavaleSpct1, &FWStitching::WriteGrendavaleSpct2,
    &FWStitching::WriteGrendavaleSpct3, &FWStitching::WriteGrendavaleSpct4, &FWStitching::WriteGrendavaleSpct5,
    &FWStitching::WriteGrendavaleSpct6, &FWStitching::WriteGrendavaleSpct7, &FWStitching::WriteGrendavaleSpct8,
};

class PolicyTableTest : public GrendavaleEngineTest {
protected:
    FWStitching engine;

    // Header n+1 of the SPCT XML holds "SPC<n>" and the byte 0x10 + n.
    void ConfigureSpctXml() {
        std::string xml = "<?xml version=\"1.0\"?>\n<platform>\n";
        // For n = 3 the header carries "SPC3" and the text "13", which the test expects as byte
        // 0x13, so the one-byte node is read as hex.
        for (int n = 0; n < 9; ++n) {
            xml += "  <header>\n    <hdr_node byte_cnt=\"4\">SPC" + std::to_string(n) +
                   "</hdr_node>\n    <hdr_node byte_cnt=\"1\">1" + std::to_string(n) +
                   "</hdr_node>\n  </header>\n";
        }
        // The SPCT XML path goes in under "spctXML" and must be registered before any writer runs.
        Table()["spctXML"] = dir.write("spct.xml", xml + "</platform>\n");
    }

    // Table n as the writer must emit it: for n = 5 that is "SPC5" in bytes 0 to 3, 0x15 in byte
    // 4, and zeros up to kSpctSize.
    static Bytes ExpectedSpct(int n) {
        Bytes table(kSpctSize, 0);
        const std::string magic = "SPC" + std::to_string(n);
        std::copy(magic.begin(), magic.end(), table.begin());
        table[4] = static_cast<uint8_t>(0x10 + n);
        return table;
    }
};

TEST_F(PolicyTableTest, EachSpctWriterWritesItsOwnTableUnsigned) {
    ConfigureSpctXml();
    for (int n = 0; n < 9; ++n) {
        SCOPED_TRACE(n);
        bool ok = false;
        // With false the writer emits only the bare table, with no VRL in front.
        const Bytes out = RunWriter([&](FILE* f) { return (engine.*kSpctWriters[n])(f, false); }, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(out, ExpectedSpct(n));
    }
}

TEST_F(PolicyTableTest, SignedSpctUsesItsOwnTablesSigningParameters) {
    ConfigureSpctXml();
    // Table 8's parameters are a decoy: a VRL made with key 0 or these values fails the check
    // below.
    SetSigning(Component::Spct8, 0, 0xAAAA, 0xBBBB);  // must not be used for table 5
    SetSigning(Component::Spct5, 6, 0x5000, 0x6000);
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleSpct5(f, true); }, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kVrlSize + kSpctSize);
    EXPECT_EQ(Slice(out, kVrlSize, kSpctSize), ExpectedSpct(5));
    EXPECT_TRUE(VrlIsValid(Slice(out, 0, kVrlSize),
                           {"SPCT", TestKeyPath(6), TestKeyPassPhrase(6), {{ExpectedSpct(5), 0x5000, 0x6000}}}));
}

TEST_F(PolicyTableTest, DebugSpatCarriesKeyIndexUserIdAndSerialNumber) {
    Options().SetSpatDebug(true);
    Options().SetSpatKeyIndex(3);
    Options().SetUserID("0x1234");
    Options().SetSerialNumber("0123456789abcdef0123456789ABCDEF");
    Bytes expected(kSpatSize, 0);
    // Key index 3 is at byte 20 and user ID 0x1234 is at byte 24, low byte first. The 32-digit
    // serial follows as 16 bytes, with the first digit of each pair in the low nibble: "01" gives
    // 0x10, and lower-case and upper-case halves give the same bytes.
    const Bytes fields{'S', 'P', 'A', 'T', 1, 0, 1, 0, 1, 0, 1, 0, 74, 0, 0, 0, 0, 0, 0, 0,
                       3, 0, 0, 0, 0x34, 0x12, 0, 0,
                       0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                       0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    std::copy(fields.begin(), fields.end(), expected.begin());
    // Byte 16 holds the XOR of all 296 bytes, taken while that byte is still zero.
    expected[16] = kavru_test::Xor8(expected, 0, kSpatSize);

    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleSpat(f, false); }, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, expected);
}

TEST_F(PolicyTableTest, DebugSpatWithTooLongSerialNumberWritesNothing) {
    Options().SetSpatDebug(true);
    // 33 digits, one more than the 32 used in the test above.
    Options().SetSerialNumber(std::string(33, '1'));
    testing::internal::CaptureStderr();
    // Starts true, so EXPECT_FALSE below shows the writer itself reported failure.
    bool ok = true;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleSpat(f, false); }, &ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nError occurred while trying to Compose and Write SPAT Table\n");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.empty());
}

TEST_F(PolicyTableTest, SpatFileIsSignedAndWrittenWithoutItsTrailer) {
    const Bytes body = Pattern(500, 21);
    // The stored file ends in a trailer; the output must carry only the 500-byte body.
    Configure("spat", Concat({body, ArbTrailer(1, 1, 1)}));
    SetSigning(Component::Spat, 5, 0x700, 0x900);
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleSpat(f, true); }, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kVrlSize + body.size());
    EXPECT_EQ(Slice(out, kVrlSize, body.size()), body);
    EXPECT_TRUE(VrlIsValid(Slice(out, 0, kVrlSize),
                           {"SPAT", TestKeyPath(5), TestKeyPassPhrase(5), {{body, 0x700, 0x900}}}));
}

TEST_F(PolicyTableTest, SpatFileFormWithoutFileEndsTheRun) {
    // SPAT debug is left off, so the file form is chosen. With no "spat" entry the run exits with
    // 255, and stdout goes to stderr so the death test can match the ABORT line.
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            RunWriter([&](FILE* f) { return engine.WriteGrendavaleSpat(f, false); });
        },
        ::testing::ExitedWithCode(255),
        "ABORT: Error stitching the SPAT, please provide a file for spat in the configuration file \n");
}

}  // namespace
