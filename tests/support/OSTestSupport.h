// Helpers of the OS image tests: OS XML files written from a description of
// their images, and the OSIP header fields read back at their offsets, so
// that every test states the values it expects by hand.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "GrendavaleTestSupport.h"
#include "TestSupport.h"

namespace os_test {

using grdvl_engine_test::Concat;
using grdvl_engine_test::ExpectedVrl;
using grdvl_engine_test::Pattern;
using grdvl_engine_test::Slice;
using grdvl_engine_test::TestKeyPassPhrase;
using grdvl_engine_test::TestKeyPath;
using grdvl_engine_test::VrlIsValid;
using kavru_test::ArbTrailer;
using kavru_test::Bytes;
using kavru_test::Le16;
using kavru_test::Le32;

// The fill behind an image.
inline Bytes Fill(size_t count) { return Bytes(count, 0xFF); }

// Default of OsHeaderXml::signature; OsXmlText writes it as a decimal number, like every other
// field.
constexpr uint32_t kOsSignature = 0x24534F24;  // "$OS$" little-endian

// One "os_image" element. `text` replaces a child's text as written; a child
// named in `omit` is left out; one named in `twice` is written two times.
struct OsImageXml {
    // Only the path and the two revisions are set here; every other field starts at zero and the
    // three child collections start empty.
    explicit OsImageXml(std::string imagePath, uint32_t minorRevision = 0, uint32_t majorRevision = 0)
        : path(std::move(imagePath)), minor(minorRevision), major(majorRevision) {}

