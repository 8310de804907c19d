// The GRDVLA0 OS image from the command line: the built tool runs on a
// configuration with "ImageType" "OSUSB", and the output file is decoded here
// field by field against values worked out by hand.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GrendavaleTestSupport.h"
#include "OSTestSupport.h"

using namespace os_test;
using kavru_test::RunResult;
using kavru_test::TempDir;

namespace {

// Fixture that keeps every input, the generated OS XML, the configuration and the output image in
// one temporary directory. Each run rewrites os.xml and config.txt under the same names, so a
// later run in a test replaces the inputs of an earlier one.
class OSImageRoadTest : public ::testing::Test {
protected:
    // Runs the tool on an OS XML with these images; `extra` lines go into
    // the configuration after the four the OS road needs.
    RunResult Run(const std::vector<OsImageXml>& images, const std::vector<std::string>& extra = {}) {
        return RunWithXml(dir.write("os.xml", OsXmlText(images)), extra);
    }

    // The four keys the OS road needs come first, then `extra`. The XML path is used as given, so
    // a test can pass a hand-written file that OsXmlText could not produce.
    RunResult RunWithXml(const std::string& xmlPath, const std::vector<std::string>& extra = {}) {
        std::string config = "PlatformType=GRDVLA0\nImageType=OSUSB\nplatformXML=" + xmlPath +
                             "\nImageName=" + Output() + "\n";
        for (const std::string& line : extra) {
            config += line + "\n";
        }
        return kavru_test::RunTool({"-c", dir.write("config.txt", config)});
    }

    // With `withTrailer` the file holds an ArbTrailer after `content`. The tests expect only
    // `content` in the output, so the tool must drop that trailer before placing the image.
    std::string Image(const std::string& name, const Bytes& content, bool withTrailer = false) {
        return dir.write(name, withTrailer ? Concat({content, ArbTrailer(1, 2, 12)}) : content);
    }

    // Every run writes to this one path, which the tests read back and the failure cases test for
    // absence.
    std::string Output() const { return dir.file("os-image.bin"); }

