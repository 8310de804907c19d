/*
 * Writes an image from an ordered list of parts: file parts, parts produced by a writer callback,
 * zero runs and limits. An ImageRoad pads each part to its declared offset and stops on overruns
 * and oversized files. Check walks the list beforehand and computes ends from sizes alone. Write
 * appends each part and compares the stream position with the end the part declares, stopping the
 * run on a mismatch. WriteAndClose then adds a checksum word and a trailer if the closing asks for
 * them, and commits the output. EngineFilledRoad is the road that pads through an FWStitching
 * engine.
 */
#include "ImageLayout.h"

#include <utility>

#include <cinttypes>
#include <optional>

#include "ByteOrder.h"
#include "FWStitching.h"
#include "MappedFile.h"
#include "OutputFile.h"
#include "utils.h"

namespace {


// A write that failed shows at the latest when the stream is flushed; such
// an output cannot be committed, and the failed commit stops the run.
void FlushOrStop(OutputFile& output) {
    // A clean flush does nothing more here; the commit itself happens at the end of WriteAndClose.
    if (std::fflush(output.get()) != 0) {
        output.CommitOrStop();
    }
}

// The XOR of the words of a region of the written image: summed where its
// bytes are, else read back by stream, which refuses with the reason.
uint32_t RegionChecksum(FWStitching& engine, const OutputFile& output, const MappedFile& mapped, uint32_t start,
                        int32_t length) {
    // When mapping fails, inPlace stays empty; an empty result from DwordChecksumInPlace also
    // falls back to the stream read.
    const std::optional<uint32_t> inPlace =
        mapped.Mapped() ? FWStitching::DwordChecksumInPlace(output.Name(), mapped.data(), mapped.size(), start, length)
                        : std::nullopt;
    return inPlace ? *inPlace : engine.CalculateDwordFileChecksum(output.Name(), start, length);
}

void WriteChecksumWord(FWStitching& engine, OutputFile& output, const ImageClosing& closing) {
    try {
        uint32_t checksum = 0;
        {
            // The mapping lives only in this block, so it is released before the word is written
            // through the stream.
            const MappedFile mapped(output.Path());
            checksum = RegionChecksum(engine, output, mapped, 0, 0);
            // Example: with skipStart 0x100 and skipLength 4, the word at 0x100 was in the
            // whole-image sum and is XORed out again, so the stored checksum leaves it out.
            if (closing.skipLength != 0) {
                // Summed twice, the region's words cancel out.
                checksum ^= RegionChecksum(engine, output, mapped, closing.skipStart, closing.skipLength);
            }
        }
        uint8_t word[4];
        StoreLe32(word, checksum);
        FILE* file = output.get();
        // After the word is written at wordOffset, the stream is sent back to the end, so a
        // trailer written next is appended instead of overwriting image bytes.
        if (fseeko(file, closing.wordOffset, SEEK_SET) != 0 || std::fwrite(word, 1, sizeof word, file) != sizeof word ||
            fseeko(file, 0, SEEK_END) != 0) {
            throw std::string("Error: could not write the image checksum word");
        }
    } catch (const std::string& error) {
        // The catch also sees std::string errors from the checksum helpers; each one is printed,
        // logged and rethrown unchanged to the caller of WriteAndClose.
        std::fprintf(stderr, "%s\n", error.c_str());
        Utilities::log(LogMask::Progress, "%s", error.c_str());
        throw;
    }
}

// The size a file part takes with its slot fill; refuses a file larger than
// a fixed slot.
uint32_t FileSpan(const ImagePart& part, const ImageRoad& road) {
    const uint32_t size = Utilities::FileSizeWithoutArb(part.path);
    switch (part.slot) {
        case ImagePart::Slot::None:
            return size;
        // Example: a 3000-byte file in a Fixed slot of 4096 spans 4096, while a 5000-byte file
        // goes to road.Oversized.
        case ImagePart::Slot::Fixed:
            if (size > part.slotSize) {
                road.Oversized(part, size);
            }
            return part.slotSize;
        case ImagePart::Slot::Next4KBlock:
            return Utilities::SizeIn4KBlocks(size);
    }
    // Reached only for a slot value outside the three enumerators; such a part counts its bare
    // size.
    return size;
}

// Where the next byte of `file` goes; UINT64_MAX when the stream cannot say.
uint64_t Position(FILE* file) {
    const off_t position = ftello(file);
    // A failed ftello returns -1, which becomes UINT64_MAX here.
    return position < 0 ? UINT64_MAX : static_cast<uint64_t>(position);
}

[[noreturn]] void StopOffDeclaration(const ImagePart& part, uint64_t reached, uint64_t declared) {
    // A zero run has no name, so its byte count names it in the message.
    const std::string name = part.kind == ImagePart::Kind::Zeros ? "a run of " + std::to_string(part.size) +
                                                                       " zero bytes"
                                                                 : part.name;
    std::fprintf(stderr, "Error: the image reaches 0x%" PRIX64 " after %s, not 0x%" PRIX64 " as declared\n",
                 reached, name.c_str(), declared);
    Utilities::abort("The image reaches 0x%" PRIX64 " after %s, not 0x%" PRIX64 " as declared", reached,
                     name.c_str(), declared);
}

}  // namespace

