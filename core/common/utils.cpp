/*
 * Shared helpers of the stitchers: a fatal stop carrying a formatted message, debug-gated logging,
 * input file checks and sizes, block arithmetic, and copying into the output stream. Every failure
 * ends in Utilities::abort, which throws FatalStop with status 255 and never returns, so callers
 * keep open files in scoped owners and logging stays silent while the stop unwinds. Input sizes
 * leave out a tagged ARB trailer, and every output write is checked and flushed.
 */
#include "utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ArbFormat.h"
#include "ByteOrder.h"
#include "FatalStop.h"
#include "GrendavaleStitchOptions.h"
#include "ImageMaps.h"
#include "OutputFile.h"
#include "PlatformStepping.h"
#include "ProgressUtils.h"
#include "StitchOptions.h"

namespace {

constexpr uint64_t kMaxFileSize = InputFile::kLargestContent;  // 2 GiB still passes
constexpr uint32_t kCopyBlock = 4096;
constexpr uint32_t kLogicalBlock = 512;
// Signature room added for signed Grendavale A0 inputs instead of the store's VRL size.
constexpr uint32_t kGrendavaleVrlSize = GrendavaleImageMap::kVrlSize;

// Status of a fatal stop.
constexpr int kFatalStatus = 255;


void PrintPrefixed(FILE* out, const char* prefix, const char* format, va_list args) {
    std::fputs(prefix, out);
    std::vfprintf(out, format, args);
    std::fputs("\n", out);
}

// The path behind an open stream, for messages about the output file.
std::string StreamName(FILE* file) {
    const int fd = fileno(file);
    if (fd >= 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[PATH_MAX];
        // readlink does not add a NUL, so the text is taken by its returned length; any failure,
        // or no /proc, gives the fixed label.
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            return OutputFile::ShownName(std::string(target, static_cast<size_t>(n)));
        }
    }
    return "(output stream)";
}

// A truncated image must never look like a finished one: any failed write
// to the output stops the run and names the output.
[[noreturn]] void OutputWriteFailed(FILE* file) {
    const std::string name = StreamName(file);
    std::fprintf(stderr, "Error in writing output file %s\n", name.c_str());
    // The name goes in as an argument, not as the format, so a '%' in a path prints as it stands.
    Utilities::abort("Error in writing output file %s", name.c_str());
}

void WriteChecked(FILE* file, const void* data, size_t count) {
    if (std::fwrite(data, 1, count, file) != count) {
        OutputWriteFailed(file);
    }
}

// Stdio buffers the writes; the device reports a full disk only on flush.
void FlushChecked(FILE* file) {
    // ferror also catches a failure stdio recorded on an earlier write, even when this flush
    // succeeds.
    if (std::fflush(file) != 0 || std::ferror(file)) {
        OutputWriteFailed(file);
    }
}

// Shared by both FileCheck forms: `shown` is what the standard-error line
// names (the path, or the caller's label).
bool CheckExists(const std::string& path, const std::string& shown) {
    // Both failures end in abort, which throws, so the result is always true.
    if (path.empty()) {
        std::fprintf(stderr, "Config File error - empty filename provided %s\n", shown.c_str());
        Utilities::abort("Config File error - empty filename provided ");
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "The file does not exist: %s\n", shown.c_str());
        Utilities::abort("The file does not exist: ");
    }
    return true;
}

uint32_t LogicalBlocks(const char* name, const std::string& path, bool isSigned) {
    const uint32_t size = Utilities::FileSizeWithoutArb(path);
    uint32_t extra = 0;
    if (isSigned) {
        extra = GrendavaleStitchOptions::Instance()->GetPlatformString() ==
                        PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM
                    ? kGrendavaleVrlSize
                    : StitchOptions::Instance()->GetVrlSize();
    }
    // Rounds up to whole 512-byte blocks: an unsigned 4660-byte input gives (4660 + 511) / 512 =
    // 10. A signed one adds the VRL size first, using Grendavale's only when that store's platform
    // is exactly the A0 string.
    const uint32_t blocks = (size + extra + kLogicalBlock - 1) / kLogicalBlock;
    Utilities::log(LogMask::BlockCount, "%s(%s, %d) , fsize = %#x, partition_size = %#x", name,
                   path.c_str(), isSigned ? 1 : 0, size, blocks);
    return blocks;
}

bool IsSpace(char c) {
    // The cast keeps bytes above 0x7F from reaching isspace as negative values.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

void Utilities::abort(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // Measures on a copy, since a va_list is spent once it is read; size + 1 leaves room for the
    // NUL that the second call writes. A format error leaves the message empty.
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(&message[0], message.size() + 1, format, args);
    }
    va_end(args);
    throw FatalStop("ABORT: " + message + "\n", kFatalStatus);
}

