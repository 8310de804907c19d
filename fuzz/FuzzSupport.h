// Shared by the fuzz targets: running one input so that a fatal stop of the
// tool ends only that input, and a private scratch directory for the inputs
// that the code under test can only read from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kavru_fuzz {

// Runs the code under test for one input. A fatal stop inside `body` is an
// answer of the tool to bad input, not a fault: it ends the input, and the
// function returns false. Every other failure (a sanitizer report, an
// exception the target does not catch itself) stays a crash.
bool RunGuarded(const std::function<void()>& body);

// A directory of the process's own below $TMPDIR (else /tmp), made on first
// use and removed when the process exits normally. Targets write nowhere else.
const std::string& ScratchDir();

// The path of `name` inside the scratch directory, with no file there.
std::string FreshScratchPath(const std::string& name);

// Writes the bytes to `name` inside the scratch directory, replacing what was
// there; returns the file's path.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);
std::string WriteScratchFile(const std::string& name, const std::string& text);

// Everything the tool keeps for the length of a run - the settings stores,
// the configuration view, the inputs read, the XML documents kept by path,
// the decoded keys - set back to a fresh process's state. A target declares
// one at the top of each input: every input then starts as a run of its own,
// and what it stored is freed before the next one, so neither the memory in
// use nor the counts of allocations and frees that the leak checker compares
// carry over from one input to the next.
class FreshState {
public:
    FreshState();
    ~FreshState();
    FreshState(const FreshState&) = delete;
    FreshState& operator=(const FreshState&) = delete;
};

// Stops the fuzzer with a report when a property the target checks fails.
void Require(bool condition, const char* what);

}  // namespace kavru_fuzz
