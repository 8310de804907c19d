/*
 * Builds the 512-byte OSIP header from an OS XML. Compose makes the XML the current document
 * through platformConfig, writes the fixed header fields, then takes every os_image from
 * ReadImages, which reads each image's children after ChildrenNoImageCarries has marked the
 * children that no image has. Descriptors are written in image order, and the checksum is inserted
 * over the header and descriptors only. Then come the 0xFF fill, the zero fields, the partition
 * table for the images marked as partitions, and the boot signature. Any refused value stops the
 * run through RefuseOsXml.
 */
#include "OS_HeaderBlock.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string>

#include "Numbers32.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "XmlHelper.h"
#include "utils.h"

namespace {

using namespace OsipLayout;


// The children of an "os_image". Each is carried once by every image or by
// none: a child no image carries reads as empty text, that is 0, while one
// that only some carry is refused. Values are read per image, so a missing
// child cannot pull in another image's value.
enum Child {
    // Each value indexes both kChildNames and the per-image text array, so this order must match
    // the order of kChildNames.
    kMinorRevision,
    kMajorRevision,
    kImageFilepath,
    kIsImageSigned,
    kStartingBlock,
    kDestinationPointer,
    kHandoffPointer,
    kImageAttributes,
    kVelunReserved,
    kIsPartition,
    kPartitionStatus,
    kPartitionType,
    kSourcePointerUsb,
    kChildCount
};

const char* const kChildNames[kChildCount] = {
    "minor_revision",     "major_revision",   "image_filepath",
    "is_image_signed",    "starting_LBA_in_512_byte_blocks",
    "destination_pointer", "handoff_pointer", "image_attributes",
    "velun_reserved",     "is_partition",     "partition_status",
    "partition_type",     "source_pointer_usb"};

// The message goes to standard error and again to Utilities::abort; callers rely on this never
// returning.
[[noreturn]] void RefuseOsXml(const std::string& message) {
    std::fprintf(stderr, "Error in OS XML: %s\n", message.c_str());
    Utilities::abort("Error in OS XML: %s", message.c_str());
}

// Decimal as the C library reads it: leading white space skipped, reading
// stops at the first non-digit, nothing numeric gives 0.
uint32_t Decimal(const std::string& text) {
    return Strtoul32(text, 10);
}

// The signed flag decides whether a VRL goes in front of the image; a value
// read loosely ("yes", "2") would let header and image disagree.
bool ReadSignedFlag(const std::string& text, uint32_t image) {
    // Trimming lets " 1\n" pass as 1, while text of only white space becomes empty
    // (find_first_not_of gives npos, so the erase clears everything) and is refused below.
    std::string trimmed = text;
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
    const bool digitsOnly =
        !trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    // Digits first, then value: "01" passes as 1, while "2", "-1", "yes" and empty text are
    // refused.
    if (!digitsOnly || Decimal(trimmed) > 1) {
        RefuseOsXml("os_image " + std::to_string(image) + ": is_image_signed must be 0 or 1, not \"" +
                    text + "\"");
    }
    return Decimal(trimmed) == 1;
}

std::string ChildPath(uint32_t image, Child child) {
    // The parentheses make the 1-based index count across all os_image nodes in document order
    // rather than among siblings, so image 2 and kHandoffPointer select handoff_pointer of the
    // second os_image in the document.
    return "(" + OS_STITCHING_XPATHS::OS_IMAGE_NODE + ")[" + std::to_string(image) + "]/" +
           kChildNames[child];
}

// Which children no "os_image" carries.
using AbsentChildren = std::array<bool, kChildCount>;

AbsentChildren ChildrenNoImageCarries(XmlHelper* xml) {
    AbsentChildren absent{};
    // A child is absent only when no os_image has it; one image carrying it makes it required of
    // all.
    for (int child = 0; child < kChildCount; ++child) {
        absent[child] = xml->GetNodeCount(OS_STITCHING_XPATHS::OS_IMAGE_NODE + "/" + kChildNames[child]) == 0;
    }
    return absent;
}

OsImageEntry ReadImage(XmlHelper* xml, uint32_t image, const AbsentChildren& absent) {
    std::string text[kChildCount];
    for (int child = 0; child < kChildCount; ++child) {
        if (absent[child]) {
            continue;
        }
        const std::string path = ChildPath(image, static_cast<Child>(child));
        const int count = xml->GetNodeCount(path);
        // Both a missing child and a doubled child are refused, so one image cannot quietly read 0
        // while another gives a value.
        if (count != 1) {
            RefuseOsXml("os_image " + std::to_string(image) + " must carry \"" + kChildNames[child] +
                        "\" exactly once (found " + std::to_string(count) + ")");
        }
        text[child] = xml->SelectSingleNode(path, 0);
    }
    OsImageEntry entry;
    entry.minorRevision = static_cast<uint16_t>(Decimal(text[kMinorRevision]));
    entry.majorRevision = static_cast<uint16_t>(Decimal(text[kMajorRevision]));
    entry.path = text[kImageFilepath];
    // An absent flag means unsigned without any check; a present one must pass ReadSignedFlag.
    entry.isSigned = !absent[kIsImageSigned] && ReadSignedFlag(text[kIsImageSigned], image);
    entry.startingBlock = Decimal(text[kStartingBlock]);
    entry.destination = Decimal(text[kDestinationPointer]);
    entry.handoff = Decimal(text[kHandoffPointer]);
    // Narrowing keeps the low byte: an attributes value of 300 is stored as 44.
    entry.attributes = static_cast<uint8_t>(Decimal(text[kImageAttributes]));
    entry.reserved = static_cast<uint8_t>(Decimal(text[kVelunReserved]));
    // The test follows the narrowing, so "256" becomes 0 and the image is not a partition.
    entry.isPartition = static_cast<uint8_t>(Decimal(text[kIsPartition])) != 0;
    entry.partitionStatus = static_cast<uint8_t>(Decimal(text[kPartitionStatus]));
    entry.partitionType = static_cast<uint8_t>(Decimal(text[kPartitionType]));
    entry.sourcePointerUsb = Decimal(text[kSourcePointerUsb]);
    return entry;
}

}  // namespace

