// An output reaches its name only when committed; until then, and after a
// failure, the name keeps what stood there and no temporary file stays.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OutputFile.h"
#include "TestSupport.h"

// This program is linked with the system's fsync, renameat, fstat, ioctl,
// fallocate and pwrite wrapped (tests/CMakeLists.txt): while a test records,
// the calls are logged, a chosen sync fails, a FIFO passes for a block
// device of a chosen size, and fallocate fails as a file system without it
// or a full one makes it fail.
extern "C" {
int __real_fsync(int fd);
int __real_renameat(int fromDirectory, const char* from, int toDirectory, const char* to);
int __real_fstat(int fd, struct stat* info);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_fallocate(int fd, int mode, off_t offset, off_t length);
ssize_t __real_pwrite(int fd, const void* bytes, size_t count, off_t offset);
}

namespace {

struct Seam {
    bool recording = false;
    std::vector<std::string> calls;  // "fsync <path>", "rename <from path> <to path>"
    int syncs = 0;
    int failingSync = 0;             // the sync, counted from 1, that fails with EIO
    bool fifoIsBlockDevice = false;
    uint64_t capacity = 0;
    int renameError = 0;             // every rename fails with it, when not 0
};

Seam& seam() {
    static Seam state;
    return state;
}

// How the reservation of an image's room goes, while a test records.
struct Room {
    int fallocateError = 0;       // every fallocate fails with it, when not 0
    bool grownByFailure = false;  // and grows the file to the size asked first, as a failed one may
    int failingPwrite = 0;        // the pwrite, counted from 1, that fails with ENOSPC
    int pwrites = 0;
    int pwritesBelow = 0;         // into the file's previous size (`below`)
    off_t below = 0;
    off_t reachedTo = 0;          // the end of the farthest pwrite
    bool unheld = false;          // a fallocate or pwrite came with the fatal signals not held
    bool changed = false;         // a pwrite changed a byte that was there
};

Room& room() {
    static Room state;
    return state;
}

// Records from construction to destruction.
struct Recording {
    explicit Recording(int failingSync = 0, bool fifoIsBlockDevice = false, uint64_t capacity = 0,
                       int renameError = 0) {
        seam() = Seam{true, {}, 0, failingSync, fifoIsBlockDevice, capacity, renameError};
        room() = Room();
    }
    ~Recording() {
        seam() = Seam();
        room() = Room();
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

std::string PathOf(int fd) {
    char target[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return n < 0 ? "?" : std::string(target, static_cast<size_t>(n));
}

bool IsFifo(int fd) {
    struct stat info;
    return __real_fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// True while the signals that end the run are held off.
bool FatalSignalsHeld() {
    sigset_t current;
    sigemptyset(&current);
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
        if (sigismember(&current, signal) != 1) return false;
    }
    return true;
}

}  // namespace

extern "C" int __wrap_fsync(int fd) {
    Seam& state = seam();
    if (!state.recording) {
        return __real_fsync(fd);
    }
    state.calls.push_back("fsync " + PathOf(fd));
    if (++state.syncs == state.failingSync) {
        errno = EIO;
        return -1;
    }
    // A FIFO has nothing to sync; as a block device it has.
    return state.fifoIsBlockDevice && IsFifo(fd) ? 0 : __real_fsync(fd);
}

extern "C" int __wrap_renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    if (seam().recording) {
        seam().calls.push_back("rename " + PathOf(fromDirectory) + "/" + from + " " + PathOf(toDirectory) + "/" + to);
        if (seam().renameError != 0) {
            errno = seam().renameError;
            return -1;
        }
    }
    return __real_renameat(fromDirectory, from, toDirectory, to);
}

extern "C" int __wrap_fstat(int fd, struct stat* info) {
    const int result = __real_fstat(fd, info);
    if (result == 0 && seam().fifoIsBlockDevice && S_ISFIFO(info->st_mode)) {
        info->st_mode = (info->st_mode & ~S_IFMT) | S_IFBLK;
    }
    return result;
}

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (seam().fifoIsBlockDevice && request == BLKGETSIZE64 && IsFifo(fd)) {
        *static_cast<uint64_t*>(argument) = seam().capacity;
        return 0;
    }
    return __real_ioctl(fd, request, argument);
}

extern "C" int __wrap_fallocate(int fd, int mode, off_t offset, off_t length) {
    if (!seam().recording) {
        return __real_fallocate(fd, mode, offset, length);
    }
    seam().calls.push_back("fallocate " + PathOf(fd) + " " + std::to_string(length));
    room().unheld = room().unheld || !FatalSignalsHeld();
    if (room().fallocateError == 0) {
        return __real_fallocate(fd, mode, offset, length);
    }
    if (room().grownByFailure && ftruncate(fd, offset + length) != 0) {
        return -1;
    }
    errno = room().fallocateError;
    return -1;
}

extern "C" ssize_t __wrap_pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    if (!seam().recording) {
        return __real_pwrite(fd, bytes, count, offset);
    }
    // One entry for a run of writes into one file.
    const std::string call = "pwrite " + PathOf(fd);
    if (seam().calls.empty() || seam().calls.back() != call) {
        seam().calls.push_back(call);
    }
    Room& state = room();
    state.unheld = state.unheld || !FatalSignalsHeld();
    if (++state.pwrites == state.failingPwrite) {
        errno = ENOSPC;
        return -1;
    }
    // What stands where the bytes go, for a check that none changes.
    std::vector<char> there(count);
    const ssize_t got = pread(fd, there.data(), count, offset);
    const ssize_t put = __real_pwrite(fd, bytes, count, offset);
    if (got > 0 && put > 0 && std::memcmp(there.data(), bytes, static_cast<size_t>(std::min(got, put))) != 0) {
        state.changed = true;
    }
    if (put > 0) {
        state.pwritesBelow += offset < state.below ? 1 : 0;
        state.reachedTo = std::max(state.reachedTo, offset + put);
    }
    return put;
}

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

