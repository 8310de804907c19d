// Utilities: trailer-aware sizes, block counts, padding and appending,
// fatal stops and the small string helpers.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GrendavaleStitchOptions.h"
#include "ProgressUtils.h"
#include "StitchOptions.h"
#include "TestSupport.h"
#include "utils.h"

namespace {

using kavru_test::Bytes;
using kavru_test::TempDir;

// Death-test regexes see standard error only; "ABORT: " lines go to
// standard output, so the dying child sends both to the same place.
void StdoutToStderr() {
    // Flushing before the switch sends anything already buffered to the old standard output, so
    // only text written after dup2 lands on standard error, where the death-test regex looks.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Bytes follow i*7+3 kept to eight bits, so neighbours differ and a dropped or shifted byte breaks
// the comparisons; the first bytes are 3, 10, 17, and index 37 gives 262, stored as 6.
Bytes Pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return b;
}

// The first vector is taken by value, so the caller's copy stays untouched and the grown vector
// can be returned directly.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file whose last 64 bytes start with a blank and then "$ARB".
Bytes BlankBeforeArb() {
    // The last 64 of the 100 bytes begin at offset 36, so the blank sits where a trailer would
    // start and "$ARB" begins one byte later at 37; the size table expects all 100 bytes to count.
    Bytes b(100, 0x11);
    std::memcpy(&b[36], " $ARB", 5);
    return b;
}

// A 63-byte file that starts with "$ARB": too short to carry a trailer.
Bytes ShortArb() {
    // Dropping the final byte of a real trailer leaves 63 bytes, one short of a trailer, so the
    // size table expects the whole file to count as content.
    Bytes b = kavru_test::ArbTrailer(1, 2, 3);
    b.pop_back();
    return b;
}

// Expected results for one file content; in4K is in bytes, while the three block fields count
// 512-byte blocks.
struct SizeCase {
    const char* name;
    Bytes content;
    uint32_t withoutArb;
    uint32_t in4K;
    // Every row matches ceil(size / 512) with the trailer left out: 100 bytes give 1 and 4095 give
    // 8.
    uint32_t blocksUnsigned;
    // Every row matches ceil((size + 480) / 512): for 512 bytes, 992 / 512 rounds up to 2, and an
    // empty file still needs 1.
    uint32_t blocksSigned480;  // Tarnholm/Brackmoore: 480-byte VRL
    // Every row matches ceil((size + 728) / 512): for 512 bytes, 1240 / 512 rounds up to 3, and an
    // empty file needs 2.
    uint32_t blocksSigned728;  // GRDVLA0: 728-byte VRL
};

// Googletest prints parameters through this overload, so failures show the case name instead of
// the content bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class FileSizes : public ::testing::TestWithParam<SizeCase> {
protected:
    // Each test sets the platform string in process-wide stores, so resetting here keeps one
    // case's platform from reaching the next.
    void SetUp() override {
        StitchOptions::ResetForTesting();
        GrendavaleStitchOptions::ResetForTesting();
    }
};

TEST_P(FileSizes, LeaveOutTheTrailerAndRoundAsTheLayoutNeeds) {
    const SizeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("component.bin", c.content);
    auto* grdvl = GrendavaleStitchOptions::Instance();

    EXPECT_EQ(Utilities::FileSizeWithoutArb(path), c.withoutArb);
    EXPECT_EQ(Utilities::FileSizeIn4KBlocks(path), c.in4K);

    grdvl->SetPlatformString("BRMA0");
    EXPECT_EQ(Utilities::FileSizeInLogicalBlocks(path, false), c.blocksUnsigned);
    EXPECT_EQ(Utilities::FileSizeInLogicalBlocks(path, true), c.blocksSigned480);
    EXPECT_EQ(Utilities::FileSizeIn512ByteAlignment(path, true), c.blocksSigned480);

    grdvl->SetPlatformString("GRDVLA0");
    // Unsigned counts must not depend on the platform, so the GRDVLA0 result has to equal the
    // BRMA0 one.
    EXPECT_EQ(Utilities::FileSizeIn512ByteAlignment(path, false), c.blocksUnsigned);
    EXPECT_EQ(Utilities::FileSizeInLogicalBlocks(path, true), c.blocksSigned728);
    EXPECT_EQ(Utilities::FileSizeIn512ByteAlignment(path, true), c.blocksSigned728);
}

