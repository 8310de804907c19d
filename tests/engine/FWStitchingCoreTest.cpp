// Engine services: key lookup by index, file checksums with their length
// rules, containers, and the one-component VRL over a container, checked
// against values recomputed here and signatures verified by Python.
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "GrendavaleTestSupport.h"

namespace {

using namespace grdvl_engine_test;
using kavru_test::XorWords;

// Fixture whose GrendavaleEngineTest base supplies the options, temporary directory, key paths and
// run-exit helpers. Each TEST_F builds a new fixture, so every test starts with its own
// FWStitching.
class EngineCoreTest : public GrendavaleEngineTest {
protected:
    // Engine under test; its methods read the options the base class prepares.
    FWStitching engine;
};

// ---- Key lookup ----

TEST_F(EngineCoreTest, KeyIndexGivesTheConfiguredKeyFile) {
    // Indexes 0 and 7 are the two ends of the accepted range, and each maps to the key file
    // configured for that same index.
    EXPECT_EQ(engine.GetKeyBasedOnIndex(0), TestKeyPath(0));
    EXPECT_EQ(engine.GetKeyBasedOnIndex(7), TestKeyPath(7));
}

// 8 is the first index past the range and 255 a far one. Each must end the process with exit code
// 255, and the message must start the captured output because of the leading ^.
TEST_F(EngineCoreTest, KeyIndexOutsideZeroToSevenEndsTheRun) {
    for (const uint32_t index : {8u, 255u}) {
        // Labels any failure with the index that caused it, since both cases share one loop body.
        SCOPED_TRACE(index);
        EXPECT_RUN_EXIT(
            {
                StdoutToStderr();
                engine.GetKeyBasedOnIndex(index);
            },
            ::testing::ExitedWithCode(255),
            "^Error - Key Index must be between 0 - 7 \nABORT: Grendavale Key Index must be between 0-7\n");
    }
}

// Index 3 is inside the range, so this exit comes from the empty configured path alone. That makes
// it a separate check from the range check.
TEST_F(EngineCoreTest, UnconfiguredKeyFileEndsTheRun) {
    Options().SetKeyFile3Path("");
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            engine.GetKeyBasedOnIndex(3);
        },
        ::testing::ExitedWithCode(255), "Config File error - empty filename provided ");
}

// ---- CalculateDwordFileChecksum ----

struct ChecksumCase {
    // Case label shown by SCOPED_TRACE when an expectation fails.
    const char* name;
    size_t fileSize;  // 0 with `missing` for no file at all
    // When true the checksum is asked for a path that is never written; fileSize is then 0.
    bool missing;
    // Byte offset where summing begins; it is also the base that a positive adjust counts from.
    uint32_t start;
    // 0 sums to the end of the file, a negative value leaves that many tail bytes out, a positive
    // value is the length. For example, start 4 and adjust 8 on 16 bytes cover bytes 4 to 12,
    // while start 0 and adjust -8 cover bytes 0 to 8.
    int32_t adjust;
    const char* error;  // reason, or null when a checksum comes back
    size_t from, to;    // the bytes the checksum covers
};

// AdjustCheckedBeforeOpening shows that an adjust that is not a multiple of 4 (-2) is reported
// even for a missing file, so that check comes before the open. LengthBeyondFile asks for 512 +
// 0x4000 bytes of a 1000-byte file. NegativeBeyondFile removes 12 bytes from 8. StartAtEnd is an
// empty range that still succeeds.
const ChecksumCase kChecksumCases[] = {
    {"WholeFile", 20, false, 0, 0, nullptr, 0, 20},
    {"FromStart", 20, false, 4, 0, nullptr, 4, 20},
    {"StartAtEnd", 16, false, 16, 0, nullptr, 16, 16},
    {"NegativeLeavesTailOut", 16, false, 0, -8, nullptr, 0, 8},
    {"PositiveIsTheLength", 16, false, 4, 8, nullptr, 4, 12},
    {"FileNotWholeDwords", 10, false, 0, 0, "Dword checksum input must be an integer number of Dwords.", 0, 0},
    {"AdjustNotWholeDwords", 16, false, 0, 6, "Dword checksum input must be an integer number of Dwords.", 0, 0},
    {"AdjustCheckedBeforeOpening", 0, true, 0, -2, "Dword checksum input must be an integer number of Dwords.", 0,
     0},
    {"MissingFile", 0, true, 0, 0, "Unable to open file for checksum calculation.", 0, 0},
    {"StartBeyondFile", 16, false, 20, 0, "Checksum start offset is bigger than file size.", 0, 0},
    {"LengthBeyondFile", 1000, false, 512, 0x4000, "Checksum calculation size exceeds file size.", 0, 0},
    {"PositiveLengthBeyondFile", 16, false, 8, 12, "Checksum calculation size exceeds file size.", 0, 0},
    {"NegativeBeyondFile", 8, false, 0, -12, "Checksum calculation size exceeds file size.", 0, 0},
};

