#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The gate every input of the run is read through. An input that is not a
// regular file (a FIFO, a device such as /dev/zero, a directory) is refused:
// reading it could block or never end. An input that is the same file as an
// output of the run (same device and inode, or the same path) is refused
// too, whichever of the two the run comes to first; the output's name is
// left as it was. Both refusals stop the run naming the files (status 255).
class InputFile {
public:
    // Checks `path`, then opens it with `mode`; null when it cannot be
    // opened. A path that does not exist is left to the caller's report.
    static FILE* Open(const std::string& path, const char* mode);
    // The check alone, for readers that open the file themselves.
    static void Check(const std::string& path);

    // Every input the run has read, in the order first read.
    static const std::vector<std::string>& Known();
    // Forgets every input read so far, as at the start of a run; for tests
    // and fuzz targets, which run many times in one process.
    static void ResetForTesting();
    // True when both paths name one file (device and inode, or the same
    // normalized path when either does not exist).
    static bool SameFile(const std::string& first, const std::string& second);
    // Stops the run (status 255) naming both files.
    [[noreturn]] static void RefuseSameFile(const std::string& output, const std::string& input);
};
