// How a finished image reaches its output name, through the tool itself on
// the example sets copied into a scratch tree: whole or not at all, on a
// regular file (synced, renamed, its directory synced), through symbolic and
// hard links, on a device or FIFO (composed first, then written in one pass),
// in place where the directory takes no new file; and what a failed open,
// sync or delivery, or a signal, leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using kavru_test::Bytes;
using kavru_test::RunResult;

const std::string kOsConfig = "examples/grendavale/config-os.txt";
const std::string kIfwiConfig = "examples/grendavale/config-ifwi.txt";
const std::string kTarnholmConfig = "examples/first-families/tarnholm-d0-ifwi.txt";
const std::vector<std::string> kTarnholmImage = {"-k", "examples/first-families/tarnholm-d0.xml", "-G"};
const std::string kSystemTemporary = "system-tmp";
const char kOpenLine[] = "Error: cannot open the output ";
const char kWriteLine[] = "Error: cannot write the output ";

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP.
std::vector<int> FatalSignals() {
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1,   SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,  SIGSTKFLT, SIGSYS,
                                SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV, SIGRTMIN, SIGRTMAX};
    return signals;
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// True once the child has ended, without reaping it (RunProgram does).
bool Ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Polls `reached` until it holds (true) or the child ends first (false).
bool WaitUntil(pid_t pid, const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (reached()) return true;
        if (Ended(pid)) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Stops the run where it is, sees whether `there` holds of it while nothing
// moves, and sends `signal`, which the run meets first as it goes on (at
// once, or where the tool has held the fatal signals off, once it lets
// them in). Whether the signal came there: a look that finds the run at a
// point does not keep it there until a signal lands, on a busy machine
// least of all. A run that has passed the point gets the signal all the
// same, so that none is left waiting.
bool SignalAt(pid_t pid, int signal, const std::function<bool()>& there) {
    siginfo_t info{};
    if (kill(pid, SIGSTOP) == 0) {
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }
    const bool at = info.si_pid == pid && info.si_code == CLD_STOPPED && there();
    kill(pid, signal);
    kill(pid, SIGCONT);
    return at;
}

class Delivery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = std::make_unique<kavru_test::TempDir>();
        fs::copy(std::string(KAVRU_SOURCE_DIR) + "/examples", root->file("examples"), fs::copy_options::recursive);
        fs::remove_all(root->file("examples/out"));
        fs::create_directories(root->file("examples/out"));
        fs::create_directories(root->file(kSystemTemporary));
        // Runs as another user read the examples and use the temporary
        // directory as anyone uses /tmp.
        fs::permissions(root->path(), fs::perms(0755));
        for (const auto& entry : fs::recursive_directory_iterator(root->path())) {
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        }
        fs::permissions(root->file(kSystemTemporary), fs::perms(01777));
        // The images a run writes to a new regular file; the golden
        // transcripts hold their digests.
        for (const std::string& config : {kOsConfig, kIfwiConfig}) {
            const std::string name = "examples/out/reference-" + std::to_string(references().size()) + ".bin";
            const RunResult run = Run(config, name);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            references().push_back(kavru_test::ReadBytes(root->file(name)));
        }
    }
    static void TearDownTestSuite() { root.reset(); }

    static std::vector<Bytes>& references() {
        static std::vector<Bytes> images;
        return images;
    }
    static const Bytes& OsImage() { return references().at(0); }
    static const Bytes& IfwiImage() { return references().at(1); }

    // A copy of `base` whose "ImageName" is `output`.
    static std::string ConfigFor(const std::string& base, const std::string& output) {
        std::string text = kavru_test::ReadText(root->file(base));
        const size_t at = text.find("\nImageName=") + 11;
        text.replace(at, text.find('\n', at) - at, output);
        static int count = 0;
        const std::string name = "config-" + std::to_string(++count) + ".txt";
        root->write(name, text);
        fs::permissions(root->file(name), fs::perms(0644));
        return name;
    }

    // The child as a shell starts a foreground job: default signal actions,
    // no core file; the system's temporary directory is one the test sees.
    static void PrepareChild() {
        for (const int signal : FatalSignals()) {
            std::signal(signal, SIG_DFL);
        }
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setenv("TMPDIR", root->file(kSystemTemporary).c_str(), 1);
        // The leak checker of a sanitizer build cannot work under strace.
        setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    }

    // Runs the tool on `base` with the output `output`, behind `prefix`
    // (another program that starts it), with `control`'s hooks.
    static RunResult Run(const std::string& base, const std::string& output, kavru_test::ChildControl control = {},
                         const std::vector<std::string>& prefix = {}, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {KAVRU_BINARY, "-c", ConfigFor(base, output)});
        argv.insert(argv.end(), args.begin(), args.end());
        const std::function<void()> more = control.inChild;
        control.inChild = [more] {
            PrepareChild();
            if (more) more();
        };
        return kavru_test::RunProgram(argv, root->path(), control);
    }

    static std::set<std::string> Listing(const std::string& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root->file(dir))) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Each entry's type and permissions, links not followed.
    static std::map<std::string, mode_t> Modes(const std::string& dir) {
        std::map<std::string, mode_t> modes;
        for (const std::string& name : Listing(dir)) {
            modes[name] = ModeOf(root->file(dir + "/" + name));
        }
        return modes;
    }

    static std::string Scratch(const std::string& dir) {
        fs::remove_all(root->file(dir));
        fs::create_directories(root->file(dir));
        fs::permissions(root->file(dir), fs::perms(0755));
        return root->file(dir);
    }

    static std::unique_ptr<kavru_test::TempDir> root;

public:
    static const std::string& Root() { return root->path(); }
};

std::unique_ptr<kavru_test::TempDir> Delivery::root;

