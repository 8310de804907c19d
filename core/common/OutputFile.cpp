#include "OutputFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PathNames.h"
#include "TemporaryFiles.h"
#include "utils.h"

namespace {

constexpr size_t kCopyChunk = 1 << 20;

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

// "$TMPDIR/", else "/tmp/".
std::string SystemTemporaryDirectory() {
    const char* configured = std::getenv("TMPDIR");
    std::string directory = configured != nullptr && *configured != '\0' ? configured : "/tmp";
    return directory.back() == '/' ? directory : directory + "/";
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    // close() and its result: a close can be the first to report lost bytes.
    int Close() {
        const int result = close(fd);
        fd = -1;
        return result;
    }

private:
    int fd;
};

// Writes all of `size` bytes from the start of `from` to `to`'s position;
// 0, or the errno of the failure.
int CopyWhole(int from, int to, uint64_t size) {
    std::vector<char> buffer(kCopyChunk);
    for (uint64_t done = 0; done < size;) {
        const ssize_t got = pread(from, buffer.data(), std::min<uint64_t>(buffer.size(), size - done),
                                  static_cast<off_t>(done));
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return got < 0 ? errno : EIO;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = write(to, buffer.data() + put, static_cast<size_t>(got - put));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            put += n;
        }
        done += static_cast<uint64_t>(got);
    }
    return 0;
}

bool ExistingRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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
    Open();
}

// Fails where opening the name for writing would fail, with the same errno.
void OutputFile::Open() {
    if (name.empty()) {
        Fail(ENOENT);
        return;
    }
    destination = name;
    struct stat info;
    const bool exists = stat(name.c_str(), &info) == 0;
    if (!exists) {
        int error = errno;
        if (error == ENOENT) {
            // Perhaps a dangling symbolic link: open() creates what it names.
            error = 0;
            destination = EndOfLinks(name, error);
        }
        if (error != 0) {
            Fail(error);
            return;
        }
    } else if (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode)) {
        Fail(S_ISDIR(info.st_mode) ? EISDIR : ENXIO);
        return;
    } else if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
        Fail(errno);
        return;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or FIFO: nothing to rename onto, and no seek or read back
        // may reach it before the image is whole.
        delivery = Delivery::Copy;
        CreateTemporary(SystemTemporaryDirectory(), "kavru-");
        return;
    }
    mode = exists ? info.st_mode & 07777 : CreationMode();
    char resolved[PATH_MAX];
    if (exists && realpath(name.c_str(), resolved) != nullptr) {
        destination = resolved;
    }
    // A short name, so that any output name open() accepts has a temporary
    // file beside it.
    if (CreateTemporary(DirectoryOf(destination), ".kavru-") || !exists ||
        (failure != EACCES && failure != EPERM)) {
        return;
    }
    // The directory takes no new file, but the file may be written.
    delivery = Delivery::Copy;
    CreateTemporary(SystemTemporaryDirectory(), "kavru-");
}

