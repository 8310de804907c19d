/*
 * Manages one heap byte buffer (`data`, `length` bytes) that is allocated zero-filled by SetSize
 * and reached through _guard-checked reads and writes, each of which aborts the run on a bad
 * offset. The buffer is filled from a whole binary file, a file segment, a text key file of "\xNN"
 * groups, or by streaming XML template nodes at `currentOffset`, a cursor that each streamed node
 * moves forward. XOR checksums (byte, dword, per 512-byte sector) can then be stored into the
 * buffer, and the block is written out, optionally without its ARB trailer. Resizing discards the
 * old contents, so AppendMemoryBlock copies them first.
 */
#include "MemoryBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ByteOrder.h"
#include "Numbers32.h"
#include "OutputFile.h"
#include "ParseARBHeader.h"
#include "XmlHelper.h"
#include "utils.h"

namespace {

// Prefix for the StreamBytes error report.
const char* const kSourceName = "core/stitcher/MemoryBlock";

// Key files: sixteen groups of four characters ("\xNN") per line, line end
// included a line is 64 to 67 characters; lines are read 79 characters at most.
constexpr uint32_t kKeyLineBuffer = 80;
constexpr uint32_t kKeyLinePayload = 64;
// fgets with the 80-byte buffer returns at most 79 characters, so an overlong line is rejected on
// its first fragment, which exceeds this maximum.
constexpr uint32_t kKeyLineMaximum = 67;
constexpr uint32_t kKeyGroupsPerLine = 16;
constexpr uint32_t kKeyGroupWidth = 4;
static_assert(kKeyGroupsPerLine * kKeyGroupWidth == kKeyLinePayload, "key line layout");

// InsertUmipCheckSum stores one XOR byte per 512-byte sector, four bytes apart: sector 2's byte
// goes to destination + 8.
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kSectorChecksumStride = 4;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

// Opens `path` for a loader; a file that cannot be opened stops the run.
FileHandle OpenForLoading(const std::string& path, const char* mode)
{
    // The stream is closed by fclose when the handle goes out of scope.
    FileHandle file(InputFile::Open(path, mode), &std::fclose);
    if (!file) {
        std::cerr << "Error Opening File: " << path << std::endl;
        Utilities::abort("Cannot read from %s", path.c_str());
    }
    return file;
}

// Size comes from fstat on the open stream; a failed stat or a negative size gives 0, so the
// loader builds an empty block.
uint64_t OpenFileSize(FILE* file)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || status.st_size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(status.st_size);
}

// The path behind an open stream, for messages; "<unknown>" when the system
// cannot tell.
std::string StreamPath(FILE* file)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fileno(file));
    // readlink does not add a terminator, so only the `n` bytes it returns are used; a path longer
    // than 4095 bytes is cut short.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return "<unknown>";
    }
    return OutputFile::ShownName(std::string(target, static_cast<size_t>(n)));
}

// Value 0 to 15 of one hexadecimal digit, or -1 for any other character, which ends a digit run in
// ScanHex.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One hexadecimal conversion of sscanf ("%2x", "%4x", "%8x", "%10x"): optional
// leading white space, optional sign, optional 0x, at most `width` characters,
// kept to 32 bits. No digits: 0.
uint32_t ScanHex(const char* text, int width)
{
    // Templates hold thousands of plain digit pairs; text that starts with a
    // digit and no 0x prefix is read here, exactly as sscanf reads it. All
    // other text still goes through sscanf.
    if (HexDigitValue(text[0]) >= 0 && !(text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))) {
        // Fast path: up to `width` digits are shifted in 4 bits at a time and the low 32 bits
        // kept, e.g. "1234567890" with width 10 gives 0x34567890.
        uint64_t digits = 0;
        for (int i = 0; i < width && HexDigitValue(text[i]) >= 0; ++i) {
            digits = digits << 4 | static_cast<uint64_t>(HexDigitValue(text[i]));
        }
        return static_cast<uint32_t>(digits);
    }
    unsigned int value = 0;
    switch (width) {
    case 2:
        std::sscanf(text, "%2x", &value);
        break;
    case 4:
        std::sscanf(text, "%4x", &value);
        break;
    case 8:
        std::sscanf(text, "%8x", &value);
        break;
    // Width 10 and any width not listed take the ten-character conversion.
    default:
        std::sscanf(text, "%10x", &value);
        break;
    }
    // Stays 0 when sscanf matches no digits.
    return value;
}

