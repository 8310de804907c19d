// Grendavale firmware pieces that carry a 296-byte FIP header in front of
// their firmware: SCU, QV (with the OEM hooks), mQV, video encoder and video
// decoder.
//
// SCU and mQV own fixed regions that the firmware is padded to with 0xFF. A
// file larger than its region is refused: its VRL covers only the region, so
// the device would run bytes nobody signed, and every later piece would move.
#include "FWStitching.h"

#include <cinttypes>
#include <exception>
#include <functional>
#include <iostream>

#include "utils.h"

namespace {

using Component = GrendavaleStitchOptions::Component;
using Store = GrendavaleStitchOptions;

// How one writer differs from the others; the piece's facts are its
// component's row.
struct FipPiece {
    const char* writer;       // in the invalid-stream message
    Component component;
    bool reportText;          // the report carries the exception's text and an end of line
    bool catchAll;            // the report also covers exceptions that are not std::exception
    bool extraInputFirst;     // the second input (the OEM hooks) goes before the first
};

const FipPiece kScu{"WriteGrendavaleScuWithFipFirmware", Component::Scu, false, true, false};
const FipPiece kQv{"WriteGrendavaleQVFirmware", Component::Qv, true, false, true};
const FipPiece kMqv{"WriteGrendavaleMqvFirmware", Component::Mqv, true, false, false};
const FipPiece kVideoEncoder{"WriteGrendavaleVideoEncoderWithFipFirmware", Component::VideoEncoder, true, false,
                             false};
const FipPiece kVideoDecoder{"WriteGrendavaleVideoDecoderWithFipFirmware", Component::VideoDecoder, true, false,
                             false};

// Composes the header given the fill that will follow the firmware, and
// returns the block to write.
using ComposeHeader = std::function<MemoryBlock&(uint32_t fill)>;

bool WriteFipPiece(FWStitching& engine, FILE* file, bool sign, const FipPiece& spec,
                   const ComposeHeader& compose) {
    if (file == nullptr) {
        std::fprintf(stderr, "Invalid File Pointer, FWStitching::%s \n", spec.writer);
        return false;
    }
    const GrdvlComponentRow& row = GrdvlRow(spec.component);
    try {
        Store* options = Store::Instance();
        uint32_t fill = 0;
        if (row.region != 0) {
            const std::string path = options->fileTable[row.inputKey];
            const uint32_t size = Utilities::FileSizeWithoutArb(path);
            if (size > row.region) {
                std::fprintf(stderr,
                             "\nError: the %s file %s is %" PRIu32 " bytes long (without trailer); "
                             "its region holds at most %" PRIu32 " bytes\n",
                             row.piece, path.c_str(), size, row.region);
                return false;
            }
            fill = row.region - size;
        }
        MemoryBlock& header = compose(fill);

        // The bytes behind the VRL, exactly as they are signed and written.
        FWStitching::Container content(header.data, header.data + header.length);
        const char* const inputs[2] = {spec.extraInputFirst ? row.extraInputKey : row.inputKey,
                                       spec.extraInputFirst ? row.inputKey : row.extraInputKey};
        for (const char* key : inputs) {
            if (key == nullptr) {
                continue;
            }
            const std::string path = options->fileTable[key];
            if (!engine.WriteFileContentsToContainer(path, &content, 0)) {
                std::fprintf(stderr, "\nError: cannot read the %s piece's file %s\n", row.piece,
                             path.c_str());
                return false;
            }
        }
        content.resize(content.size() + fill, 0xFF);
        const GrdvlPieceSigning signing{row.piece, spec.component, Store::MagicOf(spec.component)};
        return engine.WriteGrendavalePiece(file, sign, signing, content,
                                           static_cast<uint32_t>(content.size()));
    } catch (const std::exception& e) {
        std::cerr << row.errorLine;
        if (spec.reportText) {
            std::cerr << e.what() << std::endl;
        }
        return false;
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        if (!spec.catchAll) {
            throw;
        }
        std::cerr << row.errorLine;
        return false;
    }
}

}  // namespace

bool FWStitching::WriteGrendavaleScuWithFip(FILE* file, bool sign) {
    return WriteFipPiece(*this, file, sign, kScu, [this](uint32_t) -> MemoryBlock& {
        using namespace GrdvlFrameLayout;
        // The header checksum (16) and the file checksum entry (24) are set so
        // that byte 24 holds the file's XOR8 and all 296 bytes XOR to zero.
        const uint8_t fileChecksum = scuFipHeader.Compose();
        scuFipHeader.SetValue8(kChecksum, fileChecksum ^ scuFipHeader.CalcBlockChecksum(0, kSize));
        scuFipHeader.SetValue8(Entry(0) + kEntryChecksum, scuFipHeader.CalcBlockChecksum(0, kSize));
        return scuFipHeader;
    });
}

bool FWStitching::WriteGrendavaleQVFirmware(FILE* file, bool sign) {
    return WriteFipPiece(*this, file, sign, kQv, [this](uint32_t) -> MemoryBlock& {
        qvFipHeader.Compose();
        return qvFipHeader;
    });
}

bool FWStitching::WriteGrendavaleMqvFirmware(FILE* file, bool sign) {
    return WriteFipPiece(*this, file, sign, kMqv, [this](uint32_t fill) -> MemoryBlock& {
        mqvFipHeader.Compose(fill);
        return mqvFipHeader;
    });
}

bool FWStitching::WriteGrendavaleVideoEncoderWithFip(FILE* file, bool sign) {
    return WriteFipPiece(*this, file, sign, kVideoEncoder, [this](uint32_t) -> MemoryBlock& {
        vecFipHeader.Compose();
        return vecFipHeader;
    });
}

bool FWStitching::WriteGrendavaleVideoDecoderWithFip(FILE* file, bool sign) {
    return WriteFipPiece(*this, file, sign, kVideoDecoder, [this](uint32_t) -> MemoryBlock& {
        vedFipHeader.Compose();
        return vedFipHeader;
    });
}