    std::string path;
    uint32_t minor = 0, major = 0;
    uint32_t isSigned = 0;
    uint32_t start = 0, destination = 0, handoff = 0;
    uint32_t attributes = 0, reserved = 0;
    uint32_t isPartition = 0, status = 0, type = 0, source = 0;
    // Keyed by child element name; the value is written verbatim in place of the number, so it may
    // be non-numeric or empty. A child in omit is skipped before this lookup, and a doubled child
    // repeats the replaced text.
    std::map<std::string, std::string> text;
    std::set<std::string> omit;
    std::set<std::string> twice;
};

struct OsHeaderXml {
    uint32_t signature = kOsSignature;
    uint32_t reserved = 0, minor = 0, major = 1;
};

// The four header fields are always written, then one os_image element per entry in the order
// given, with its thirteen children in a fixed order; the image path is inserted without XML
// escaping.
inline std::string OsXmlText(const std::vector<OsImageXml>& images, const OsHeaderXml& header = {}) {
    std::string xml = "<?xml version=\"1.0\"?>\n<platform PlatformName=\"grendavale\" Step=\"A0\">\n<osip_header>\n";
    xml += "  <signature>" + std::to_string(header.signature) + "</signature>\n";
    xml += "  <velun_reserved>" + std::to_string(header.reserved) + "</velun_reserved>\n";
    xml += "  <header_minor_revision>" + std::to_string(header.minor) + "</header_minor_revision>\n";
    xml += "  <header_major_revision>" + std::to_string(header.major) + "</header_major_revision>\n";
    for (const OsImageXml& image : images) {
        const std::vector<std::pair<std::string, std::string>> children = {
            {"minor_revision", std::to_string(image.minor)},
            {"major_revision", std::to_string(image.major)},
            {"image_filepath", image.path},
            {"is_image_signed", std::to_string(image.isSigned)},
            {"starting_LBA_in_512_byte_blocks", std::to_string(image.start)},
            {"destination_pointer", std::to_string(image.destination)},
            {"handoff_pointer", std::to_string(image.handoff)},
            {"image_attributes", std::to_string(image.attributes)},
            {"velun_reserved", std::to_string(image.reserved)},
            {"is_partition", std::to_string(image.isPartition)},
            {"partition_status", std::to_string(image.status)},
            {"partition_type", std::to_string(image.type)},
            {"source_pointer_usb", std::to_string(image.source)},
        };
        xml += "  <os_image>\n";
        for (const auto& [name, value] : children) {
            if (image.omit.count(name) != 0) {
                continue;
            }
            const auto replaced = image.text.find(name);
            const std::string shown = replaced != image.text.end() ? replaced->second : value;
            const std::string line = "    <" + name + ">" + shown + "</" + name + ">\n";
            xml += line;
            if (image.twice.count(name) != 0) {
                xml += line;
            }
        }
        xml += "  </os_image>\n";
    }
    return xml + "</osip_header>\n</platform>\n";
}

// An image descriptor as the test expects it.
struct Descriptor {
    // Revisions are 16-bit, pointers and counts 32-bit; reserved is one byte compared against
    // three header bytes.
    uint16_t minor, major;
    uint32_t start, destination, handoff, blocks;
    uint8_t attributes, reserved;
};

// Descriptor i occupies 24 bytes from 32 + 24 * i, e.g. i = 2 covers bytes 56 to 79; the ASSERT
// ends only this function on a short header, leaving the other expectations unchecked.
inline void ExpectDescriptor(const Bytes& header, uint32_t i, const Descriptor& d) {
    SCOPED_TRACE("descriptor " + std::to_string(i));
    const size_t base = 32 + 24 * i;
    ASSERT_GE(header.size(), base + 24);
    EXPECT_EQ(Le16(header, base + 0), d.minor);
    EXPECT_EQ(Le16(header, base + 2), d.major);
    EXPECT_EQ(Le32(header, base + 4), d.start);
    EXPECT_EQ(Le32(header, base + 8), d.destination);
    EXPECT_EQ(Le32(header, base + 12), d.handoff);
    EXPECT_EQ(Le32(header, base + 16), d.blocks);
    EXPECT_EQ(header[base + 20], d.attributes);
    EXPECT_EQ(header[base + 21], d.reserved);
    EXPECT_EQ(header[base + 22], d.reserved);
    EXPECT_EQ(header[base + 23], d.reserved);
}

// The 16 bytes of a master-boot-record partition entry, written out.
inline Bytes PartitionEntry(uint8_t status, uint8_t type, uint32_t source, uint32_t blocks) {
    // Status, three fixed bytes, type, three fixed bytes, then source and blocks as little-endian
    // 32-bit words at offsets 8 and 12.
    return {status,
            0xFE,
            0xFF,
            0xFF,
            type,
            0xFE,
            0xFF,
            0xFF,
            static_cast<uint8_t>(source),
            static_cast<uint8_t>(source >> 8),
            static_cast<uint8_t>(source >> 16),
            static_cast<uint8_t>(source >> 24),
            static_cast<uint8_t>(blocks),
            static_cast<uint8_t>(blocks >> 8),
            static_cast<uint8_t>(blocks >> 16),
            static_cast<uint8_t>(blocks >> 24)};
}

// Checks the half-open range [from, to); an empty range is true, and at() throws if to passes the
// end.
inline bool AllBytesAre(const Bytes& bytes, size_t from, size_t to, uint8_t value) {
    for (size_t i = from; i < to; ++i) {
        if (bytes.at(i) != value) {
            return false;
        }
    }
    return true;
}

// The fixed frame of every header with `images` descriptors and the given
// partition entries: counts, the checksum recomputed here, the fills and the
// boot signature.
inline void ExpectHeaderFrame(const Bytes& header, uint32_t images, const std::vector<Bytes>& partitions) {
    // Every header is checked as at least one 512-byte sector; the descriptor area ends at 32 + 24
    // * images, e.g. 80 for two images.
    ASSERT_GE(header.size(), 512u);
    const size_t end = 32 + 24 * images;
    // Byte 8 holds the descriptor count, byte 9 must be 1, and the little-endian word at 10 holds
    // the end offset of the descriptors.
    EXPECT_EQ(header[8], images);
    EXPECT_EQ(header[9], 1);
    EXPECT_EQ(Le16(header, 10), end);
    EXPECT_TRUE(AllBytesAre(header, 12, 32, 0x00));
    // The checksum is the XOR of every byte before end with byte 7 itself taken as zero, so it
    // must equal what byte 7 holds.
    uint8_t checksum = 0;
    for (size_t i = 0; i < end; ++i) {
        checksum = static_cast<uint8_t>(checksum ^ (i == 7 ? 0 : header[i]));
    }
    EXPECT_EQ(header[7], checksum);
    // With no descriptors, bytes 32 to 47 stay zero and the 0xFF fill starts at 48 instead of at
    // end.
    if (images == 0) {
        EXPECT_TRUE(AllBytesAre(header, 32, 48, 0x00));
    }
    EXPECT_TRUE(AllBytesAre(header, images == 0 ? 48 : end, 440, 0xFF));
    // Bytes 440 to 445 are zero, partition entries follow from 446 at 16 bytes each, the rest up
    // to 510 is zero, and 0x55 0xAA closes the sector.
    EXPECT_TRUE(AllBytesAre(header, 440, 446, 0x00));
    size_t at = 446;
    for (const Bytes& entry : partitions) {
        EXPECT_EQ(Bytes(header.begin() + at, header.begin() + at + 16), entry) << "partition entry at " << at;
        at += 16;
    }
    EXPECT_TRUE(AllBytesAre(header, at, 510, 0x00));
    EXPECT_EQ(header[510], 0x55);
    EXPECT_EQ(header[511], 0xAA);
}

}  // namespace os_test
