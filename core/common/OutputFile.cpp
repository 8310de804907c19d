#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <cstdlib>
#include <vector>

#include "utils.h"

namespace {

// Outputs between creation and destruction; a run has one or two.
std::vector<const OutputFile*>& OpenOutputs() {
    static std::vector<const OutputFile*> open;
    return open;
}

// Every input the run has read, in the order first read.
std::vector<std::string>& Inputs() {
    static std::vector<std::string> inputs;
    return inputs;
}

std::string Normalized(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat a;
    struct stat b;
    if (stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    return Normalized(first) == Normalized(second);
}

[[noreturn]] void RefuseSameFile(const std::string& output, const std::string& input) {
    std::fprintf(stderr, "Error: the output %s is the same file as the input %s\n", output.c_str(), input.c_str());
    Utilities::abort("The output %s is the same file as the input %s", output.c_str(), input.c_str());
}

mode_t CreationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// "dir/" of `path`, or "" for a bare name.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& outputName) : name(outputName), path(outputName) {
    if (!name.empty()) {
        // Refused before anything is created: an output that is one of the
        // run's inputs would replace what the run read.
        for (const std::string& input : Inputs()) {
            if (IsSameFileAs(input)) {
                RefuseSameFile(name, input);
            }
        }
    }
    OpenOutputs().push_back(this);
    if (name.empty()) {
        return;
    }
    struct stat info;
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        direct = true;
        file = std::fopen(name.c_str(), "wb");
        return;
    }
    destination = name;
    mode = CreationMode();
    if (stat(name.c_str(), &info) == 0) {
        // Opening the existing file for writing would fail without write
        // permission, and would keep its permissions; a symbolic link would
        // be written through.
        if (access(name.c_str(), W_OK) != 0) {
            return;
        }
        mode = info.st_mode & 07777;
        char resolved[PATH_MAX];
        if (realpath(name.c_str(), resolved) != nullptr) {
            destination = resolved;
        }
    }
    std::string pattern = DirectoryOf(destination) + "." +
                          destination.substr(DirectoryOf(destination).size()) + ".XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        return;
    }
    path = pattern;
    pending = true;
    // A stream's path, as the system reports it, is absolute.
    char resolved[PATH_MAX];
    absolutePath = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    file = fdopen(fd, "w+b");
    if (file == nullptr) {
        close(fd);
        Discard();
    }
}

OutputFile::~OutputFile() {
    Discard();
    auto& open = OpenOutputs();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

void OutputFile::RequireOpen(const std::string& stderrText, const char* abortFormat) const {
    if (file == nullptr) {
        std::fputs(stderrText.c_str(), stderr);
        Utilities::abort(abortFormat, name.c_str());
    }
}

bool OutputFile::CloseStream() {
    if (file == nullptr) {
        return false;
    }
    FILE* closing = file;
    file = nullptr;
    const bool written = std::ferror(closing) == 0;
    return std::fclose(closing) == 0 && written;
}

FILE* OutputFile::Reopen(const char* openMode) {
    if (file == nullptr && (pending || direct)) {
        file = std::fopen(path.c_str(), openMode);
    }
    return file;
}

bool OutputFile::Commit() {
    if (file != nullptr && !CloseStream()) {
        Discard();
        return false;
    }
    if (direct) {
        return true;
    }
    if (!pending || chmod(path.c_str(), mode) != 0 || std::rename(path.c_str(), destination.c_str()) != 0) {
        Discard();
        return false;
    }
    pending = false;
    path = name;
    return true;
}

void OutputFile::Discard() {
    // The failure that led here is what a message reports.
    const int failure = errno;
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    if (pending) {
        unlink(path.c_str());
        pending = false;
        path = name;
    }
    errno = failure;
}

std::string OutputFile::WorkingPath(const std::string& outputName) {
    for (const OutputFile* output : OpenOutputs()) {
        if (output->name == outputName && output->pending) {
            return output->path;
        }
    }
    return outputName;
}

std::string OutputFile::ShownName(const std::string& streamPath) {
    for (const OutputFile* output : OpenOutputs()) {
        if (output->pending && (output->absolutePath == streamPath || output->path == streamPath)) {
            return output->name;
        }
    }
    return streamPath;
}

bool OutputFile::IsSameFileAs(const std::string& other) const {
    return !name.empty() && SameFile(name, other);
}

void InputFile::Check(const std::string& path) {
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "Error: the input %s is not a regular file\n", path.c_str());
        Utilities::abort("The input %s is not a regular file", path.c_str());
    }
    for (const OutputFile* output : OpenOutputs()) {
        if (output->Unfinished() && output->IsSameFileAs(path)) {
            RefuseSameFile(output->Name(), path);
        }
    }
    auto& inputs = Inputs();
    if (std::find(inputs.begin(), inputs.end(), path) == inputs.end()) {
        inputs.push_back(path);
    }
}

FILE* InputFile::Open(const std::string& path, const char* mode) {
    Check(path);
    return std::fopen(path.c_str(), mode);
}