std::string Trimmed(const std::string& text)
{
    // Utilities::filter_string is handed a writable, NUL-terminated copy, so `text` itself stays
    // unchanged.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return std::string(Utilities::filter_string(buffer.data()));
}

// Count 8 turns the template's sixteen digits and closing line feed into a
// little-endian number: reverse, drop the first character (whatever it is;
// stored templates rely on the bytes this gives), swap each digit pair.
std::string ReorderForCount8(const std::string& text)
{
    // Example: "0123456789abcdef\n" reverses to "\nfedcba9876543210", loses the line feed, and
    // pair swapping gives "efcdab8967452301", streamed as bytes ef cd ab 89 67 45 23 01.
    std::string reordered(text.rbegin(), text.rend());
    if (!reordered.empty()) {
        reordered.erase(0, 1);
    }
    for (size_t i = 0; i + 1 < reordered.size(); i += 2) {
        std::swap(reordered[i], reordered[i + 1]);
    }
    return reordered;
}

// Length 0 marks a key file with too few lines, not a short line.
[[noreturn]] void CorruptKeyFile(const std::string& path, size_t lineLength)
{
    std::cerr << "Corrupt key file: " << path << ", " << lineLength
              << ".\n Try dos2unix on the file.  Remove excess blank line." << std::endl;
    Utilities::abort("Corrupt key file: %s, %d.\n Try dos2unix on the file.  Remove excess blank line.",
                     path.c_str(), static_cast<int>(lineLength));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and sizing

MemoryBlock::MemoryBlock(const std::string& blockName, uint32_t size) : name(blockName)
{
    // The result of SetSize is not checked: a size over kMaxBlockSize is reported and no buffer is
    // allocated.
    SetSize(size);
}

// Allocates no buffer; a loader or SetSize supplies one later.
MemoryBlock::MemoryBlock(const std::string& blockName)
    : name(blockName), utilities(std::make_unique<Utilities>())
{
}

MemoryBlock::~MemoryBlock()
{
    ReleaseBuffer();
}

void MemoryBlock::ReleaseBuffer()
{
    // Nulling the pointer lets ReleaseBuffer run again, and lets SetSize replace the buffer,
    // without a second free; `length` is left as it was.
    if (data != nullptr) {
        Utilities::traceMemory(" <-- Freeing 0x%x Bytes @ %p for block: %s", length,
                               static_cast<void*>(data), name.c_str());
        std::free(data);
        data = nullptr;
    }
}

bool MemoryBlock::SetSize(uint32_t size)
{
    if (size > kMaxBlockSize) {
        Utilities::error("Requested Block too big (greater than %x)", kMaxBlockSize);
        return false;
    }
    // An empty block still gets a buffer, so that it reports range errors
    // rather than a missing allocation.
    uint8_t* fresh = static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(size, 1), 1));
    // calloc zero-fills, so bytes never loaded or streamed read as 0.
    if (fresh == nullptr) {
        std::cerr << "Memory Block is not allocated." << std::endl;
        Utilities::abort("Memory Block is not allocated.");
    }
    // The new buffer is in place before the old one is freed, and the old contents are not copied:
    // any resize clears the block.
    ReleaseBuffer();
    data = fresh;
    length = size;
    Utilities::traceMemory(" --> Allocated 0x%x Bytes @ %p for block: %s", size,
                           static_cast<void*>(data), name.c_str());
    return true;
}

// ---------------------------------------------------------------------------
// Guarded access