// Only name and path are set here; offset, slot and log format keep ImagePart's defaults unless
// the caller sets them through the returned reference.
ImagePart& ImageLayout::AddFile(const std::string& name, const std::string& path) {
    ImagePart part;
    part.name = name;
    part.path = path;
    parts.push_back(std::move(part));
    return parts.back();
}

// knownSize may be ImagePart::kUnknownSize. Check then cannot compare ends until a later part with
// an explicit offset, and Write compares this part's end only when fillEnd is set.
ImagePart& ImageLayout::AddComposed(const std::string& name, std::function<bool(FILE*)> writer,
                                    uint32_t knownSize) {
    ImagePart part;
    part.kind = ImagePart::Kind::Composed;
    part.name = name;
    part.writer = std::move(writer);
    part.size = knownSize;
    parts.push_back(std::move(part));
    return parts.back();
}

void ImageLayout::AddZeros(uint32_t count) {
    ImagePart part;
    part.kind = ImagePart::Kind::Zeros;
    part.size = count;
    parts.push_back(std::move(part));
}

// A limit writes nothing: Check compares the running end with its offset, and Write passes it to
// FillTo, which only checks the position.
void ImageLayout::AddLimit(uint32_t offset, const std::string& name) {
    ImagePart part;
    part.kind = ImagePart::Kind::Limit;
    part.name = name;
    part.offset = offset;
    parts.push_back(std::move(part));
}

// Example: a 0x1000-byte zero run at offset 0, followed by a part declared at offset 0x800, leaves
// end at 0x1000, which is past 0x800, so road.Overrun is called.
void ImageLayout::Check(const ImageRoad& road) const {
    uint64_t end = 0;
    bool endKnown = true;
    for (const ImagePart& part : parts) {
        if (part.offset != ImagePart::kAtEnd) {
            // Offsets may not go back behind a known end; a part at kAtEnd simply follows the
            // running end.
            if (endKnown && end > part.offset) {
                road.Overrun(part, end);
            }
            // Past an open end the write checks the real position.
            end = part.offset;
            endKnown = true;
        }
        switch (part.kind) {
            case ImagePart::Kind::File:
                end += FileSpan(part, road);
                break;
            case ImagePart::Kind::Composed:
                // After a part of unknown size the sums go on, but no offset is compared until an
                // explicit offset makes the end known again.
                if (part.size == ImagePart::kUnknownSize) {
                    endKnown = false;
                } else {
                    end += part.size;
                }
                break;
            case ImagePart::Kind::Zeros:
                end += part.size;
                break;
            case ImagePart::Kind::Limit:
                break;
        }
    }
}

