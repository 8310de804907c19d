// SPCT policy tables, the ROM-patch header and default parameters, and the
// CDPH header of the DnX bundle, compared with bytes written out by hand or
// recomputed here from the component files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GrendavaleHeaders.h"
#include "GrendavaleHeadersTestSupport.h"

namespace {

using namespace grdvl_test;

// Every composed SPCT block is this many bytes long whatever its table holds, so each expected
// image is zero-filled to this size.
constexpr uint32_t kSpctSize = 11048;

// Fixture for the SPCT, ROM-patch and CDPH tests; it writes the SPCT XML into the scratch
// directory and composes blocks from it.
class GrendavaleTablesTest : public GrendavaleHeaderTest {
protected:
    // An SPCT XML whose header n+1 holds `table` and whose other eight
    // headers each hold a distinct one-node table.
    void ConfigureSpct(int n, const HeaderList& table)
    {
        std::vector<HeaderList> headers;
        for (int k = 0; k < 9; ++k) {
            // Index k goes to XML header k+1. Each header that is not picked gets its own
            // four-byte magic "T" + k + "xx", so picking the wrong header shows up as the wrong
            // first four bytes.
            headers.push_back(k == n ? table : HeaderList{{4, "T" + std::to_string(k) + "xx\n"}});
        }
        // The composition finds the XML through the "spctXML" key, so each call changes the file
        // that the next Compose reads.
        Table()["spctXML"] = WriteXml("spct.xml", headers);
    }