// The lambda names each instance after its case. The trailer rows show that the 64 trailer bytes
// never count: TrailerAlone behaves like Empty and FourKPlusTrailer like ExactFourK.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizes,
    ::testing::Values(
        SizeCase{"Empty", {}, 0, 4096, 0, 1, 2},
        SizeCase{"TrailerAlone", kavru_test::ArbTrailer(1, 2, 3), 0, 4096, 0, 1, 2},
        SizeCase{"SixtyThreeBytesNeverATrailer", ShortArb(), 63, 4096, 1, 2, 2},
        SizeCase{"BlankBeforeArbIsNoTrailer", BlankBeforeArb(), 100, 4096, 1, 2, 2},
        SizeCase{"HundredBytes", Pattern(100), 100, 4096, 1, 2, 2},
        SizeCase{"OneBlock", Pattern(512), 512, 4096, 1, 2, 3},
        SizeCase{"ExactFourKGainsAWholeFourK", Pattern(4096), 4096, 8192, 8, 9, 10},
        SizeCase{"FourKPlusTrailer", Concat(Pattern(4096), kavru_test::ArbTrailer(0, 0, 0)),
                 4096, 8192, 8, 9, 10},
        SizeCase{"OneBelowFourK", Pattern(4095), 4095, 4096, 8, 9, 10}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// Rounding goes to the next 4 KiB step strictly above the size, so 0 gives 0x1000 and exactly
// 0x1000 gives 0x2000; the last row checks that 0x80000000 still fits in 32 bits.
TEST(SizeArithmetic, RoundsToFourKAndPads) {
    struct {
        uint32_t size, in4K;
    } const rounding[] = {{0, 0x1000}, {1, 0x1000}, {0xFFF, 0x1000}, {0x1000, 0x2000},
                          {0x1001, 0x2000}, {0x7FFFF000, 0x80000000}};
    for (const auto& r : rounding) {
        EXPECT_EQ(Utilities::SizeIn4KBlocks(r.size), r.in4K) << r.size;
    }
    // Padding fills up to the given total and never below zero: 100 needs 3996 more bytes to reach
    // 4096, while 4096 and 5000 need none; there is no step to the next multiple.
    EXPECT_EQ(Utilities::PaddingNeeded(100, 4096), 3996U);
    EXPECT_EQ(Utilities::PaddingNeeded(4096, 4096), 0U);
    EXPECT_EQ(Utilities::PaddingNeeded(5000, 4096), 0U);
}

class AppendAndPad : public ::testing::Test {
protected:
    void SetUp() override { StitchOptions::ResetForTesting(); }
    TempDir dir;
};

// The returned value is the output's size after the append, not the count appended: the 4 bytes of
// "HEAD" plus the 10000-byte body give 10004, and five more give 10009. The 64-byte trailer is
// left out.
TEST_F(AppendAndPad, AppendLeavesOutTheTrailerAndAlwaysAppendsAtTheEnd) {
    const Bytes body = Pattern(10000);
    const std::string input =
        dir.write("component.bin", Concat(body, kavru_test::ArbTrailer(7, 8, 9)));
    const std::string plain = dir.write("plain.bin", Pattern(5));
    const std::string output = dir.file("out.bin");

    FILE* out = std::fopen(output.c_str(), "wb+");
    ASSERT_NE(out, nullptr);
    std::fputs("HEAD", out);
    std::fseek(out, 1, SEEK_SET);  // wherever the stream stands, input goes to the end
    EXPECT_EQ(Utilities::AppendFile(out, input), 10004U);
    // Passing nullptr for the progress bar must behave like the default argument.
    EXPECT_EQ(Utilities::AppendFile(out, plain, nullptr), 10009U);
    std::fclose(out);

    Bytes expected = {'H', 'E', 'A', 'D'};
    expected = Concat(Concat(expected, body), Pattern(5));
    EXPECT_EQ(kavru_test::ReadBytes(output), expected);
}

TEST_F(AppendAndPad, AppendAdvancesTheProgressBarToCompletion) {
    const std::string input =
        dir.write("component.bin", Concat(Pattern(10000), kavru_test::ArbTrailer(1, 1, 1)));
    FILE* out = std::fopen(dir.file("out.bin").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ::testing::internal::CaptureStdout();
    {
        // The bar's total is the body size alone, and the append must bring its count exactly to
        // that total, so trailer bytes are not counted.
        KAVRU_CliProgressBar bar(10000, "T", "C");
        Utilities::AppendFile(out, input, &bar);
        EXPECT_EQ(bar.count(), 10000U);
    }
    // The capture ends after the inner block has closed, so anything the bar prints when it is
    // destroyed is included.
    const std::string shown = ::testing::internal::GetCapturedStdout();
    std::fclose(out);
    // A completed bar line is 51 asterisks followed by a newline.
    EXPECT_NE(shown.find(std::string(51, '*') + "\n"), std::string::npos) << shown;
}

TEST_F(AppendAndPad, AppendToNoStreamDoesNothing) {
    // A null stream gives 0 even though the input path does not exist, so no stop happens.
    EXPECT_EQ(Utilities::AppendFile(nullptr, dir.file("missing.bin")), 0U);
}

TEST_F(AppendAndPad, PadWritesTheFillByteCountTimes) {
    const std::string output = dir.file("out.bin");
    FILE* out = std::fopen(output.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // 0xFF is cast because the fill is a char; the zero-count call writes nothing, as the expected
    // bytes show.
    Utilities::PadFile(out, 5000, static_cast<char>(0xFF));
    Utilities::PadFile(out, 0, 0x00);
    Utilities::PadFile(out, 3, 0x00);
    std::fclose(out);
    Bytes expected(5000, 0xFF);
    expected.insert(expected.end(), 3, 0x00);
    EXPECT_EQ(kavru_test::ReadBytes(output), expected);
}

// Fills of megabytes, as before a ROM patch, go out in several blocks.
TEST_F(AppendAndPad, LongPadWritesEveryByteOfTheFill) {
    const std::string output = dir.file("out.bin");
    FILE* out = std::fopen(output.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    Utilities::PadFile(out, 10, 0x11);
    // The count is seven past a multiple of 1024, so the fill cannot end on a round boundary and a
    // lost final piece would show as missing bytes; the fills around it check that nothing spills
    // into its neighbours.
    Utilities::PadFile(out, 0x30FC00 + 7, 0x5A);
    Utilities::PadFile(out, 65536, 0x00);
    std::fclose(out);
    Bytes expected(10, 0x11);
    expected.insert(expected.end(), 0x30FC00 + 7, 0x5A);
    expected.insert(expected.end(), 65536, 0x00);
    EXPECT_EQ(kavru_test::ReadBytes(output), expected);
}

// A full disk must stop the run, never leave a short image behind a
// successful exit.
TEST_F(AppendAndPad, FailedWritesStopTheRunNamingTheOutput) {
    // The input exists, so in the second case only the write can fail.
    const std::string input = dir.write("component.bin", Pattern(100));
    // On Linux every write to /dev/full fails, so both padding and appending must print the error,
    // then the ABORT line, and exit with status 255.
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            FILE* full = std::fopen("/dev/full", "wb");
            Utilities::PadFile(full, 16, 0x00);
        },
        ::testing::ExitedWithCode(255),
        "Error in writing output file /dev/full\nABORT: Error in writing output file /dev/full\n");
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            FILE* full = std::fopen("/dev/full", "wb");
            Utilities::AppendFile(full, input);
        },
        ::testing::ExitedWithCode(255),
        "Error in writing output file /dev/full\nABORT: Error in writing output file /dev/full\n");
}

