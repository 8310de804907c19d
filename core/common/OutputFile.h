// One output of a run. Its bytes are composed in a regular temporary file
// and reach the name only when the operation commits them, after the last
// patch (checksum word, trailer): a run that fails, stops or is ended by a
// signal leaves whatever stood at the name untouched and no temporary file
// behind. The temporary file is made and renamed relative to its
// directory's descriptor, so that any output name open() accepts works.
//
// How a commit delivers the finished image depends on the name:
// - a regular file, or a new name: the temporary file beside it is synced
//   and renamed onto it, then the directory is synced. Other hard links to
//   the previous file keep the previous content, as with any atomic writer;
//   a symbolic link is followed (a dangling one gets its target created).
//   A replaced file keeps its owner and group where the running user may
//   set them, and its permissions but the set-user-ID and set-group-ID
//   bits.
// - a device or a FIFO: the image is composed in the system's temporary
//   directory and written to it from its start in one pass; a block device
//   smaller than the image is refused before a byte reaches it, and synced.
// - an existing regular file in a directory that takes no new file (a
//   read-only directory, or a sticky one where the file has another owner):
//   composed in the system's temporary directory, then, with the signals
//   held, the image's size is reserved in the file (fallocate, or where the
//   file system has none a zero byte written where each block reads zero,
//   which needs the file readable), the image written into it from its
//   start and the file truncated to the image's size; then synced. A
//   reservation that fails leaves the file as it was, its size included,
//   and a signal that came meanwhile is taken only then.
// A write into place (file or device) holds an exclusive lock on it, so two
// runs into one file leave one run's whole image. A failure after its first
// byte has changed says that the output is partly overwritten.
//
// The tool's own messages go to standard output and standard error: an
// output that is the same file as either is refused before anything is
// written (the null device aside, where nothing is read back).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "InputFile.h"

class OutputFile {
public:
    // Creates the temporary file. get() is null when that fails, and where
    // opening the name for writing would have failed; the caller reports it
    // as it reports a failed open (see RequireOpen).
    explicit OutputFile(const std::string& name);
    // Without a commit: the stream is closed and the temporary file removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    FILE* get() const { return file; }
    // The output name, for messages.
    const std::string& Name() const { return name; }
    // Where the bytes are until the commit, for reads back by path.
    const std::string& Path() const { return path; }

    // When the output could not be opened: prints `stderrText` and a line
    // naming the output and the system's reason on standard error, and stops
    // the run with `abortFormat` (one "%s" for the name).
    void RequireOpen(const std::string& stderrText, const char* abortFormat) const;

    // Closes the stream; the bytes stay in the temporary file for reads back
    // and Reopen. False when a write failed or the close lost bytes.
    bool CloseStream();
    // Opens the temporary file again with `mode` ("rb+" for a patch); null
    // when it cannot.
    FILE* Reopen(const char* mode);
    // Closes the stream, if open, and delivers the image to the output name
    // (see above), a new file with the permissions opening the name would
    // have given it. False (the temporary file removed, and the previous
    // file kept unless Reason() says it is partly overwritten, or
    // InPlaceButNotDurable()) when that fails; Reason() says why.
    bool Commit();
    // Commit(), or a stop (status 255) naming the output and the system's
    // reason for the failure.
    void CommitOrStop();
    // After a failed Commit(): the image is at its name, but its directory
    // could not be synced, so a power loss may still take it back.
    bool InPlaceButNotDurable() const { return placed; }

    // The path the bytes of the open output `name` are at; `name` itself
    // when no such output is open. For code that reads an output back by
    // its name.
    static std::string WorkingPath(const std::string& name);
    // The output name whose bytes are at `path`, with the directory they
    // are composed in when that is not the output's own; `path` itself when
    // none. For messages about a stream.
    static std::string ShownName(const std::string& path);
    // The same for the output whose stream `stream` is; empty when none.
    static std::string NameOf(const FILE* stream);

    // True when `path` names the same file as this output's name.
    bool IsSameFileAs(const std::string& path) const;
    // The system's text for the last failure of this output (its open, its
    // sync, its delivery), with what the run was doing when that was not
    // writing, and "; NAME is partly overwritten" once a write into place
    // has changed it, for messages that name the output and why it failed.
    std::string Reason() const;

    // Written to but not yet at its name.
    bool Unfinished() const { return pending; }
    // An unfinished output that is the same file as `path`; null when none.
    static const OutputFile* UnfinishedSameAs(const std::string& path);

private:
    enum class Delivery { Rename, Copy };

    void Open();
    bool CreateTemporary(const std::string& directory, const char* prefix);
    bool Fail(int error, const std::string& doing = std::string());
    bool SyncTemporary();
    void KeepOwner();
    bool RenameIntoPlace();
    bool CopyIntoPlace();
    bool Reserve(int fd, uint64_t size, off_t previousSize);
    void Discard();

    std::string name;
    std::string path;         // the temporary file, or the name when none
    std::string absolutePath; // of the temporary file
    std::string shown;        // the name, for messages about writes to it
    std::string destination;  // the file or device a commit delivers to
    int directory = -1;       // the temporary file's directory (O_PATH)
    std::string leaf;         // the temporary file's name in it
    int temporary = -1;       // the temporary file, open while it exists
    FILE* file = nullptr;
    Delivery delivery = Delivery::Rename;
    bool pending = false;     // a temporary file exists and is not committed
    bool placed = false;      // renamed onto the name, not yet durable
    mode_t mode = 0;
    bool replacing = false;   // an existing regular file, whose owner is:
    uid_t owner = 0;
    gid_t group = 0;
    int failure = 0;          // errno of the last failure
    std::string context;      // what failed, when not the write itself
    std::string damage;       // "NAME is partly overwritten", once it is
    int slot = -1;            // of the temporary file, for the signal handler
};
