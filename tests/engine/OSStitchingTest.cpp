// The OS image writer: image bytes without their trailers, 0xFF fills to
// 512-byte blocks, the VRL in front of a signed image (verified by Python with
// the key's public half), and the copy helpers.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlockTestSupport.h"
#include "GrendavaleTestSupport.h"
#include "OSStitching.h"
#include "OSTestSupport.h"
#include "StitchOptions.h"

using block_test::Lit;
using namespace os_test;

namespace {

// These load and storage addresses are set in SetUp, and the signed-image test expects the VRL's
// single image entry to carry them for the kernel.
constexpr uint32_t kOsLoad = 0x01100000;
constexpr uint32_t kOsStorage = 0x200;

// Each test starts from the base fixture's setup plus the OS addresses and the pass phrase of test
// key 0; the failure cases overwrite platform, key path and pass phrase one case at a time.
class OSStitchingTest : public grdvl_engine_test::GrendavaleEngineTest {
protected:
    void SetUp() override {
        GrendavaleEngineTest::SetUp();
        // The fast death-test style forks the running process at each death assertion instead of
        // re-running the test binary.
        GTEST_FLAG_SET(death_test_style, "fast");
        Options().SetOsLoadAddress(kOsLoad);
        Options().SetOsStorageAddress(kOsStorage);
        Options().SetOsPassPhrase(TestKeyPassPhrase(0));
    }

    // Writes an image file: `content`, then a "$ARB" trailer when asked.
    std::string Image(const std::string& name, const Bytes& content, bool withTrailer = false) {
        // The trailer goes after the content, so the file is longer than `content`; the tests
        // expect the writer to leave those extra bytes out.
        return dir.write(name, withTrailer ? Concat({content, ArbTrailer(3, 4, 12)}) : content);
    }

    std::string Xml(const std::vector<OsImageXml>& images) { return dir.write("os.xml", OsXmlText(images)); }

