/*
 * Keeps two process-wide tables in function-local statics: the inputs met so far, in first-met
 * order, and the tightest size bound declared for each path. Declare records a configured path and
 * narrows its bound. Check, called by Open or by readers that open files themselves, stats an
 * existing path and refuses non-regular files, files an unfinished output shares, and files over
 * their bound, then records the path. Each refusal prints to stderr before calling
 * Utilities::abort.
 */
#include "InputFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <map>

#include "OutputFile.h"
#include "PathNames.h"
#include "utils.h"

namespace {

std::vector<std::string>& Inputs() {
    static std::vector<std::string> inputs;
    return inputs;
}

void Remember(const std::string& path) {
    auto& inputs = Inputs();
    // The linear search keeps one entry per path, so Known lists each input once, at its first
    // meeting.
    if (std::find(inputs.begin(), inputs.end(), path) == inputs.end()) {
        inputs.push_back(path);
    }
}

// The size a declared path may have, and what named it.
struct SizeBound {
    // A path never declared still gets this default, so Check always applies kLargestInput at
    // least.
    uint64_t largest = InputFile::kLargestInput;
    std::string source;
};

// By the path as declared: readers open the very text the configuration
// or the command line holds.
std::map<std::string, SizeBound>& Bounds() {
    static std::map<std::string, SizeBound> bounds;
    return bounds;
}

void RefuseSize(const std::string& path, uint64_t size, const SizeBound& bound) {
    // With source "scuKey" the message names "a.bin (scuKey)"; with no source, only the path.
    const std::string named = bound.source.empty() ? path : path + " (" + bound.source + ")";
    std::fprintf(stderr, "Error: the input %s is %" PRIu64 " bytes long; no use of it takes more than %" PRIu64
                 " bytes\n", named.c_str(), size, bound.largest);
    Utilities::abort("The input %s is %" PRIu64 " bytes long, more than the %" PRIu64 " bytes any use of it can take",
                     named.c_str(), size, bound.largest);
}

}  // namespace

void InputFile::Declare(const std::string& path, uint64_t largest, const std::string& source) {
    // An empty path is neither remembered nor bounded.
    if (path.empty()) {
        return;
    }
    RequireNoNulByte(path, source);
    Remember(path);
    // A file named twice takes the stricter of its uses.
    SizeBound& bound = Bounds()[path];
    if (largest < bound.largest) {
        bound.largest = largest;
        bound.source = source;
    } else if (bound.source.empty()) {
        bound.source = source;
    }
}

const std::vector<std::string>& InputFile::Known() {
    return Inputs();
}

void InputFile::ResetForTesting() {
    std::vector<std::string>().swap(Inputs());
    // clear() frees every node of a map; a swap with a temporary map would
    // draw a false -Wdangling-pointer from GCC 12 in an optimised build.
    Bounds().clear();
}

bool InputFile::SameFile(const std::string& first, const std::string& second) {
    struct stat a;
    struct stat b;
    // When both exist, device and inode decide, so two spellings or links of one file match.
    if (stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    // If either stat fails, the names ResolvedName gives are compared instead.
    return ResolvedName(first) == ResolvedName(second);
}

void InputFile::RequireNoNulByte(const std::string& path, const std::string& source) {
    // A std::string can hold NUL, but c_str() passes only the text before it to the system.
    const size_t nul = path.find('\0');
    if (nul == std::string::npos) {
        return;
    }
    const std::string before = path.substr(0, nul);
    std::fprintf(stderr, "Error: the value of %s is not a valid path: it holds a NUL byte after \"%s\"\n",
                 source.c_str(), before.c_str());
    Utilities::abort("The value of %s is not a valid path: it holds a NUL byte after \"%s\"", source.c_str(),
                     before.c_str());
}

void InputFile::RefuseSameFile(const std::string& output, const std::string& input) {
    std::fprintf(stderr, "Error: the output %s is the same file as the input %s\n", output.c_str(), input.c_str());
    Utilities::abort("The output %s is the same file as the input %s", output.c_str(), input.c_str());
}

void InputFile::Check(const std::string& path) {
    struct stat info;
    // A missing path passes silently; the caller's open then fails and reports it.
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "Error: the input %s is not a regular file\n", path.c_str());
        Utilities::abort("The input %s is not a regular file", path.c_str());
    }
    if (const OutputFile* output = OutputFile::UnfinishedSameAs(path)) {
        RefuseSameFile(output->Name(), path);
    }
    const auto declared = Bounds().find(path);
    const SizeBound bound = declared != Bounds().end() ? declared->second : SizeBound();
    if (static_cast<uint64_t>(info.st_size) > bound.largest) {
        RefuseSize(path, static_cast<uint64_t>(info.st_size), bound);
    }
    // Recorded only after every check has passed.
    Remember(path);
}

FILE* InputFile::Open(const std::string& path, const char* mode) {
    Check(path);
    return std::fopen(path.c_str(), mode);
}
