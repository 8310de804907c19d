/*
 * Runs child processes for the tests and gives them scratch files and byte helpers. RunProgram
 * forks, points the child's standard streams at /dev/null and two unlinked temporary files, waits
 * until the child has reached exec, then reaps it and returns its exit status and captured output;
 * RunTool and RunPython only build the argument list in front of it. TempDir owns a directory
 * under /tmp that is removed with everything in it on destruction.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "FatalStop.h"

namespace kavru_test {

// A FatalStop thrown by the body ends the process with the code Finish returns instead of
// unwinding through the test framework.
void RunAsMain(const std::function<void()>& body) {
    try {
        body();
    } catch (const FatalStop& stop) {
        std::exit(stop.Finish());
    }
}

namespace {

// Rewinds first because the child's writes moved the shared file offset to the end.
std::string SlurpFd(int fd) {
    std::string data;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    return data;
}

// The name is unlinked at once, so the file exists only through the descriptor and disappears when
// it is closed.
int TempFd() {
    char name[] = "/tmp/kavru-test-out-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    return fd;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    return RunProgram(argv, cwd, ChildControl());
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const ChildControl& control) {
    int outFd = TempFd();
    int errFd = TempFd();
    // Closed by the exec: until then the child is a copy of this test
    // program, with its signal handlers (a sanitizer's among them), and a
    // signal meant for the program would end that copy instead.
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(started[0]);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // Detach from any controlling terminal so that nothing can prompt.
        setsid();
        // 126 reports a failed chdir and 127 a failed exec; execv does not search PATH, so argv[0]
        // must be a path.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (control.inChild) control.inChild();
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(started[1]);
    char ignored;
    // read returns 0 once the write end is closed, either by a successful exec or by the child
    // exiting; EINTR restarts the wait.
    while (read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
    if (control.whileRunning) control.whileRunning(pid);
    int st = 0;
    waitpid(pid, &st, 0);
    RunResult r;
    // A signal-killed child reports 128 plus the signal number, e.g. 137 for SIGKILL, with the
    // number also kept in r.signal.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    r.out = SlurpFd(outFd);
    r.err = SlurpFd(errFd);
    close(outFd);
    close(errFd);
    return r;
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& cwd) {
    return RunTool(args, cwd, ChildControl());
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& cwd, const ChildControl& control) {
    std::vector<std::string> argv{KAVRU_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, cwd, control);
}

RunResult RunPython(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{KAVRU_PYTHON, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

TempDir::TempDir() {
    char name[] = "/tmp/kavru-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

// Errors while removing are ignored through the error_code, so the destructor does not throw.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    return write(name, Bytes(text.begin(), text.end()));
}

// Parent directories are created, so name may contain subdirectories.
std::string TempDir::write(const std::string& name, const Bytes& bytes) const {
    std::string p = file(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    WriteBytes(p, bytes);
    return p;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
    Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "$ARB" and the three values as little-endian words at offsets 4, 8 and 12 of a 64-byte block;
// the remaining bytes stay zero.
Bytes ArbTrailer(uint32_t minVersion, uint32_t curVersion, uint32_t osId) {
    Bytes t(64, 0);
    t[0] = '$'; t[1] = 'A'; t[2] = 'R'; t[3] = 'B';
    auto put = [&t](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) t[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(4, minVersion);
    put(8, curVersion);
    put(12, osId);
    return t;
}

// Each byte is one xorshift step (shifts 13, 17, 5) of the 32-bit state, keeping the bits from
// shift upward.
Bytes XorshiftBytes(size_t count, uint32_t state, unsigned shift) {
    Bytes bytes(count);
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> shift);
    }
    return bytes;
}

uint32_t Le32(const Bytes& b, size_t o) {
    return uint32_t(b.at(o)) | uint32_t(b.at(o + 1)) << 8 | uint32_t(b.at(o + 2)) << 16 |
           uint32_t(b.at(o + 3)) << 24;
}

uint16_t Le16(const Bytes& b, size_t o) {
    return static_cast<uint16_t>(b.at(o) | b.at(o + 1) << 8);
}

uint8_t Xor8(const Bytes& b, size_t begin, size_t end) {
    uint8_t x = 0;
    for (size_t i = begin; i < end; ++i) x ^= b.at(i);
    return x;
}

// A trailing group of fewer than four bytes before end is left out.
uint32_t XorWords(const Bytes& b, size_t begin, size_t end) {
    uint32_t x = 0;
    for (size_t i = begin; i + 4 <= end; i += 4) x ^= Le32(b, i);
    return x;
}

std::string Fixture(const std::string& relative) {
    return std::string(KAVRU_SOURCE_DIR) + "/tests/fixtures/" + relative;
}

}  // namespace kavru_test
