/*
 * Turns path names into other path names. EndOfLinks follows symbolic links one hop at a time, up
 * to a limit, and returns the last path reached even when nothing exists there. ResolvedName
 * builds on it: it resolves the directory part through realpath() and keeps the last component as
 * written, and falls back to plain text normalization when that fails.
 */
#include "PathNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// As many links as open() follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

// No file system lookup is made here, so ".." is removed as text even after a symbolic link; when
// absolute() fails, the path is used as given.
std::string NormalizedText(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

// realpath() of `path`, or "" when some part of it does not resolve.
std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::string();
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "a/b" gives "a/", "/x" gives "/", and "b" gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string EndOfLinks(const std::string& name, int& error) {
    std::string current = name;
    // A chain of 40 links resolves; a 41st link ends with ELOOP.
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat info;
        // A failed lstat() returns the path without setting `error`, so a dangling link yields the
        // target it names.
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlink(current.c_str(), target.data(), target.size() - 1);
        if (length <= 0) {
            error = length < 0 ? errno : ENOENT;
            return current;
        }
        const std::string next(target.data(), static_cast<size_t>(length));
        // A relative target counts from the link's directory: link "d/l" pointing to "x" gives
        // "d/x".
        current = next.front() == '/' ? next : DirectoryOf(current) + next;
    }
    error = ELOOP;
    return current;
}

std::string ResolvedName(const std::string& name) {
    int error = 0;
    // Cut at the first NUL, where the system calls stop reading anyway.
    const std::string end = EndOfLinks(name.substr(0, name.find('\0')), error);
    const std::string directory = DirectoryOf(end);
    const std::string last = end.substr(directory.size());
    if (last.empty() || last == "." || last == "..") {
        // A directory itself; no output is created there.
        const std::string whole = RealPath(end);
        return whole.empty() ? NormalizedText(end) : whole;
    }
    // Only the directory must exist, so a file not yet created still gets a canonical name.
    const std::string real = RealPath(directory.empty() ? "." : directory);
    if (real.empty()) {
        return NormalizedText(end);
    }
    return (real.back() == '/' ? real : real + "/") + last;
}