void MemoryBlock::RangeStop(uint64_t offset) const
{
    // Offset and size go to stderr in decimal and to the abort message in hex.
    std::cerr << "Trying to access beyond Memory Block range. Attempt offset: " << offset
              << " on block size " << length << std::endl;
    Utilities::abort("Trying to access beyond Memory Block range. Attempt offset: 0x%llx on block size 0x%x",
                     static_cast<unsigned long long>(offset), length);
}

void MemoryBlock::_guard(uint32_t offset, uint64_t width) const
{
    // An unallocated, empty block gets its own message before the range test.
    if (length == 0 && data == nullptr) {
        std::cerr << "Memory Block is not allocated.";
        Utilities::abort("Memory Block is not allocated.");
    }
    // Summed in 64 bits so the end cannot wrap: offset 0xFFFFFFFF with width 4 gives 0x100000003,
    // past any block. A width of 0 at offset == length passes.
    if (static_cast<uint64_t>(offset) + width > length) {
        RangeStop(offset);
    }
    // Catches a released buffer whose `length` was kept.
    if (data == nullptr) {
        std::cerr << "Memory Block is not allocated.";
        Utilities::abort("Memory Block is not allocated.");
    }
}

uint8_t MemoryBlock::GetValue8(uint32_t offset) const
{
    _guard(offset, 1);
    return data[offset];
}

uint16_t MemoryBlock::GetValue16(uint32_t offset) const
{
    _guard(offset, 2);
    return LoadLe16(data + offset);
}

uint32_t MemoryBlock::GetValue32(uint32_t offset) const
{
    _guard(offset, 4);
    return LoadLe32(data + offset);
}

void MemoryBlock::SetValue8(uint32_t offset, uint8_t value)
{
    _guard(offset, 1);
    data[offset] = value;
    // Every write is logged under LogMask::Values, Fill's byte by byte.
    Utilities::log(LogMask::Values, "Set 0x%08x = 0x%02x", offset, value);
}

void MemoryBlock::SetValue16(uint32_t offset, uint16_t value)
{
    _guard(offset, 2);
    StoreLe16(data + offset, value);
    Utilities::log(LogMask::Values, "Set 0x%08x = 0x%04x", offset, value);
}

void MemoryBlock::SetValue32(uint32_t offset, uint32_t value)
{
    _guard(offset, 4);
    StoreLe32(data + offset, value);
    Utilities::log(LogMask::Values, "Set 0x%08x = 0x%08x", offset, value);
}

void MemoryBlock::InsertDwordValue(uint32_t offset, uint32_t value)
{
    // Same as SetValue32, range check included.
    SetValue32(offset, value);
}

void MemoryBlock::Fill(uint32_t start, uint32_t end, uint8_t value)
{
    // `end` is exclusive and start >= end writes nothing; since each byte is checked, a range
    // error names the first offset past the block.
    for (uint32_t offset = start; offset < end; ++offset) {
        SetValue8(offset, value);
    }
}

void MemoryBlock::SetBytes(uint32_t offset, const uint8_t* bytes, uint32_t count)
{
    // Returning before _guard makes an empty copy a no-op at any offset, even on an unallocated
    // block.
    if (count == 0) {
        return;
    }
    _guard(offset, count);
    // memmove allows the source to overlap the target, as when CopyFromBlock copies within one
    // block.
    std::memmove(data + offset, bytes, count);
}

void MemoryBlock::CopyFromBlock(uint32_t offset, const MemoryBlock& source, uint32_t sourceOffset,
                                uint32_t count)
{
    if (count == 0) {
        return;
    }
    // The source range is checked before the destination range.
    source._guard(sourceOffset, count);
    SetBytes(offset, source.data + sourceOffset, count);
}

uint8_t MemoryBlock::GetCalculatedBlockChecksum(uint32_t offset) const
{
    // Reads a stored byte without aborting: out of range or unallocated gives 0.
    return (data != nullptr && offset < length) ? data[offset] : 0;
}

uint32_t MemoryBlock::GetCurrentOffset() const
{
    return currentOffset;
}

std::string MemoryBlock::GetBlockName() const
{
    return name;
}

