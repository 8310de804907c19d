// Declared inputs: the bound on their size holds to the byte, the stricter
// of two uses wins, and a declared path keeps an output off it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "InputFile.h"
#include "OutputFile.h"
#include "TestSupport.h"

namespace {

using kavru_test::Bytes;
using kavru_test::TempDir;

TEST(DeclaredInput, ItsSizeBoundHoldsToTheByte) {
    TempDir dir;
    const std::string atBound = dir.write("at-bound.bin", Bytes(100, 1));
    const std::string overBound = dir.write("over-bound.bin", Bytes(101, 1));
    InputFile::Declare(atBound, 100, "\"a\"");
    InputFile::Declare(overBound, 200, "\"b\"");
    InputFile::Declare(overBound, 100, "\"c\"");  // the stricter use
    InputFile::Declare(overBound, 300, "\"d\"");
    FILE* file = InputFile::Open(atBound, "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_RUN_EXIT(InputFile::Check(overBound), ::testing::ExitedWithCode(255),
                    "^Error: the input " + overBound + " \\(\"c\"\\) is 101 bytes long; no use of it takes more "
                    "than 100 bytes\n$");
}

TEST(DeclaredInput, NoOutputOpensOverIt) {
    TempDir dir;
    const std::string declared = dir.write("declared.bin", Bytes(4, 7));
    InputFile::Declare(declared);
    EXPECT_RUN_EXIT(OutputFile output(declared), ::testing::ExitedWithCode(255),
                    "^Error: the output " + declared + " is the same file as the input " + declared + "\n$");
    EXPECT_EQ(kavru_test::ReadBytes(declared), Bytes(4, 7));
}

}  // namespace
