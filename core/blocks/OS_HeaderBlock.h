// OS_HeaderBlock: the 512-byte OSIP header at the start of an OS image. It
// tells the boot code where each OS image lies in the file (in 512-byte
// blocks), where to load it and where to hand off, and doubles as a PC master
// boot record whose partition table lists the images marked as partitions.
//
// Layout (all integers little-endian; N images, K partition entries):
//   0    4  signature                 8    1  N
//   4    1  reserved                  9    1  1
//   5    1  header minor revision    10    2  32 + 24N (end of the descriptors)
//   6    1  header major revision    12   20  zero
//   7    1  XOR of bytes [0, 32 + 24N) without byte 7
//   32 + 24i  24  image descriptor i; then 0xFF up to 439
//   440  4  zero, 444  2  zero
//   446 + 16j 16  partition entry j; then zero up to 509
//   510  2  0x55 0xAA
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MemoryBlock.h"

class PlatformConfig;
class Utilities;

namespace OsipLayout {

constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kLogicalBlockSize = 512;

constexpr uint32_t kSignatureOffset = 0;
constexpr uint32_t kReservedOffset = 4;
constexpr uint32_t kMinorRevisionOffset = 5;
constexpr uint32_t kMajorRevisionOffset = 6;
constexpr uint32_t kChecksumOffset = 7;
constexpr uint32_t kImageCountOffset = 8;
constexpr uint32_t kHeaderFlagOffset = 9;
constexpr uint8_t kHeaderFlag = 1;
constexpr uint32_t kDescriptorEndOffset = 10;
constexpr uint32_t kZeroFieldOffset = 12;

// Image descriptors and the fields inside one.
constexpr uint32_t kDescriptorTableOffset = 32;
constexpr uint32_t kDescriptorSize = 24;
constexpr uint32_t kDescMinorRevision = 0;
constexpr uint32_t kDescMajorRevision = 2;
constexpr uint32_t kDescStartingBlock = 4;
constexpr uint32_t kDescDestination = 8;
constexpr uint32_t kDescHandoff = 12;
constexpr uint32_t kDescBlockCount = 16;
constexpr uint32_t kDescAttributes = 20;
constexpr uint32_t kDescReserved = 21;
constexpr uint32_t kDescReservedCount = 3;
static_assert(kDescReserved + kDescReservedCount == kDescriptorSize, "descriptor layout");

// Without images the first 16 bytes of the descriptor area stay zero and the
// 0xFF fill starts here.
constexpr uint32_t kNoImageFillOffset = 48;
// The master-boot-record part.
constexpr uint32_t kDiskSignatureOffset = 440;
constexpr uint32_t kReservedWordOffset = 444;
constexpr uint32_t kPartitionTableOffset = 446;
constexpr uint32_t kPartitionEntrySize = 16;
constexpr uint32_t kPartStatus = 0;
constexpr uint32_t kPartFirstChs = 1;
constexpr uint32_t kPartType = 4;
constexpr uint32_t kPartLastChs = 5;
constexpr uint32_t kPartSourcePointer = 8;
constexpr uint32_t kPartBlockCount = 12;
static_assert(kPartBlockCount + 4 == kPartitionEntrySize, "partition entry layout");
constexpr uint8_t kPartChs[3] = {0xFE, 0xFF, 0xFF};
constexpr uint32_t kBootSignatureOffset = 510;
constexpr uint8_t kBootSignature[2] = {0x55, 0xAA};
static_assert(kBootSignatureOffset + 2 == kHeaderSize, "boot signature closes the header");

// Descriptors must end before the disk signature, partition entries before
// the boot signature.
constexpr uint32_t kMaxImages = (kDiskSignatureOffset - kDescriptorTableOffset) / kDescriptorSize;
constexpr uint32_t kMaxPartitions = (kBootSignatureOffset - kPartitionTableOffset) / kPartitionEntrySize;
static_assert(kMaxImages == 17 && kMaxPartitions == 4, "OSIP capacity");

constexpr uint32_t DescriptorOffset(uint32_t image) {
    return kDescriptorTableOffset + kDescriptorSize * image;
}
constexpr uint32_t PartitionOffset(uint32_t entry) {
    return kPartitionTableOffset + kPartitionEntrySize * entry;
}

}  // namespace OsipLayout

// One "os_image" element of the OS XML, as the header and the writer use it.
struct OsImageEntry {
    uint16_t minorRevision = 0;
    uint16_t majorRevision = 0;
    std::string path;  // untrimmed text of "image_filepath"
    bool isSigned = false;
    uint32_t startingBlock = 0;  // 0: right after the previous image
    uint32_t destination = 0;
    uint32_t handoff = 0;
    uint8_t attributes = 0;
    uint8_t reserved = 0;
    bool isPartition = false;
    uint8_t partitionStatus = 0;
    uint8_t partitionType = 0;
    uint32_t sourcePointerUsb = 0;
};

class OS_HeaderBlock : public MemoryBlock {
public:
    OS_HeaderBlock();
    ~OS_HeaderBlock() override;

    // Composes the whole header from the OS XML at `osXmlPath`, which becomes
    // the current XML document. Refused input stops the run (status 255).
    void Compose(const std::string& osXmlPath);

    // Every "os_image" of the current XML document, in document order. A
    // child that no image carries reads as empty text, that is 0 (an empty
    // path, which the file checks then stop on). The run stops (status 255)
    // when an image lacks a child that another image carries or has one
    // twice, when "is_image_signed" is not 0 or 1, or when there are more
    // images than the header has descriptors for.
    static std::vector<OsImageEntry> ReadImages();

private:
    std::unique_ptr<PlatformConfig> platformConfig;
    std::unique_ptr<Utilities> utilities;
};
