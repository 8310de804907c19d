// One output of a run. Its bytes go to a temporary file beside the output
// name and reach the name only when the operation commits them, after the
// last patch (checksum word, trailer): a run that fails or stops leaves
// whatever stood at the name untouched and no temporary file behind.
//
// A name that already exists and is not a regular file (a device such as
// /dev/null or /dev/full) is written directly: there is nothing to replace.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "InputFile.h"

class OutputFile {
public:
    // Creates the temporary file (or opens the device). get() is null when
    // that fails, where opening the name for writing would have failed; the
    // caller reports it as it reports a failed open.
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

    // Prints `stderrText` on standard error and stops the run with
    // `abortFormat` (one "%s" for the name) when the output could not be
    // opened.
    void RequireOpen(const std::string& stderrText, const char* abortFormat) const;

    // Closes the stream; the bytes stay in the temporary file for reads back
    // and Reopen. False when a write failed or the close lost bytes.
    bool CloseStream();
    // Opens the temporary file again with `mode` ("rb+" for a patch); null
    // when it cannot.
    FILE* Reopen(const char* mode);
    // Closes the stream, if open, and puts the file at the output name with
    // the permissions opening the name would have given it. False (and the
    // temporary file removed) when that fails.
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
    // commit), for messages that name the output and why it failed.
    std::string Reason() const;

    // Written to but not yet at its name.
    bool Unfinished() const { return pending; }
    // An unfinished output that is the same file as `path`; null when none.
    static const OutputFile* UnfinishedSameAs(const std::string& path);

private:
    void Discard();

    std::string name;
    std::string path;         // the temporary file, or the name when direct
    std::string absolutePath; // of the temporary file
    std::string destination;  // the regular file a commit replaces
    FILE* file = nullptr;
    bool direct = false;
    bool pending = false;     // a temporary file exists and is not committed
    mode_t mode = 0;
    int failure = 0;          // errno of the last failure
};
