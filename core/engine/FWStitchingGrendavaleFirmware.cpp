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
using MagicGetter = uint32_t (Store::*)() const;
using KeyGetter = std::string (Store::*)() const;

constexpr uint32_t kScuRegion = GrendavaleImageMap::kScuRegion;
constexpr uint32_t kMqvRegion = GrendavaleImageMap::kMqvRegion;

// How one writer differs from the others.
struct FipPiece {
    const char* writer;       // in the invalid-stream message
    const char* piece;        // names the piece in messages
    const char* errorLine;    // first line of an exception report
    bool reportText;          // the report carries the exception's text and an end of line
    bool catchAll;            // the report also covers exceptions that are not std::exception
    Component component;
    MagicGetter magic;
    KeyGetter files[2];       // written after the header in this order; second may be null
    uint32_t region;          // firmware padded with 0xFF up to this; 0 for none
};

const FipPiece kScu{"WriteGrendavaleScuWithFipFirmware", "SCU",
                    "\nError occurred while trying to Compose and Write FIP Header\n", false, true,
                    Component::Scu, &Store::GetScuMagicNum, {&Store::GetScuPathString, nullptr},
                    kScuRegion};
const FipPiece kQv{"WriteGrendavaleQVFirmware", "QV",
                   "\nError occurred while trying to Compose and Write QV Firmware\n", true, false,
                   Component::Qv, &Store::GetQvFwMagicNum,
                   {&Store::GetOemHooksPathString, &Store::GetQvPathString}, 0};
const FipPiece kMqv{"WriteGrendavaleMqvFirmware", "mQV",
                    "\nError occurred while trying to Compose and Write Mqv Firmware\n", true, false,
                    Component::Mqv, &Store::GetMqvMagicNum, {&Store::GetMqvPathString, nullptr},
                    kMqvRegion};
const FipPiece kVideoEncoder{"WriteGrendavaleVideoEncoderWithFipFirmware", "video encoder",
                             "\nError occurred while trying to Compose and Write FIP Header", true,
                             false, Component::VideoEncoder, &Store::GetVideoEncoderMagicNum,
                             {&Store::GetEncoderPathString, nullptr}, 0};
const FipPiece kVideoDecoder{"WriteGrendavaleVideoDecoderWithFipFirmware", "video decoder",
                             "\nError occurred while trying to Compose and Write FIP Header ", true,
                             false, Component::VideoDecoder, &Store::GetVideoDecoderMagicNum,
                             {&Store::GetDecoderPathString, nullptr}, 0};

// Composes the header given the fill that will follow the firmware, and
// returns the block to write.
using ComposeHeader = std::function<MemoryBlock&(uint32_t fill)>;

bool WriteFipPiece(FWStitching& engine, FILE* file, bool sign, const FipPiece& spec,
                   const ComposeHeader& compose) {
    if (file == nullptr) {
        std::fprintf(stderr, "Invalid File Pointer, FWStitching::%s \n", spec.writer);
        return false;
    }
    try {
        Store* options = Store::Instance();
        uint32_t fill = 0;
        if (spec.region != 0) {
            const std::string path = options->fileTable[(options->*spec.files[0])()];
            const uint32_t size = Utilities::FileSizeWithoutArb(path);
            if (size > spec.region) {
                std::fprintf(stderr,
                             "\nError: the %s file %s is %" PRIu32 " bytes long (without trailer); "
                             "its region holds at most %" PRIu32 " bytes\n",
                             spec.piece, path.c_str(), size, spec.region);
                return false;
            }
            fill = spec.region - size;
        }
        MemoryBlock& header = compose(fill);

        // The bytes behind the VRL, exactly as they are signed and written.
        FWStitching::Container content(header.data, header.data + header.length);
        for (const KeyGetter key : spec.files) {
            if (key == nullptr) {
                continue;
            }
            const std::string path = options->fileTable[(options->*key)()];
            if (!engine.WriteFileContentsToContainer(path, &content, 0)) {
                std::fprintf(stderr, "\nError: cannot read the %s piece's file %s\n", spec.piece,
                             path.c_str());
                return false;
            }
        }
        content.resize(content.size() + fill, 0xFF);
        const GrdvlPieceSigning signing{spec.piece, spec.component, (options->*spec.magic)()};
        return engine.WriteGrendavalePiece(file, sign, signing, content,
                                           static_cast<uint32_t>(content.size()));
    } catch (const std::exception& e) {
        std::cerr << spec.errorLine;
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
        std::cerr << spec.errorLine;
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