bool OutputFile::CreateTemporary(const std::string& directory, const char* prefix) {
    std::string pattern = directory + prefix + "XXXXXX";
    const int fd = TemporaryFiles::Create(pattern, slot);
    if (fd < 0) {
        return Fail(errno, delivery == Delivery::Copy ? "composing the image in " + directory : std::string());
    }
    path = pattern;
    pending = true;
    failure = 0;
    context.clear();
    // A stream's path, as the system reports it, is absolute.
    char resolved[PATH_MAX];
    absolutePath = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    file = fdopen(fd, "w+b");
    if (file == nullptr) {
        Fail(errno);
        close(fd);
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Fail(int error, const std::string& doing) {
    failure = error != 0 ? error : EIO;
    context = doing;
    return false;
}

OutputFile::~OutputFile() {
    Discard();
    auto& open = OpenOutputs();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

void OutputFile::RequireOpen(const std::string& stderrText, const char* abortFormat) const {
    if (file == nullptr) {
        std::fputs(stderrText.c_str(), stderr);
        if (name.empty()) {
            std::fputs("Error: cannot open the output: no output name is configured\n", stderr);
        } else {
            std::fprintf(stderr, "Error: cannot open the output %s: %s\n", name.c_str(), Reason().c_str());
        }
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
    if (file == nullptr && pending) {
        file = std::fopen(path.c_str(), openMode);
    }
    return file;
}

bool OutputFile::Commit() {
    const bool written = file == nullptr || CloseStream();
    if (!written) {
        Fail(errno);
    }
    const bool delivered = pending && written &&
                           (delivery == Delivery::Rename ? SyncTemporary() && RenameIntoPlace() : CopyIntoPlace());
    if (!delivered) {
        if (failure == 0) {
            Fail(EIO);
        }
        Discard();
    }
    return delivered;
}

// Without it, a power loss soon after the rename can leave an empty or
// partial file at the name, the previous one already gone.
bool OutputFile::SyncTemporary() {
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || fsync(fd.get()) != 0) {
        return Fail(errno, "syncing it to storage");
    }
    return true;
}

bool OutputFile::RenameIntoPlace() {
    if (chmod(path.c_str(), mode) != 0) {
        return Fail(errno);
    }
    int renameError = 0;
    {
        TemporaryFiles::Hold hold;
        if (std::rename(path.c_str(), destination.c_str()) == 0) {
            TemporaryFiles::Forget(slot);
            pending = false;
        } else {
            renameError = errno;
        }
    }
    if (renameError != 0) {
        // A sticky directory that keeps another owner's file, or a file
        // mounted onto its name: the file itself may still take the image.
        const bool blocked = renameError == EPERM || renameError == EACCES || renameError == EBUSY;
        if (blocked && ExistingRegularFile(destination)) {
            delivery = Delivery::Copy;
            return CopyIntoPlace();
        }
        return Fail(renameError);
    }
    path = name;
    // The rename itself reaches storage only with its directory. Past this
    // point the image is at its name: a failure is reported, the previous
    // file is gone.
    const std::string directory = DirectoryOf(destination);
    Descriptor fd(open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL: a file system that has nothing to sync for a directory.
    if (fd.get() < 0 || (fsync(fd.get()) != 0 && errno != EINVAL)) {
        return Fail(errno, "syncing its directory");
    }
    return true;
}

bool OutputFile::CopyIntoPlace() {
    Descriptor from(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat image;
    if (from.get() < 0 || fstat(from.get(), &image) != 0) {
        return Fail(errno);
    }
    const uint64_t size = static_cast<uint64_t>(image.st_size);
    // A FIFO waits here for its reader.
    Descriptor to(open(destination.c_str(), O_WRONLY | O_CLOEXEC));
    struct stat target;
    if (to.get() < 0 || fstat(to.get(), &target) != 0) {
        return Fail(errno);
    }
    if (S_ISBLK(target.st_mode)) {
        uint64_t capacity = 0;
        if (ioctl(to.get(), BLKGETSIZE64, &capacity) != 0) {
            return Fail(errno, "reading the size of the device");
        }
        if (capacity < size) {
            return Fail(ENOSPC, "the device holds " + std::to_string(capacity) + " bytes, the image " +
                                    std::to_string(size));
        }
    }
    if (const int error = CopyWhole(from.get(), to.get(), size)) {
        return Fail(error);
    }
    if (S_ISREG(target.st_mode) && ftruncate(to.get(), static_cast<off_t>(size)) != 0) {
        return Fail(errno);
    }
    if ((S_ISREG(target.st_mode) || S_ISBLK(target.st_mode)) && fsync(to.get()) != 0) {
        return Fail(errno, "syncing it to storage");
    }
    if (to.Close() != 0) {
        return Fail(errno);
    }
    {
        TemporaryFiles::Hold hold;
        unlink(path.c_str());
        TemporaryFiles::Forget(slot);
        pending = false;
    }
    path = name;
    return true;
}

std::string OutputFile::Reason() const {
    std::string reason = std::strerror(failure != 0 ? failure : EIO);
    return context.empty() ? reason : reason + " (" + context + ")";
}

void OutputFile::Discard() {
    // The failure that led here is what a message reports.
    const int cause = errno;
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    if (pending) {
        TemporaryFiles::Hold hold;
        unlink(path.c_str());
        TemporaryFiles::Forget(slot);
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
