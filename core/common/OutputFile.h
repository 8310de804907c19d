// One output of a run. Its bytes are composed in a regular temporary file
// and reach the name only when the operation commits them, after the last
// patch (checksum word, trailer): a run that fails, stops or is ended by a
// signal leaves whatever stood at the name untouched and no temporary file
// behind.
//
// How a commit delivers the finished image depends on the name:
// - a regular file, or a new name: the temporary file beside it is synced
//   and renamed onto it, then the directory is synced. Other hard links to
//   the previous file keep the previous content, as with any atomic writer;
//   a symbolic link is followed (a dangling one gets its target created).
// - a device or a FIFO: the image is composed in the system's temporary
//   directory and written to it from its start in one pass; a block device
//   smaller than the image is refused before a byte reaches it, and synced.
// - an existing regular file in a directory that takes no new file (a
//   read-only directory, or a sticky one where the file has another owner):
//   composed in the system's temporary directory, then written into the
//   file from its start, truncated to the image's size and synced.
#pragma once

#include <sys/types.h>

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
    // file kept unless the failure came while writing into it in place)
    // when that fails; Reason() says why.
    bool Commit();
    // Commit(), or a stop (status 255) naming the output and the system's
    // reason for the failure.
    void CommitOrStop();

    // The path the bytes of the open output `name` are at; `name` itself
    // when no such output is open. For code that reads an output back by
    // its name.
    static std::string WorkingPath(const std::string& name);
    // The output name whose bytes are at `path`; `path` itself when none.
    // For messages about a stream.
    static std::string ShownName(const std::string& path);

    // True when `path` names the same file as this output's name.
    bool IsSameFileAs(const std::string& path) const;
    // The system's text for the last failure of this output (its open, its
    // sync, its delivery), with what the run was doing when that was not
    // writing, for messages that name the output and why it failed.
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
    bool RenameIntoPlace();
    bool CopyIntoPlace();
    void Discard();

    std::string name;
    std::string path;         // the temporary file, or the name when none
    std::string absolutePath; // of the temporary file
    std::string destination;  // the file or device a commit delivers to
    FILE* file = nullptr;
    Delivery delivery = Delivery::Rename;
    bool pending = false;     // a temporary file exists and is not committed
    mode_t mode = 0;
    int failure = 0;          // errno of the last failure
    std::string context;      // what failed, when not the write itself
    int slot = -1;            // of the temporary file, for the signal handler
};