// ---------------------------------------------------------------------------
// Whole-block operations

void MemoryBlock::ReverseBytes()
{
    if (data != nullptr) {
        // Reverses every byte, an ARB trailer included.
        std::reverse(data, data + length);
    }
}

bool MemoryBlock::HasArbHeader() const
{
    return ArbLayout::EndsWithTrailer(data, length);
}

uint32_t MemoryBlock::GetBlockSizeWithoutArb() const
{
    // Only the trailer at the end is dropped; a block without one reports its full length.
    return HasArbHeader() ? length - kArbTrailerSize : length;
}

uint32_t MemoryBlock::AppendMemoryBlock(const MemoryBlock& other, bool dropArb)
{
    // `dropArb` trims only the appended block; a trailer on this block stays in the middle of the
    // result.
    const uint32_t added = dropArb ? other.GetBlockSizeWithoutArb() : other.length;
    const uint64_t combined = static_cast<uint64_t>(length) + added;
    if (combined > kMaxBlockSize) {
        RangeStop(combined);
    }
    // Copy both parts first: `other` may be this block.
    std::vector<uint8_t> joined;
    joined.reserve(static_cast<size_t>(combined));
    if (data != nullptr) {
        joined.insert(joined.end(), data, data + length);
    }
    if (added != 0) {
        joined.insert(joined.end(), other.data, other.data + added);
    }
    // SetSize clears the buffer, which is why both parts were copied into `joined` first.
    SetSize(static_cast<uint32_t>(combined));
    if (!joined.empty()) {
        std::memcpy(data, joined.data(), joined.size());
    }
    return length;
}

void MemoryBlock::WriteToFile(FILE* file, bool dropArb)
{
    if (file == nullptr) {
        std::cerr << "MemoryBlock: Invalid file pointer\n";
        Utilities::abort("MemoryBlock: Invalid file pointer");
    }
    const uint32_t count = dropArb ? GetBlockSizeWithoutArb() : length;
    // Flushing makes a full disk show up here, not after the run claims success.
    const bool written = (count == 0 || std::fwrite(data, 1, count, file) == count) && std::fflush(file) == 0;
    if (!written) {
        const std::string path = StreamPath(file);
        std::cerr << "MemoryBlock: cannot write " << name << " to " << path << std::endl;
        Utilities::abort("Cannot write %s to %s", name.c_str(), path.c_str());
    }
    // Logs the full length even when the trailer was left out.
    Utilities::log(LogMask::Blocks, "%s %s(),  file=%p size=0x%x, cur file ptr:%#llx", name.c_str(), "WriteToFile",
                   static_cast<void*>(file), length,
                   static_cast<unsigned long long>(ftello(file)));
}

void MemoryBlock::dumpRange(const uint8_t* address, uint32_t count, uint8_t absolute) const
{
    // Bytes that the 4-byte alignment of the lines pulls in from outside the
    // requested range are shown as blanks: they may not be readable memory.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = begin + count;
    // Lines start at the 4-byte boundary below `address` and step by 16 from there. Example: 6
    // bytes at ...1006 give one line at ...1004, two blanks, then six bytes.
    for (uintptr_t line = begin & ~static_cast<uintptr_t>(3); line < end; line += 16) {
        const uintptr_t shown = (absolute == 1) ? line : line - begin;
        std::printf("\n%08x: ", static_cast<unsigned int>(shown));
        for (uintptr_t group = line; group < line + 16 && group < end; group += 4) {
            for (uintptr_t at = group; at < group + 4; ++at) {
                if (at >= begin && at < end) {
                    std::printf("%02x", address[at - begin]);
                } else {
                    std::printf("  ");
                }
            }
            std::printf(" ");
        }
    }
    std::printf("\n");
}

// ---------------------------------------------------------------------------
// Loading

