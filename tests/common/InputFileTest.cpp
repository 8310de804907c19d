// Declared inputs: the bound on their size holds to the byte, the stricter
// of two uses wins, and a declared path keeps an output off it, also one
// that reaches it through links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// Where either name does not exist yet, both are taken where creating them
// would lead: links at the end followed (dangling too), links and ".." in
// directories resolved as the system resolves them.
TEST(DeclaredInput, NamesAreComparedWhereTheirLinksLead) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("real/deep").c_str(), 0755), 0);
    const struct {
        const char* link;
        const char* target;
    } links[] = {
        {"to-new", "real/new.bin"},     // dangling
        {"to-to-new", "to-new"},        // a chain
        {"to-deep", "real/deep"},       // a directory
        {"to-other", "real/other.bin"}, // dangling, elsewhere
        {"loop-a", "loop-b"},
        {"loop-b", "loop-a"},
    };
    for (const auto& link : links) {
        ASSERT_EQ(symlink(link.target, dir.file(link.link).c_str()), 0);
    }
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"to-new", "real/new.bin", true},
        {"to-to-new", "real/new.bin", true},
        {"to-deep/../new.bin", "real/new.bin", true},  // ".." after the link, not before it
        {"real/deep/../new.bin", "to-to-new", true},
        {"to-deep/x.bin", "real/deep/x.bin", true},
        {"to-other", "real/new.bin", false},
        {"to-deep/new.bin", "real/new.bin", false},
        {"real/new.bin", "real/new.bin.bak", false},
        {"loop-a", "real/new.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " ~ " + c.second);
        EXPECT_EQ(InputFile::SameFile(dir.file(c.first), dir.file(c.second)), c.same);
        EXPECT_EQ(InputFile::SameFile(dir.file(c.second), dir.file(c.first)), c.same);
    }
}

}  // namespace
