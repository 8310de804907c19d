// CDPH header behind a DnX image, ROM-patch parameters, the unsigned and the
// pre-signed ROM patch, and the SPI override block of the first two families.
// Expected bytes are laid out by hand; every 32-bit XOR is recomputed here.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "FirstFamilyHeadersTestSupport.h"
#include "Headers.h"
#include "XmlHelper.h"

namespace {

using namespace first_test;

// XOR of the little-endian words, a last partial word zero-extended.
uint32_t WordXor(Bytes bytes)
{
    // Worked: 1001 bytes grow to 1004 before XorWords runs over whole words.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return XorWords(bytes, 0, bytes.size());
}

class HeadersPatchTest : public FirstFamilyHeaderTest {
protected:
    void SetUp() override
    {
        FirstFamilyHeaderTest::SetUp();
        key = KeyBytes(0x17);
        // Every test shares this key file. Its bytes are kept so that expected images can hold the
        // reversed copy.
        keyPath = WriteKey("key.txt", key);
    }

    Bytes key;
    std::string keyPath;
};

// ---------------------------------------------------------------------------
// CDPH

TEST_F(HeadersPatchTest, CdphTiesHeaderDnxAndRecordTogether)
{
    struct Case {
        const char* name;
        int32_t keyIndex;
        size_t dnxSize;       // not a multiple of 4 in most cases
        bool dnxTrailer;
        bool withRecord;      // Compose with a 480-byte record, else ComposeFromSignedDnX
    } cases[] = {
        {"signed DnX, index 2", 2, 1001, false, false},
        {"signed DnX with trailer", 2, 1001, true, false},
        {"record in front, negative index", -1, 4094, true, true},
        {"record in front, whole words", 7, 2048, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes dnx = Pattern(c.dnxSize, 0x3C);
        // The trailer cases check that only the DnX bytes before the trailer enter the tie word.
        const std::string dnxPath = Configure("DnxFile", c.dnxTrailer ? Join(dnx, ArbTrailer(9, 9, 9)) : dnx);
        MemoryBlock record("VRL", 480);
        const Bytes recordBytes = Pattern(480, 0x4D);
        // The 480-byte record goes only to Compose; ComposeFromSignedDnX gets no record.
        record.SetBytes(0, recordBytes.data(), 480);

        CPHBlock block;
        if (c.withRecord) {
            block.Compose(record, dnxPath, keyPath, c.keyIndex);
        } else {
            block.ComposeFromSignedDnX(dnxPath, keyPath, c.keyIndex);
        }

        Bytes expected(512, 0);
        PutText(expected, 0, "CDPH");
        // A negative index is stored as its 32-bit two's complement, so -1 becomes FF FF FF FF.
        PutLe32(expected, 4, static_cast<uint32_t>(c.keyIndex));
        Put(expected, 8, Reversed(key));
        // This is computed while word 508 is still zero, so the tie is the XOR of the other header
        // words and the DnX words.
        uint32_t tie = WordXor(expected) ^ WordXor(dnx);  // the trailer stays out
        if (c.withRecord) {
            tie ^= WordXor(recordBytes);
        }
        PutLe32(expected, 508, tie);
        EXPECT_EQ(Contents(block), expected);
        // With the tie stored at 508, the XOR of the block words, the DnX words and any record
        // words comes to zero.
        EXPECT_EQ(WordXor(Contents(block)) ^ WordXor(dnx) ^ (c.withRecord ? WordXor(recordBytes) : 0), 0u);
    }
}

TEST_F(HeadersPatchTest, CdphRefusesMissingDnxAndCorruptKey)
{
    {
        SCOPED_TRACE("DnX file missing");
        CPHBlock block;
        EXPECT_STOPS(block.ComposeFromSignedDnX(dir.file("no-dnx.bin"), keyPath, 1),
                     Lit("The file does not exist: " + dir.file("no-dnx.bin") + "\nABORT: The file does not exist: "));
    }
    {
        SCOPED_TRACE("key file with a blank line");
        const std::string dnxPath = Configure("DnxFile", Pattern(16, 1));
        // KeyFileText plus one more newline leaves a blank line at the end of the key file.
        const std::string badKey = dir.write("bad-key.txt", KeyFileText(key) + "\n");
        CPHBlock block;
        EXPECT_STOPS(block.ComposeFromSignedDnX(dnxPath, badKey, 1),
                     Lit("Corrupt key file: " + badKey + ", 1.\n Try dos2unix on the file.  Remove excess blank line."));
    }
}

// ---------------------------------------------------------------------------
// ROM patch

TEST_F(HeadersPatchTest, PatchParametersFromFileOrEmptyList)
{
    {
        SCOPED_TRACE("no parameter file");
        PatchParameterBlock block;
        block.Compose();
        EXPECT_EQ(Contents(block), (Bytes{'R', 'V', 'O', 'M', 'R', 'V', 'O', 'E'}));
        EXPECT_EQ(block.Size(), 8u);
    }
    {
        SCOPED_TRACE("parameter file with trailer");
        const Bytes parameters = Pattern(36, 0x21);
        Configure("Patch_Parameter", Join(parameters, ArbTrailer(1, 2, 3)));
        Options().SetHasPatchParamBlock(true);
        // The file counts only with the flag set. Its 36 bytes exclude the trailer.
        PatchParameterBlock block;
        EXPECT_EQ(block.Size(), 36u);
        block.Compose();
        EXPECT_EQ(Contents(block), parameters);
    }
}

// Runs the unsigned-patch composition inside the scratch directory, where
// it keeps its temporary file.
class UnsignedPatchTest : public HeadersPatchTest {
protected:
    void SetUp() override
    {
        HeadersPatchTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previousDirectory = cwd;
        // Composition writes "_tmp_patch1.bin" in the current directory, so the test runs inside
        // the scratch directory, and TearDown returns to the directory it started from.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        Options().SetUnStitchedPatchOption(true);
        // The unsigned patch header takes its key from "Public Key1" and is written to the path
        // under "UPATCH_OUT".
        Table()["Public Key1"] = keyPath;
        outputPath = dir.file("patch-out.bin");
        Table()["UPATCH_OUT"] = outputPath;
    }
    void TearDown() override { ASSERT_EQ(chdir(previousDirectory.c_str()), 0); }

    std::string previousDirectory;
    std::string outputPath;
};

TEST_F(UnsignedPatchTest, StitchesHeaderPatchAndParameters)
{
    struct Case {
        const char* name;
        size_t patchSize;
        size_t parameterSize;  // 0: no parameter file
    } cases[] = {{"empty override list", 1001, 0}, {"parameter file", 4096, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes patch = Pattern(c.patchSize, 0x66);
        Configure("UPATCH_BIN", Join(patch, ArbTrailer(5, 6, 7)));
        // Without a parameter file the parameters are the empty list "RVOM" "RVOE".
        Bytes parameters = {'R', 'V', 'O', 'M', 'R', 'V', 'O', 'E'};
        Options().SetHasPatchParamBlock(c.parameterSize != 0);
        if (c.parameterSize != 0) {
            parameters = Pattern(c.parameterSize, 0x77);
            Configure("Patch_Parameter", Join(parameters, ArbTrailer(1, 1, 1)));
        }

        PatchBlock block;
        block.Compose();

        Bytes expected(272, 0);
        PutText(expected, 0, "$PCH");
        PutLe32(expected, 4, static_cast<uint32_t>(c.patchSize));
        PutLe32(expected, 8, static_cast<uint32_t>(parameters.size()));
        // The 272-byte header holds "$PCH", the patch size at 4, the parameter size at 8, the
        // checksum word at 12 and the reversed key from 16.
        Put(expected, 16, Reversed(key));
        expected = Join(Join(expected, patch), parameters);
        // Word 12 is zero when the XOR is taken, so storing the result there makes the whole
        // output XOR to zero. With a 1001-byte patch, the parameters start at 1273 and are not
        // word-aligned.
        PutLe32(expected, 12, WordXor(expected));
        EXPECT_EQ(kavru_test::ReadBytes(outputPath), expected);
        EXPECT_EQ(WordXor(expected), 0u);
        // The temporary file no longer exists after composition.
        EXPECT_EQ(access("_tmp_patch1.bin", F_OK), -1);
        EXPECT_EQ(block.length, 0u);  // the block itself keeps nothing
        // Size is header plus patch plus parameters plus 480, while length stays 0.
        EXPECT_EQ(block.Size(), parameters.size() + 480 + c.patchSize + 272);
    }
}

TEST_F(UnsignedPatchTest, RefusesAnOutputThatCannotBeOpened)
{
    Configure("UPATCH_BIN", Pattern(64, 1));
    // The parent directory does not exist, so the output cannot be opened.
    const std::string unreachable = dir.file("no-such-dir/patch.bin");
    Table()["UPATCH_OUT"] = unreachable;
    PatchBlock block;
    EXPECT_STOPS(block.Compose(), Lit("Problem opening file: " + unreachable) + ".*" +
                                      Lit("ABORT: Problem opening file: " + unreachable));
}

TEST_F(HeadersPatchTest, SignedPatchNeedsTheSignedPartsFlag)
{
    const Bytes signedPatch = Pattern(2000, 0x12);
    Configure("SIGNED_PATCH_BIN", Join(signedPatch, ArbTrailer(1, 2, 3)));
    {
        SCOPED_TRACE("without -G");
        PatchBlock block;
        // A signed patch file with neither -P nor -G set stops.
        EXPECT_STOPS(block.Compose(), Lit("Patch requested, must have -P or -G.\nABORT: Patch requested, must have -P or -G."));
    }
    {
        SCOPED_TRACE("with -G");
        Options().SetIFWIFromSignedOption(true);
        PatchBlock block;
        block.Compose();
        // With -G the block holds the signed patch file minus its trailer.
        EXPECT_EQ(Contents(block), signedPatch);
    }
}

// ---------------------------------------------------------------------------
// SPI override block

std::string OverrideXml(const std::vector<std::pair<std::string, std::string>>& misc,
                        const std::vector<std::pair<std::string, std::string>>& main)
{
    // Builds one list element holding one override per pair, register then value, in the given
    // order.
    auto list = [](const char* name, const std::vector<std::pair<std::string, std::string>>& overrides) {
        std::string xml = std::string("    <") + name + ">\n";
        for (const auto& o : overrides) {
            xml += "      <override><register>" + o.first + "</register><value>" + o.second + "</value></override>\n";
        }
        return xml + "    </" + name + ">\n";
    };
    return "  <spi_overrides>\n" + list("misc", misc) + list("main", main) + "  </spi_overrides>\n";
}

class SpiOverrideTest : public HeadersPatchTest {
protected:
    // Makes the override XML the current document, as the block expects.
    void LoadOverrides(const std::vector<std::pair<std::string, std::string>>& misc,
                       const std::vector<std::pair<std::string, std::string>>& main)
    {
        // Writes a platform XML with no header lists, holding only the override fragment, and
        // makes it the XmlHelper's file.
        XmlHelper::Instance()->SetFile(WriteXml({}, OverrideXml(misc, main)));
    }
};

TEST_F(SpiOverrideTest, ImageFillAndOverrideArea)
{
    // In the second case " 4294967295 " is read despite its spaces, as 0xFFFFFFFF.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> misc, main;
        std::vector<uint32_t> words;  // registers and values in file order
        uint32_t rvom;                // offset of "RVOM", by hand
    } cases[] = {
        {"no overrides", {}, {}, {}, 1806320},
        {"two misc, one main",
         {{"4096", "1"}, {" 4294967295 ", "305419896"}},
         {{"16", "0"}},
         {4096, 1, 0xFFFFFFFFu, 305419896, 16, 0},
         1806296},
    };
    const Bytes image = Pattern(1000, 0x29);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure("SPI Bootstrap ROM Image", Join(image, ArbTrailer(1, 2, 3)));
        LoadOverrides(c.misc, c.main);

        SPIOverideBlock block;
        // Worked: with no overrides the area is 16 bytes (RVOM, RVOE, word count, marker). RVOM
        // then sits at 0x1B9000 - 16 = 1806320, and the pad after the 1000-byte image is 1805320.
        // Three pairs add 24 bytes, which moves RVOM to 1806296.
        EXPECT_EQ(block.CalculatePadLength(), static_cast<int32_t>(c.rvom - 1000));
        block.Compose();

        // The bytes between the image and "RVOM" are 0xFF.
        Bytes expected(0x1B9000, 0xFF);
        Put(expected, 0, image);
        size_t at = c.rvom;
        PutText(expected, at, "RVOM");
        at += 4;
        for (size_t i = 0; i < c.words.size(); ++i) {
            // "RVOE" goes between the misc and main words. When main is empty it comes after all
            // the words instead.
            if (i == 2 * c.misc.size()) {
                PutText(expected, at, "RVOE");
                at += 4;
            }
            PutLe32(expected, at, c.words[i]);
            at += 4;
        }
        if (c.main.empty()) {
            PutText(expected, at, "RVOE");
            at += 4;
        }
        const uint32_t areaBytes = 8 * static_cast<uint32_t>(c.misc.size() + c.main.size()) + 16;
        // The count is in words over the whole area; for example, three pairs give 40 / 4 = 10.
        PutLe32(expected, at, areaBytes / 4);
        // The fixed four-byte marker occupies the last bytes of the block.
        Put(expected, at + 4, {0x5A, 0x5A, 0xA5, 0xA5});
        EXPECT_EQ(at + 8, 0x1B9000u);
        EXPECT_EQ(block.OverideLengthInBytes(), areaBytes);
        // With EXPECT_TRUE, a mismatch does not print both 0x1B9000-byte images.
        EXPECT_TRUE(Contents(block) == expected);
    }
}

TEST_F(SpiOverrideTest, RefusesWhatDoesNotFitOrDoesNotRead)
{
    // Worked: one misc pair puts "RVOM" at 0x1B9000 - 24 = 1806312, so an image of 1806313 bytes
    // reaches one byte into it.
    struct Case {
        const char* name;
        size_t imageSize;
        std::vector<std::pair<std::string, std::string>> misc;
        std::string expected;
    } cases[] = {
        // One byte more than the room left before "RVOM".
        {"image overlapping the override list", 1806313, {{"1", "2"}},
         Lit("The (usb image + bootstrap + overrides) exceeds the expected 2MB allowed for that block\n"
             "ABORT: The (usb image + bootstrap + overrides) exceeds the expected 2MB allowed for that block")},
        {"hexadecimal register", 100, {{"0x1000", "2"}},
         "Error parsing XML file: .* holds \"0x1000\"\nABORT: Invalid SPI override value in XML file: "
         "\\(//platform/spi_overrides/misc/override\\)\\[1\\]/register"},
        {"empty value", 100, {{"1", ""}},
         "ABORT: Invalid SPI override value in XML file: \\(//platform/spi_overrides/misc/override\\)\\[1\\]/value"},
    };
    // Registers and values are read as decimal only. "0x1000" and an empty value both stop, naming
    // the XPath of the element that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure("SPI Bootstrap ROM Image", Pattern(c.imageSize, 3));
        LoadOverrides(c.misc, {});
        SPIOverideBlock block;
        EXPECT_STOPS(block.Compose(), c.expected);
    }
}

}  // namespace
