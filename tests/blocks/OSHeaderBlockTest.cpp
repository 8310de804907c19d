// The OSIP header composed from OS XML files written here; every field is
// read back at its offset and compared with values worked out by hand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "GrendavaleTestSupport.h"
#include "OSTestSupport.h"
#include "OS_HeaderBlock.h"

using block_test::Lit;
using namespace os_test;

namespace {

// Builds OS XML files with OsXmlText that point at image files written into the scratch directory,
// composes the OSIP header from them, and reads each field back from the 512-byte result through
// ExpectDescriptor and ExpectHeaderFrame. Image sizes are chosen so block counts can be worked out
// by hand in 512-byte blocks. Where an image is signed, a VRL whose size depends on the platform
// string is added first. Refused or unparsable XML is composed under EXPECT_STOPS and checked
// against the exact stop text.
class OSHeaderBlockTest : public grdvl_engine_test::GrendavaleEngineTest {
protected:
    void SetUp() override {
        // The base fixture's setup runs first. Death tests then use the fast style so forked
        // children keep the scratch paths that the messages name.
        GrendavaleEngineTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }

    // An image file of `size` bytes (plus a "$ARB" trailer when asked).
    std::string Image(const std::string& name, size_t size, bool withTrailer = false) {
        // The trailer goes after the `size` bytes, so the image's own data length stays `size` and
        // the trailer adds 64 bytes.
        Bytes bytes = Pattern(size, static_cast<uint32_t>(size));
        if (withTrailer) {
            const Bytes trailer = ArbTrailer(1, 2, 12);
            bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        }
        return dir.write(name, bytes);
    }

    Bytes Compose(const std::vector<OsImageXml>& images, const os_test::OsHeaderXml& header = {}) {
        // The bytes are copied out before the block goes out of scope. Each call rewrites the same
        // os.xml path.
        OS_HeaderBlock block;
        block.Compose(dir.write("os.xml", OsXmlText(images, header)));
        return Bytes(block.data, block.data + block.length);
    }

    // Meant for EXPECT_STOPS; the path is returned only if Compose does not stop.
    std::string ComposeAndStop(const std::vector<OsImageXml>& images) {
        const std::string xml = dir.write("os.xml", OsXmlText(images));
        OS_HeaderBlock block;
        block.Compose(xml);
        return xml;
    }
};

TEST_F(OSHeaderBlockTest, ThreeImagesWithTrailerUnalignedSizesAndAPartition) {
    OsImageXml kernel{Image("kernel.bin", 1000, true), 3, 1};
    kernel.destination = 0x01100000;
    kernel.handoff = 0x01101000;
    kernel.attributes = 1;
    kernel.reserved = 0xA5;
    OsImageXml initrd{Image("initrd.bin", 1024), 0, 2};
    initrd.destination = 0x04000000;
    OsImageXml rootfs{Image("rootfs.bin", 1537), 2, 1};
    rootfs.isPartition = 1;
    rootfs.status = 0x80;
    rootfs.type = 0x83;
    rootfs.source = 77;
    rootfs.reserved = 0x5A;  // the last byte the checksum covers
    const Bytes header = Compose({kernel, initrd, rootfs}, {os_test::kOsSignature, 7, 2, 1});

    // Header bytes 4 to 6 carry the 7, 2 and 1 given in the header XML.
    ASSERT_EQ(header.size(), 512u);
    EXPECT_EQ(Le32(header, 0), os_test::kOsSignature);
    EXPECT_EQ(header[4], 7);
    EXPECT_EQ(header[5], 2);
    EXPECT_EQ(header[6], 1);
    // 1000 bytes (trailer left out) take 2 blocks, 1024 take 2, 1537 take 4.
    ExpectDescriptor(header, 0, Descriptor{3, 1, 1, 0x01100000, 0x01101000, 2, 1, 0xA5});
    // Starts follow one after another: 1, then 1 + 2 = 3, then 3 + 2 = 5.
    ExpectDescriptor(header, 1, Descriptor{0, 2, 3, 0x04000000, 0, 2, 0, 0});
    ExpectDescriptor(header, 2, Descriptor{2, 1, 5, 0, 0, 4, 0, 0x5A});
    // The partition entry's last argument, 4, matches the rootfs image's 4 blocks.
    ExpectHeaderFrame(header, 3, {PartitionEntry(0x80, 0x83, 77, 4)});
}

TEST_F(OSHeaderBlockTest, WithoutImagesOnlyTheFrameRemains) {
    const Bytes header = Compose({}, {0x11223344, 5, 6, 7});
    // Byte 7 is the XOR of the other eleven of the first twelve bytes, including the 1 and 32 at
    // bytes 9 and 10.
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 12),
              (Bytes{0x44, 0x33, 0x22, 0x11, 5, 6, 7, 0x44 ^ 0x33 ^ 0x22 ^ 0x11 ^ 5 ^ 6 ^ 7 ^ 1 ^ 32, 0, 1, 32, 0}));
    ExpectHeaderFrame(header, 0, {});
}