    // Picks one of the two writer entry points; the lambda always returns true, so a failed export
    // shows only as a thrown error or as missing bytes.
    Bytes Export(const std::string& xml, bool signingVariant = false) {
        OSStitching os;
        return RunWriter([&](FILE* file) {
            if (signingVariant) {
                os.ExportImagesToBinary(file, xml);
            } else {
                os.ExportExternalImagesToBinary(file, xml);
            }
            return true;
        });
    }
};

TEST_F(OSStitchingTest, ImagesLeaveTheirTrailersAndFillToWholeBlocks) {
    // Worked fills: kernel 1000 bytes needs 24 to reach 1024 (its trailer is not counted), initrd
    // 1024 needs none, and rootfs 513 needs 511 to reach 1024.
    const Bytes kernel = Pattern(1000, 1), initrd = Pattern(1024, 2), rootfs = Pattern(513, 3);
    OsImageXml rootfsXml{Image("rootfs.bin", rootfs)};
    // Only the image marked as a partition is expected in the file table under "OS_BIN" at the
    // end.
    rootfsXml.isPartition = 1;
    const std::string xml = Xml({OsImageXml{Image("kernel.bin", kernel, true)}, OsImageXml{Image("initrd.bin", initrd)},
                                 rootfsXml});
    const Bytes expected = Concat({kernel, Fill(24), initrd, rootfs, Fill(511)});
    EXPECT_EQ(Export(xml), expected);
    // The signing variant writes unsigned images the same way.
    EXPECT_EQ(Export(xml, true), expected);
    EXPECT_EQ(StitchOptions::Instance()->fileTable["OS_BIN"], dir.file("rootfs.bin"));
}

TEST_F(OSStitchingTest, WithoutImagesNothingIsWritten) {
    // An empty image list gives zero written bytes and a computed total of 0.
    EXPECT_TRUE(Export(Xml({})).empty());
    OSStitching os;
    EXPECT_EQ(os.CalculateTotalByteSize(Xml({})), 0u);
}

// A signed image is its VRL and the image without trailer, filled so that
// both together take the blocks the header counts for it.
TEST_F(OSStitchingTest, SignedImageIsWrittenBehindAVerifiedVrl) {
    const Bytes kernel = Pattern(1000, 4), initrd = Pattern(600, 5);
    OsImageXml kernelXml{Image("kernel.bin", kernel, true)};
    kernelXml.isSigned = 1;
    const std::string xml = Xml({kernelXml, OsImageXml{Image("initrd.bin", initrd)}});

    // Both entry points must give byte-identical output for the same XML.
    for (const bool signingVariant : {false, true}) {
        SCOPED_TRACE(signingVariant ? "signing variant" : "OS road");
        const Bytes out = Export(xml, signingVariant);
        // 728 + 1000 = 1728 bytes: 4 blocks, 320 bytes of fill.
        ASSERT_EQ(out.size(), 2048u + 1024u);
        // The first 728 bytes must verify as a "$OS$" VRL made with key 0 and its pass phrase,
        // listing one image: the kernel bytes with the load and storage addresses from SetUp.
        EXPECT_TRUE(VrlIsValid(Slice(out, 0, 728),
                               ExpectedVrl{"$OS$", TestKeyPath(0), TestKeyPassPhrase(0),
                                           {{kernel, kOsLoad, kOsStorage}}, 0, 0}));
        EXPECT_EQ(Slice(out, 728, 2048 - 728), Concat({kernel, Fill(320)}));
        // The unsigned initrd keeps the plain block rule: 600 + 424 = 1024, two blocks.
        EXPECT_EQ(Slice(out, 2048, 1024), Concat({initrd, Fill(424)}));
    }

    // The header gives the signed image those 4 blocks and starts the next
    // image behind them.
    OSStitching os;
    // Compose works from the XML alone; `data` and `length` are the raw header bytes read back
    // here.
    os.osHeader.Compose(xml);
    const Bytes header(os.osHeader.data, os.osHeader.data + os.osHeader.length);
    // The third field goes from 1 to 5, which is 1 plus the signed image's 4 blocks; the sixth
    // field, 4 then 2, matches the 2048 and 1024 bytes written.
    ExpectDescriptor(header, 0, Descriptor{0, 0, 1, 0, 0, 4, 0, 0});
    ExpectDescriptor(header, 1, Descriptor{0, 0, 5, 0, 0, 2, 0, 0});
    // The total counts the VRL and the raw image sizes, but no fill and no trailer: 728 + 1000 +
    // 600 = 2328, less than the 3072 bytes written.
    EXPECT_EQ(os.CalculateTotalByteSize(xml), 728u + 1000u + 600u);
}

// Writing a signed image without its VRL would shift every later image, so
// an image that cannot be signed fails the writer.
TEST_F(OSStitchingTest, ImageThatCannotBeSignedFailsTheWriter) {
    OsImageXml image{Image("kernel.bin", Pattern(700, 6))};
    image.isSigned = 1;
    const std::string xml = Xml({image});
    struct Case {
        const char* name;
        std::string platform, keyPath, passPhrase;
        std::string message;
    };
    // Each expected message need only appear somewhere in stderr, so the 3072-bit key case checks
    // just the common prefix.
    const Case cases[] = {
        {"wrong pass phrase", "GRDVLA0", TestKeyPath(0), "not-the-pass-phrase",
         "could not sign OS image 1 (" + dir.file("kernel.bin") + ") with key file " + TestKeyPath(0)},
        {"no key file 0", "GRDVLA0", "", TestKeyPassPhrase(0), "key file 0 (\"Key0\") is not configured"},
        {"missing key file 0", "GRDVLA0", dir.file("nokey.pem"), TestKeyPassPhrase(0),
         "key file 0 (\"Key0\") does not exist: " + dir.file("nokey.pem")},
        {"key of 3072 bits", "GRDVLA0", kavru_test::Fixture("keys/key3072.pem"), "test-pass-3072",
         "could not sign OS image 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The options persist between cases, so every field a case depends on is set again here.
        Options().SetPlatformString(c.platform);
        Options().SetKeyFile0Path(c.keyPath);
        Options().SetOsPassPhrase(c.passPhrase);
        for (const bool signingVariant : {false, true}) {
            // A new writer for each run keeps no state from the previous case or variant.
            OSStitching os;
            testing::internal::CaptureStderr();
            bool threw = false;
            RunWriter([&](FILE* file) {
                try {
                    // Only std::runtime_error is caught, so any other exception type escapes and
                    // fails the test.
                    signingVariant ? os.ExportImagesToBinary(file, xml) : os.ExportExternalImagesToBinary(file, xml);
                } catch (const std::runtime_error&) {
                    threw = true;
                }
                return true;
            });
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(threw);
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
    }
}

TEST_F(OSStitchingTest, PadLengthsAndCopiesLeaveTheTrailerOut) {
    OSStitching os;
    struct Case {
        size_t size;
        bool trailer;
        uint32_t dwordPad, blockPad;
    };
    // Worked pads: 6 bytes gives dword pad 2 (to 8) and block pad 506 (to 512); 512 gives 0 and 0;
    // 513 with a trailer ignores the trailer and gives 3 (to 516) and 511 (to 1024); 1 byte gives
    // 3 and 511.
    const Case cases[] = {{6, false, 2, 506}, {512, false, 0, 0}, {513, true, 3, 511}, {1, false, 3, 511}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.trailer ? " with trailer" : ""));
        const Bytes content = Pattern(c.size, 7);
        const std::string source = Image("source.bin", content, c.trailer);
        // True asks for 4-byte alignment and false for whole 512-byte blocks.
        EXPECT_EQ(os.GetDwordPadLength(source, true), c.dwordPad);
        EXPECT_EQ(os.GetDwordPadLength(source, false), c.blockPad);
        for (const bool dword : {true, false}) {
            const std::string copy = dir.file("copy.bin");
            const uint32_t pad = dword ? c.dwordPad : c.blockPad;
            // The returned count is the content plus the pad, never including the trailer.
            EXPECT_EQ(os.CopyOSFileAndDwordAlign(source, copy, dword), c.size + pad);
            EXPECT_EQ(kavru_test::ReadBytes(copy), Concat({content, Fill(pad)}));
        }
    }
}

TEST_F(OSStitchingTest, CopyStopsOnUnreadableSourceOrDestination) {
    OSStitching os;
    const std::string source = Image("source.bin", Pattern(10, 8));
    const std::string missing = dir.file("missing.bin");
    // The parent directory does not exist, so opening fails with the system reason "No such file
    // or directory" quoted in the message.
    const std::string unwritable = dir.file("no-such-dir/copy.bin");
    EXPECT_STOPS(os.CopyOSFileAndDwordAlign(missing, dir.file("copy.bin"), true),
                 Lit("Error in opening OS Image File " + missing + "\nABORT: Cannot open  " + missing + "."));
    EXPECT_STOPS(os.CopyOSFileAndDwordAlign(source, unwritable, true),
                 Lit("Cannot write to Temporary OS Image Output File: " + unwritable +
                     "\nError: cannot open the output " + unwritable +
                     ": No such file or directory\nABORT: Cannot write to " + unwritable + "."));
}

}  // namespace
