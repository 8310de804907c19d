// An output reaches its name only when committed; until then, and after a
// failure, the name keeps what stood there and no temporary file stays.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "OutputFile.h"
#include "TestSupport.h"

namespace {

using kavru_test::TempDir;

std::set<std::string> Listing(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(OutputFile, ReachesItsNameOnlyWhenCommitted) {
    for (const bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "over a previous image" : "no previous image");
        TempDir dir;
        const std::string name = dir.file("image.bin");
        if (previous) {
            dir.write("image.bin", std::string("previous image"));
        }
        const std::set<std::string> before = Listing(dir);
        {
            OutputFile output(name);
            ASSERT_NE(output.get(), nullptr);
            std::fputs("partial", output.get());
            std::fflush(output.get());
            // Reads back by the name see the bytes written so far.
            EXPECT_EQ(kavru_test::ReadText(OutputFile::WorkingPath(name)), "partial");
            EXPECT_EQ(OutputFile::ShownName(output.Path()), name);
            EXPECT_EQ(OutputFile::ShownName(std::filesystem::absolute(output.Path()).string()), name);
        }
        EXPECT_EQ(Listing(dir), before);
        if (previous) {
            EXPECT_EQ(kavru_test::ReadText(name), "previous image");
        }
        {
            OutputFile output(name);
            std::fputs("whole image", output.get());
            ASSERT_TRUE(output.CloseStream());
            // A patch through the reopened file, as the checksum word is.
            FILE* patch = output.Reopen("rb+");
            ASSERT_NE(patch, nullptr);
            std::fputs("W", patch);
            ASSERT_TRUE(output.Commit());
            EXPECT_EQ(OutputFile::WorkingPath(name), name);
        }
        EXPECT_EQ(kavru_test::ReadText(name), "Whole image");
        EXPECT_EQ(Listing(dir), std::set<std::string>{"image.bin"});
    }
}

TEST(OutputFile, GetsThePermissionsOpeningTheNameWouldGive) {
    TempDir dir;
    const mode_t mask = umask(027);
    {
        OutputFile fresh(dir.file("fresh.bin"));
        EXPECT_TRUE(fresh.Commit());
    }
    EXPECT_EQ(ModeOf(dir.file("fresh.bin")), 0640u);
    // An existing file keeps its own.
    const std::string kept = dir.write("kept.bin", std::string("old"));
    chmod(kept.c_str(), 0604);
    {
        OutputFile replacing(kept);
        EXPECT_TRUE(replacing.Commit());
    }
    EXPECT_EQ(ModeOf(kept), 0604u);
    umask(mask);
}

TEST(OutputFile, WritesADeviceDirectly) {
    OutputFile null("/dev/null");
    ASSERT_NE(null.get(), nullptr);
    EXPECT_EQ(null.Path(), "/dev/null");
    EXPECT_TRUE(null.Commit());

    OutputFile full("/dev/full");
    ASSERT_NE(full.get(), nullptr);
    std::fputs("bytes", full.get());
    EXPECT_FALSE(full.Commit());
}

TEST(OutputFile, CannotOpenWhereOpeningTheNameWouldFail) {
    TempDir dir;
    EXPECT_EQ(OutputFile(dir.file("no-such-dir/image.bin")).get(), nullptr);
    EXPECT_EQ(OutputFile("").get(), nullptr);
    if (geteuid() != 0) {
        const std::string locked = dir.write("locked.bin", std::string("old"));
        chmod(locked.c_str(), 0444);
        EXPECT_EQ(OutputFile(locked).get(), nullptr);
    }
    EXPECT_EQ(Listing(dir).count("no-such-dir"), 0u);
}

}  // namespace
