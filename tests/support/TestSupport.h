// Shared helpers for the tests: scratch directories, small files, and running
// the built tool (or another program) as a child process with captured output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// EXPECT_EXIT for code that stops the run: the statement runs in the death
// test's child as main runs the tool, so a stop prints its text and ends the
// child with its status.
#define EXPECT_RUN_EXIT(statement, predicate, regex) \
    EXPECT_EXIT(::kavru_test::RunAsMain([&] { statement; }), predicate, regex)

namespace kavru_test {

using Bytes = std::vector<uint8_t>;

struct RunResult {
    int status = -1;          // exit status, or 128 + signal number
    int signal = 0;           // the signal that ended it; 0 when it exited
    std::string out;          // everything written to standard output
    std::string err;          // everything written to standard error
};

// Runs `body`; a stop it raises ends the process as it ends the tool.
void RunAsMain(const std::function<void()>& body);

// Runs `argv[0]` with the given arguments, standard input from /dev/null,
// in `cwd` when it is not empty. Never prompts: there is no terminal.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

// What a test does around a child process: `inChild` runs in the child
// between fork and exec (set limits, signal dispositions, environment);
// `whileRunning` runs in the parent before the wait (send signals, read a
// FIFO), once the child has exec'd the program, or ended. The program may
// be another one that starts the tool (setpriv execs it in the same
// process, strace in a child of its own): `whileRunning` starts with that
// one.
struct ChildControl {
    std::function<void()> inChild;
    std::function<void(pid_t)> whileRunning;
};

// RunProgram with the control above.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const ChildControl& control);

// Runs the built kavru-stitcher with the given arguments (program name added).
RunResult RunTool(const std::vector<std::string>& args, const std::string& cwd = "");

// RunTool with the control above.
RunResult RunTool(const std::vector<std::string>& args, const std::string& cwd, const ChildControl& control);

// Runs Debian's python3 (which has python3-cryptography) on an inline script.
RunResult RunPython(const std::string& script, const std::vector<std::string>& args = {});

// A fresh directory below the system temporary directory, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const;
    std::string write(const std::string& name, const Bytes& bytes) const;

private:
    std::string path_;
};

Bytes ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// A "$ARB" trailer of 64 bytes carrying the given versions and OS identifier.
Bytes ArbTrailer(uint32_t minVersion, uint32_t curVersion, uint32_t osId);

// `count` bytes from a xorshift32 generator started at `state`, each taken at
// bit `shift` of the state: reproducible filler for test inputs.
Bytes XorshiftBytes(size_t count, uint32_t state, unsigned shift);

uint32_t Le32(const Bytes& b, size_t offset);
uint16_t Le16(const Bytes& b, size_t offset);
uint8_t Xor8(const Bytes& b, size_t begin, size_t end);
uint32_t XorWords(const Bytes& b, size_t begin, size_t end);

// Path of a test fixture under tests/fixtures.
std::string Fixture(const std::string& relative);

}  // namespace kavru_test