// The system's temporary directory, pointed at a directory of the test's
// own for a scope.
class OwnTemporaryDirectory {
public:
    OwnTemporaryDirectory() {
        const char* current = std::getenv("TMPDIR");
        had = current != nullptr;
        previous = had ? current : "";
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    ~OwnTemporaryDirectory() {
        if (had) {
            setenv("TMPDIR", previous.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    OwnTemporaryDirectory(const OwnTemporaryDirectory&) = delete;
    OwnTemporaryDirectory& operator=(const OwnTemporaryDirectory&) = delete;
    const kavru_test::TempDir& get() const { return dir; }

private:
    kavru_test::TempDir dir;
    bool had = false;
    std::string previous;
};

TEST(OutputFile, ReachesADeviceOnlyWhenCommitted) {
    OwnTemporaryDirectory temporary;
    {
        // Composed in a regular file, which reads back and seeks as the
        // composing code needs.
        OutputFile null("/dev/null");
        ASSERT_NE(null.get(), nullptr);
        EXPECT_EQ(std::filesystem::path(null.Path()).parent_path(), temporary.get().path());
        // A write that fails while composing is the temporary directory's.
        EXPECT_EQ(OutputFile::ShownName(null.Path()),
                  "/dev/null (composing the image in " + temporary.get().path() + "/)");
        std::fputs("image", null.get());
        ASSERT_TRUE(null.CloseStream());
        EXPECT_EQ(kavru_test::ReadText(OutputFile::WorkingPath("/dev/null")), "image");
        EXPECT_TRUE(null.Commit());
    }
    {
        OutputFile full("/dev/full");
        ASSERT_NE(full.get(), nullptr);
        std::fputs("bytes", full.get());
        EXPECT_FALSE(full.Commit());
        EXPECT_EQ(full.Reason(), "No space left on device");
    }
    EXPECT_TRUE(Listing(temporary.get()).empty());
}

TEST(OutputFile, SyncsTheImageThenRenamesThenSyncsTheDirectory) {
    TempDir dir;
    const std::string name = dir.file("image.bin");
    Recording recording;
    OutputFile output(name);
    const std::string temporary = output.Path();
    std::fputs("image", output.get());
    ASSERT_TRUE(output.Commit());
    EXPECT_EQ(seam().calls, (std::vector<std::string>{"fsync " + temporary, "rename " + temporary + " " + name,
                                                      "fsync " + dir.path()}));
    EXPECT_EQ(kavru_test::ReadText(name), "image");
}

TEST(OutputFile, AFailedSyncFailsTheCommit) {
    const struct {
        const char* name;
        int failingSync;
        std::string reason;
        std::string left;  // at the name afterwards
    } cases[] = {
        {"the image's", 1, "Input/output error (syncing it to storage)", "previous image"},
        // Past the rename: reported, though the image is in place.
        {"the directory's", 2, "Input/output error (syncing its directory)", "new image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string name = dir.write("image.bin", std::string("previous image"));
        Recording recording(c.failingSync);
        OutputFile output(name);
        std::fputs("new image", output.get());
        EXPECT_FALSE(output.Commit());
        EXPECT_EQ(output.Reason(), c.reason);
        EXPECT_EQ(output.InPlaceButNotDurable(), c.left == "new image");
        EXPECT_EQ(kavru_test::ReadText(name), c.left);
        EXPECT_EQ(Listing(dir), std::set<std::string>{"image.bin"});
    }
}

TEST(OutputFile, DeliversToABlockDeviceThroughASeam) {
    // Larger than a FIFO holds, so that the copy waits on the reader.
    const kavru_test::Bytes image = kavru_test::XorshiftBytes(200000, 0xb10cu, 9);
    const std::string tooSmall =
        "No space left on device (the device holds 199999 bytes, the image 200000)";
    const struct {
        const char* name;
        uint64_t capacity;
        int failingSync;
        bool delivered;
        std::string reason;  // "; <device> is partly overwritten" follows where the device changed
        bool changed;
    } cases[] = {
        {"one byte too small", image.size() - 1, 0, false, tooSmall, false},
        {"just large enough", image.size(), 0, true, "", false},
        {"larger", image.size() + 4096, 0, true, "", false},
        {"its sync fails", image.size(), 1, false, "Input/output error (syncing it to storage)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnTemporaryDirectory temporary;
        TempDir dir;
        const std::string device = dir.file("device");
        ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
        // Both ends open before the reader starts, and the test's write end
        // until the commit is over: the reader reads to the end of what the
        // commit wrote, whenever it gets to run, and is let go even by a
        // commit that never opens the device.
        const int readEnd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(readEnd, 0);
        const int writeEnd = open(device.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writeEnd, 0);
        ASSERT_EQ(fcntl(readEnd, F_SETFL, 0), 0);
        kavru_test::Bytes received;
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) {
                received.insert(received.end(), buffer, buffer + n);
            }
            close(readEnd);
        });
        bool committed = false;
        std::string reason;
        std::vector<std::string> calls;
        {
            Recording recording(c.failingSync, true, c.capacity);
            OutputFile output(device);
            if (output.get() != nullptr) {
                std::fwrite(image.data(), 1, image.size(), output.get());
                committed = output.Commit();
                reason = output.Reason();
            }
            calls = seam().calls;
        }
        close(writeEnd);
        reader.join();
        EXPECT_EQ(committed, c.delivered);
        if (!c.delivered) {
            EXPECT_EQ(reason, c.reason + (c.changed ? "; " + device + " is partly overwritten" : ""));
        }
        if (c.capacity < image.size()) {
            EXPECT_TRUE(received.empty()) << received.size() << " bytes reached the device";
            EXPECT_TRUE(calls.empty());
        } else {
            EXPECT_TRUE(received == image) << received.size() << " bytes of " << image.size();
            EXPECT_EQ(calls, std::vector<std::string>{"fsync " + device});
        }
        EXPECT_TRUE(Listing(temporary.get()).empty());
    }
}

// A file mounted onto its name refuses the rename: the image is written
// into the file itself.
TEST(OutputFile, WrittenInPlaceWhereTheRenameIsRefused) {
    const struct {
        const char* name;
        int failingSync;
        bool delivered;
        std::string reasonTail;  // after the output's name
    } cases[] = {
        {"delivered", 0, true, ""},
        // The first sync is the temporary file's, before the rename.
        {"its sync fails", 2, false, "Input/output error (syncing it to storage); "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Longer than the image, so that a missing truncation shows.
        const std::string name = dir.write("image.bin", std::string("the previous, longer image"));
        chmod(name.c_str(), 06750);
        struct stat before;
        ASSERT_EQ(stat(name.c_str(), &before), 0);
        Recording recording(c.failingSync, false, 0, EBUSY);
        OutputFile output(name);
        std::fputs("new image", output.get());
        EXPECT_EQ(output.Commit(), c.delivered);
        if (!c.delivered) {
            EXPECT_EQ(output.Reason(), c.reasonTail + name + " is partly overwritten");
        }
        struct stat after;
        ASSERT_EQ(stat(name.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0750u);
        EXPECT_EQ(kavru_test::ReadText(name), "new image");
        EXPECT_EQ(Listing(dir), std::set<std::string>{"image.bin"});
    }
}

// Writes at `path` a file of 20000 bytes, data at its start and from 16384
// with holes between (the blocks a reservation must fill without changing a
// byte), and returns its content.
kavru_test::Bytes PreviousWithHoles(const std::string& path) {
    const kavru_test::Bytes head = kavru_test::XorshiftBytes(100, 0x401eu, 3);
    const kavru_test::Bytes tail = kavru_test::XorshiftBytes(3616, 0x7a11u, 5);
    kavru_test::WriteBytes(path, head);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(__real_pwrite(fd, tail.data(), tail.size(), 16384), static_cast<ssize_t>(tail.size()));
    close(fd);
    kavru_test::Bytes whole(16384 + tail.size(), 0);
    std::copy(head.begin(), head.end(), whole.begin());
    std::copy(tail.begin(), tail.end(), whole.begin() + 16384);
    return whole;
}

// A file system without fallocate (ext2, some network file systems), or a
// system without the call: the room is still reserved before the first byte
// changes, by a zero byte written where each block reads zero, with the
// signals held. The rename is refused (a file mounted onto its name), so the
// image is written in place.
TEST(OutputFile, WithoutFallocateTheRoomIsReservedByWritingZerosWhereZerosRead) {
    const kavru_test::Bytes image = kavru_test::XorshiftBytes(65536, 0x1a9eu, 4);
    for (const int missing : {EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(std::strerror(missing));
        TempDir dir;
        const std::string name = dir.file("image.bin");
        const kavru_test::Bytes previous = PreviousWithHoles(name);
        std::vector<std::string> calls;
        bool committed = false;
        {
            Recording recording(0, false, 0, EBUSY);
            room().fallocateError = missing;
            room().below = static_cast<off_t>(previous.size());
            OutputFile output(name);
            ASSERT_NE(output.get(), nullptr);
            std::fwrite(image.data(), 1, image.size(), output.get());
            committed = output.Commit();
            EXPECT_TRUE(committed) << output.Reason();
            calls = seam().calls;
            // Every block up to the image's end, the holes within the
            // previous content among them.
            EXPECT_EQ(room().reachedTo, static_cast<off_t>(image.size()));
            EXPECT_GE(room().pwritesBelow, 3);
            EXPECT_FALSE(room().changed) << "the reservation changed a byte of the previous content";
            EXPECT_FALSE(room().unheld) << "the signals were not held while the room was reserved";
        }
        // The temporary file's sync and refused rename, then the reservation,
        // then (the copy goes through write) the file's sync.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
                  (std::vector<std::string>{"fallocate " + name + " 65536", "pwrite " + name, "fsync " + name}));
        EXPECT_TRUE(kavru_test::ReadBytes(name) == image);
        EXPECT_EQ(Listing(dir), std::set<std::string>{"image.bin"});
    }
}

// A file system too full for the image: the run stops with the file as it
// was, its size included, whether fallocate failed (having grown the file)
// or writing the reservation ran out of room part-way.
TEST(OutputFile, AReservationThatFailsLeavesTheFileAsItWas) {
    const kavru_test::Bytes image = kavru_test::XorshiftBytes(65536, 0x1a9eu, 4);
    const struct {
        const char* name;
        int fallocateError;
        bool grownByFailure;
        int failingPwrite;
    } cases[] = {
        {"fallocate fails having grown the file", ENOSPC, true, 0},
        {"no fallocate, and the file system fills up part-way", EOPNOTSUPP, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string name = dir.file("image.bin");
        const kavru_test::Bytes previous = PreviousWithHoles(name);
        Recording recording(0, false, 0, EBUSY);
        room().fallocateError = c.fallocateError;
        room().grownByFailure = c.grownByFailure;
        room().failingPwrite = c.failingPwrite;
        OutputFile output(name);
        ASSERT_NE(output.get(), nullptr);
        std::fwrite(image.data(), 1, image.size(), output.get());
        EXPECT_FALSE(output.Commit());
        EXPECT_EQ(output.Reason(), "No space left on device (reserving 65536 bytes for the image in it)");
        EXPECT_FALSE(room().unheld) << "the signals were not held while the room was reserved";
        if (c.failingPwrite != 0) {
            // It had grown the file before it failed.
            EXPECT_GT(room().reachedTo, static_cast<off_t>(previous.size()));
        }
        EXPECT_TRUE(kavru_test::ReadBytes(name) == previous) << "the previous content is not as it was";
        EXPECT_EQ(std::filesystem::file_size(name), previous.size());
        EXPECT_EQ(Listing(dir), std::set<std::string>{"image.bin"});
    }
}

// Reserving without fallocate reads the file: where the run may write it but
// not read it, it stops with the file untouched, saying why.
TEST(OutputFile, AFileThatCannotBeReadIsLeftAsItWasWhereItsRoomNeedsReading) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads any file; Delivery.AFileSystemWithoutFallocateHasTheRoomReservedBeforeTheFirstByte "
                        "covers this case as nobody";
    }
    TempDir dir;
    const std::string name = dir.file("image.bin");
    const kavru_test::Bytes previous = PreviousWithHoles(name);
    ASSERT_EQ(chmod(name.c_str(), 0200), 0);
    {
        Recording recording(0, false, 0, EBUSY);
        room().fallocateError = EOPNOTSUPP;
        OutputFile output(name);
        ASSERT_NE(output.get(), nullptr);
        std::fputs("new image", output.get());
        EXPECT_FALSE(output.Commit());
        EXPECT_EQ(output.Reason(),
                  "Permission denied (reading it to reserve 9 bytes for the image in it, as its file system cannot "
                  "reserve room otherwise)");
        EXPECT_EQ(room().pwrites, 0);
    }
    ASSERT_EQ(chmod(name.c_str(), 0600), 0);
    EXPECT_TRUE(kavru_test::ReadBytes(name) == previous);
    EXPECT_EQ(Listing(dir), std::set<std::string>{"image.bin"});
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