// Each case is checked twice: through the engine, and through DwordChecksumInPlace over the same
// bytes already in memory. Both must agree with XorWords recomputed here.
TEST_F(EngineCoreTest, DwordFileChecksumLengthRulesAndErrors) {
    for (const ChecksumCase& c : kChecksumCases) {
        SCOPED_TRACE(c.name);
        // Pattern gives the same bytes for the same size and seed, so the file on disk and `file`
        // match exactly.
        const Bytes file = Pattern(c.fileSize, 3);
        // Missing cases name a path in the test directory that nothing writes.
        const std::string path = c.missing ? dir.file("absent.bin") : dir.write("sum.bin", file);
        // The same bytes summed where they are: a sum wherever the read
        // gives one, none wherever it reports an error.
        const std::optional<uint32_t> inPlace =
            c.missing ? std::nullopt
                      : FWStitching::DwordChecksumInPlace(path, file.data(), file.size(), c.start, c.adjust);
        // On success both routes must equal the word XOR of bytes [from, to) of the file.
        if (c.error == nullptr) {
            EXPECT_EQ(engine.CalculateDwordFileChecksum(path, c.start, c.adjust), XorWords(file, c.from, c.to));
            EXPECT_EQ(inPlace, std::optional<uint32_t>(XorWords(file, c.from, c.to)));
            continue;
        }
        // On error the in-place route returns no value instead of throwing.
        EXPECT_EQ(inPlace, std::nullopt);
        // The engine reports errors by throwing a std::string, not an exception object.
        try {
            engine.CalculateDwordFileChecksum(path, c.start, c.adjust);
            // Reached only when the call returned normally for a case that must fail.
            ADD_FAILURE() << "no error thrown";
        } catch (const std::string& error) {
            // Every error text is the same fixed prefix followed by the reason from the table.
            EXPECT_EQ(error, std::string("Error occured while trying to calculate checksum. ") + c.error);
        }
    }
}

// ---- Containers ----

TEST_F(EngineCoreTest, ContainerWordChecksumCompletesTheLastWordWithZeros) {
    // Little-endian words: 0x04030201 XOR 0x00000005 is 0x04030204. The lone fifth byte counts as
    // if followed by three zeros, so the explicitly padded eight bytes give the same sum.
    EXPECT_EQ(engine.DwordCheckSumOfContainer({0x01, 0x02, 0x03, 0x04, 0x05}), 0x04030204u);
    EXPECT_EQ(engine.DwordCheckSumOfContainer({0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00}), 0x04030204u);
    // A single byte becomes the low byte of one word, with nothing above it.
    EXPECT_EQ(engine.DwordCheckSumOfContainer({0xAA}), 0xAAu);
}

// An empty container ends the run with code 255 instead of returning a sum.
TEST_F(EngineCoreTest, ContainerWordChecksumOfNothingEndsTheRun) {
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            engine.DwordCheckSumOfContainer({});
        },
        ::testing::ExitedWithCode(255),
        "^ STL Container is empty ABORT: DwordCheckSumOfContainer - STL Container is empty ");
}