// %#x prints the alternate form 0x40; the anchored regex allows nothing else on standard error.
TEST(Abort, PrintsTheMessageAndEndsWithStatus255) {
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            Utilities::abort("Error in %s at %#x", "SCU", 0x40u);
        },
        ::testing::ExitedWithCode(255), "^ABORT: Error in SCU at 0x40\n$");
    // Input text is an argument, never a format: its '%' stays as it is.
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            Utilities::abort("File is too large %s", "/tmp/100%n%s.bin");
        },
        ::testing::ExitedWithCode(255), "^ABORT: File is too large /tmp/100%n%s\\.bin\n$");
}

// One way of calling FileCheck and the exact output it must give.
struct CheckCase {
    const char* name;
    bool missing;           // use a path that does not exist (else the empty path)
    bool labelled;          // use the two-argument form with the label "platformXmlFile"
    const char* expected;   // standard error line, then the ABORT line
};

TEST(FileCheck, StopsOnEmptyOrMissingPathsNamingPathOrLabel) {
    // A fixed path, so the message is the same in a re-executed death-test child.
    const std::string missing = "/nonexistent-kavru-dir/nothing.txt";
    // The labelled form names the label instead of the path on standard error, while the ABORT
    // line has nothing after its colon in every case.
    const CheckCase cases[] = {
        {"EmptyPath", false, false,
         "Config File error - empty filename provided \n"
         "ABORT: Config File error - empty filename provided \n"},
        {"EmptyPathLabelled", false, true,
         "Config File error - empty filename provided platformXmlFile\n"
         "ABORT: Config File error - empty filename provided \n"},
        {"MissingPath", true, false, nullptr},
        {"MissingPathLabelled", true, true,
         "The file does not exist: platformXmlFile\nABORT: The file does not exist: \n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.missing ? missing : "";
        // A null expected string means the message must name the missing path itself.
        const std::string expected =
            c.expected ? c.expected
                       : "The file does not exist: " + missing + "\nABORT: The file does not exist: \n";
        EXPECT_RUN_EXIT(
            {
                StdoutToStderr();
                if (c.labelled) {
                    Utilities::FileCheck(path, "platformXmlFile");
                } else {
                    Utilities::FileCheck(path);
                }
            },
            ::testing::ExitedWithCode(255), "^" + expected + "$");
        // This runs in the test process, so FileCheckNoAbort must report false for the same inputs
        // without stopping.
        EXPECT_FALSE(Utilities::FileCheckNoAbort(path));
    }
}

TEST(FileCheck, ExistenceIsEnoughEvenForADirectory) {
    TempDir dir;
    const std::string file = dir.write("f.txt", "x");
    // Only existence is checked, so a directory passes; a passing check returns true with or
    // without a label.
    EXPECT_TRUE(Utilities::FileCheck(dir.path()));
    EXPECT_TRUE(Utilities::FileCheck(file, "configurationFile"));
    EXPECT_TRUE(Utilities::FileCheckNoAbort(dir.path()));
    EXPECT_TRUE(Utilities::FileExists(file));
    EXPECT_FALSE(Utilities::FileExists(dir.file("missing")));
}

TEST(FileGetUint16, ReadsLittleEndianAtTheOffset) {
    TempDir dir;
    const std::string path = dir.write("v.bin", Bytes{0x01, 0x34, 0x12, 0xFF});
    // The bytes 0x34 then 0x12 read as 0x1234, low byte first; from offset 2 the pair 0x12, 0xFF
    // gives 0xFF12.
    EXPECT_EQ(Utilities::FileGetUint16(path, 1), 0x1234);
    EXPECT_EQ(Utilities::FileGetUint16(path, 2), 0xFF12);
    // Offset 3 leaves one byte of the four-byte file, so reading two stops the run; the regex is
    // unanchored, so the path may follow.
    EXPECT_RUN_EXIT(
        {
            StdoutToStderr();
            Utilities::FileGetUint16(path, 3);
        },
        ::testing::ExitedWithCode(255), "ABORT: Error reading 2 bytes at offset 0x3 of ");
}

TEST(StringHelpers, DirectoryPathValueAndTrim) {
    struct {
        const char* path;
        const char* directory;
    } const dirs[] = {
        {"cfg\\sub/config.txt", "cfg\\"},  // a backslash anywhere wins over a later slash
        {"a/b/config.txt", "a/b/"},
        {"/config.txt", "/"},
        {"config.txt", ""},
        {"", ""},
    };
    for (const auto& d : dirs) {
        // The directory keeps its trailing separator, and a path with no separator, or an empty
        // one, gives an empty string.
        EXPECT_EQ(Utilities::GetDirectoryPath(d.path), d.directory) << d.path;
    }

    struct {
        const char* line;
        const char* value;
    } const values[] = {
        {"ImageName = out.bin \t", "out.bin"},
        {"Key=a=b", "a=b"},
        {"Key=", ""},
        {"NoEquals", ""},
        {"=\v value with  blanks\r", "value with  blanks"},
    };
    for (const auto& v : values) {
        // The value is everything after the first '=', with surrounding whitespace such as tab,
        // vertical tab and carriage return removed; a line without '=' gives an empty value.
        EXPECT_EQ(Utilities::GetValueFromKeyValueLine(v.line), v.value) << v.line;
    }

    struct {
        const char* text;
        const char* trimmed;
        size_t offset;  // where the result points into the buffer
    } const trims[] = {
        {"  abc \t", "abc", 2},
        {"   ", "", 3},
        {"", "", 0},
        {"a b", "a b", 0},
        {"\n x\ty \n", "x\ty", 2},
    };
    for (const auto& t : trims) {
        // The copy includes the terminator and is writable, since trimming works in place and a
        // string literal cannot be changed.
        std::vector<char> buffer(t.text, t.text + std::strlen(t.text) + 1);
        char* result = Utilities::filter_string(buffer.data());
        EXPECT_STREQ(result, t.trimmed) << '"' << t.text << '"';
        // The result points into the same buffer past the leading whitespace, and trailing
        // whitespace is cut by writing a terminator; an all-blank text points at its end, offset
        // 3.
        EXPECT_EQ(result, buffer.data() + t.offset) << '"' << t.text << '"';
    }
    EXPECT_EQ(Utilities::filter_string(nullptr), nullptr);
}

TEST(Log, IsSilentUnlessTheDebugSwitchMatchesTheMask) {
    StitchOptions::ResetForTesting();
    ::testing::internal::CaptureStdout();
    // Debug is still off, so even an all-ones mask prints nothing, and memory tracing is off as
    // well.
    Utilities::log(0xFFFFFFFF, "hidden %d", 1);
    Utilities::traceMemory("hidden");
    StitchOptions::Instance()->SetDebugOption(true);
    // With debug on, mask 1 prints under the prefix "log: " while 2048 prints nothing.
    Utilities::log(2048, "even masks never print %d", 2);
    Utilities::log(1, "shown %d", 3);
    StitchOptions::Instance()->SetTraceMemoryUsage(true);
    // Memory lines carry the prefix "memory:" with no blank and need their own switch.
    Utilities::traceMemory("used %u", 4u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The reset comes before the check, so a failing expectation cannot leave debug output on for
    // later tests.
    StitchOptions::ResetForTesting();
    EXPECT_EQ(out, "log: shown 3\nmemory:used 4\n");
}

}  // namespace
