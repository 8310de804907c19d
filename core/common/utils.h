// Utilities: the fatal stop, gated diagnostics, file checks and sizes, and
// padding/appending of files to an open output stream.
//
// The class is stateless. Every operation is static so it can be called
// either through the class or through the instance that callers hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "FatalStop.h"

class KAVRU_CliProgressBar;

#if defined(__GNUC__)
#define KAVRU_PRINTF(fmtIndex, argIndex) __attribute__((format(printf, fmtIndex, argIndex)))
#else
#define KAVRU_PRINTF(fmtIndex, argIndex)
#endif

// What a debug line is about: the mask handed to Utilities::log. Only the
// lines whose mask has bit 0 set print, and only with the debug switch; the
// other bits keep the kinds of line apart.
namespace LogMask {
enum : uint32_t {
    Progress = 1,          // progress and errors of a run
    Files = 4,             // files opened or appended, key files looked up
    Xml = 8,               // XML queries
    Overrides = 32,        // SPI override blocks
    Blocks = 64,           // memory block loads, writes and sums
    Values = 128,          // single values, byte streams, file checksums
    SecurityIndex = 256,   // security indexes, OS images
    Signing = 0x400,       // signing, outputs that cannot be opened
    BlockCount = 0x800,    // block counts of padded files
    Always = 0xFFFFFFFFu,  // every kind
};
}  // namespace LogMask

class Utilities {
public:
    Utilities() = default;
    ~Utilities() = default;

    // Stops the run (FatalStop, status 255) with "ABORT: ", the formatted
    // message and a line end as the text main prints on standard output.
    // `format` must be a literal: input text goes in as an argument ("%s").
    [[noreturn]] static void abort(const char* format, ...) KAVRU_PRINTF(1, 2);

    // Non-fatal error note; callers go on after it as after a warning and
    // rely on it printing nothing unless the debug switch is on. The three
    // diagnostics stay quiet while a fatal stop unwinds.
    static void error(const char* format, ...) KAVRU_PRINTF(1, 2);

    // "log: " line on standard output when the debug switch ANDed with `mask`
    // is non-zero.
    static void log(uint32_t mask, const char* format, ...) KAVRU_PRINTF(2, 3);

    // "memory:" line on standard output while the trace switch is on.
    static void traceMemory(const char* format, ...) KAVRU_PRINTF(1, 2);

    // Existence checks. The aborting forms stop the run on an empty path or a
    // path that stat() cannot reach; the labelled form names `label` (not the
    // path) in its standard-error line.
    static bool FileCheck(const std::string& path);
    static bool FileCheck(const std::string& path, const std::string& label);
    static bool FileCheckNoAbort(const std::string& path);
    static bool FileExists(const std::string& path);

    // Size of a file without its trailing 64-byte "$ARB" trailer, if it has one.
    static uint32_t FileSizeWithoutArb(const std::string& path);
    // Smallest multiple of 4096 strictly above the size (4096 gives 8192).
    static uint32_t FileSizeIn4KBlocks(const std::string& path);
    static uint32_t SizeIn4KBlocks(uint32_t size);
    // target - current when current < target, else 0.
    static uint32_t PaddingNeeded(uint32_t current, uint32_t target);
    // 512-byte blocks of the file without trailer, plus the signature record
    // of the run's family when `isSigned` (728 bytes for GRDVLA0, else 480).
    static uint32_t FileSizeInLogicalBlocks(const std::string& path, bool isSigned);
    static uint32_t FileSizeIn512ByteAlignment(const std::string& path, bool isSigned);

    // Writes `count` bytes `value` at the stream's position. A failed write
    // stops the run naming the output.
    static void PadFile(FILE* file, uint32_t count, char value);
    // Appends the file at `path` without its "$ARB" trailer to the end of
    // `file`, advancing `bar` by the bytes copied. Returns the stream position
    // afterwards, or 0 for a null stream. A failed write stops the run naming
    // the output.
    static uint32_t AppendFile(FILE* file, const std::string& path,
                               KAVRU_CliProgressBar* bar = nullptr);

    // Prefix up to and including the last backslash, else the last slash,
    // else "".
    static std::string GetDirectoryPath(const std::string& path);
    // Text after the first '=', trimmed; "" without '='.
    static std::string GetValueFromKeyValueLine(const std::string& line);
    // Little-endian 16-bit value at `offset` of the file.
    static uint16_t FileGetUint16(const std::string& path, uint32_t offset);
    // Trims white space at both ends in place; returns a pointer into `text`
    // (null for null).
    static char* filter_string(char* text);

    // Reads the configuration file once into the line cache of StitchOptions.
    // Defined with the configuration view (core/config/ConfigFileCache.cpp).
    static void NormalizeAndCacheConfigFile(std::string path);
};