// Each case copies the file into a container that already holds two bytes, drops the trailer, then
// appends `pad` bytes of 0xFF.
TEST_F(EngineCoreTest, FileContentsEnterTheContainerWithoutTrailerThenThePad) {
    // Two bytes already present prove that the file is appended, not written over the container.
    const Bytes start{0x11, 0x22};
    struct Case {
        const char* name;
        Bytes file;
        uint32_t pad;
        Bytes appended;
    };
    // 36 bytes of body, to which a trailer is added in one case.
    const Bytes body = Pattern(36, 5);
    // An empty file with pad 4 appends only four 0xFF. The trailer case appends just the body. Pad
    // 2 puts two 0xFF after the body.
    const Case cases[] = {
        {"EmptyFilePadOnly", {}, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"TrailerLeftOut", Concat({body, ArbTrailer(1, 2, 3)}), 0, body},
        {"FileThenPad", body, 2, Concat({body, {0xFF, 0xFF}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy of `start` per case, so earlier appends do not accumulate.
        FWStitching::Container container = start;
        ASSERT_TRUE(engine.WriteFileContentsToContainer(dir.write("in.bin", c.file), &container, c.pad));
        EXPECT_EQ(container, Concat({start, c.appended}));
    }
    FWStitching::Container container = start;
    // A file that cannot be opened returns false and leaves the container exactly as it was.
    EXPECT_FALSE(engine.WriteFileContentsToContainer(dir.file("absent.bin"), &container, 4));
    EXPECT_EQ(container, start);
}

// ReadFileIntoBuffer reads the configured output file and appends it whole, trailer included.
TEST_F(EngineCoreTest, OutputFileIsReadBackWhole) {
    FWStitching::Container image{0x01};
    // Before anything is written at OutputPath() the read fails and the buffer keeps its single
    // byte.
    EXPECT_FALSE(engine.ReadFileIntoBuffer(image));
    EXPECT_EQ(image, Bytes{0x01});
    // 70000 bytes plus a trailer; the trailer must come back too, unlike in
    // WriteFileContentsToContainer.
    const Bytes written = Concat({Pattern(70000, 8), ArbTrailer(1, 1, 1)});
    kavru_test::WriteBytes(OutputPath(), written);
    ASSERT_TRUE(engine.ReadFileIntoBuffer(image));
    // The existing 0x01 stays in front: the file is appended, not substituted.
    EXPECT_EQ(image, Concat({{0x01}, written}));
}

// The sum of the two arguments is rounded up to a multiple of 16. 728 + 32 = 760 gives 768. 728 +
// 40 = 768 is already aligned and stays. 728 + 41 = 769 gives 784. 0 stays 0.
TEST_F(EngineCoreTest, SumsRoundUpToSixteen) {
    EXPECT_EQ(engine.FileSizePaddedToNext16Bytes(728, 32), 768u);
    EXPECT_EQ(engine.FileSizePaddedToNext16Bytes(728, 40), 768u);
    EXPECT_EQ(engine.FileSizePaddedToNext16Bytes(728, 41), 784u);
    EXPECT_EQ(engine.FileSizePaddedToNext16Bytes(0, 0), 0u);
}

// ---- VRL over a container ----

TEST_F(EngineCoreTest, VrlFromBufferSignsTheFirstBytesOfTheContainer) {
    // 300 bytes are available, but only the first 200 are requested, so the VRL must cover exactly
    // that prefix.
    FWStitching::Container source = Pattern(300, 9);
    Bytes record(kVrlSize);
    // The versions 7 and 5 passed here reappear in the expected record as current and minimum.
    // 0x1000 and 0x2000 reappear as the component's two values.
    const uint32_t built = engine.GenerateVrlFromBuffer(record.data(), kVrlSize, 200, 0x1000, 0x2000, 7, 5,
                                                        GrendavaleStitchOptions::MagicFromText("TEST"),
                                                        TestKeyPath(2), TestKeyPassPhrase(2), &source);
    // The return value is the number of record bytes built; a full record means success.
    ASSERT_EQ(built, kVrlSize);
    // A single component, the first 200 bytes of the container with the same two values, signed
    // with key 2.
    ExpectedVrl expected{"TEST", TestKeyPath(2), TestKeyPassPhrase(2), {{Slice(source, 0, 200), 0x1000, 0x2000}}};
    expected.currentVersion = 7;
    expected.minimumVersion = 5;
    EXPECT_TRUE(VrlIsValid(record, expected));
}

TEST_F(EngineCoreTest, VrlFromBufferRefusesBadRequests) {
    // Exactly 100 bytes, so a length of 101 is one past the end.
    FWStitching::Container source = Pattern(100, 9);
    Bytes record(kVrlSize);
    const uint32_t magic = GrendavaleStitchOptions::MagicFromText("TEST");
    // More bytes than the container holds, and a pass phrase the key does not open with.
    EXPECT_EQ(engine.GenerateVrlFromBuffer(record.data(), kVrlSize, 101, 0, 0, 1, 1, magic, TestKeyPath(2),
                                           TestKeyPassPhrase(2), &source),
              0u);
    EXPECT_EQ(engine.GenerateVrlFromBuffer(record.data(), kVrlSize, 100, 0, 0, 1, 1, magic, TestKeyPath(2),
                                           "not-the-pass-phrase", &source),
              0u);
}

// ---- Output that cannot be written ----

// A short piece sits in the stream's buffer; its failure must still stop the
// run instead of surfacing (or not) when the stitcher closes the file.
TEST_F(EngineCoreTest, PieceThatCannotBeWrittenEndsTheRunNamingTheOutput) {
    // Only 100 bytes of SPAT, small enough to stay in the stdio buffer, so the failed write shows
    // up only on flush or close.
    Configure("spat", Pattern(100, 4));
    // Writes to /dev/full fail with "no space". The run must still end with code 255, and the
    // message must name the configured output path.
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            FILE* full = std::fopen("/dev/full", "wb");
            engine.WriteGrendavaleSpat(full, false);
        },
        ::testing::ExitedWithCode(255), "ABORT: Cannot write SPAT table to the output file " + OutputPath());
}

// ---- Writers handed no output stream ----

TEST_F(EngineCoreTest, WritersHandedNoStreamFailWithTheirLine) {
    using Writer = std::function<bool(FWStitching&)>;
    // Pairs each writer with the name its error line prints. These names are not always the method
    // names, for example WriteGrendavaleScuWithFip prints WriteGrendavaleScuWithFipFirmware.
    const struct {
        const char* name;  // as the line names the writer
        Writer write;
    } cases[] = {
        {"WriteGrendavaleScuWithFipFirmware", [](FWStitching& e) { return e.WriteGrendavaleScuWithFip(nullptr, true); }},
        {"WriteGrendavaleQVFirmware", [](FWStitching& e) { return e.WriteGrendavaleQVFirmware(nullptr, true); }},
        {"WriteGrendavaleMqvFirmware", [](FWStitching& e) { return e.WriteGrendavaleMqvFirmware(nullptr, true); }},
        {"WriteGrendavaleVideoEncoderWithFipFirmware",
         [](FWStitching& e) { return e.WriteGrendavaleVideoEncoderWithFip(nullptr, true); }},
        {"WriteGrendavaleVideoDecoderWithFipFirmware",
         [](FWStitching& e) { return e.WriteGrendavaleVideoDecoderWithFip(nullptr, true); }},
        {"WriteGrendavaleOmbrelTokenFirmware",
         [](FWStitching& e) { return e.WriteGrendavaleOmbrelTokenFirmware(nullptr, true); }},
        {"WriteGrendavaleOmbrel00Firmware",
         [](FWStitching& e) { return e.WriteGrendavaleOmbrel00Firmware(nullptr, true); }},
        {"WriteGrendavaleOmbrelFW1", [](FWStitching& e) { return e.WriteGrendavaleOmbrelFw1(nullptr, true, 0); }},
        {"WriteGrendavaleOmbrelFW2", [](FWStitching& e) { return e.WriteGrendavaleOmbrelFw2(nullptr, true, 0); }},
        {"WriteGrendavaleOmbrelFW10", [](FWStitching& e) { return e.WriteGrendavaleOmbrelFw10(nullptr, true, 0); }},
        {"WriteGrendavaleOmbrelAppletsFirmware",
         [](FWStitching& e) { return e.WriteGrendavaleOmbrelAppletsFirmware(nullptr); }},
        {"WriteGrendavaleRomPatchFirmware",
         [](FWStitching& e) { return e.WriteGrendavaleRomPatchFirmware(nullptr, true); }},
        {"WriteGrendavaleDnX", [](FWStitching& e) { return e.WriteGrendavaleDnX(nullptr, true); }},
    };
    // Each writer is given a null stream and must print exactly one line and return false, without
    // ending the run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing per case checks each writer's output alone, with nothing from a previous case
        // mixed in.
        testing::internal::CaptureStderr();
        const bool ok = c.write(engine);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Invalid File Pointer, FWStitching::") + c.name + " \n");
        EXPECT_FALSE(ok);
    }
}

}  // namespace
