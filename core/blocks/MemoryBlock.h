// MemoryBlock: the named, guarded byte buffer every header block is built on.
//
// Every guarded access tests its whole width (offset + width <= length) and
// stops the run with status 255 when it would leave the block; a header byte
// written past the buffer would corrupt the image silently. Multi-byte values
// are little-endian and written byte by byte.
//
// A block carries one write cursor for the template streaming. It starts at 0
// and only moves forward: composing the same object twice continues where the
// first composition ended, so every header object is composed once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "ArbFormat.h"

class Utilities;

// One node of a header template ("hdr_node" of the platform or SPCT XML) just
// before it is written. A block's preparation hook may clean `text` and
// choose whether it goes in as four characters of text or as hex digits.
struct TemplateNode {
    uint32_t index = 0;      // position in the node list, 0 first
    uint32_t byteCount = 0;  // "byte_cnt", decimal
    std::string text;        // node text as the XML access returns it
    bool asText = false;     // true: StreamBytesAsASCII; false: StreamBytes
};

using TemplateNodeHook = std::function<void(TemplateNode& node)>;

class MemoryBlock : private boost::noncopyable {
public:
    // Largest block SetSize accepts and largest file or segment a loader reads.
    static constexpr uint32_t kMaxBlockSize = 0x40000000u;
    static constexpr uint32_t kMaxFileLoadSize = 104857600u;
    // A stream count above this is reported as suspicious (the write goes on).
    static constexpr uint32_t kMaxStreamCount = 102400u;
    // The "$ARB" component trailer: 64 bytes at the very end, tag first.
    static constexpr uint32_t kArbTrailerSize = ArbLayout::kSize;

    // A block of `size` zero bytes; above kMaxBlockSize it stays empty.
    MemoryBlock(const std::string& name, uint32_t size);
    // An empty block without a buffer, owning a Utilities.
    explicit MemoryBlock(const std::string& name);
    virtual ~MemoryBlock();

    // New zero-filled buffer of `size` bytes; false (block unchanged) above
    // kMaxBlockSize. The cursor is not touched.
    bool SetSize(uint32_t size);

    // Guarded access.
    uint8_t GetValue8(uint32_t offset) const;
    uint16_t GetValue16(uint32_t offset) const;
    uint32_t GetValue32(uint32_t offset) const;
    void SetValue8(uint32_t offset, uint8_t value);
    void SetValue16(uint32_t offset, uint16_t value);
    void SetValue32(uint32_t offset, uint32_t value);
    void InsertDwordValue(uint32_t offset, uint32_t value);
    // SetValue8 on every offset of [start, end).
    void Fill(uint32_t start, uint32_t end, uint8_t value);
    // Copies `count` bytes to [offset, offset + count). The whole destination
    // range is tested before anything is written.
    void SetBytes(uint32_t offset, const uint8_t* bytes, uint32_t count);
    // Copies [sourceOffset, sourceOffset + count) of `source` to `offset`;
    // both ranges are tested whole before anything is written.
    void CopyFromBlock(uint32_t offset, const MemoryBlock& source, uint32_t sourceOffset,
                       uint32_t count);

    // Unguarded: the byte at offset, 0 outside the block or without a buffer.
    uint8_t GetCalculatedBlockChecksum(uint32_t offset) const;
    uint32_t GetCurrentOffset() const;
    std::string GetBlockName() const;

    // Whole-block operations.
    void ReverseBytes();
    bool HasArbHeader() const;
    uint32_t GetBlockSizeWithoutArb() const;
    // Appends other's bytes (less its "$ARB" trailer when dropArb); returns the
    // new length. A combined size above kMaxBlockSize stops the run.
    uint32_t AppendMemoryBlock(const MemoryBlock& other, bool dropArb);
    // Writes the block (less its trailer when dropArb) at the stream's
    // position. A null stream or a failed write stops the run.
    void WriteToFile(FILE* file, bool dropArb);
    // Debug hex dump of [address, address + count) on standard output.
    void dumpRange(const uint8_t* address, uint32_t count, uint8_t absolute) const;

    // Loading. Each stops the run when the file cannot be opened or read.
    void LoadFromFile(const std::string& path, bool whole);
    void LoadFromFileSegment(const std::string& path, uint32_t start, uint32_t end);
    // Strict reader of the hexadecimal key files (16 groups "\xNN" per line).
    void LoadFromHexFile(const std::string& path);

    // Template streaming at the cursor.
    void StreamBytesAsASCII(uint32_t count, const std::string& text);
    void StreamBytes(uint32_t count, const std::string& text);
    // Streams every node of `nodeListXpath` of the current XML document from
    // the cursor: node 0 as text, later nodes as hex digits, unless `prepare`
    // decides otherwise. Returns the sum of the nodes' byte counts.
    uint32_t StreamTemplate(const std::string& nodeListXpath,
                            const TemplateNodeHook& prepare = TemplateNodeHook());

    // Checksums.
    uint8_t CalcBlockChecksum(uint32_t start, uint32_t end) const;
    void InsertCheckSum(uint32_t start, uint32_t end, uint32_t position);
    uint32_t DwordCheckSum(uint32_t start, uint32_t end) const;
    void InsertDwordCheckSum(uint32_t start, uint32_t end, uint32_t position);
    void InsertUmipCheckSum(uint32_t start, uint32_t end, uint32_t destination);
    static uint8_t ChecksumOfFile(const std::string& path);
    static uint8_t ChecksumOfFile(const std::string& path, int32_t offset);
    static uint8_t ChecksumOfFileWithOutARB(const std::string& path);

    // The buffer; callers that need raw access (signing, file writers) read
    // these directly. `data` holds exactly `length` bytes when it exists.
    uint32_t length = 0;
    uint8_t* data = nullptr;

protected:
    // Stops the run unless [offset, offset + width) lies inside the buffer.
    void _guard(uint32_t offset, uint64_t width) const;
    // Prints the range message for `offset` and stops the run.
    [[noreturn]] void RangeStop(uint64_t offset) const;

private:
    void ReleaseBuffer();
    // Moves the cursor forward; a cursor that would wrap stops the run.
    void AdvanceCursor(uint32_t count);
    // Writes `count` bytes from the text's digit pairs, first pair first.
    void StreamDigitPairs(uint32_t count, const std::string& text);
    void ReadExactly(FILE* file, const std::string& path, uint8_t* target, uint32_t count);

    std::string name;
    uint32_t currentOffset = 0;
    std::unique_ptr<Utilities> utilities;
};
