#include "OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils.h"

namespace {

// Outputs between creation and destruction; a run has one or two.
std::vector<const OutputFile*>& OpenOutputs() {
    static std::vector<const OutputFile*> open;
    return open;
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
        for (const std::string& input : InputFile::Known()) {
            if (IsSameFileAs(input)) {
                InputFile::RefuseSameFile(name, input);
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
        failure = file == nullptr ? errno : 0;
        return;
    }
    destination = name;
    mode = CreationMode();
    if (stat(name.c_str(), &info) == 0) {
        // Opening the existing file for writing would fail without write
        // permission, and would keep its permissions; a symbolic link would
        // be written through.
        if (access(name.c_str(), W_OK) != 0) {
            failure = errno;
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
        failure = errno;
        return;
    }
    path = pattern;
    pending = true;
    // A stream's path, as the system reports it, is absolute.
    char resolved[PATH_MAX];
    absolutePath = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    file = fdopen(fd, "w+b");
    if (file == nullptr) {
        failure = errno;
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
        failure = errno;
        Discard();
        return false;
    }
    if (direct) {
        return true;
    }
    if (!pending || chmod(path.c_str(), mode) != 0 || std::rename(path.c_str(), destination.c_str()) != 0) {
        failure = errno;
        Discard();
        return false;
    }
    pending = false;
    path = name;
    return true;
}

std::string OutputFile::Reason() const {
    return std::strerror(failure != 0 ? failure : EIO);
}

void OutputFile::Discard() {
    // The failure that led here is what a message reports.
    const int cause = errno;
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    if (pending) {
        unlink(path.c_str());
        pending = false;
        path = name;
    }
    errno = cause;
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
    return !name.empty() && InputFile::SameFile(name, other);
}

const OutputFile* OutputFile::UnfinishedSameAs(const std::string& path) {
    for (const OutputFile* output : OpenOutputs()) {
        if (output->Unfinished() && output->IsSameFileAs(path)) {
            return output;
        }
    }
    return nullptr;
}

void OutputFile::CommitOrStop() {
    if (Commit()) {
        return;
    }
    const std::string reason = Reason();
    std::fprintf(stderr, "Error: cannot write the output %s: %s\n", name.c_str(), reason.c_str());
    Utilities::abort("Cannot write the output %s: %s", name.c_str(), reason.c_str());
}