void MemoryBlock::ReadExactly(FILE* file, const std::string& path, uint8_t* target, uint32_t count)
{
    // A short read aborts, so a file that shrinks after its size was taken stops the run instead
    // of leaving stale bytes.
    const size_t got = count == 0 ? 0 : std::fread(target, 1, count, file);
    if (got != count) {
        std::cerr << "Error Reading File: " << path << " (" << got << " of " << count << " bytes)"
                  << std::endl;
        Utilities::abort("Cannot read from %s", path.c_str());
    }
}

void MemoryBlock::LoadFromFile(const std::string& path, bool whole)
{
    FileHandle file = OpenForLoading(path, "rb");
    // Without `whole`, only the size reported by Utilities::FileSizeWithoutArb is read from the
    // file start, so bytes past it stay unread.
    const uint64_t size = whole ? OpenFileSize(file.get()) : Utilities::FileSizeWithoutArb(path);
    // Checked before narrowing to 32 bits, so a large size cannot wrap to a small count.
    if (size > kMaxFileLoadSize) {
        std::cerr << " File too large " << path << " size " << size << std::endl;
        Utilities::abort("%s File too large. size:%d", path.c_str(), static_cast<int>(size));
    }
    const uint32_t count = static_cast<uint32_t>(size);
    // A buffer of the right size is reused; the read overwrites all of it.
    if (length != count || data == nullptr) {
        ReleaseBuffer();
        SetSize(count);
    }
    ReadExactly(file.get(), path, data, count);
    Utilities::log(LogMask::Blocks, "%s %s() - file: %s, size: %#x", name.c_str(), "LoadFromFile", path.c_str(), count);
}

void MemoryBlock::LoadFromFileSegment(const std::string& path, uint32_t start, uint32_t end)
{
    FileHandle file = OpenForLoading(path, "rb");
    // Stops the run before `end - start` could wrap, e.g. start 0x200 with end 0x100.
    if (end < start) {
        RangeStop(end);
    }
    const uint32_t count = end - start;
    if (data == nullptr) {
        if (count > kMaxFileLoadSize) {
            std::cerr << " File Segment too large " << path << " size " << count << std::endl;
            Utilities::abort("%s File Segment too large. size:%d", path.c_str(), static_cast<int>(count));
        }
        SetSize(count);
    } else if (count != 0) {
        // A sized block takes the segment from offset 0; it must hold it.
        _guard(0, count);
    }
    // Seeking past the end can succeed; the short read that follows then aborts.
    if (fseeko(file.get(), static_cast<off_t>(start), SEEK_SET) != 0) {
        std::cerr << "Error Reading File: " << path << " (cannot reach offset " << start << ")" << std::endl;
        Utilities::abort("Cannot read from %s", path.c_str());
    }
    ReadExactly(file.get(), path, data, count);
    Utilities::log(LogMask::Blocks, "%s %s() - file: %s, size: %#x", name.c_str(), "LoadFromFileSegment", path.c_str(),
                   count);
}

void MemoryBlock::LoadFromHexFile(const std::string& path)
{
    Utilities::log(LogMask::Blocks, "%s %s() - file: %s", name.c_str(), "LoadFromHexFile", path.c_str());
    FileHandle file = OpenForLoading(path, "r");
    char line[kKeyLineBuffer];
    uint32_t lines = 0;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        const size_t lineLength = std::strlen(line);
        // A line of sixteen groups plus "\n" is 65 characters, plus "\r\n" 66; lines shorter than
        // 64 or longer than 67 stop the run.
        if (lineLength < kKeyLinePayload || lineLength > kKeyLineMaximum) {
            CorruptKeyFile(path, lineLength);
        }
        for (uint32_t group = 0; group < kKeyGroupsPerLine; ++group) {
            char digits[kKeyGroupWidth + 1];
            std::memcpy(digits, line + group * kKeyGroupWidth, kKeyGroupWidth);
            digits[0] = '0';  // "\x4f" reads as "0x4f"
            digits[kKeyGroupWidth] = '\0';
            // Strtol32 in base 16 reads the "0x" prefix left by the digit overwrite.
            const uint32_t value = static_cast<uint32_t>(Strtol32(digits, nullptr, 16));
            SetValue8(lines * kKeyGroupsPerLine + group, static_cast<uint8_t>(value));
        }
        ++lines;
    }
    // A key file that stops early would leave the rest of the key zero.
    const uint64_t linesNeeded = (static_cast<uint64_t>(length) + kKeyGroupsPerLine - 1) / kKeyGroupsPerLine;
    if (lines < linesNeeded) {
        CorruptKeyFile(path, 0);
    }
}