void Utilities::error(const char* format, ...) {
    if (!StitchOptions::Instance()->GetDebugOption() || FatalStop::Unwinding()) {
        return;
    }
    va_list args;
    va_start(args, format);
    PrintPrefixed(stderr, "ERROR: ", format, args);
    va_end(args);
}

void Utilities::log(uint32_t mask, const char* format, ...) {
    const uint32_t enabled = StitchOptions::Instance()->GetDebugOption() ? 1U : 0U;
    // enabled is 1 in debug mode and 0 otherwise; a message prints only when that bit is also set
    // in mask.
    if ((enabled & mask) == 0 || FatalStop::Unwinding()) {
        return;
    }
    va_list args;
    va_start(args, format);
    PrintPrefixed(stdout, "log: ", format, args);
    va_end(args);
}

void Utilities::traceMemory(const char* format, ...) {
    if (!StitchOptions::Instance()->GetTraceMemoryUsage() || FatalStop::Unwinding()) {
        return;
    }
    va_list args;
    va_start(args, format);
    PrintPrefixed(stdout, "memory:", format, args);
    va_end(args);
}

bool Utilities::FileCheck(const std::string& path) {
    return CheckExists(path, path);
}

bool Utilities::FileCheck(const std::string& path, const std::string& label) {
    return CheckExists(path, label);
}