Bytes ReadUnderRoot(const std::string& relative) {
    const int top = open(Delivery::Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = openat(top, relative.c_str(), O_RDONLY | O_CLOEXEC);
    Bytes bytes;
    char buffer[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(fd);
    close(top);
    return bytes;
}

void WriteUnderRoot(const std::string& relative, const std::optional<Bytes>& bytes) {
    const int top = open(Delivery::Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        mkdirat(top, relative.substr(0, slash).c_str(), 0755);
    }
    if (bytes) {
        const int fd = openat(top, relative.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << relative.size() << " characters";
        EXPECT_EQ(write(fd, bytes->data(), bytes->size()), static_cast<ssize_t>(bytes->size()));
        close(fd);
    }
    close(top);
}

const Bytes kPrevious = kavru_test::XorshiftBytes(5000, 0x5eedu, 5);

TEST_F(Delivery, AnOutputThatCannotBeOpenedIsNamedWithTheReason) {
    const std::string osAbort = "ABORT: MemoryBlock: Invalid file pointer\n";
    const std::string osStderr = "MemoryBlock: Invalid file pointer\n";
    const struct {
        const char* name;
        std::string config;
        std::string output;
        std::function<void()> setup;
        std::string outTail;
        std::string fixedStderr;
        std::string reason;
    } cases[] = {
        {"no such directory", kOsConfig, "open/no-such-dir/os.bin", [] {}, osAbort, osStderr,
         "No such file or directory"},
        {"a directory", kOsConfig, "open/a-directory", [] { fs::create_directory(root->file("open/a-directory")); },
         osAbort, osStderr, "Is a directory"},
        {"a loop of symbolic links", kOsConfig, "open/loop-a",
         [] {
             fs::create_symlink("loop-b", root->file("open/loop-a"));
             fs::create_symlink("loop-a", root->file("open/loop-b"));
         },
         osAbort, osStderr, "Too many levels of symbolic links"},
        {"a name of 256 characters", kOsConfig, "open/" + std::string(256, 'n'), [] {}, osAbort, osStderr,
         "File name too long"},
        {"the IFWI, no such directory", kIfwiConfig, "open/no-such-dir/ifwi.bin", [] {},
         "ABORT: Cannot write to open/no-such-dir/ifwi.bin.\n", "Could Not open OutputFile for Writing the IFWI\n",
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch("open");
        c.setup();
        const std::map<std::string, mode_t> before = Modes("open");
        const RunResult run = Run(c.config, c.output);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_TRUE(EndsWith(run.out, c.outTail)) << run.out;
        EXPECT_EQ(run.err, c.fixedStderr + kOpenLine + c.output + ": " + c.reason + "\n");
        // Links stay links; nothing is added.
        EXPECT_EQ(Modes("open"), before);
        EXPECT_TRUE(Listing(kSystemTemporary).empty());
    }
}

// "names/ddd.../ddd.../o" of `length` characters, in directories of at most
// 250.
std::string LongName(size_t length) {
    std::string name = "names";
    while (name.size() + 2 < length) {
        name += "/" + std::string(std::min<size_t>(250, length - name.size() - 3), 'd');
    }
    return name + "/o";
}

// Reads `relative` in the scratch tree, or creates its directories and
// writes it (nothing for the file when `bytes` is empty), through the
// tree's descriptor, so that the whole path may be longer than a path can
// be.
Bytes ReadUnderRoot(const std::string& relative);
void WriteUnderRoot(const std::string& relative, const std::optional<Bytes>& bytes);

TEST_F(Delivery, LinksAndLongNamesGetTheImage) {
    const struct {
        const char* name;
        std::string output;
        std::function<void()> setup;
        std::vector<std::string> imageAt;     // files holding the new image
        std::vector<std::string> previousAt;  // files still holding the previous one
        std::vector<std::string> linksAt;     // symbolic links left in place
    } cases[] = {
        {"a dangling link: its target is created", "names/links/dangling",
         [] {
             fs::create_directories(root->file("names/links"));
             fs::create_directories(root->file("names/targets"));
             fs::create_symlink("../targets/new.bin", root->file("names/links/dangling"));
         },
         {"names/targets/new.bin"}, {}, {"names/links/dangling"}},
        {"a chain of links ending in a dangling one", "names/first",
         [] {
             fs::create_symlink("second", root->file("names/first"));
             fs::create_symlink("third.bin", root->file("names/second"));
         },
         {"names/third.bin"}, {}, {"names/first", "names/second"}},
        {"a link to a previous image: the image replaces it", "names/link",
         [] {
             kavru_test::WriteBytes(root->file("names/previous.bin"), kPrevious);
             fs::create_symlink("previous.bin", root->file("names/link"));
         },
         {"names/previous.bin"}, {}, {"names/link"}},
        {"a hard link: the other name keeps the previous image", "names/out.bin",
         [] {
             kavru_test::WriteBytes(root->file("names/out.bin"), kPrevious);
             fs::create_hard_link(root->file("names/out.bin"), root->file("names/other.bin"));
         },
         {"names/out.bin"}, {"names/other.bin"}, {}},
        {"a name of 248 characters", "names/" + std::string(248, 'a'), [] {}, {"names/" + std::string(248, 'a')}, {}, {}},
        {"a name of 255 characters over a previous image", "names/" + std::string(255, 'b'),
         [] { kavru_test::WriteBytes(root->file("names/" + std::string(255, 'b')), kPrevious); },
         {"names/" + std::string(255, 'b')}, {}, {}},
        // As long as open() takes: the temporary file's name beside it would
        // not be.
        {"a name of 4087 characters", LongName(4087), [] { WriteUnderRoot(LongName(4087), std::nullopt); },
         {LongName(4087)}, {}, {}},
        {"a name of 4095 characters over a previous image", LongName(4095),
         [] { WriteUnderRoot(LongName(4095), kPrevious); }, {LongName(4095)}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Deeper than a path reaches: rm works through each directory.
        kavru_test::RunProgram({"/bin/rm", "-rf", root->file("names")});
        Scratch("names");
        c.setup();
        const std::set<std::string> before = Listing("names");
        const RunResult run = Run(kOsConfig, c.output);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const std::string& file : c.imageAt) {
            EXPECT_EQ(ReadUnderRoot(file), OsImage()) << file;
        }
        for (const std::string& file : c.previousAt) {
            EXPECT_EQ(ReadUnderRoot(file), kPrevious) << file;
        }
        for (const std::string& link : c.linksAt) {
            EXPECT_TRUE(S_ISLNK(ModeOf(root->file(link)))) << link;
        }
        // Nothing else: the names there were, and the files created.
        std::set<std::string> expected = before;
        for (const std::string& file : c.imageAt) {
            expected.insert(fs::path(file).lexically_relative("names").begin()->string());
        }
        EXPECT_EQ(Listing("names"), expected);
        if (fs::exists(root->file("names/targets"))) {
            EXPECT_EQ(Listing("names/targets"), std::set<std::string>{"new.bin"});
        }
    }
}

// /dev/stdout when standard output is a deleted file: the link's target
// has no path, and a rename would put the image in place of the link.
TEST_F(Delivery, ALinkToAFileWithoutAPathIsFollowedNotReplaced) {
    Scratch("unnamed");
    const std::string file = root->file("unnamed/deleted.bin");
    kavru_test::WriteBytes(file, kPrevious);
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unlink(file.c_str());
    fs::create_symlink("/proc/self/fd/9", root->file("unnamed/out.bin"));
    kavru_test::ChildControl control;
    control.inChild = [fd] { dup2(fd, 9); };
    const RunResult run = Run(kOsConfig, "unnamed/out.bin", control);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(S_ISLNK(ModeOf(root->file("unnamed/out.bin"))));
    Bytes content(OsImage().size() + 1);
    EXPECT_EQ(pread(fd, content.data(), content.size(), 0), static_cast<ssize_t>(OsImage().size()));
    content.resize(OsImage().size());
    EXPECT_TRUE(content == OsImage());
    close(fd);
    EXPECT_EQ(Listing("unnamed"), std::set<std::string>{"out.bin"});
    EXPECT_TRUE(Listing(kSystemTemporary).empty());
}

TEST_F(Delivery, DevicesAndFifosGetTheWholeImageOnceItIsFinished) {
    // The IFWI road seeks back and reads its image while composing it.
    const RunResult null = Run(kIfwiConfig, "/dev/null");
    EXPECT_EQ(null.status, 0) << null.out << null.err;
    EXPECT_TRUE(Listing(kSystemTemporary).empty());

    Scratch("fifo");
    const std::string fifo = root->file("fifo/image");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    kavru_test::ChildControl reader;
    reader.whileRunning = [&](pid_t pid) {
        // Opened without waiting, so that a run that never delivers cannot
        // hang the test; read until the run has ended and the FIFO is empty.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        char buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLIN, 0};
            poll(&ready, 1, 20);
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                received.insert(received.end(), buffer, buffer + n);
                continue;
            }
            if (ended) break;
            ended = Ended(pid);
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(fd);
    };
    const RunResult run = Run(kIfwiConfig, "fifo/image", reader);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(received == IfwiImage()) << received.size() << " bytes of " << IfwiImage().size();
    EXPECT_EQ(Listing("fifo"), std::set<std::string>{"image"});
    EXPECT_TRUE(Listing(kSystemTemporary).empty());
}

// A loop device over a file of the test's own, detached at the end.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backing) {
        const RunResult attach = kavru_test::RunProgram({"/usr/sbin/losetup", "-f", "--show", backing});
        if (attach.status == 0 && EndsWith(attach.out, "\n")) {
            device = attach.out.substr(0, attach.out.size() - 1);
        }
    }
    ~LoopDevice() {
        if (!device.empty()) kavru_test::RunProgram({"/usr/sbin/losetup", "-d", device});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    std::string device;
};

TEST_F(Delivery, ABlockDeviceGetsTheWholeImageOrNothing) {
    if (geteuid() != 0 || !fs::exists("/dev/loop-control") || !fs::exists("/usr/sbin/losetup")) {
        GTEST_SKIP() << "no loop device on this machine (needs root, /dev/loop-control and losetup); "
                        "OutputFile.DeliversToABlockDeviceThroughASeam covers the same ground";
    }
    Scratch("block");
    const Bytes filler = kavru_test::XorshiftBytes(8 << 20, 0xb10cu, 7);
    const Bytes small(filler.begin(), filler.begin() + 32768);
    kavru_test::WriteBytes(root->file("block/large.img"), filler);
    kavru_test::WriteBytes(root->file("block/small.img"), small);
    LoopDevice large(root->file("block/large.img"));
    LoopDevice tooSmall(root->file("block/small.img"));
    if (large.device.empty() || tooSmall.device.empty()) {
        GTEST_SKIP() << "losetup could not attach a loop device here";
    }

    const RunResult fits = Run(kIfwiConfig, large.device);
    EXPECT_EQ(fits.status, 0) << fits.out << fits.err;
    Bytes expected = IfwiImage();
    expected.insert(expected.end(), filler.begin() + static_cast<long>(expected.size()), filler.end());
    EXPECT_TRUE(kavru_test::ReadBytes(large.device) == expected);

    const RunResult refused = Run(kOsConfig, tooSmall.device);
    EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
    const std::string reason = tooSmall.device + ": No space left on device (the device holds 32768 bytes, the image " +
                               std::to_string(OsImage().size()) + ")\n";
    EXPECT_EQ(refused.err, kWriteLine + reason);
    EXPECT_TRUE(kavru_test::ReadBytes(tooSmall.device) == small) << "a byte reached the device";
    EXPECT_TRUE(Listing(kSystemTemporary).empty());
}

TEST_F(Delivery, InterruptedRunsLeaveThePreviousImageAndNoTemporaryFile) {
    Scratch("signals");
    const std::string output = root->file("signals/out.bin");
    const std::string fifo = root->file("signals/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The bytes in the run's own files beside the output and in the system's
    // temporary directory; none when there is no such file.
    const auto temporary = [&]() -> std::optional<uintmax_t> {
        std::optional<uintmax_t> bytes;
        for (const std::string& dir : {std::string("signals"), kSystemTemporary}) {
            for (const auto& entry : fs::directory_iterator(root->file(dir))) {
                const std::string name = entry.path().filename().string();
                if (name != "out.bin" && name != "fifo") {
                    std::error_code gone;
                    const uintmax_t size = fs::file_size(entry.path(), gone);
                    bytes = bytes.value_or(0) + (gone ? 0 : size);
                }
            }
        }
        return bytes;
    };
    // Each point holds of the run from when it is reached until the run
    // goes past it; the first from the first look on, the child being the
    // tool by then, not the copy of this program it was until its exec.
    // Those on the road to a rename end before the image is whole: a signal
    // that comes as the file is renamed waits until it is.
    const struct {
        const char* name;
        std::string output;
        std::function<bool()> at;
    } points[] = {
        {"before the output is opened", "signals/out.bin",
         [&] { return !temporary().has_value() && kavru_test::ReadBytes(output) == kPrevious; }},
        {"as the temporary file appears", "signals/out.bin",
         [&] {
             const std::optional<uintmax_t> bytes = temporary();
             return bytes.has_value() && *bytes < IfwiImage().size();
         }},
        // Well before the image is whole, which leaves the run time to be
        // caught there.
        {"part-way through the image", "signals/out.bin",
         [&] {
             const uintmax_t bytes = temporary().value_or(0);
             return bytes > (512u << 10) && bytes < IfwiImage().size();
         }},
        {"waiting for a FIFO's reader", "signals/fifo",
         [&] { return temporary().value_or(0) >= IfwiImage().size(); }},
    };
    // A sanitizer's runtime keeps the fault signals for its own reports, so
    // the tool would never see them.
    kavru_test::ChildControl faultsToTheTool;
    faultsToTheTool.inChild = [] {
        const char* given = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(given != nullptr ? given : "") +
                                    ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    };
    for (const int signal : FatalSignals()) {
        for (const auto& point : points) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", " + point.name);
            // A busy machine can let a run pass a point between two looks,
            // or between the look and the stop: such a run proves nothing,
            // and is made again.
            bool caught = false;
            for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
                kavru_test::WriteBytes(output, kPrevious);
                kavru_test::ChildControl interrupt = faultsToTheTool;
                interrupt.whileRunning = [&](pid_t pid) {
                    WaitUntil(pid, point.at);
                    caught = SignalAt(pid, signal, point.at);
                };
                const RunResult run = Run(kIfwiConfig, point.output, interrupt);
                if (!caught) {
                    continue;
                }
                EXPECT_EQ(run.signal, signal) << run.status << "\n" << run.out << run.err;
                EXPECT_EQ(kavru_test::ReadBytes(output), kPrevious);
                EXPECT_FALSE(temporary().has_value());
            }
            EXPECT_TRUE(caught) << "every run had passed the point when it was stopped";
        }
    }

    // A file-size limit below the image's size: the write past it raises
    // SIGXFSZ.
    kavru_test::ChildControl limited;
    limited.inChild = [] {
        const rlimit oneMiB{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &oneMiB);
    };
    const RunResult run = Run(kIfwiConfig, "signals/out.bin", limited);
    EXPECT_EQ(run.signal, SIGXFSZ) << run.status << "\n" << run.out << run.err;
    EXPECT_EQ(kavru_test::ReadBytes(output), kPrevious);
    EXPECT_FALSE(temporary().has_value());
}