OS_HeaderBlock::OS_HeaderBlock()
    : MemoryBlock("OS_HeaderBlock", OsipLayout::kHeaderSize),
      platformConfig(std::make_unique<PlatformConfig>()),
      utilities(std::make_unique<Utilities>()) {}

OS_HeaderBlock::~OS_HeaderBlock() = default;

std::vector<OsImageEntry> OS_HeaderBlock::ReadImages() {
    XmlHelper* xml = XmlHelper::Instance();
    const int count = xml->GetNodeCount(OS_STITCHING_XPATHS::OS_IMAGE_NODE);
    // Checked before any image is read, so an oversized list is refused without touching its
    // children.
    if (count > static_cast<int>(kMaxImages)) {
        RefuseOsXml("the OSIP header holds at most " + std::to_string(kMaxImages) + " os_image entries, found " +
                    std::to_string(count));
    }
    const AbsentChildren absent = ChildrenNoImageCarries(xml);
    std::vector<OsImageEntry> images;
    // XPath positions start at 1, and the vector keeps document order with image 1 at index 0.
    for (int image = 1; image <= count; ++image) {
        images.push_back(ReadImage(xml, static_cast<uint32_t>(image), absent));
    }
    return images;
}

void OS_HeaderBlock::Compose(const std::string& osXmlPath) {
    platformConfig->SetFile(osXmlPath);
    XmlHelper* xml = XmlHelper::Instance();

    SetValue32(kSignatureOffset, Decimal(xml->SelectSingleNode("//osip_header/signature", 0)));
    SetValue8(kReservedOffset,
              static_cast<uint8_t>(Decimal(xml->SelectSingleNode("//osip_header/velun_reserved", 0))));
    SetValue8(kMinorRevisionOffset,
              static_cast<uint8_t>(Decimal(xml->SelectSingleNode("//osip_header/header_minor_revision", 0))));
    SetValue8(kMajorRevisionOffset,
              static_cast<uint8_t>(Decimal(xml->SelectSingleNode("//osip_header/header_major_revision", 0))));
    // Byte 7 stays zero until InsertCheckSum writes the real value below.
    SetValue8(kChecksumOffset, 0);
    SetValue8(kHeaderFlagOffset, kHeaderFlag);
    // Also clears the first descriptor's place, which stays zero without images.
    Fill(kZeroFieldOffset, kNoImageFillOffset, 0);

    const std::vector<OsImageEntry> images = ReadImages();
    uint32_t partitions = 0;
    for (const OsImageEntry& image : images) {
        partitions += image.isPartition ? 1 : 0;
    }
    // The partition table has room for only kMaxPartitions entries, so this is refused before any
    // descriptor is written.
    if (partitions > kMaxPartitions) {
        RefuseOsXml("the OSIP header holds at most " + std::to_string(kMaxPartitions) +
                    " partition entries, " + std::to_string(partitions) + " os_image entries set is_partition");
    }

    // Block counts include the VRL a signed image is written behind.
    std::vector<uint32_t> blockCounts;
    // Block 0 holds this header, so the first image without a starting block begins at block 1.
    // Images of 10 and 5 blocks with no starting blocks start at 1 and 11. A third image given
    // block 100 starts there and moves the next default to 100 plus its size.
    uint64_t nextStart = 1;
    for (uint32_t i = 0; i < images.size(); ++i) {
        const OsImageEntry& image = images[i];
        const uint32_t base = DescriptorOffset(i);
        const uint32_t blocks = Utilities::FileSizeInLogicalBlocks(image.path, image.isSigned);
        const uint64_t start = image.startingBlock != 0 ? image.startingBlock : nextStart;
        // Only a running position can pass 32 bits, since a given block is already 32-bit;
        // nextStart is 64-bit, so the sum cannot wrap.
        if (start > UINT32_MAX) {
            RefuseOsXml("os_image " + std::to_string(i + 1) +
                        " would start beyond the last addressable block; give its starting_LBA_in_512_byte_blocks");
        }
        nextStart = start + blocks;
        // Kept by image index for the partition table, which needs each partition's size.
        blockCounts.push_back(blocks);

        SetValue16(base + kDescMinorRevision, image.minorRevision);
        SetValue16(base + kDescMajorRevision, image.majorRevision);
        SetValue32(base + kDescStartingBlock, static_cast<uint32_t>(start));
        SetValue32(base + kDescDestination, image.destination);
        SetValue32(base + kDescHandoff, image.handoff);
        Utilities::log(LogMask::SecurityIndex, "image:%d, dest_ptr:%#x, signed:%#x", static_cast<int>(i), image.destination,
                       image.isSigned ? 1u : 0u);
        SetValue32(base + kDescBlockCount, blocks);
        SetValue8(base + kDescAttributes, image.attributes);
        Fill(base + kDescReserved, base + kDescReserved + kDescReservedCount, image.reserved);
    }

    const uint32_t count = static_cast<uint32_t>(images.size());
    // For three images this is 32 + 24 * 3 = 104, stored as 16 bits at byte 10.
    const uint32_t descriptorEnd = DescriptorOffset(count);
    SetValue8(kImageCountOffset, static_cast<uint8_t>(count));
    SetValue16(kDescriptorEndOffset, static_cast<uint16_t>(descriptorEnd));
    // Taken before the fill and the partition table, which it never covers.
    InsertCheckSum(0, descriptorEnd, kChecksumOffset);

    // With no images, descriptorEnd is 32, below kNoImageFillOffset, so the max keeps the first
    // descriptor place zero as cleared above. Otherwise the 0xFF fill starts right after the last
    // descriptor.
    Fill(std::max(descriptorEnd, kNoImageFillOffset), kDiskSignatureOffset, 0xFF);
    SetValue32(kDiskSignatureOffset, 0);
    SetValue16(kReservedWordOffset, 0);

    uint32_t entry = 0;
    for (uint32_t i = 0; i < images.size(); ++i) {
        const OsImageEntry& image = images[i];
        if (!image.isPartition) {
            continue;
        }
        // entry counts only partition images, so the table is packed: partitions among images 1, 3
        // and 4 fill entries 0, 1 and 2.
        const uint32_t base = PartitionOffset(entry++);
        SetValue8(base + kPartStatus, image.partitionStatus);
        SetBytes(base + kPartFirstChs, kPartChs, sizeof kPartChs);
        SetValue8(base + kPartType, image.partitionType);
        SetBytes(base + kPartLastChs, kPartChs, sizeof kPartChs);
        SetValue32(base + kPartSourcePointer, image.sourcePointerUsb);
        // blockCounts uses the image index, not the entry index, and includes any VRL.
        SetValue32(base + kPartBlockCount, blockCounts[i]);
    }
    // Zeroes the unused entries up to the boot signature; with no partitions, the whole table is
    // zero.
    Fill(PartitionOffset(entry), kBootSignatureOffset, 0);
    SetBytes(kBootSignatureOffset, kBootSignature, sizeof kBootSignature);
}
