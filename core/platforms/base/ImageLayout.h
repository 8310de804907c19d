// An integrated image in four phases: its parts and their offsets are
// declared, the layout is checked on the sizes known before a byte is
// written, the parts are written, then the image is closed (checksum word,
// trailer) and put at its name. Every family's image roads build one.
//
// A part whose size is only known once it is composed (a piece signed on the
// way) leaves the image end open: the next fixed offset is then checked when
// the walk reaches it, on the real position, before its fill is written. A
// fixed offset makes the end known again, so the parts behind it are checked
// beforehand once more.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ImagePart {
    static constexpr uint32_t kAtEnd = UINT32_MAX;
    // The size of a composed part that is known only once it is written.
    static constexpr uint32_t kUnknownSize = UINT32_MAX;

    enum class Kind {
        File,      // `path` appended without its "$ARB" trailer
        Composed,  // written by `writer`; `size` bytes if known beforehand, else kUnknownSize
        Zeros,     // `size` zero bytes
        Limit,     // writes nothing; nothing before it may pass `offset`
    };
    // Zeros after a file part, up to a slot for image and fill together.
    enum class Slot {
        None,
        Fixed,        // `slotSize` bytes; a larger file is refused
        Next4KBlock,  // past the file's next 4 KiB boundary
    };

    Kind kind = Kind::File;
    // What the road's texts name: a configuration key or a piece.
    std::string name;
    std::string path;
    std::function<bool(FILE*)> writer;
    uint32_t size = 0;
    // A fixed start, with zeros up to it from where the part before ends.
    uint32_t offset = kAtEnd;
    // Where a composed part's writer ends the image, filling it after its
    // `size` bytes itself; kAtEnd when it ends with them.
    uint32_t fillEnd = kAtEnd;
    Slot slot = Slot::None;
    uint32_t slotSize = 0;
    // A gated log line naming `path`, before the part and its fill.
    const char* logFormat = nullptr;

    ImagePart& At(uint32_t start) {
        offset = start;
        return *this;
    }
    ImagePart& InSlot(uint32_t bytes) {
        slot = Slot::Fixed;
        slotSize = bytes;
        return *this;
    }
    ImagePart& FilledUpTo(uint32_t end) {
        fillEnd = end;
        return *this;
    }
    ImagePart& InNext4KBlock() {
        slot = Slot::Next4KBlock;
        return *this;
    }
    ImagePart& Logged(const char* format, const std::string& logged) {
        logFormat = format;
        path = logged;
        return *this;
    }
};

class FWStitching;
class OutputFile;

// How an image ends once its parts are written: a checksum word over the
// written bytes, stored at an offset, then the trailer (FUPH).
struct ImageClosing {
    static constexpr uint32_t kNoWord = UINT32_MAX;
    // Where the checksum word goes; kNoWord for an image without one. The
    // word is the XOR of the image's little-endian words, those of the
    // skipped region left out.
    uint32_t wordOffset = kNoWord;
    // The region left out, from `skipStart`, `skipLength` bytes.
    uint32_t skipStart = 0;
    int32_t skipLength = 0;
    // Appends the trailer; every byte before it has reached the file. False
    // when the trailer cannot be made (it has said why).
    std::function<bool(OutputFile&)> trailer;
};

// How one road fills and refuses, in the texts it has always printed.
class ImageRoad {
public:
    virtual ~ImageRoad() = default;
    // The parts before `part` already reach `reached`, past its offset: stops
    // the run.
    [[noreturn]] virtual void Overrun(const ImagePart& part, uint64_t reached) const = 0;
    // The file of `part`, `size` bytes, does not fit its slot: stops the run.
    [[noreturn]] virtual void Oversized(const ImagePart& part, uint32_t size) const = 0;
    // Zeros from the end of `file` up to the offset of `part`, the real
    // position checked first; a limit is only checked.
    virtual void FillTo(FILE* file, const ImagePart& part) const = 0;
};

class ImageLayout {
public:
    ImagePart& AddFile(const std::string& name, const std::string& path);
    ImagePart& AddComposed(const std::string& name, std::function<bool(FILE*)> writer,
                           uint32_t knownSize = ImagePart::kUnknownSize);
    void AddZeros(uint32_t count);
    void AddLimit(uint32_t offset, const std::string& name);

    bool Empty() const { return parts.empty(); }

    // Walks the sizes known beforehand (the file parts are measured, which
    // also stops the run on a missing file) and stops the run with the road's
    // text at the first part that runs into a fixed offset or out of its slot.
    void Check(const ImageRoad& road) const;
    // Writes the parts in order. False when a composed part's writer gives
    // false; the parts after it are not written. After each part whose size
    // is known the image must end where the declarations put it (a file's
    // size, its slot, a known composed size or its fill end, a zero run);
    // otherwise every later part would stand at the wrong offset, so the run
    // stops there naming the part, before any commit.
    bool Write(FILE* file, const ImageRoad& road) const;

    void CloseWith(ImageClosing how) { closing = std::move(how); }
    // Write, then the closing, then the image put at its name. False, and
    // the image never at its name, when a part or the trailer could not be
    // made. A checksum the bytes do not allow is printed, logged and thrown;
    // a write or commit that fails stops the run naming the output and the
    // system's reason.
    bool WriteAndClose(OutputFile& output, const ImageRoad& road, FWStitching& engine) const;

private:
    std::vector<ImagePart> parts;
    ImageClosing closing;
};

// A road whose fills the engine writes (Tarnholm, Grendavale): a part the
// image already runs past stops the run naming the part, its offset and how
// far the image reaches; a file larger than its slot names the file and the
// slot. A limit is only checked, on the real position.
class EngineFilledRoad : public ImageRoad {
public:
    explicit EngineFilledRoad(FWStitching& engine) : engine(engine) {}

    [[noreturn]] void Overrun(const ImagePart& part, uint64_t reached) const override;
    [[noreturn]] void Oversized(const ImagePart& part, uint32_t size) const override;
    void FillTo(FILE* file, const ImagePart& part) const override;

protected:
    FWStitching& engine;
};
