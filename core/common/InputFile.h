#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ArbFormat.h"

// The gate every input of the run is read through. An input that is not a
// regular file (a FIFO, a device such as /dev/zero, a directory) is refused:
// reading it could block or never end. An input that is the same file as an
// output of the run (same device and inode, or, where either does not exist
// yet, the same file that creating it would make: links followed as the
// delivery follows them) is refused too, whichever of the two the run comes
// to first; the output's name is left as it was. So is an input larger than
// any use of it can take, by its size and before a byte of it is read. Every
// refusal stops the run naming the files (status 255).
class InputFile {
public:
    // The 64-byte "$ARB" trailer that may follow an input's content.
    static constexpr uint64_t kTrailerBytes = ArbLayout::kSize;
    // Sizes are kept in 32 bits, and signed in places: no reader takes
    // more than 2 GiB of content.
    static constexpr uint64_t kLargestContent = uint64_t{1} << 31;
    // Any input: the largest content and its trailer.
    static constexpr uint64_t kLargestInput = kLargestContent + kTrailerBytes;
    // Configuration files and XML descriptions are parsed whole in memory,
    // a parsed XML document taking several times its file. The largest
    // real ones are tens of kilobytes (a platform XML with its templates);
    // 64 MiB leaves a thousandfold margin and still keeps a run's memory
    // within a few hundred megabytes.
    static constexpr uint64_t kLargestDescription = uint64_t{64} << 20;
    // A PEM key of the largest RSA size in use holds under 4 KiB, and a
    // hexadecimal key file about 2 KiB; key files are read whole several
    // times a run. 1 MiB is far beyond any of them.
    static constexpr uint64_t kLargestKeyFile = uint64_t{1} << 20;

    // Checks `path`, then opens it with `mode`; null when it cannot be
    // opened. A path that does not exist is left to the caller's report.
    static FILE* Open(const std::string& path, const char* mode);
    // The check alone, for readers that open the file themselves.
    static void Check(const std::string& path);

    // Declares a path that the command line or the configuration names as
    // an input, whether this run reads it or not: no output may be the same
    // file. `largest` is the most bytes any use of it can take (at most
    // kLargestInput); a larger file is refused when the run comes to read
    // it. `source` names it in that message: its configuration key or its
    // option. An empty path is no input; one that holds a NUL byte stops the
    // run (see RequireNoNulByte).
    static void Declare(const std::string& path, uint64_t largest = kLargestInput,
                        const std::string& source = std::string());
    // Stops the run (status 255) naming `source` when the configured `path`
    // holds a NUL byte: the system would take the name as ending there, so
    // it would name another file than the one the comparisons see.
    static void RequireNoNulByte(const std::string& path, const std::string& source);

    // Every input the run has read or declared, in the order first met.
    static const std::vector<std::string>& Known();
    // Forgets every input read or declared so far, and the size bounds
    // declared with them, as at the start of a run; for tests
    // and fuzz targets, which run many times in one process.
    static void ResetForTesting();
    // True when both paths name one file: device and inode, or, when either
    // does not exist, the same file that creating it would make.
    static bool SameFile(const std::string& first, const std::string& second);
    // Stops the run (status 255) naming both files.
    [[noreturn]] static void RefuseSameFile(const std::string& output, const std::string& input);
};
