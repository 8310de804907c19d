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
#include "OsipFormat.h"

class PlatformConfig;
class Utilities;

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