// strace's own trace of the run's system calls; skipped where it cannot run.
std::vector<std::string> Strace() {
    const std::string strace = "/usr/bin/strace";
    if (!fs::exists(strace) || kavru_test::RunProgram({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
        return {};
    }
    return {strace, "-f", "-qq", "-y"};
}

TEST_F(Delivery, TheImageIsSyncedBeforeTheRenameAndItsDirectoryAfter) {
    const std::vector<std::string> strace = Strace();
    if (strace.empty()) {
        GTEST_SKIP() << "strace cannot trace a program here; OutputFile.SyncsTheImageThenRenamesThenSyncsTheDirectory "
                        "covers the same ground";
    }
    const std::string dir = fs::canonical(Scratch("durable")).string();
    kavru_test::WriteBytes(dir + "/out.bin", kPrevious);
    const std::string log = root->file("durable.trace");
    std::vector<std::string> traced = strace;
    traced.insert(traced.end(), {"-o", log, "-e", "trace=fsync,fdatasync,sync,syncfs,rename,renameat,renameat2"});
    const RunResult run = Run(kOsConfig, "durable/out.bin", {}, traced);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Each line: "<pid> <call>(<arguments>) = <result>", the pid padded to
    // five columns.
    std::vector<std::string> calls;
    const std::string text = kavru_test::ReadText(log);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const size_t call = line.find_first_not_of(' ', line.find(' '));
        calls.push_back(line.substr(call, line.rfind(" = ") - call));
    }
    ASSERT_EQ(calls.size(), 3u) << text;
    const size_t temporary = calls[0].find("<" + dir + "/.");
    EXPECT_EQ(calls[0].compare(0, 6, "fsync("), 0) << calls[0];
    EXPECT_NE(temporary, std::string::npos) << calls[0];
    const std::string temporaryPath = calls[0].substr(temporary + 1, calls[0].find('>') - temporary - 1);
    // Renamed within the directory's descriptor, whatever its number.
    const std::string leaf = fs::path(temporaryPath).filename().string();
    EXPECT_EQ(std::regex_replace(calls[1], std::regex("[0-9]+<"), "<"),
              "renameat(<" + dir + ">, \"" + leaf + "\", <" + dir + ">, \"out.bin\")");
    EXPECT_EQ(calls[2].substr(calls[2].find('<')), "<" + dir + ">)") << calls[2];
    EXPECT_EQ(calls[2].compare(0, 6, "fsync("), 0) << calls[2];
}

TEST_F(Delivery, AFailedSyncFailsTheRunNamingTheOutput) {
    const std::vector<std::string> strace = Strace();
    if (strace.empty()) {
        GTEST_SKIP() << "strace cannot inject a failure here; OutputFile.AFailedSyncFailsTheCommit covers the "
                        "same ground";
    }
    const struct {
        const char* name;
        const char* when;  // which fsync fails
        std::string err;
        std::string abort;
        bool previousKept;
    } cases[] = {
        {"the image's sync", "1", "Error: cannot write the output sync/out.bin: Input/output error (syncing it to storage)\n",
         "ABORT: Cannot write the output sync/out.bin: Input/output error (syncing it to storage)\n", true},
        // The rename has happened: the image is at its name, but the run
        // cannot promise it survives a power loss.
        {"the directory's sync", "2",
         "Error: the output sync/out.bin is written but may not survive a power loss: Input/output error (syncing its "
         "directory)\n",
         "ABORT: The output sync/out.bin is written but may not survive a power loss: Input/output error (syncing its "
         "directory)\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch("sync");
        kavru_test::WriteBytes(root->file("sync/out.bin"), kPrevious);
        std::vector<std::string> injected = strace;
        injected.insert(injected.end(),
                        {"-o", "/dev/null", "-e", "trace=fsync", "-e", std::string("inject=fsync:error=EIO:when=") + c.when});
        const RunResult run = Run(kOsConfig, "sync/out.bin", {}, injected);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(EndsWith(run.out, c.abort)) << run.out;
        EXPECT_EQ(kavru_test::ReadBytes(root->file("sync/out.bin")), c.previousKept ? kPrevious : OsImage());
        EXPECT_EQ(Listing("sync"), std::set<std::string>{"out.bin"});
    }
}

// The command line that runs a program as the user "nobody"; empty when
// this machine cannot (not root, or no setpriv).
std::vector<std::string> AsNobody() {
    const std::vector<std::string> setpriv{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (geteuid() != 0 || !fs::exists(setpriv[0])) {
        return {};
    }
    std::vector<std::string> probe = setpriv;
    probe.push_back("/bin/true");
    return kavru_test::RunProgram(probe).status == 0 ? setpriv : std::vector<std::string>{};
}

TEST_F(Delivery, ADirectoryThatTakesNoNewFileGetsTheImageInPlace) {
    const std::vector<std::string> nobody = AsNobody();
    if (nobody.empty()) {
        GTEST_SKIP() << "cannot run the tool as another user here (needs root and setpriv): the directory and "
                        "file permissions these cases need are not reachable otherwise";
    }
    // Each directory and file belongs to root; the run is nobody's.
    const struct {
        const char* name;
        fs::perms directory;
        fs::perms file;
        bool delivered;
    } cases[] = {
        {"a sticky directory holding another owner's file open to all", fs::perms(01777), fs::perms(0666), true},
        {"a read-only directory holding a file open to all", fs::perms(0555), fs::perms(0666), true},
        {"a sticky directory holding another owner's read-only file", fs::perms(01777), fs::perms(0644), false},
        {"a read-only directory holding a read-only file", fs::perms(0555), fs::perms(0644), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = Scratch("in-place");
        // Longer than the image, so that a missing truncation shows.
        Bytes previous = kavru_test::XorshiftBytes(OsImage().size() + 4096, 0x1d1eu, 3);
        kavru_test::WriteBytes(dir + "/out.bin", previous);
        fs::permissions(dir + "/out.bin", c.file);
        fs::permissions(dir, c.directory);
        struct stat before;
        ASSERT_EQ(stat((dir + "/out.bin").c_str(), &before), 0);
        const RunResult run = Run(kOsConfig, "in-place/out.bin", {}, nobody);
        if (c.delivered) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(kavru_test::ReadBytes(dir + "/out.bin") == OsImage());
        } else {
            EXPECT_EQ(run.status, 255) << run.out << run.err;
            EXPECT_EQ(run.err, "MemoryBlock: Invalid file pointer\n" + std::string(kOpenLine) +
                                   "in-place/out.bin: Permission denied\n");
            EXPECT_TRUE(kavru_test::ReadBytes(dir + "/out.bin") == previous);
        }
        // The same file, its owner and permissions as they were.
        struct stat after;
        ASSERT_EQ(stat((dir + "/out.bin").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(Listing("in-place"), std::set<std::string>{"out.bin"});
        EXPECT_TRUE(Listing(kSystemTemporary).empty());
        fs::permissions(dir, fs::perms(0755));
    }
}

// A tmpfs mounted on a directory for a scope, where the machine allows it.
class Tmpfs {
public:
    Tmpfs(const std::string& directory, const std::string& options) : at(directory) {
        mounted = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted) umount2(at.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted = false;

private:
    std::string at;
};

TEST_F(Delivery, AFullFileSystemStopsTheRunNamingWhatIsFull) {
    const std::vector<std::string> nobody = AsNobody();
    if (nobody.empty()) {
        GTEST_SKIP() << "cannot run the tool as another user here (needs root and setpriv)";
    }
    const std::string full = root->file("full");
    const Bytes oneMiB = kavru_test::XorshiftBytes(1 << 20, 0xf011u, 4);
    const struct {
        const char* name;
        std::string mountOptions;
        Bytes previous;  // at full/out.bin
        std::string config;
        std::vector<std::string> args;
        std::string output;
        bool asNobody;
        bool temporaryDirectoryFull;  // $TMPDIR is the full file system
        std::string err;
    } cases[] = {
        // The directory takes no new file: the image goes into the file in
        // place, and the file system cannot hold it.
        {"a file written in place", "size=3m,mode=0555", oneMiB, kIfwiConfig, {}, "full/out.bin", true, false,
         kWriteLine + std::string("full/out.bin: No space left on device (reserving ") +
             std::to_string(IfwiImage().size()) + " bytes for the image in it)\n"},
        {"a Tarnholm image", "size=1m", kPrevious, kTarnholmConfig, kTarnholmImage, "full/out.bin", false, false,
         "Error writing SIGNED_VED_FW to the output file full/out.bin: No space left on device\n"},
        {"the temporary directory of a device's image", "size=1m", kPrevious, kIfwiConfig, {}, "/dev/null", false, true,
         "Error writing the ROM patch to the output file /dev/null (composing the image in " + full +
             "/): No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch("full");
        const Tmpfs tmpfs(full, c.mountOptions);
        if (!tmpfs.mounted) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        kavru_test::WriteBytes(full + "/out.bin", c.previous);
        fs::permissions(full + "/out.bin", fs::perms(0666));
        kavru_test::ChildControl control;
        if (c.temporaryDirectoryFull) {
            control.inChild = [&] { setenv("TMPDIR", full.c_str(), 1); };
        }
        const RunResult run = Run(c.config, c.output, control, c.asNobody ? nobody : std::vector<std::string>{}, c.args);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(kavru_test::ReadBytes(full + "/out.bin") == c.previous) << "the previous content is not whole";
        EXPECT_EQ(Listing("full"), std::set<std::string>{"out.bin"});
        EXPECT_TRUE(Listing(kSystemTemporary).empty());
    }
}

// An existing file or device the image is written into, not renamed onto:
// a file open to all in a directory that takes no new file (the run is
// nobody's), or a loop device (the run is root's).
struct InPlace {
    const char* name;
    std::string output;               // as the configuration names it
    std::string path;                 // for the test
    std::vector<std::string> prefix;  // runs the tool as its user
    bool regular;
    Bytes previous;
    std::shared_ptr<LoopDevice> loop;
};

class DeliveryInPlace : public Delivery {
protected:
    // Those this machine offers, each with its previous content in place.
    static std::vector<InPlace> Targets() {
        std::vector<InPlace> targets;
        const std::vector<std::string> nobody = AsNobody();
        if (!nobody.empty()) {
            const std::string dir = Scratch("in-place");
            // Longer than the image, so that a missing truncation shows.
            InPlace file{"a file", "in-place/out.bin", dir + "/out.bin", nobody, true,
                         kavru_test::XorshiftBytes(IfwiImage().size() + 4096, 0x1d1eu, 8), nullptr};
            kavru_test::WriteBytes(file.path, file.previous);
            fs::permissions(file.path, fs::perms(0666));
            fs::permissions(dir, fs::perms(0555));
            targets.push_back(file);
        }
        if (geteuid() == 0 && fs::exists("/dev/loop-control") && fs::exists("/usr/sbin/losetup")) {
            const std::string dir = Scratch("in-place-device");
            const Bytes filler = kavru_test::XorshiftBytes(8 << 20, 0xb10cu, 8);
            kavru_test::WriteBytes(dir + "/backing.img", filler);
            auto loop = std::make_shared<LoopDevice>(dir + "/backing.img");
            if (!loop->device.empty()) {
                targets.push_back(InPlace{"a loop device", loop->device, loop->device, {}, false, filler, loop});
            }
        }
        return targets;
    }

    // What it should hold once the IFWI is written into it.
    static Bytes WithImage(const InPlace& target) {
        Bytes expected = IfwiImage();
        if (!target.regular) {
            expected.insert(expected.end(), target.previous.begin() + static_cast<long>(expected.size()),
                            target.previous.end());
        }
        return expected;
    }
};

// True while `pid` is inside the system call `number`.
bool InSystemCall(pid_t pid, long number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/syscall");
    long current = -1;
    return static_cast<bool>(status >> current) && current == number;
}

TEST_F(DeliveryInPlace, WaitsForAnotherWritersLockAndLeavesOneWholeImage) {
    const std::vector<InPlace> targets = Targets();
    if (targets.empty()) {
        GTEST_SKIP() << "neither another user (root and setpriv) nor a loop device (root and losetup) here";
    }
    for (const InPlace& target : targets) {
        SCOPED_TRACE(target.name);
        // The test is the other writer.
        const int held = open(target.path.c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        bool waited = false;
        kavru_test::ChildControl control;
        control.whileRunning = [&](pid_t pid) {
            waited = WaitUntil(pid, [&] { return InSystemCall(pid, SYS_flock); });
            EXPECT_TRUE(kavru_test::ReadBytes(target.path) == target.previous) << "written before the lock was taken";
            if (target.regular) {
                // The other writer's longer file: the run truncates it under
                // the lock.
                const Bytes more(8192, 0x5a);
                EXPECT_EQ(pwrite(held, more.data(), more.size(), static_cast<off_t>(target.previous.size())),
                          static_cast<ssize_t>(more.size()));
            }
            flock(held, LOCK_UN);
        };
        const RunResult run = Run(kIfwiConfig, target.output, control, target.prefix);
        close(held);
        EXPECT_TRUE(waited) << "the run did not wait for the lock";
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(kavru_test::ReadBytes(target.path) == WithImage(target));
        EXPECT_TRUE(Listing(kSystemTemporary).empty());
    }
}

TEST_F(DeliveryInPlace, AFailureOrSignalAfterTheFirstByteSaysWhatIsLeft) {
    const std::vector<std::string> strace = Strace();
    if (strace.empty()) {
        GTEST_SKIP() << "strace cannot trace a program here";
    }
    const std::vector<InPlace> targets = Targets();
    if (targets.empty()) {
        GTEST_SKIP() << "neither another user (root and setpriv) nor a loop device (root and losetup) here";
    }
    for (const InPlace& target : targets) {
        SCOPED_TRACE(target.name);
        const std::string overwritten = target.output + " is partly overwritten";
        // Its sync fails once the image is written into it.
        {
            std::vector<std::string> traced = strace;
            traced.insert(traced.end(), {"-o", "/dev/null", "-P", target.path, "-e", "trace=fsync", "-e",
                                         "inject=fsync:error=EIO"});
            traced.insert(traced.end(), target.prefix.begin(), target.prefix.end());
            const RunResult run = Run(kIfwiConfig, target.output, {}, traced);
            EXPECT_EQ(run.status, 255) << run.out << run.err;
            EXPECT_EQ(run.err, kWriteLine + target.output + ": Input/output error (syncing it to storage); " +
                                   overwritten + "\n");
            EXPECT_TRUE(Listing(kSystemTemporary).empty());
        }
        // SIGTERM as the second MiB's write into the target begins, the
        // first one done: a file's copy finishes first, a device's stops
        // there and says so. strace raises it at that write, so that no
        // timing decides where it lands.
        {
            kavru_test::WriteBytes(target.path, target.previous);
            std::vector<std::string> traced = strace;
            traced.insert(traced.end(), {"-o", "/dev/null", "-P", target.path, "-e", "trace=write", "-e",
                                         "inject=write:signal=SIGTERM:when=2"});
            traced.insert(traced.end(), target.prefix.begin(), target.prefix.end());
            const RunResult run = Run(kIfwiConfig, target.output, {}, traced);
            EXPECT_EQ(run.signal, SIGTERM) << run.status << "\n" << run.out << run.err;
            const Bytes left = kavru_test::ReadBytes(target.path);
            if (target.regular) {
                EXPECT_TRUE(left == WithImage(target)) << "the file is partly overwritten";
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.err, "Error: a signal ended the run while writing the output " + target.output + "; " +
                                       overwritten + "\n");
                // The first MiB is the image's; past the second, the device
                // holds what it held.
                const auto mib = static_cast<long>(1 << 20);
                ASSERT_EQ(left.size(), target.previous.size());
                EXPECT_TRUE(std::equal(left.begin(), left.begin() + mib, IfwiImage().begin()));
                EXPECT_TRUE(std::equal(left.begin() + 2 * mib, left.end(), target.previous.begin() + 2 * mib));
            }
            EXPECT_TRUE(Listing(kSystemTemporary).empty());
        }
    }
}

TEST_F(Delivery, AReplacedFileKeepsItsOwnerButNoSetIdBit) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file another owner";
    }
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool mountedOntoItself;  // the rename is refused: written in place
    } cases[] = {
        {"another user's set-user-ID file", 65534, 65534, 04755, false},
        {"root's set-group-ID file of another group", 0, 65534, 02755, false},
        {"another user's set-user-ID file mounted onto its name", 65534, 65534, 06755, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = Scratch("owner");
        const std::string file = dir + "/out.bin";
        kavru_test::WriteBytes(file, kPrevious);
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (c.mountedOntoItself && mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "cannot bind-mount a file here";
        }
        const RunResult run = Run(kOsConfig, "owner/out.bin");
        if (c.mountedOntoItself) {
            umount2(file.c_str(), MNT_DETACH);
        }
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, 0755u);
        EXPECT_TRUE(kavru_test::ReadBytes(file) == OsImage());
        EXPECT_EQ(Listing("owner"), std::set<std::string>{"out.bin"});
    }
}

TEST_F(Delivery, TheToolsOwnStandardOutputOrErrorIsRefused) {
    // As nobody: a run that took /dev/stdout for a file to replace must not
    // be able to.
    const std::vector<std::string> nobody = AsNobody();
    if (nobody.empty()) {
        GTEST_SKIP() << "cannot run the tool as another user here (needs root and setpriv)";
    }
    const std::string log = Scratch("streams") + "/log.txt";
    enum class Out { File, Pipe, Log };  // standard output: a deleted file, a pipe, the file log.txt
    const struct {
        const char* name;
        std::string output;
        const char* stream;
        Out out;
    } cases[] = {
        {"/dev/stdout, a file", "/dev/stdout", "standard output", Out::File},
        {"/dev/stdout, a pipe", "/dev/stdout", "standard output", Out::Pipe},
        {"/dev/stderr, a file", "/dev/stderr", "standard error", Out::File},
        {"the file standard output goes to", "streams/log.txt", "standard output", Out::Log},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavru_test::WriteBytes(log, {});
        int pipeFds[2] = {-1, -1};
        ASSERT_EQ(pipe(pipeFds), 0);
        std::string piped;
        kavru_test::ChildControl control;
        control.inChild = [&] {
            const int fd = c.out == Out::Log ? open(log.c_str(), O_WRONLY) : c.out == Out::Pipe ? pipeFds[1] : -1;
            if (fd >= 0) dup2(fd, STDOUT_FILENO);
        };
        control.whileRunning = [&](pid_t) {
            close(pipeFds[1]);
            char buffer[65536];
            for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
                piped.append(buffer, static_cast<size_t>(n));
            }
            close(pipeFds[0]);
        };
        const RunResult run = Run(kOsConfig, c.output, control, nobody);
        const std::string out = c.out == Out::Log ? kavru_test::ReadText(log) : c.out == Out::Pipe ? piped : run.out;
        EXPECT_EQ(run.status, 255) << out << run.err;
        EXPECT_EQ(run.err, "Error: the output " + c.output + " is the tool's " + c.stream + ", where its messages go\n");
        EXPECT_TRUE(EndsWith(out, "ABORT: The output " + c.output + " is the tool's " + c.stream +
                                      ", where its messages go\n"))
            << out;
        EXPECT_EQ(out.find('\0'), std::string::npos) << "image bytes among the messages";
        EXPECT_EQ(Listing("streams"), std::set<std::string>{"log.txt"});
    }
}

// An ext2 file system (which has no fallocate) of 4 MiB in 1 KiB blocks,
// none kept for root, made in `image` and mounted through a loop device on
// `directory` for a scope; `why` says what this machine lacks when it cannot
// be. Unmounted and detached however the test ends.
class Ext2Mount {
public:
    Ext2Mount(const std::string& image, const std::string& directory) : at(directory) {
        const std::string mke2fs = fs::exists("/usr/sbin/mke2fs") ? "/usr/sbin/mke2fs" : "/sbin/mke2fs";
        if (geteuid() != 0 || !fs::exists("/dev/loop-control") || !fs::exists("/usr/sbin/losetup") ||
            !fs::exists(mke2fs)) {
            why = "no ext2 file system can be mounted here (needs root, /dev/loop-control, losetup and mke2fs)";
            return;
        }
        kavru_test::WriteBytes(image, {});
        fs::resize_file(image, 4 << 20);
        const RunResult made =
            kavru_test::RunProgram({mke2fs, "-q", "-F", "-t", "ext2", "-m", "0", "-b", "1024", image});
        if (made.status != 0) {
            why = "mke2fs could not make an ext2 file system here: " + made.err;
            return;
        }
        loop = std::make_unique<LoopDevice>(image);
        if (loop->device.empty()) {
            why = "losetup could not attach a loop device here";
            return;
        }
        mounted = mount(loop->device.c_str(), at.c_str(), "ext2", 0, nullptr) == 0;
        if (!mounted) {
            why = "cannot mount an ext2 file system here: " + std::error_code(errno, std::generic_category()).message();
        }
    }
    ~Ext2Mount() {
        if (mounted && umount2(at.c_str(), 0) != 0) umount2(at.c_str(), MNT_DETACH);
        loop.reset();
    }
    Ext2Mount(const Ext2Mount&) = delete;
    Ext2Mount& operator=(const Ext2Mount&) = delete;
    std::string why;  // empty once mounted

private:
    std::string at;
    bool mounted = false;
    std::unique_ptr<LoopDevice> loop;
};

// The bytes a user who is not root may still take on the file system of
// `path`.
uint64_t FreeBytes(const std::string& path) {
    return static_cast<uint64_t>(fs::space(path).available);
}

// A file system without fallocate: the room is reserved by writing before a
// byte of the previous content changes, so an image larger than the room
// stops the run with the file as it was, its size included. In place: a
// file open to all in a directory that takes no new file, the run nobody's.
TEST_F(Delivery, AFileSystemWithoutFallocateHasTheRoomReservedBeforeTheFirstByte) {
    const std::vector<std::string> nobody = AsNobody();
    if (nobody.empty()) {
        GTEST_SKIP() << "cannot run the tool as another user here (needs root and setpriv)";
    }
    const Bytes oneMiB = kavru_test::XorshiftBytes(1 << 20, 0xe472u, 6);
    const uint64_t twoMiB = 2 << 20;
    enum class Left { Previous, OsImage };
    const struct {
        const char* name;
        std::string config;
        fs::perms file;
        Left left;
        std::string reason;  // in the error line, after the output's name
    } cases[] = {
        {"an image larger than the room", kIfwiConfig, fs::perms(0666), Left::Previous,
         "No space left on device (reserving " + std::to_string(IfwiImage().size()) + " bytes for the image in it)"},
        {"an image the room holds", kOsConfig, fs::perms(0666), Left::OsImage, ""},
        // Reserving without fallocate reads the file.
        {"a file the run may write but not read", kOsConfig, fs::perms(0222), Left::Previous,
         "Permission denied (reading it to reserve " + std::to_string(OsImage().size()) +
             " bytes for the image in it, as its file system cannot reserve room otherwise)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = Scratch("ext2");
        const Ext2Mount ext2(root->file("ext2.img"), dir);
        if (!ext2.why.empty()) {
            GTEST_SKIP() << ext2.why;
        }
        const std::string file = dir + "/out.bin";
        kavru_test::WriteBytes(file, oneMiB);
        {
            const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
            const bool reserves = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1) == 0;
            close(fd);
            if (reserves) {
                GTEST_SKIP() << "this kernel's ext2 has fallocate: there is no other way of reserving to test";
            }
        }
        // About 2 MiB free: a file of root's takes the rest.
        const uint64_t free = FreeBytes(dir);
        ASSERT_GT(free, twoMiB);
        kavru_test::WriteBytes(dir + "/filler", Bytes(free - twoMiB, 0));
        ASSERT_NEAR(static_cast<double>(FreeBytes(dir)), static_cast<double>(twoMiB), 64 << 10);
        fs::permissions(file, c.file);
        fs::permissions(dir, fs::perms(0555));
        const std::set<std::string> before = Listing("ext2");
        const RunResult run = Run(c.config, "ext2/out.bin", {}, nobody);
        if (c.left == Left::Previous) {
            EXPECT_EQ(run.status, 255) << run.out << run.err;
            EXPECT_EQ(run.err, kWriteLine + std::string("ext2/out.bin: ") + c.reason + "\n");
            EXPECT_TRUE(EndsWith(run.out, "ABORT: Cannot write the output ext2/out.bin: " + c.reason + "\n"))
                << run.out;
            EXPECT_EQ(fs::file_size(file), oneMiB.size());
            EXPECT_TRUE(kavru_test::ReadBytes(file) == oneMiB) << "the previous content is not as it was";
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(kavru_test::ReadBytes(file) == OsImage());
        }
        EXPECT_EQ(Listing("ext2"), before);
        EXPECT_TRUE(Listing(kSystemTemporary).empty());
        fs::permissions(dir, fs::perms(0755));
    }
}

// The signals are held from before the room is reserved in a file written in
// place until the image is whole in it, or until a failed reservation is
// undone: a signal then leaves either the whole new image (the reservation
// succeeded, so the copy went on to its end before the signal was taken) or
// the previous content with its size (the reservation failed and was undone
// first), never the previous content grown with zeros. strace injects the
// signal, and the failures, into the calls on the file; the run is nobody's,
// in a directory that takes no new file.
TEST_F(Delivery, ASignalWhileTheRoomIsReservedLeavesAWholeImage) {
    const std::vector<std::string> strace = Strace();
    if (strace.empty()) {
        GTEST_SKIP() << "strace cannot inject a signal here; OutputFile.WithoutFallocateTheRoomIsReservedByWriting"
                        "ZerosWhereZerosRead and OutputFile.AReservationThatFailsLeavesTheFileAsItWas check that "
                        "the signals are held";
    }
    const std::vector<std::string> nobody = AsNobody();
    if (nobody.empty()) {
        GTEST_SKIP() << "cannot run the tool as another user here (needs root and setpriv)";
    }
    const std::string dir = Scratch("room");
    const std::string file = dir + "/out.bin";
    // Shorter than the image, so that a reservation grows it.
    const Bytes previous = kavru_test::XorshiftBytes(699968, 0x600du, 2);
    const std::string full = kWriteLine + std::string("room/out.bin: No space left on device (reserving ") +
                             std::to_string(IfwiImage().size()) + " bytes for the image in it)\n";
    enum class Left { Previous, Image, Partly };
    // As on a file system without fallocate: the room is reserved by writing
    // a zero byte into each block (pwrite64), 853 of them at least here.
    const std::vector<std::string> noFallocate = {"-e", "trace=fallocate,pwrite64", "-e",
                                                  "inject=fallocate:error=EOPNOTSUPP", "-e"};
    const auto without = [&](const std::string& pwrite) {
        std::vector<std::string> options = noFallocate;
        options.push_back(pwrite);
        return options;
    };
    const struct {
        const char* name;
        std::vector<std::string> injected;
        int signal;  // that ends the run; 0: it exits
        int status;
        Left left;
        std::string err;
    } cases[] = {
        {"SIGTERM as fallocate reserves the room", {"-e", "trace=fallocate", "-e", "inject=fallocate:signal=SIGTERM"},
         SIGTERM, 0, Left::Image, ""},
        {"SIGTERM as fallocate fails", {"-e", "trace=fallocate", "-e", "inject=fallocate:error=ENOSPC:signal=SIGTERM"},
         SIGTERM, 0, Left::Previous, ""},
        {"no fallocate system call", {"-e", "trace=fallocate", "-e", "inject=fallocate:error=ENOSYS"}, 0, 0,
         Left::Image, ""},
        {"no fallocate: SIGTERM while the room is reserved", without("inject=pwrite64:signal=SIGTERM:when=100"),
         SIGTERM, 0, Left::Image, ""},
        {"no fallocate: the file system fills up part-way", without("inject=pwrite64:error=ENOSPC:when=100"), 0, 255,
         Left::Previous, full},
        {"no fallocate: SIGTERM as the file system fills up part-way",
         without("inject=pwrite64:error=ENOSPC:signal=SIGTERM:when=100"), SIGTERM, 0, Left::Previous, ""},
        // Past the first byte nothing can be undone: a signal that waited
        // says what it leaves.
        {"SIGTERM as a write fails after the first MiB",
         {"-e", "trace=write", "-e", "inject=write:error=EIO:signal=SIGTERM:when=2"}, SIGTERM, 0, Left::Partly,
         "Error: a signal ended the run while writing the output room/out.bin; room/out.bin is partly overwritten\n"},
    };
    fs::permissions(dir, fs::perms(0555));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kavru_test::WriteBytes(file, previous);
        fs::permissions(file, fs::perms(0666));
        std::vector<std::string> traced = strace;
        traced.insert(traced.end(), {"-o", "/dev/null", "-P", file});
        traced.insert(traced.end(), c.injected.begin(), c.injected.end());
        traced.insert(traced.end(), nobody.begin(), nobody.end());
        const RunResult run = Run(kIfwiConfig, "room/out.bin", {}, traced);
        if (c.signal != 0) {
            EXPECT_EQ(run.signal, c.signal) << run.status << "\n" << run.out << run.err;
        } else {
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
        }
        EXPECT_EQ(run.err, c.err);
        const Bytes after = kavru_test::ReadBytes(file);
        if (c.left == Left::Previous) {
            EXPECT_EQ(after.size(), previous.size()) << "the file has grown";
            EXPECT_TRUE(after == previous) << "the previous content is not as it was";
        } else if (c.left == Left::Image) {
            EXPECT_EQ(after.size(), IfwiImage().size());
            EXPECT_TRUE(after == IfwiImage()) << "the file is not the whole image";
        } else {
            // The image's first MiB, then what the reservation left.
            ASSERT_EQ(after.size(), IfwiImage().size());
            EXPECT_TRUE(std::equal(after.begin(), after.begin() + (1 << 20), IfwiImage().begin()));
        }
        EXPECT_EQ(Listing("room"), std::set<std::string>{"out.bin"});
        EXPECT_TRUE(Listing(kSystemTemporary).empty());
    }
    fs::permissions(dir, fs::perms(0755));
}

}  // namespace