// ---------------------------------------------------------------------------
// Template streaming

void MemoryBlock::AdvanceCursor(uint32_t count)
{
    // Summed in 64 bits to catch a wrap past 32 bits; the cursor may pass `length`, and the next
    // guarded write stops that.
    const uint64_t next = static_cast<uint64_t>(currentOffset) + count;
    if (next > UINT32_MAX) {
        RangeStop(next);
    }
    currentOffset = static_cast<uint32_t>(next);
}

void MemoryBlock::StreamBytesAsASCII(uint32_t count, const std::string& text)
{
    Utilities::log(LogMask::Values, "%s() bytes:%d, data:%s", "StreamBytesAsASCII", static_cast<int>(count), text.c_str());
    uint8_t magic[4] = {0, 0, 0, 0};
    // Four bytes are always written, the first four characters of `text` zero-padded ("AB" gives
    // 41 42 00 00), whatever `count` is; the cursor still moves by `count`.
    std::memcpy(magic, text.data(), std::min<size_t>(text.size(), sizeof magic));
    SetBytes(currentOffset, magic, sizeof magic);
    AdvanceCursor(count);
}

void MemoryBlock::StreamDigitPairs(uint32_t count, const std::string& text)
{
    const std::string digits = Trimmed(text);
    const uint64_t wanted = 2 * static_cast<uint64_t>(count);
    uint64_t padding = 0;
    if (digits.size() != wanted) {
        Utilities::log(LogMask::Blocks, "%s(): data size mismatch - read size:%d, expected size:%d", "StreamBytes",
                       static_cast<int>(digits.size()), static_cast<int>(wanted));
        if (digits.size() < wanted) {
            Utilities::log(LogMask::Blocks, "%s(): data size too short - %s.  prepending", "StreamBytes", text.c_str());
            // Short text is padded with leading zeros: count 3 with "abc" reads as "000abc",
            // giving 00 0a bc. Digits past 2 * count are ignored.
            padding = wanted - digits.size();
        }
    }
    // The whole range is checked before any byte is written, so a bad range writes nothing.
    _guard(currentOffset, count);
    auto digitAt = [&](uint64_t position) {
        return position < padding ? '0' : digits[static_cast<size_t>(position - padding)];
    };
    for (uint32_t i = 0; i < count; ++i) {
        const char pair[3] = {digitAt(2 * static_cast<uint64_t>(i)), digitAt(2 * static_cast<uint64_t>(i) + 1),
                              '\0'};
        Utilities::log(LogMask::Blocks, "-- %s", pair);
        // Width 10 cannot read past a two-character pair.
        SetValue8(currentOffset + i, static_cast<uint8_t>(ScanHex(pair, 10)));
    }
}