    Bytes ComposeSpct(int n)
    {
        SPCT_HeaderBlock spct;
        spct.Compose(n);
        // The offset after composing must equal the fixed block size even for an empty table; the
        // zero fill rests on this.
        EXPECT_EQ(spct.GetCurrentOffset(), kSpctSize);
        return Contents(spct);
    }
};

TEST_F(GrendavaleTablesTest, SpctTableStreamsItsHeaderListWithoutTabsAndLineEnds)
{
    // Worked: "01\t02&#13;\n" loses its tab and CR, giving 01 02, which is stored as 02 01.
    // "AA&#13;BB\tCC" is stored as CC BB AA. The four-byte node "1234" holds 34 12 00 00. The
    // five-byte node's bytes 01 02 end its field after three zeros, at offsets 16 and 17.
    ConfigureSpct(8, {{4, "SPCT\n"},
                      {2, "01\t02&#13;\n"},
                      {3, "AA&#13;BB\tCC\n"},
                      {4, "\t1\t2\t3\t4\n"},
                      {5, "0102\n"}});
    // All bytes after the 18 bytes of the five nodes stay zero up to the block size.
    Bytes expected(kSpctSize, 0);
    Put(expected, 0, {'S', 'P', 'C', 'T', 0x02, 0x01, 0xCC, 0xBB, 0xAA, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x01, 0x02});
    EXPECT_EQ(ComposeSpct(8), expected);
}

TEST_F(GrendavaleTablesTest, SpctTableNumberSelectsItsHeaderOfTheSpctXml)
{
    ConfigureSpct(3, {{4, "SPCT\n"}});
    // Table 3 is the one configured; tables 0 and 8 are the two ends of the valid range.
    for (const int n : {0, 3, 8}) {
        SCOPED_TRACE(n);
        Bytes expected(kSpctSize, 0);
        // Tables that were not picked show the magic that ConfigureSpct gave them; for example, n
        // = 8 expects "T8xx".
        const std::string magic = n == 3 ? "SPCT" : "T" + std::to_string(n) + "xx";
        Put(expected, 0, Bytes(magic.begin(), magic.end()));
        EXPECT_EQ(ComposeSpct(n), expected);
    }
}

TEST_F(GrendavaleTablesTest, SpctTableIsFilledWithZerosToItsSize)
{
    // The three fills work as follows. An empty table leaves only zeros. A table of 4 + kSpctSize
    // - 7 bytes leaves three zeros at the end. A table of 4 + kSpctSize - 4 bytes leaves none.
    const struct {
        const char* name;
        HeaderList table;
        Bytes head;
    } cases[] = {
        {"no nodes", {}, {}},
        {"three bytes short", {{4, "SPCT\n"}, {kSpctSize - 7, HexDigits(Bytes(kSpctSize - 7, 0xEE)) + "\n"}},
         Join({'S', 'P', 'C', 'T'}, Bytes(kSpctSize - 7, 0xEE))},
        {"exactly full", {{4, "SPCT\n"}, {kSpctSize - 4, HexDigits(Bytes(kSpctSize - 4, 0x5D)) + "\n"}},
         Join({'S', 'P', 'C', 'T'}, Bytes(kSpctSize - 4, 0x5D))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Table 0 is rewritten before each case, so no case sees the XML of an earlier one.
        ConfigureSpct(0, c.table);
        Bytes expected(kSpctSize, 0);
        Put(expected, 0, c.head);
        EXPECT_EQ(ComposeSpct(0), expected);
    }
}

TEST_F(GrendavaleTablesTest, SpctTableLongerThanTheBlockStopsAtItsEnd)
{
    // The first two nodes fill all kSpctSize bytes, so the one-byte third node starts exactly at
    // the block end and the composition stops there.
    ConfigureSpct(2, {{4, "SPCT\n"}, {kSpctSize - 4, HexDigits(Bytes(kSpctSize - 4, 0x11)) + "\n"}, {1, "01\n"}});
    SPCT_HeaderBlock spct;
    EXPECT_STOPS(spct.Compose(2), RangeStopText(kSpctSize, kSpctSize));
}

TEST_F(GrendavaleTablesTest, SpctWithoutSpctXmlStopsNamingIt)
{
    SPCT_HeaderBlock spct;
    // With no "spctXML" entry in the table, the stop reports an empty filename and names the SPCT
    // Xml File.
    EXPECT_STOPS(spct.Compose(0), Lit("Config File error - empty filename provided SPCT Xml File\n"
                                      "ABORT: Config File error - empty filename provided "));
    // A path to a file that was never written gives the second stop, "does not exist".
    Table()["spctXML"] = dir.file("absent.xml");
    EXPECT_STOPS(spct.Compose(0), Lit("The file does not exist: SPCT Xml File\nABORT: The file does not exist: "));
}

TEST_F(GrendavaleTablesTest, SpctXpathsCoverTablesZeroToEightOnly)
{
    // Table n maps to XPath header n+1 and its header node to header n+4, so 0 gives 1 and 4, and
    // 8 gives 9 and 12. Outside 0 to 8, on either side, both strings are empty.
    const struct {
        int n;
        const char* table;
        const char* header;
    } cases[] = {
        {0, "//platform/header[1]/hdr_node", "//platform/header[4]/hdr_node"},
        {8, "//platform/header[9]/hdr_node", "//platform/header[12]/hdr_node"},
        {9, "", ""},
        {-1, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SPCT_HeaderBlock::GetSPCTTableString(c.n), c.table) << c.n;
        EXPECT_EQ(SPCT_HeaderBlock::GetSPCTHeaderString(c.n), c.header) << c.n;
    }
    ConfigureSpct(0, {});
    SPCT_HeaderBlock spct;
    // Even with a readable XML, composing table 9 stops and names the allowed range.
    EXPECT_STOPS(spct.Compose(9), Lit("ABORT: SPCT table 9 does not exist (tables 0 to 8)"));
}

// ---------------------------------------------------------------------------
// ROM patch

TEST_F(GrendavaleTablesTest, PatchHeaderHoldsSizesInWordsAndVersionWords)
{
    GrdvlPatchBlock patch;
    // Worked: 1027 bytes give 256 words at offset 4, and the leftover three bytes are dropped. The
    // 8 bytes give 2 words at offset 8. Bytes 16 to 23 hold four 16-bit words of 1, and the rest
    // of the 296 bytes stay zero.
    patch.Compose(1027, 8);
    Bytes expected(296, 0);
    Put(expected, 0, {'R', 'P', 'C', 'H', 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00});
    EXPECT_EQ(Contents(patch), expected);
    EXPECT_EQ(patch.GetBlockName(), "GrdvlPatchBlock");
}

TEST_F(GrendavaleTablesTest, DefaultPatchParametersAreAnEmptyOverrideList)
{
    GrdvlPatchParameterBlock parameters;
    // With no parameter file configured, the block is the eight-byte empty list "RVOM" "RVOE" with
    // nothing between the two.
    EXPECT_EQ(parameters.length, 8u);
    parameters.Compose();
    EXPECT_EQ(Contents(parameters), Bytes({'R', 'V', 'O', 'M', 'R', 'V', 'O', 'E'}));
    // The result equals the byte XOR of the eight bytes: R, V and O cancel in pairs, leaving 'M' ^
    // 'E' = 0x4D ^ 0x45 = 0x08.
    EXPECT_EQ(parameters.CalcBlockChecksum(0, 8), 0x08);
}

TEST_F(GrendavaleTablesTest, ConfiguredPatchParameterFileIsTakenWithoutTrailer)
{
    const Bytes content = Pattern(10, 0x42);
    // Both the flag and the "Patch_Parameter" entry are set. The file carries a trailer, which the
    // block leaves out.
    StitchOptions::Instance()->SetHasPatchParamBlock(true);
    StitchOptions::Instance()->fileTable["Patch_Parameter"] = dir.write("params.bin", Join(content, ArbTrailer(1, 1, 1)));
    GrdvlPatchParameterBlock parameters;
    // The length is already known at construction, before Compose, and counts only the 10 content
    // bytes.
    EXPECT_EQ(parameters.length, 10u);
    parameters.Compose();
    EXPECT_EQ(Contents(parameters), content);
}

// ---------------------------------------------------------------------------
// CDPH

// XOR of the little-endian words, a last partial word completed with zeros.
uint32_t WordXor(Bytes bytes)
{
    // Worked: 1001 bytes grow to 1004, so the three added zeros complete the last word before the
    // XOR.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    uint32_t x = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        x ^= Le32(bytes, i);
    }
    return x;
}

Bytes PaddedTo(const Bytes& bytes, size_t size)
{
    // A buffer shorter than size is filled out with 0xFF. A longer one comes back unchanged, which
    // is how a token longer than its 4096-byte region enters the XOR whole.
    return bytes.size() >= size ? bytes : Join(bytes, Bytes(size - bytes.size(), 0xFF));
}

TEST_F(GrendavaleTablesTest, CdphWordsCoverDnxTokenAndFw00WithTheirFill)
{
    Options().SetDnxKeyIndex(1);
    Options().SetOmbrelFw00KeyIndex(2);
    const uint32_t header = 0x48504440;  // "CDPH" XOR 1 XOR 2

    const struct {
        const char* name;
        size_t dnx;
        size_t token;
        size_t fw00;
    } cases[] = {
        {"short token and FW00, DnX not a whole number of words", 1001, 3000, 0x8001},
        {"token and FW00 exactly their regions", 1000, 4096, 0x10000},
        {"token longer than its region", 7, 5000, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes dnx = Pattern(c.dnx, 0x0D);
        const Bytes token = Pattern(c.token, 0x70);
        const Bytes fw00 = Pattern(c.fw00, 0xF0);
        // The DnX and token files carry trailers and the FW00 file has none; the expected words
        // use only the bytes before each trailer.
        Configure("dnx", Join(dnx, ArbTrailer(9, 9, 9)));
        Configure("ombrelToken", Join(token, ArbTrailer(8, 8, 8)));
        Configure("ombrelFw0", fw00);

        CDPHBlock cdph;
        cdph.Compose();

        Bytes expected(512, 0);
        // The two key indices set above are stored as little-endian words at offsets 4 and 8.
        // Everything else up to offset 504 stays zero.
        Put(expected, 0, {'C', 'D', 'P', 'H', 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
        PutLe32(expected, 504, WordXor(dnx) ^ header);
        // The token and FW00 enter as 0xFF-filled regions of 4096 and 0x10000 bytes. For example,
        // a 3000-byte token adds 1096 bytes of fill to the XOR.
        PutLe32(expected, 508, WordXor(PaddedTo(token, 4096)) ^ header ^ WordXor(PaddedTo(fw00, 0x10000)));
        EXPECT_EQ(Contents(cdph), expected);
        EXPECT_EQ(cdph.GetBlockName(), "Grendavale CDPHBlock");
    }
}

TEST_F(GrendavaleTablesTest, CdphStopsWithoutDnxModule)
{
    Configure("ombrelToken", Pattern(4, 1));
    Configure("ombrelFw0", Pattern(4, 2));
    CDPHBlock cdph;
    // The token and FW00 are configured but "dnx" is not, so the stop reports an empty filename.
    EXPECT_STOPS(cdph.Compose(), Lit("Config File error - empty filename provided \n"
                                     "ABORT: Config File error - empty filename provided "));
}

}  // namespace
