#include "ImageLayout.h"

#include <utility>

#include "FWStitching.h"
#include "utils.h"

namespace {

// The size a file part takes with its slot fill; refuses a file larger than
// a fixed slot.
uint32_t FileSpan(const ImagePart& part, const ImageRoad& road) {
    const uint32_t size = Utilities::FileSizeWithoutArb(part.path);
    switch (part.slot) {
        case ImagePart::Slot::None:
            return size;
        case ImagePart::Slot::Fixed:
            if (size > part.slotSize) {
                road.Oversized(part, size);
            }
            return part.slotSize;
        case ImagePart::Slot::Next4KBlock:
            return Utilities::SizeIn4KBlocks(size);
    }
    return size;
}

}  // namespace

ImagePart& ImageLayout::AddFile(const std::string& name, const std::string& path) {
    ImagePart part;
    part.name = name;
    part.path = path;
    parts.push_back(std::move(part));
    return parts.back();
}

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

void ImageLayout::AddLimit(uint32_t offset, const std::string& name) {
    ImagePart part;
    part.kind = ImagePart::Kind::Limit;
    part.name = name;
    part.offset = offset;
    parts.push_back(std::move(part));
}

void ImageLayout::Check(const ImageRoad& road) const {
    uint64_t end = 0;
    bool endKnown = true;
    for (const ImagePart& part : parts) {
        if (part.offset != ImagePart::kAtEnd) {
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
                end += part.size;
                endKnown = endKnown && part.size != 0;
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
        if (part.offset != ImagePart::kAtEnd) {
            road.FillTo(file, part);
        }
        switch (part.kind) {
            case ImagePart::Kind::File:
                Utilities::AppendFile(file, part.path);
                if (part.slot != ImagePart::Slot::None) {
                    const uint32_t size = Utilities::FileSizeWithoutArb(part.path);
                    const uint32_t slot =
                        part.slot == ImagePart::Slot::Fixed ? part.slotSize : Utilities::SizeIn4KBlocks(size);
                    Utilities::PadFile(file, slot - size, 0);
                }
                break;
            case ImagePart::Kind::Composed:
                if (!part.writer(file)) {
                    return false;
                }
                break;
            case ImagePart::Kind::Zeros:
                Utilities::PadFile(file, part.size, 0x00);
                break;
            case ImagePart::Kind::Limit:
                break;
        }
    }
    return true;
}

void EngineFilledRoad::Overrun(const ImagePart& part, uint64_t reached) const {
    FWStitching::StopPaddingPast(part.name.c_str(), part.offset, reached);
}

void EngineFilledRoad::Oversized(const ImagePart& part, uint32_t) const {
    std::fprintf(stderr, "Invalid input file size for %s.\n", part.name.c_str());
    Utilities::abort("%s: %s is larger than its slot of %u bytes.", part.name.c_str(), part.path.c_str(),
                     static_cast<unsigned>(part.slotSize));
}

void EngineFilledRoad::FillTo(FILE* file, const ImagePart& part) const {
    engine.PadToOffset(file, part.offset, 0, part.name.c_str());
}
