// On-disk layout of the 512-byte OS image profile header (OSIP) with its
// master-boot-record part, checked at compile time.
#pragma once

#include <cstdint>

#include "LayoutCheck.h"

namespace OsipLayout {

constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kLogicalBlockSize = 512;

constexpr uint32_t kSignatureOffset = 0;
constexpr uint32_t kReservedOffset = 4;
constexpr uint32_t kMinorRevisionOffset = 5;
constexpr uint32_t kMajorRevisionOffset = 6;
// One checksum byte, the only checksum in the header.
constexpr uint32_t kChecksumOffset = 7;
constexpr uint32_t kImageCountOffset = 8;
constexpr uint32_t kHeaderFlagOffset = 9;
// Value written at kHeaderFlagOffset.
constexpr uint8_t kHeaderFlag = 1;
constexpr uint32_t kDescriptorEndOffset = 10;
// Offset 12 lies in the gap between the 2-byte field at 10 and the descriptor table at 32, which
// kFields leaves out, so Fits does not check it.
constexpr uint32_t kZeroFieldOffset = 12;

// Image descriptors and the fields inside one.
constexpr uint32_t kDescriptorTableOffset = 32;
// Each image takes 24 bytes; DescriptorOffset(2) is 32 + 48 = 80.
constexpr uint32_t kDescriptorSize = 24;
constexpr uint32_t kDescMinorRevision = 0;
constexpr uint32_t kDescMajorRevision = 2;
constexpr uint32_t kDescStartingBlock = 4;
constexpr uint32_t kDescDestination = 8;
constexpr uint32_t kDescHandoff = 12;
constexpr uint32_t kDescBlockCount = 16;
constexpr uint32_t kDescAttributes = 20;
// Three reserved bytes, 21 to 23, close the descriptor so that 21 + 3 equals kDescriptorSize.
constexpr uint32_t kDescReserved = 21;
constexpr uint32_t kDescReservedCount = 3;
constexpr layout::Field kDescriptorFields[] = {{kDescMinorRevision, 2}, {kDescMajorRevision, 2}, {kDescStartingBlock, 4},
                                               {kDescDestination, 4},   {kDescHandoff, 4},       {kDescBlockCount, 4},
                                               {kDescAttributes, 1},    {kDescReserved, kDescReservedCount}};
static_assert(layout::Fits(kDescriptorFields, kDescriptorSize), "descriptor layout");

// Without images the first 16 bytes of the descriptor area stay zero and the
// 0xFF fill starts here.
constexpr uint32_t kNoImageFillOffset = 48;
// The master-boot-record part.
constexpr uint32_t kDiskSignatureOffset = 440;
// The 2 bytes between the disk signature (440 to 443) and the partition table at 446.
constexpr uint32_t kReservedWordOffset = 444;
constexpr uint32_t kPartitionTableOffset = 446;
// PartitionOffset(3) is 446 + 48 = 494, and that entry ends at 510, where the boot signature
// starts.
constexpr uint32_t kPartitionEntrySize = 16;
constexpr uint32_t kPartStatus = 0;
constexpr uint32_t kPartFirstChs = 1;
constexpr uint32_t kPartType = 4;
constexpr uint32_t kPartLastChs = 5;
constexpr uint32_t kPartSourcePointer = 8;
constexpr uint32_t kPartBlockCount = 12;
constexpr layout::Field kPartitionFields[] = {{kPartStatus, 1}, {kPartFirstChs, 3},      {kPartType, 1},
                                              {kPartLastChs, 3}, {kPartSourcePointer, 4}, {kPartBlockCount, 4}};
static_assert(layout::Fits(kPartitionFields, kPartitionEntrySize), "partition entry layout");
// Three bytes, the width of each CHS field in a partition entry.
constexpr uint8_t kPartChs[3] = {0xFE, 0xFF, 0xFF};
constexpr uint32_t kBootSignatureOffset = 510;
constexpr uint8_t kBootSignature[2] = {0x55, 0xAA};
static_assert(kBootSignatureOffset + 2 == kHeaderSize, "boot signature closes the header");

// Descriptors must end before the disk signature, partition entries before
// the boot signature.
constexpr uint32_t kMaxImages = (kDiskSignatureOffset - kDescriptorTableOffset) / kDescriptorSize;
// (510 - 446) / 16 is exactly 4; for images, (440 - 32) / 24 is exactly 17, so neither table
// leaves spare bytes.
constexpr uint32_t kMaxPartitions = (kBootSignatureOffset - kPartitionTableOffset) / kPartitionEntrySize;
static_assert(kMaxImages == 17 && kMaxPartitions == 4, "OSIP capacity");
// Both tables are sized to their maximum counts: descriptors end at 32 + 408 = 440 and partitions
// at 446 + 64 = 510. Fits therefore also rejects any change to kMaxImages or kMaxPartitions that
// would overlap the next field.
constexpr layout::Field kFields[] = {{kSignatureOffset, 4},
                                     {kReservedOffset, 1},
                                     {kMinorRevisionOffset, 1},
                                     {kMajorRevisionOffset, 1},
                                     {kChecksumOffset, 1},
                                     {kImageCountOffset, 1},
                                     {kHeaderFlagOffset, 1},
                                     {kDescriptorEndOffset, 2},
                                     {kDescriptorTableOffset, kDescriptorSize * kMaxImages},
                                     {kDiskSignatureOffset, 4},
                                     {kReservedWordOffset, 2},
                                     {kPartitionTableOffset, kPartitionEntrySize * kMaxPartitions},
                                     {kBootSignatureOffset, 2}};
static_assert(layout::Fits(kFields, kHeaderSize), "OSIP header layout");

// No bound is applied: images 0 to 16 lie in the table, and image 17 would give 440, the disk
// signature.
constexpr uint32_t DescriptorOffset(uint32_t image) {
    return kDescriptorTableOffset + kDescriptorSize * image;
}
// Valid for entries 0 to 3; entry 4 would give 510, the boot signature.
constexpr uint32_t PartitionOffset(uint32_t entry) {
    return kPartitionTableOffset + kPartitionEntrySize * entry;
}

}  // namespace OsipLayout