bool ImageLayout::Write(FILE* file, const ImageRoad& road) const {
    for (const ImagePart& part : parts) {
        if (part.logFormat != nullptr) {
            Utilities::log(LogMask::Progress, part.logFormat, part.path.c_str());
        }
        // A part at kAtEnd is written where the previous one stopped, with no padding.
        if (part.offset != ImagePart::kAtEnd) {
            road.FillTo(file, part);
        }
        const uint64_t start = Position(file);
        // Where the part's declaration ends the image; nothing to compare
        // for a composed part of unknown size, nor for a limit.
        std::optional<uint64_t> declaredEnd;
        switch (part.kind) {
            case ImagePart::Kind::File: {
                Utilities::AppendFile(file, part.path);
                const uint32_t size = Utilities::FileSizeWithoutArb(part.path);
                uint32_t span = size;
                if (part.slot != ImagePart::Slot::None) {
                    span = part.slot == ImagePart::Slot::Fixed ? part.slotSize : Utilities::SizeIn4KBlocks(size);
                    if (size > span) {
                        // Grown since the layout was checked.
                        road.Oversized(part, size);
                    }
                    // Pads the slot with zero bytes from the file's end up to its span.
                    Utilities::PadFile(file, span - size, 0);
                }
                declaredEnd = start + span;
                break;
            }
            case ImagePart::Kind::Composed:
                if (!part.writer(file)) {
                    return false;
                }
                // A set fillEnd takes precedence over size as the end the writer must reach.
                if (part.fillEnd != ImagePart::kAtEnd) {
                    declaredEnd = part.fillEnd;
                } else if (part.size != ImagePart::kUnknownSize) {
                    declaredEnd = start + part.size;
                }
                break;
            case ImagePart::Kind::Zeros:
                Utilities::PadFile(file, part.size, 0x00);
                declaredEnd = start + part.size;
                break;
            case ImagePart::Kind::Limit:
                break;
        }
        // Example: a file in a 4096-byte slot that starts at 0x2000 must leave the stream at
        // 0x3000; any other position stops the run.
        if (declaredEnd && Position(file) != *declaredEnd) {
            StopOffDeclaration(part, Position(file), *declaredEnd);
        }
    }
    return true;
}

bool ImageLayout::WriteAndClose(OutputFile& output, const ImageRoad& road, FWStitching& engine) const {
    // Write returns false only when a composed writer fails, and the output is then left
    // uncommitted.
    if (!Write(output.get(), road)) {
        return false;
    }
    if (closing.wordOffset != ImageClosing::kNoWord) {
        // Flushed so that the mapping and the stream reads see every byte written so far.
        FlushOrStop(output);
        WriteChecksumWord(engine, output, closing);
    }
    // Whatever the trailer appends comes after the checksum was computed.
    if (closing.trailer) {
        FlushOrStop(output);
        if (!closing.trailer(output)) {
            return false;
        }
    }
    // Reached only when every earlier step succeeded.
    output.CommitOrStop();
    return true;
}

void EngineFilledRoad::Overrun(const ImagePart& part, uint64_t reached) const {
    // A limit gets its own message about passing the offset; every other part gets the engine's
    // generic padding message.
    if (part.kind == ImagePart::Kind::Limit) {
        // The trailer covers the image up to the limit only.
        FWStitching::StopPaddingPast(part.name.c_str(), part.offset, reached,
                                     "The image passes offset 0x%" PRIX32 ": it already reaches 0x%" PRIX64);
    }
    FWStitching::StopPaddingPast(part.name.c_str(), part.offset, reached);
}

void EngineFilledRoad::Oversized(const ImagePart& part, uint32_t) const {
    // Stops the run with the part's name, path and slot size.
    std::fprintf(stderr, "Invalid input file size for %s.\n", part.name.c_str());
    Utilities::abort("%s: %s is larger than its slot of %u bytes.", part.name.c_str(), part.path.c_str(),
                     static_cast<unsigned>(part.slotSize));
}

void EngineFilledRoad::FillTo(FILE* file, const ImagePart& part) const {
    // Any part other than a limit is padded with zeros up to its offset by the engine; a limit
    // pads nothing and only checks the position.
    if (part.kind != ImagePart::Kind::Limit) {
        engine.PadToOffset(file, part.offset, 0, part.name.c_str());
        return;
    }
    const off_t position = ftello(file);
    // A failed ftello is handled the same way as a position past the limit.
    if (position < 0 || static_cast<uint64_t>(position) > part.offset) {
        Overrun(part, static_cast<uint64_t>(position));
    }
}