void MemoryBlock::StreamBytes(uint32_t count, const std::string& text)
{
    Utilities::log(LogMask::Values, "%s() bytes:%d, size: %d, data:%s", "StreamBytes", static_cast<int>(count),
                   static_cast<int>(text.size()), text.c_str());
    // A count over kMaxStreamCount or a cursor past the block is reported via Utilities::error;
    // the writes below make their own range checks.
    if (count > kMaxStreamCount || currentOffset > length) {
        std::cerr << std::hex << "Error number of bytes 0x" << count << " blockSize: 0x" << length
                  << "current stream ptr 0x " << currentOffset << std::dec << std::endl;
        Utilities::error("%s - %s(), number_of_bytes: 0x%x, blockSize: 0x%x, current_stream_ptr:0x%x",
                         kSourceName, "StreamBytes", count, length, currentOffset);
    }
    switch (count) {
    case 0:
        break;
    case 1:
        SetValue8(currentOffset, static_cast<uint8_t>(ScanHex(text.c_str(), 2)));
        break;
    case 2:
        // Four digits form one value, e.g. "1234" is stored by SetValue16 as 0x1234.
        SetValue16(currentOffset, static_cast<uint16_t>(ScanHex(text.c_str(), 4)));
        break;
    case 3: {
        // Six digits AABBCC go in as CC BB AA. Digits missing from a short
        // text read as 0 (never past the text).
        _guard(currentOffset, 3);
        for (uint32_t pair = 0; pair < 3; ++pair) {
            const std::string digits = pair * 2 < text.size() ? text.substr(pair * 2, 2) : std::string();
            SetValue8(currentOffset + 2 - pair, static_cast<uint8_t>(ScanHex(digits.c_str(), 2)));
        }
        break;
    }
    case 4: {
        // Short text is padded on the left: "abc" becomes "00000abc", i.e. 0xabc; longer text is
        // read only up to its first eight digits.
        const std::string padded = text.size() < 8 ? std::string(8 - text.size(), '0') + text : text;
        SetValue32(currentOffset, ScanHex(padded.c_str(), 8));
        break;
    }
    // Count 8 is reordered to little-endian first; other counts go in text order, two digits per
    // byte.
    case 8:
        StreamDigitPairs(count, ReorderForCount8(text));
        break;
    default:
        StreamDigitPairs(count, text);
        break;
    }
    // Streaming leaves the cursor just past the node, so the next node follows on.
    AdvanceCursor(count);
}

