#include "OutputFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// Writes all of `size` bytes from the start of `from` to `to`'s position,
// counting in `written` the bytes that reached `to`; 0, or the errno of the
// failure.
int CopyWhole(int from, int to, uint64_t size, uint64_t& written) {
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
            written += static_cast<uint64_t>(n);
        }
        done += static_cast<uint64_t>(got);
    }
    return 0;
}

// Reserves the first `size` bytes of the file open as `fd` (for reading and
// writing) without fallocate(), as glibc's posix_fallocate() does where the
// file system has none: a zero byte is written into each block that may be a
// hole, every block past `previousSize` and, within it, each whose probed
// byte reads as zero; a block whose byte is not zero is stored already. A
// zero goes only where a zero reads, so no byte of the content changes; the
// file grows to `size` when it was shorter. Done here rather than through
// posix_fallocate(), which gives up where the system call is missing
// (ENOSYS). 0, or the errno of the failure.
int ReserveByWriting(int fd, uint64_t size, uint64_t previousSize) {
    struct statfs fileSystem;
    if (fstatfs(fd, &fileSystem) != 0) {
        return errno;
    }
    // One probe per block; at most 4096 bytes apart, as a network file
    // system may report a block far larger than its storage's.
    const uint64_t step =
        fileSystem.f_bsize <= 0 ? 512 : std::min<uint64_t>(static_cast<uint64_t>(fileSystem.f_bsize), 4096);
    for (uint64_t offset = (size - 1) % step; offset < size; offset += step) {
        if (offset < previousSize) {
            unsigned char byte = 0;
            ssize_t got;
            while ((got = pread(fd, &byte, 1, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
            }
            if (got < 0) {
                return errno;
            }
            if (got == 1 && byte != 0) {
                continue;
            }
        }
        ssize_t put;
        while ((put = pwrite(fd, "", 1, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
        }
        if (put != 1) {
            return put < 0 ? errno : EIO;
        }
    }
    return 0;
}

bool ExistingRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Waits for any other run writing into the same file or device.
int LockExclusively(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The tool's messages go to standard output and standard error: an image
// written to either would be mixed with them. The null device keeps
// nothing, so nothing mixes there.
void RefuseAStandardStream(const std::string& name) {
    struct stat output;
    if (stat(name.c_str(), &output) != 0 || (S_ISCHR(output.st_mode) && output.st_rdev == makedev(1, 3))) {
        return;
    }
    const struct {
        int fd;
        const char* what;
    } streams[] = {{STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "standard error"}};
    for (const auto& stream : streams) {
        struct stat info;
        if (fstat(stream.fd, &info) == 0 && info.st_dev == output.st_dev && info.st_ino == output.st_ino) {
            std::fprintf(stderr, "Error: the output %s is the tool's %s, where its messages go\n", name.c_str(),
                         stream.what);
            Utilities::abort("The output %s is the tool's %s, where its messages go", name.c_str(), stream.what);
        }
    }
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
        RefuseAStandardStream(name);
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
    // Set-user-ID or set-group-ID on an image would run it as its owner.
    mode = exists ? info.st_mode & 07777 & ~(S_ISUID | S_ISGID) : CreationMode();
    replacing = exists;
    owner = exists ? info.st_uid : 0;
    group = exists ? info.st_gid : 0;
    char resolved[PATH_MAX];
    struct stat link;
    if (exists && realpath(name.c_str(), resolved) != nullptr) {
        destination = resolved;
    } else if (exists && lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // A link to a file the system cannot name by a path (one that was
        // deleted while open, a target longer than a path): a rename would
        // replace the link, so the image goes into the file it reaches.
        delivery = Delivery::Copy;
        CreateTemporary(SystemTemporaryDirectory(), "kavru-");
        return;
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

bool OutputFile::CreateTemporary(const std::string& where, const char* prefix) {
    // Named relative to the directory, so that the directory's name and the
    // temporary file's together may be longer than a path can be.
    directory = open(where.empty() ? "." : where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    temporary = directory < 0 ? -1 : TemporaryFiles::Create(directory, prefix, leaf, slot);
    if (temporary < 0) {
        const int error = errno;
        Discard();
        return Fail(error, delivery == Delivery::Copy ? "composing the image in " + where : std::string());
    }
    pending = true;
    failure = 0;
    context.clear();
    // A write that fails while composing is the temporary directory's
    // doing (a full /tmp), not the output's.
    shown = delivery == Delivery::Copy ? name + " (composing the image in " + where + ")" : name;
    path = where + leaf;
    if (path.size() >= PATH_MAX) {
        // Reads back by path reach the file through its open descriptor.
        path = "/proc/self/fd/" + std::to_string(temporary);
    }
    // A stream's path, as the system reports it, is absolute.
    char resolved[PATH_MAX];
    absolutePath = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    const int streamFd = dup(temporary);
    file = streamFd < 0 ? nullptr : fdopen(streamFd, "w+b");
    if (file == nullptr) {
        Fail(errno);
        if (streamFd >= 0) close(streamFd);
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
    if (!delivered && failure == 0) {
        Fail(EIO);
    }
    Discard();
    return delivered;
}

// Without it, a power loss soon after the rename can leave an empty or
// partial file at the name, the previous one already gone.
bool OutputFile::SyncTemporary() {
    if (fsync(temporary) != 0) {
        return Fail(errno, "syncing it to storage");
    }
    return true;
}

// Root replacing another user's file gives it back to that user, as
// writing into it would have. Where the running user may not, the new file
// is the running user's, as any file they create.
void OutputFile::KeepOwner() {
    struct stat current;
    if (!replacing || fstat(temporary, &current) != 0 || (current.st_uid == owner && current.st_gid == group)) {
        return;
    }
    const bool given = fchown(temporary, owner, group) == 0 || fchown(temporary, static_cast<uid_t>(-1), group) == 0;
    static_cast<void>(given);
}

bool OutputFile::RenameIntoPlace() {
    KeepOwner();
    if (fchmod(temporary, mode) != 0) {
        return Fail(errno);
    }
    const size_t slash = destination.find_last_of('/');
    const std::string destinationLeaf = slash == std::string::npos ? destination : destination.substr(slash + 1);
    int renameError = 0;
    {
        TemporaryFiles::Hold hold;
        if (renameat(directory, leaf.c_str(), directory, destinationLeaf.c_str()) == 0) {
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
    placed = true;
    Descriptor fd(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL: a file system that has nothing to sync for a directory.
    if (fd.get() < 0 || (fsync(fd.get()) != 0 && errno != EINVAL)) {
        return Fail(errno, "syncing its directory");
    }
    placed = false;
    return true;
}

// Makes room for the whole image in the file before a byte of it changes,
// so that a file system too full for the image stops the run with the file
// as it was, its content and its size. Called with the signals held, so that
// no signal ends the run between a reservation that grew the file and its
// undoing.
bool OutputFile::Reserve(int fd, uint64_t size, off_t previousSize) {
    if (size == 0) {
        return true;
    }
    const std::string bytes = std::to_string(size) + " bytes";
    std::string doing = "reserving " + bytes + " for the image in it";
    int error = fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
    if (error == EOPNOTSUPP || error == ENOSYS) {
        // A file system without fallocate() (ext2, some network and FUSE
        // file systems), or a system without it: the room is reserved by
        // writing zero bytes where zero bytes read, which needs the file
        // readable. `fd` is write-only, as it is for a device or a FIFO (a
        // FIFO opened for reading too would not wait for its reader), and
        // unless this road is taken no read permission is asked for: the
        // same file is opened again for reading and writing, through its
        // descriptor, so that no other file can stand in for it. Where the
        // run may write the file but not read it, the run stops with the
        // file untouched, saying why, rather than write an image it has no
        // room for: a full file system would leave it partly overwritten.
        Descriptor readable(open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC));
        if (readable.get() < 0) {
            error = errno;
            doing = "reading it to reserve " + bytes +
                    " for the image in it, as its file system cannot reserve room otherwise";
        } else {
            error = ReserveByWriting(readable.get(), size, static_cast<uint64_t>(previousSize));
        }
    }
    if (error == 0) {
        return true;
    }
    // A failed reservation may have grown the file: only what was there
    // counts. (Blocks it stored within the previous size hold what they
    // held.)
    struct stat after;
    if (fstat(fd, &after) == 0 && after.st_size > previousSize && ftruncate(fd, previousSize) != 0) {
        return Fail(errno, "undoing a failed reservation of " + bytes);
    }
    return Fail(error, doing);
}

bool OutputFile::CopyIntoPlace() {
    struct stat image;
    if (fstat(temporary, &image) != 0) {
        return Fail(errno);
    }
    const uint64_t size = static_cast<uint64_t>(image.st_size);
    // A FIFO waits here for its reader.
    Descriptor to(open(destination.c_str(), O_WRONLY | O_CLOEXEC));
    if (to.get() < 0) {
        return Fail(errno);
    }
    // Held until the descriptor closes: another run writing into the same
    // file waits, so the file ends as one run's whole image.
    if (const int error = LockExclusively(to.get())) {
        return Fail(error, "locking it against other writers");
    }
    struct stat target;
    if (fstat(to.get(), &target) != 0) {
        return Fail(errno);
    }
    const bool regular = S_ISREG(target.st_mode);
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
    const std::string changed =
        name + (regular || S_ISBLK(target.st_mode) ? " is partly overwritten" : " is partly written");
    const std::string signalled =
        "Error: a signal ended the run while writing the output " + name + "; " + changed + "\n";
    uint64_t written = 0;
    int error = 0;
    {
        // A file's copy is a few MiB at most: the signals wait from before
        // its room is reserved until the image is whole in it, or until a
        // failure before its first byte is undone, so that a signal leaves
        // either the file as it was, its size included, or the whole image.
        // A device's copy can be long, so a signal takes it part-way and
        // says so.
        std::optional<TemporaryFiles::Hold> hold;
        if (regular) {
            hold.emplace();
            if (!Reserve(to.get(), size, target.st_size)) {
                return false;
            }
        } else {
            TemporaryFiles::SetNotice(signalled);
        }
        error = CopyWhole(temporary, to.get(), size, written);
        if (error == 0 && regular && ftruncate(to.get(), static_cast<off_t>(size)) != 0) {
            error = errno;
        }
        // A privileged run's write keeps set-user-ID and set-group-ID bits
        // the kernel drops for anyone else.
        struct stat after;
        if (error == 0 && regular && fstat(to.get(), &after) == 0 && (after.st_mode & (S_ISUID | S_ISGID)) != 0 &&
            fchmod(to.get(), after.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) {
            error = errno;
        }
        if (error != 0 && regular && written == 0) {
            // Nothing of it changed but the room reserved for the image.
            const int undone = ftruncate(to.get(), target.st_size);
            static_cast<void>(undone);
        } else if (error != 0 && regular) {
            // A signal that waited ends the run as the hold ends, before
            // the failure is reported: it says what it leaves.
            TemporaryFiles::SetNotice(signalled);
        }
    }
    TemporaryFiles::SetNotice(std::string());
    if (written > 0) {
        damage = changed;
    }
    if (error != 0) {
        return Fail(error);
    }
    if ((regular || S_ISBLK(target.st_mode)) && fsync(to.get()) != 0) {
        return Fail(errno, "syncing it to storage");
    }
    if (to.Close() != 0) {
        return Fail(errno);
    }
    damage.clear();
    {
        TemporaryFiles::Hold hold;
        unlinkat(directory, leaf.c_str(), 0);
        TemporaryFiles::Forget(slot);
        pending = false;
    }
    path = name;
    return true;
}

std::string OutputFile::Reason() const {
    std::string reason = std::strerror(failure != 0 ? failure : EIO);
    if (!context.empty()) {
        reason += " (" + context + ")";
    }
    return damage.empty() ? reason : reason + "; " + damage;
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
        unlinkat(directory, leaf.c_str(), 0);
        TemporaryFiles::Forget(slot);
        pending = false;
        path = name;
    }
    // Only now: the signal handler removes the file through the directory.
    for (int* fd : {&temporary, &directory}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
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

std::string OutputFile::NameOf(const FILE* stream) {
    for (const OutputFile* output : OpenOutputs()) {
        if (stream != nullptr && output->file == stream) {
            return output->shown;
        }
    }
    return std::string();
}

std::string OutputFile::ShownName(const std::string& streamPath) {
    for (const OutputFile* output : OpenOutputs()) {
        if (output->pending && (output->absolutePath == streamPath || output->path == streamPath)) {
            return output->shown;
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
    if (placed) {
        std::fprintf(stderr, "Error: the output %s is written but may not survive a power loss: %s\n", name.c_str(),
                     reason.c_str());
        Utilities::abort("The output %s is written but may not survive a power loss: %s", name.c_str(),
                         reason.c_str());
    }
    std::fprintf(stderr, "Error: cannot write the output %s: %s\n", name.c_str(), reason.c_str());
    Utilities::abort("Cannot write the output %s: %s", name.c_str(), reason.c_str());
}