bool Utilities::FileCheckNoAbort(const std::string& path) {
    struct stat info;
    // stat follows links, so an empty path, a missing file and a dangling link all give false,
    // with no message.
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool Utilities::FileExists(const std::string& path) {
    if (path.empty()) {
        std::fprintf(stderr, "Config File error - empty filename provided.\n");
        abort("Config File error - empty filename provided.");
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

uint32_t Utilities::FileSizeWithoutArb(const std::string& path) {
    FileCheck(path);
    FILE* in = InputFile::Open(path, "rb");
    off_t end = -1;
    if (in != nullptr && fseeko(in, 0, SEEK_END) == 0) {
        end = ftello(in);
    }
    if (end < 0) {
        if (in != nullptr) {
            std::fclose(in);
        }
        std::fprintf(stderr, "Error in opening file %s\n", path.c_str());
        log(LogMask::Signing, "Error in opening file %s", path.c_str());
        abort("Error in opening file ");
    }
    // Kept 64-bit until the limit is checked, so a file beyond 4 GiB cannot
    // wrap to a small size.
    uint64_t size = static_cast<uint64_t>(end);
    // Only a file as long as the trailer can carry one, and this guard keeps the backward seek
    // inside the file. When the tag, kTagOffset bytes into the last kSize bytes, matches, those
    // bytes are left out; a failed seek or read keeps the full size.
    if (size >= ArbLayout::kSize) {
        char tag[sizeof ArbLayout::kTag];
        if (fseeko(in, -static_cast<off_t>(ArbLayout::kSize - ArbLayout::kTagOffset), SEEK_END) == 0 &&
            std::fread(tag, 1, sizeof tag, in) == sizeof tag &&
            std::memcmp(tag, ArbLayout::kTag, sizeof tag) == 0) {
            size -= ArbLayout::kSize;
        }
    }
    std::fclose(in);
    if (size > kMaxFileSize) {
        std::fprintf(stderr, "File is too large %s\n", path.c_str());
        abort("File is too large %s", path.c_str());
    }
    return static_cast<uint32_t>(size);
}

uint32_t Utilities::FileSizeIn4KBlocks(const std::string& path) {
    return SizeIn4KBlocks(FileSizeWithoutArb(path));
}

uint32_t Utilities::SizeIn4KBlocks(uint32_t size) {
    // Gives bytes, not a count: it rounds down to 4 KiB and adds a page, so 0x1234 gives 0x2000
    // and an exact 0x2000 gives 0x3000.
    return (size & ~0xFFFU) + 0x1000U;
}

uint32_t Utilities::PaddingNeeded(uint32_t current, uint32_t target) {
    // 0x1800 towards 0x2000 needs 0x800; at or past the target it gives 0 rather than a wrapped
    // value.
    return current < target ? target - current : 0;
}

uint32_t Utilities::FileSizeInLogicalBlocks(const std::string& path, bool isSigned) {
    return LogicalBlocks("FileSizeInLogicalBlocks", path, isSigned);
}

// Computes the same blocks as FileSizeInLogicalBlocks; only the name in the log line differs.
uint32_t Utilities::FileSizeIn512ByteAlignment(const std::string& path, bool isSigned) {
    return LogicalBlocks("FileSizeIn512ByteAlignment", path, isSigned);
}

void Utilities::PadFile(FILE* file, uint32_t count, char value) {
    // Fills run to megabytes (the zero run before a ROM patch): larger blocks
    // mean fewer system calls, still without a buffer the size of the fill.
    constexpr uint32_t kFillBlock = 16 * kCopyBlock;
    char fill[kFillBlock];
    // Only the first block needs filling, since every block writes the same bytes: 0x25000 goes
    // out as two 0x10000 blocks and then 0x5000. A count of 0 writes nothing but still flushes.
    std::memset(fill, value, std::min(count, kFillBlock));
    for (uint32_t remaining = count; remaining != 0;) {
        const uint32_t n = remaining < kFillBlock ? remaining : kFillBlock;
        WriteChecked(file, fill, n);
        remaining -= n;
    }
    FlushChecked(file);
    log(LogMask::Files, "PadFile: %u bytes of %#x, stream %p, position %ld", count,
        static_cast<unsigned char>(value), static_cast<void*>(file), std::ftell(file));
}

uint32_t Utilities::AppendFile(FILE* file, const std::string& path, KAVRU_CliProgressBar* bar) {
    if (file == nullptr) {
        return 0;
    }
    std::fseek(file, 0, SEEK_END);
    log(LogMask::Files, "Appending file: %s", path.c_str());
    FileCheck(path);
    // Only the content before any ARB trailer is copied, and the bar advances by bytes, so its
    // expected count must be in bytes.
    const uint32_t size = FileSizeWithoutArb(path);

    // Closed on every way out, a stop that unwinds through here included.
    const std::unique_ptr<FILE, int (*)(FILE*)> in(InputFile::Open(path, "rb"), &std::fclose);
    if (in == nullptr) {
        std::fprintf(stderr, "Error in appending file %s\n", path.c_str());
        log(LogMask::Signing, "Error in appending file %s", path.c_str());
        abort("Error in appending file ");
    }
    char buffer[kCopyBlock];
    for (uint32_t remaining = size; remaining != 0;) {
        const uint32_t n = remaining < kCopyBlock ? remaining : kCopyBlock;
        // A short read, such as from a file that shrank after it was sized, stops the run; the
        // owner closes in during the unwind.
        if (std::fread(buffer, 1, n, in.get()) != n) {
            std::fprintf(stderr, "Error occured while appending %s\n", path.c_str());
            abort("Error occured while appending %s", path.c_str());
        }
        WriteChecked(file, buffer, n);
        if (bar != nullptr) {
            *bar += n;
        }
        remaining -= n;
    }
    FlushChecked(file);
    return static_cast<uint32_t>(std::ftell(file));
}

std::string Utilities::GetDirectoryPath(const std::string& path) {
    // A backslash is looked for first, and only without one does the last slash count. The
    // separator is kept: out\img.bin gives out\, a/b/c gives a/b/, and a bare name gives an empty
    // string.
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) {
        cut = path.find_last_of('/');
    }
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string Utilities::GetValueFromKeyValueLine(const std::string& line) {
    // Takes the text after the first '=', trimmed at both ends: 'KEY = a = b ' gives 'a = b', and
    // a line without '=' gives an empty string.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return std::string();
    }
    size_t begin = equals + 1;
    size_t end = line.size();
    while (begin < end && IsSpace(line[begin])) {
        ++begin;
    }
    while (end > begin && IsSpace(line[end - 1])) {
        --end;
    }
    return line.substr(begin, end - begin);
}

uint16_t Utilities::FileGetUint16(const std::string& path, uint32_t offset) {
    FILE* in = InputFile::Open(path, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "Error Opening File: %s\n", path.c_str());
        abort("Error Opening File: %s", path.c_str());
    }
    unsigned char bytes[2];
    const bool complete = fseeko(in, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                          std::fread(bytes, 1, sizeof bytes, in) == sizeof bytes;
    // Closed before the check, so the abort below leaves no stream open.
    std::fclose(in);
    if (!complete) {
        // Reading past the end is an input error, not a zero value.
        std::fprintf(stderr, "Error reading 2 bytes at offset %#x of %s\n", offset, path.c_str());
        abort("Error reading 2 bytes at offset %#x of %s", offset, path.c_str());
    }
    const uint16_t value = LoadLe16(bytes);
    log(LogMask::Files, "FileGetUint16(%s, %#x) = %#x", path.c_str(), offset, value);
    return value;
}

// Trims in place: a NUL replaces the first trailing space, and the result points past the leading
// spaces into the same buffer, which must be writable; '  ab \n' gives 'ab'.
char* Utilities::filter_string(char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    while (IsSpace(*text)) {
        ++text;
    }
    char* end = text + std::strlen(text);
    while (end > text && IsSpace(end[-1])) {
        --end;
    }
    *end = '\0';
    return text;
}