// Starting blocks and block counts for the placements that matter.
TEST_F(OSHeaderBlockTest, StartingBlocksAndBlockCounts) {
    struct Case {
        const char* name;
        std::string platform;
        std::vector<size_t> sizes;
        std::vector<uint32_t> signedFlags;
        std::vector<uint32_t> explicitStarts;
        std::vector<uint32_t> starts;
        std::vector<uint32_t> blocks;
    };
    // Worked counts: 300 + 728 = 1028 needs 3 blocks and 300 + 480 = 780 needs 2, while 296 + 728
    // = 1024 fills exactly 2. Explicit starts are kept even when out of order. An automatic image
    // after an explicit one starts at 50 + 3 = 53.
    const Case cases[] = {
        {"automatic placement", "GRDVLA0", {1000, 512}, {0, 0}, {0, 0}, {1, 3}, {2, 1}},
        {"signed 300 bytes with the 728-byte VRL", "GRDVLA0", {300, 300}, {1, 0}, {0, 0}, {1, 4}, {3, 1}},
        {"signed 300 bytes with the 480-byte VRL", "BRMA0", {300, 300}, {1, 0}, {0, 0}, {1, 3}, {2, 1}},
        {"signed 296 bytes fill exactly 2 blocks", "GRDVLA0", {296}, {1}, {0}, {1}, {2}},
        {"explicit blocks are kept", "GRDVLA0", {512, 513}, {0, 0}, {40, 7}, {40, 7}, {1, 2}},
        {"automatic after explicit follows it", "GRDVLA0", {100, 1025, 1}, {0, 0, 0}, {0, 50, 0}, {1, 50, 53}, {1, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The platform is set per case, since it decides the VRL size added to signed images.
        Options().SetPlatformString(c.platform);
        std::vector<OsImageXml> images;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            OsImageXml image{Image("image" + std::to_string(i) + ".bin", c.sizes[i])};
            image.isSigned = c.signedFlags[i];
            image.start = c.explicitStarts[i];
            // Each image gets a distinct destination so that descriptor order is checked too.
            image.destination = 0x1000u * static_cast<uint32_t>(i + 1);
            images.push_back(image);
        }
        const Bytes header = Compose(images);
        for (uint32_t i = 0; i < c.sizes.size(); ++i) {
            ExpectDescriptor(header, i, Descriptor{0, 0, c.starts[i], 0x1000u * (i + 1), 0, c.blocks[i], 0, 0});
        }
        ExpectHeaderFrame(header, static_cast<uint32_t>(c.sizes.size()), {});
    }
}

TEST_F(OSHeaderBlockTest, NarrowFieldsKeepTheirLowBitsAndNumbersReadLikeStrtoul) {
    OsImageXml image{Image("image.bin", 10)};
    // Worked truncation: 65537 is 0x10001, whose low 16 bits are 1. Likewise 258 keeps 2 and 0x1FF
    // keeps 0xFF. 256's low byte is 0, so no partition entry is made.
    image.minor = 65537;      // 16-bit: 1
    image.attributes = 258;   // 8-bit: 2
    image.reserved = 0x1FF;   // 8-bit: 0xFF
    image.isPartition = 256;  // low 8 bits zero: no partition entry
    // Leading spaces are skipped and the trailing text ignored, giving 0xFFFFFFFF. Text with no
    // digits reads as 0.
    image.text["destination_pointer"] = "  4294967295 trailing";
    image.text["handoff_pointer"] = "not a number";
    const Bytes header = Compose({image});
    ExpectDescriptor(header, 0, Descriptor{1, 0, 1, 0xFFFFFFFF, 0, 1, 2, 0xFF});
    ExpectHeaderFrame(header, 1, {});
}

TEST_F(OSHeaderBlockTest, FourPartitionsFillTheTableAndSeventeenImagesTheDescriptors) {
    std::vector<OsImageXml> images;
    std::vector<Bytes> partitions;
    for (uint32_t i = 0; i < 17; ++i) {
        OsImageXml image{Image("image" + std::to_string(i) + ".bin", 512 * (i + 1))};
        // Images 1, 5, 9 and 13 become partitions, exactly four.
        if (i % 4 == 1) {
            image.isPartition = 1;
            image.status = i;
            image.type = 0x80 + i;
            image.source = 1000 + i;
            partitions.push_back(PartitionEntry(static_cast<uint8_t>(i), static_cast<uint8_t>(0x80 + i), 1000 + i, i + 1));
        }
        images.push_back(image);
    }
    ASSERT_EQ(partitions.size(), 4u);
    const Bytes header = Compose(images);
    // Image i has 512 * (i + 1) bytes, hence i + 1 blocks. Starts accumulate as 1, 2, 4, 7 and so
    // on.
    uint32_t start = 1;
    for (uint32_t i = 0; i < 17; ++i) {
        ExpectDescriptor(header, i, Descriptor{0, 0, start, 0, 0, i + 1, 0, 0});
        start += i + 1;
    }
    ExpectHeaderFrame(header, 17, partitions);
}

TEST_F(OSHeaderBlockTest, RefusedOsXmlStopsTheRun) {
    const std::string present = Image("present.bin", 100);
    const std::string missing = dir.file("missing.bin");
    struct Case {
        const char* name;
        std::vector<OsImageXml> images;
        std::string message;
    };
    // The altered image is always second, so the messages name os_image 2.
    auto one = [&](auto change) {
        OsImageXml image{present};
        change(image);
        return std::vector<OsImageXml>{OsImageXml{present}, image};
    };
    std::vector<OsImageXml> eighteen(18, OsImageXml{present});
    std::vector<OsImageXml> fivePartitions(5, OsImageXml{present});
    for (OsImageXml& image : fivePartitions) {
        image.isPartition = 1;
    }
    // A file path with line breaks is not trimmed and fails the existence check. is_image_signed
    // must read exactly 0 or 1, so 257 is refused rather than cut to its low bits. Eighteen images
    // exceed the 17 descriptors, and five partitions exceed the 4 entries.
    const Case cases[] = {
        {"missing image file", one([&](OsImageXml& i) { i.path = missing; }),
         Lit("The file does not exist: " + missing + "\nABORT: The file does not exist: ")},
        {"file path with line breaks", one([&](OsImageXml& i) { i.text["image_filepath"] = "\n" + present + "\n"; }),
         Lit("The file does not exist: ")},
        {"is_image_signed 2", one([](OsImageXml& i) { i.isSigned = 2; }),
         Lit("ABORT: Error in OS XML: os_image 2: is_image_signed must be 0 or 1, not \"2\"")},
        {"is_image_signed 257", one([](OsImageXml& i) { i.isSigned = 257; }),
         Lit("os_image 2: is_image_signed must be 0 or 1, not \"257\"")},
        {"is_image_signed yes", one([](OsImageXml& i) { i.text["is_image_signed"] = "yes"; }),
         Lit("os_image 2: is_image_signed must be 0 or 1, not \"yes\"")},
        {"is_image_signed empty", one([](OsImageXml& i) { i.text["is_image_signed"] = ""; }),
         Lit("os_image 2: is_image_signed must be 0 or 1, not \"\"")},
        {"eighteen images", eighteen,
         Lit("ABORT: Error in OS XML: the OSIP header holds at most 17 os_image entries, found 18")},
        {"five partitions", fivePartitions,
         Lit("ABORT: Error in OS XML: the OSIP header holds at most 4 partition entries, 5 os_image entries set "
             "is_partition")},
        {"image lacking a child", one([](OsImageXml& i) { i.omit.insert("handoff_pointer"); }),
         Lit("ABORT: Error in OS XML: os_image 2 must carry \"handoff_pointer\" exactly once (found 0)")},
        {"image lacking its file path", one([](OsImageXml& i) { i.omit.insert("image_filepath"); }),
         Lit("os_image 2 must carry \"image_filepath\" exactly once (found 0)")},
        {"child given twice", one([](OsImageXml& i) { i.twice.insert("partition_type"); }),
         Lit("os_image 2 must carry \"partition_type\" exactly once (found 2)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STOPS(ComposeAndStop(c.images), c.message);
    }
}

TEST_F(OSHeaderBlockTest, OsXmlThatDoesNotParseStopsTheRun) {
    // The unclosed os_image fails parsing, while a file that is absent fails at opening, with a
    // different message.
    const std::string xml = dir.write("broken.xml", "<osip_header><os_image></osip_header>");
    EXPECT_STOPS(
        {
            OS_HeaderBlock block;
            block.Compose(xml);
        },
        Lit("ABORT: Error in Parsing XML file " + xml));
    const std::string absent = dir.file("absent.xml");
    EXPECT_STOPS(
        {
            OS_HeaderBlock block;
            block.Compose(absent);
        },
        Lit("ABORT: Problem opening file: " + absent));
}

}  // namespace