    TempDir dir;
};

TEST_F(OSImageRoadTest, ThreeImagesBehindTheirOsipHeader) {
    const Bytes kernel = Pattern(20001, 21), initrd = Pattern(16384, 22), rootfs = Pattern(30000, 23);
    OsImageXml kernelXml{Image("kernel.bin", kernel, true), 0, 1};
    kernelXml.destination = 0x01100000;
    kernelXml.handoff = 0x01101000;
    kernelXml.attributes = 1;
    OsImageXml initrdXml{Image("initrd.bin", initrd), 0, 1};
    initrdXml.destination = 0x04000000;
    OsImageXml rootfsXml{Image("rootfs.bin", rootfs), 2, 1};
    rootfsXml.isPartition = 1;
    rootfsXml.status = 0x80;
    rootfsXml.type = 0x83;
    // 73 equals the block the rootfs really lands on (1 header block + 40 + 32), so the partition
    // entry and the descriptor agree in this test.
    rootfsXml.source = 73;
    rootfsXml.reserved = 0x5A;  // the last byte the checksum covers

    const RunResult result = Run({kernelXml, initrdXml, rootfsXml});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Stitching completed successfully"), std::string::npos);

    const Bytes out = kavru_test::ReadBytes(Output());
    // 20001 bytes: 40 blocks (479 bytes of fill); 16384: 32 blocks; 30000: 59
    // blocks (208 bytes of fill).
    ASSERT_EQ(out.size(), 512u * (1 + 40 + 32 + 59));
    const Bytes header = Slice(out, 0, 512);
    EXPECT_EQ(Le32(header, 0), os_test::kOsSignature);
    EXPECT_EQ(Bytes(header.begin() + 4, header.begin() + 7), (Bytes{0, 0, 1}));
    // The kernel starts at block 1, right after the 512-byte header. It spans 40 blocks and
    // carries the handoff and attribute values from the XML.
    ExpectDescriptor(header, 0, Descriptor{0, 1, 1, 0x01100000, 0x01101000, 40, 1, 0});
    // The initrd starts at block 41 = 1 + 40. At 16384 bytes it is exactly 32 blocks, so it gets
    // no fill.
    ExpectDescriptor(header, 1, Descriptor{0, 1, 41, 0x04000000, 0, 32, 0, 0});
    ExpectDescriptor(header, 2, Descriptor{2, 1, 73, 0, 0, 59, 0, 0x5A});
    // Only the image marked as a partition yields a partition entry. Its start, 73, comes from the
    // XML source value, and its length is the 59 blocks it occupies.
    ExpectHeaderFrame(header, 3, {PartitionEntry(0x80, 0x83, 73, 59)});

    EXPECT_EQ(Slice(out, 512, 40 * 512), Concat({kernel, Fill(479)}));
    EXPECT_EQ(Slice(out, 41 * 512, 32 * 512), initrd);
    EXPECT_EQ(Slice(out, 73 * 512, 59 * 512), Concat({rootfs, Fill(208)}));
}

TEST_F(OSImageRoadTest, SignedImageCarriesAVerifiedVrlCountedInTheHeader) {
    const Bytes kernel = Pattern(3000, 24), initrd = Pattern(100, 25);
    OsImageXml kernelXml{Image("kernel.bin", kernel, true)};
    kernelXml.isSigned = 1;
    const RunResult result = Run({kernelXml, OsImageXml{Image("initrd.bin", initrd)}},
                                 {"Key0=" + TestKeyPath(0), "osPassphrase=" + TestKeyPassPhrase(0),
                                  "osLoadAddress=0x01100000", "osStorageAddress=0x200"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    const Bytes out = kavru_test::ReadBytes(Output());
    // 728 + 3000 = 3728 bytes: 8 blocks (368 bytes of fill); then 1 block.
    ASSERT_EQ(out.size(), 512u * (1 + 8 + 1));
    const Bytes header = Slice(out, 0, 512);
    // Each image's block count includes its VRL, so the kernel takes 8 blocks and the initrd
    // starts at block 9 = 1 + 8. Neither descriptor carries a destination, because the XML gives
    // none.
    ExpectDescriptor(header, 0, Descriptor{0, 0, 1, 0, 0, 8, 0, 0});
    ExpectDescriptor(header, 1, Descriptor{0, 0, 9, 0, 0, 1, 0, 0});
    ExpectHeaderFrame(header, 2, {});
    // The first 728 bytes of the kernel's blocks are the VRL. They are checked against key 0, its
    // pass phrase and the configured load address 0x01100000 and storage address 0x200.
    EXPECT_TRUE(VrlIsValid(Slice(out, 512, 728), ExpectedVrl{"$OS$", TestKeyPath(0), TestKeyPassPhrase(0),
                                                             {{kernel, 0x01100000, 0x200}}, 0, 0}));
    // The kernel follows its VRL and fills the rest of the 8 blocks: 4096 - 728 = 3368 = 3000 +
    // 368 bytes of fill.
    EXPECT_EQ(Slice(out, 512 + 728, 8 * 512 - 728), Concat({kernel, Fill(368)}));
    EXPECT_EQ(Slice(out, 9 * 512, 512), Concat({initrd, Fill(412)}));
}

// A child that no image carries reads as empty text, that is 0.
TEST_F(OSImageRoadTest, ChildrenNoImageCarriesReadAsZero) {
    const Bytes kernel = Pattern(700, 27), rootfs = Pattern(512, 28);
    OsImageXml kernelXml{Image("kernel.bin", kernel)};
    OsImageXml rootfsXml{Image("rootfs.bin", rootfs), 3, 2};
    rootfsXml.isPartition = 1;
    rootfsXml.status = 0x80;
    rootfsXml.type = 0x83;
    for (OsImageXml* image : {&kernelXml, &rootfsXml}) {
        image->destination = 0x01100000;
        image->source = 99;
        image->omit = {"is_image_signed", "destination_pointer", "source_pointer_usb", "major_revision"};
    }

    const RunResult result = Run({kernelXml, rootfsXml});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const Bytes out = kavru_test::ReadBytes(Output());
    // Unsigned: 700 bytes in 2 blocks, 512 bytes in 1.
    ASSERT_EQ(out.size(), 512u * (1 + 2 + 1));
    const Bytes header = Slice(out, 0, 512);
    // The omitted destination_pointer and major_revision read as 0, while the source blocks 1 and
    // 3 follow from where each image is placed rather than from the XML.
    ExpectDescriptor(header, 0, Descriptor{0, 0, 1, 0, 0, 2, 0, 0});
    ExpectDescriptor(header, 1, Descriptor{3, 0, 3, 0, 0, 1, 0, 0});
    // The partition start comes from the omitted source_pointer_usb, so it is 0, not the 99 set
    // above nor the block 3 where the rootfs lies.
    ExpectHeaderFrame(header, 2, {PartitionEntry(0x80, 0x83, 0, 1)});
    EXPECT_EQ(Slice(out, 512, 1024), Concat({kernel, Fill(324)}));
    // At 512 bytes the rootfs fills its one block exactly, with no fill after it.
    EXPECT_EQ(Slice(out, 3 * 512, 512), rootfs);
}

// The OS signing parameters serve only images marked signed: malformed ones
// stop no image that signs nothing (a signed one: see the failures below).
TEST_F(OSImageRoadTest, UnsignedImagesDoNotReadTheOsSigningParameters) {
    const Bytes kernel = Pattern(100, 29);
    const RunResult result =
        Run({OsImageXml{Image("kernel.bin", kernel)}}, {"osLoadAddress=0x1G", "osStorageAddress=twelve"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const Bytes out = kavru_test::ReadBytes(Output());
    // One header block plus one block for the 100-byte kernel with 412 bytes of fill.
    ASSERT_EQ(out.size(), 2u * 512);
    EXPECT_EQ(Slice(out, 512, 512), Concat({kernel, Fill(412)}));
}

TEST_F(OSImageRoadTest, FailuresEndTheRunWithAMessage) {
    const std::string present = Image("present.bin", Pattern(100, 26));
    // Builds two images from the same existing file and changes only the second. The first image
    // therefore stays valid, and each message names os_image 2, counted from 1.
    auto withSecond = [&](auto change) {
        OsImageXml second{present};
        change(second);
        return std::vector<OsImageXml>{OsImageXml{present}, second};
    };
    OsImageXml pathless{present};
    // Both images in that case lack the file-path child, so the tool reads an empty file name.
    pathless.omit.insert("image_filepath");
    struct Case {
        const char* name;
        std::vector<OsImageXml> images;
        std::vector<std::string> config;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"missing image file", withSecond([&](OsImageXml& i) { i.path = dir.file("missing.bin"); }), {}, 255,
         "ABORT: The file does not exist: "},
        {"is_image_signed 2", withSecond([](OsImageXml& i) { i.isSigned = 2; }), {}, 255,
         "ABORT: Error in OS XML: os_image 2: is_image_signed must be 0 or 1, not \"2\""},
        {"eighteen images", std::vector<OsImageXml>(18, OsImageXml{present}), {}, 255,
         "ABORT: Error in OS XML: the OSIP header holds at most 17 os_image entries, found 18"},
        {"image lacking a child", withSecond([](OsImageXml& i) { i.omit.insert("source_pointer_usb"); }), {}, 255,
         "ABORT: Error in OS XML: os_image 2 must carry \"source_pointer_usb\" exactly once (found 0)"},
        {"no image carries a file path", {pathless, pathless}, {}, 255,
         "ABORT: Config File error - empty filename provided"},
        {"signed image with a malformed load address", withSecond([](OsImageXml& i) { i.isSigned = 1; }),
         {"Key0=" + TestKeyPath(0), "osPassphrase=" + TestKeyPassPhrase(0), "osLoadAddress=0x1G"}, 255,
         "ABORT: Configuration key osLoadAddress does not hold a 32-bit decimal or 0x-prefixed hexadecimal number: "
         "0x1G"},
        {"signed image with a wrong pass phrase", withSecond([](OsImageXml& i) { i.isSigned = 1; }),
         {"Key0=" + TestKeyPath(0), "osPassphrase=wrong"}, 1,
         "bytes instead of 728; the key file under \"Key0\" did not open with the pass phrase under "
         "\"osPassphrase\"\nError in OS Stitching"},
        {"signed image without key file 0", withSecond([](OsImageXml& i) { i.isSigned = 1; }), {}, 1,
         "key file 0 (\"Key0\") is not configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = Run(c.images, c.config);
        EXPECT_EQ(result.status, c.status);
        // Messages may go to either stream, so both are searched together.
        EXPECT_NE((result.out + result.err).find(c.message), std::string::npos) << result.out << result.err;
        EXPECT_EQ(result.out.find("Stitching completed successfully"), std::string::npos);
        // A signing failure leaves no half image behind.
        if (c.status == 1) {
            // access returning nonzero means the file is absent. Only the signing failures, which
            // end with status 1, are checked this way.
            EXPECT_NE(access(Output().c_str(), F_OK), 0);
        }
    }
}

TEST_F(OSImageRoadTest, OsXmlThatDoesNotParseEndsTheRun) {
    // The os_image element is never closed, so the XML cannot be parsed and the run ends with
    // status 255 before any image is built.
    const RunResult result = RunWithXml(dir.write("broken.xml", "<osip_header><os_image></osip_header>"));
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("ABORT: Error in Parsing XML file " + dir.file("broken.xml")), std::string::npos)
        << result.out << result.err;
}

}  // namespace