uint32_t MemoryBlock::StreamTemplate(const std::string& nodeListXpath, const TemplateNodeHook& prepare)
{
    XmlHelper* xml = XmlHelper::Instance();
    uint64_t total = 0;
    // The count is read again before each node, as the document could change.
    for (int i = 0; i < xml->GetNodeCount(nodeListXpath); ++i) {
        TemplateNode node;
        node.index = static_cast<uint32_t>(i);
        // byte_cnt is read in base 10.
        node.byteCount = Strtoul32(xml->SelectSingleAttribute(nodeListXpath, i, "byte_cnt"), 10);
        node.text = xml->SelectSingleNode(nodeListXpath, i);
        // The first node defaults to the four-byte text form; the hook may change the count, text
        // or form of any node before it is written.
        node.asText = (i == 0);
        if (prepare) {
            prepare(node);
        }
        if (node.asText) {
            StreamBytesAsASCII(node.byteCount, node.text);
        } else {
            StreamBytes(node.byteCount, node.text);
        }
        total += node.byteCount;
    }
    // Returns the sum of node byte counts, capped at UINT32_MAX, which for text nodes can differ
    // from the four bytes actually written.
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// ---------------------------------------------------------------------------
// Checksums

uint8_t MemoryBlock::CalcBlockChecksum(uint32_t start, uint32_t end) const
{
    if (end > length) {
        std::cerr << " " << end << "- end of calculation beyond block size" << "CalcBlockChecksum" << std::endl;
        Utilities::abort("%s - end of calculation beyond block size", "CalcBlockChecksum");
    }
    // An empty or reversed range gives 0; `start` is not range-checked beyond being below `end`.
    return start < end ? Xor8(data + start, end - start) : 0;
}

void MemoryBlock::InsertCheckSum(uint32_t start, uint32_t end, uint32_t position)
{
    uint8_t checksum = CalcBlockChecksum(start, end);
    // In an XOR sum, folding in the slot's current byte cancels it, so the stored value does not
    // depend on what the slot held before.
    if (start <= position && position < end) {
        checksum ^= data[position];
    }
    SetValue8(position, checksum);
    Utilities::log(LogMask::Blocks, "Memory Block Size: %d, checksum = %x", static_cast<int>(length), checksum);
}

uint32_t MemoryBlock::DwordCheckSum(uint32_t start, uint32_t end) const
{
    if (end > length) {
        std::cerr << " " << end << " is beyond block size ";
        Utilities::abort("%s - end of calculation beyond block size", "DwordCheckSum");
    }
    return start < end ? XorWordsLe(data + start, end - start) : 0;
}

void MemoryBlock::InsertDwordCheckSum(uint32_t start, uint32_t end, uint32_t position)
{
    // Unlike InsertCheckSum, a slot inside the range has its old value counted.
    const uint32_t checksum = DwordCheckSum(start, end);
    SetValue32(position, checksum);
    Utilities::log(LogMask::Blocks, "Memory Block Size: %d, dword checksum = %x", static_cast<int>(length), checksum);
}

void MemoryBlock::InsertUmipCheckSum(uint32_t start, uint32_t end, uint32_t destination)
{
    // An `end` below `start` wraps to a huge count and is caught by the size test.
    const uint32_t count = end - start;
    if (count > length) {
        std::cerr << " " << count << " - XOR input size is bigger than block size" << "InsertUmipCheckSum"
                  << std::endl;
        Utilities::abort("%s - XOR input size is bigger than block size", "InsertUmipCheckSum");
    }
    if (count == 0) {
        return;
    }
    _guard(start, count);
    // Sum a copy: the checksum bytes may land inside the summed range.
    const std::vector<uint8_t> range(data + start, data + end);
    // Only whole sectors count: 1300 bytes give two checksum bytes and the last 276 bytes are not
    // summed.
    for (uint32_t sector = 0; sector < count / kSectorSize; ++sector) {
        SetValue8(destination + sector * kSectorChecksumStride,
                  Xor8(range.data() + sector * kSectorSize, kSectorSize));
    }
}

uint8_t MemoryBlock::ChecksumOfFile(const std::string& path)
{
    // An empty path gives 0 without opening anything.
    if (path.empty()) {
        return 0;
    }
    FileHandle file = OpenForLoading(path, "rb");
    uint8_t checksum = 0;
    uint64_t size = 0;
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        checksum ^= Xor8(buffer, got);
        size += got;
    }
    // A read error ends the loop like end of file, so ferror tells the two apart.
    if (std::ferror(file.get())) {
        std::cerr << "Error Reading File: " << path << std::endl;
        Utilities::abort("Cannot read from %s", path.c_str());
    }
    Utilities::log(LogMask::Values, "%s(%s), filesize: %d, checksum: %#2x", "ChecksumOfFile", path.c_str(),
                   static_cast<int>(size), checksum);
    return checksum;
}

uint8_t MemoryBlock::ChecksumOfFile(const std::string& path, int32_t offset)
{
    InputFile::Check(path);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "Error in opening file: " << path << std::endl;
        Utilities::abort("Cannot open file:%s ", path.c_str());
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // An offset equal to the size is accepted.
    if (offset < 0 || offset > size) {
        // Summing nothing would hand a signed file's header a checksum of 0.
        std::cerr << "Checksum offset " << offset << " lies outside " << path << " (" << size << " bytes)"
                  << std::endl;
        Utilities::abort("Checksum offset %d lies outside %s", static_cast<int>(offset), path.c_str());
    }
    // Sums from `offset` to the end of the file.
    file.seekg(offset, std::ios::beg);
    uint8_t checksum = 0;
    for (std::istreambuf_iterator<char> it(file), last; it != last; ++it) {
        checksum ^= static_cast<uint8_t>(*it);
    }
    Utilities::log(LogMask::Values, "%s(%s), filesize: %d, checksum: %#2x", "ChecksumOfFile", path.c_str(),
                   static_cast<int>(size - offset), checksum);
    return checksum;
}

uint8_t MemoryBlock::ChecksumOfFileWithOutARB(const std::string& path)
{
    std::vector<uint8_t> bytes;
    ParseARBHeader arb;
    // ParseARBHeader supplies the file bytes without their ARB header, which are then XOR-summed.
    arb.GetFileContentsWithoutARBHeader(path, bytes);
    return Xor8(bytes.data(), bytes.size());
}
