// The Ombrel security-firmware piece: iCache image in its 378880-byte slot,
// then the extended and the resident image, each followed by 1 to 4096 zero
// bytes up to the next 4 KiB boundary past its end.
#include <string>

#include <gtest/gtest.h>

#include "FirstFamilyHeadersTestSupport.h"
#include "Headers.h"

namespace {

using namespace first_test;

// One image: its size without trailer (-1: not configured) and whether the
// file carries a "$ARB" trailer.
struct Image {
    int size;
    bool trailer;
};
constexpr Image kNone{-1, false};

struct ComposeCase {
    const char* name;
    Image iCache, extended, resident;
    // Expected, written out by hand: zero bytes after each configured image
    // and the slot sizes the block reports.
    uint32_t iCacheZeros, extendedZeros, residentZeros;
    uint32_t extendedSlot, residentSlot, totalSize;
    bool hasSecurityFirmware;
};

const ComposeCase kComposeCases[] = {
    {"nothing configured", kNone, kNone, kNone, 0, 0, 0, 0, 0, 378880, false},
    {"iCache filling its slot", {378880, false}, kNone, kNone, 0, 0, 0, 0, 0, 378880, false},
    {"short iCache with trailer", {1000, true}, kNone, kNone, 377880, 0, 0, 0, 0, 378880, false},
    {"extended on a 4 KiB boundary", kNone, {8192, false}, kNone, 0, 4096, 0, 12288, 0, 391168, false},
    {"resident with trailer", kNone, kNone, {5000, true}, 0, 0, 3192, 0, 8192, 387072, false},
    {"all three", {2000, false}, {4096, true}, {100, false}, 376880, 4096, 3996, 8192, 4096, 391168, true},
};

class SecurityFWBlockTest : public FirstFamilyHeaderTest {
protected:
    // Configures the image and returns the bytes it adds to the piece.
    Bytes ConfigureImage(const std::string& key, const Image& image, uint8_t seed, uint32_t zeros)
    {
        if (image.size < 0) {
            return {};
        }
        const Bytes content = Pattern(static_cast<size_t>(image.size), seed);
        Configure(key, image.trailer ? Join(content, ArbTrailer(1, 2, 3)) : content);
        return Join(content, Bytes(zeros, 0));
    }
};

TEST_F(SecurityFWBlockTest, ComposesImagesInTheirSlots)
{
    for (const ComposeCase& c : kComposeCases) {
        SCOPED_TRACE(c.name);
        StitchOptions::ResetForTesting();
        const Bytes iCache = ConfigureImage("ICache_Image", c.iCache, 0x11, c.iCacheZeros);
        const Bytes extended = ConfigureImage("Extended_FW", c.extended, 0x22, c.extendedZeros);
        const Bytes resident = ConfigureImage("Resident_Image", c.resident, 0x33, c.residentZeros);

        SecurityFWBlock block;
        block.Compose();

        // Extended before resident, although the sizes name resident first.
        EXPECT_EQ(Contents(block), Join(Join(iCache, extended), resident));
        EXPECT_EQ(block.GetExtFWSize(), c.extendedSlot);
        EXPECT_EQ(block.GetResidentSize(), c.residentSlot);
        EXPECT_EQ(block.TotalSize(), c.totalSize);
        EXPECT_EQ(block.hasSecurityFirmware(), c.hasSecurityFirmware);
    }
}

TEST_F(SecurityFWBlockTest, SizeOperationsReadTheFilesWithoutComposing)
{
    Configure("Extended_FW", Pattern(4095, 1));
    Configure("Resident_Image", Pattern(1, 2));
    SecurityFWBlock block;
    EXPECT_EQ(block.GetExtFWSize(), 4096u);
    EXPECT_EQ(block.GetResidentSize(), 4096u);
    EXPECT_EQ(block.TotalSize(), 378880u);  // nothing recorded before Compose
    EXPECT_EQ(block.length, 0u);
}

TEST_F(SecurityFWBlockTest, PresenceTestStopsAtTheFirstUnconfiguredImage)
{
    // An empty iCache key ends the test before the missing files are checked.
    Table()["ICache_Image"] = "";
    Table()["Resident_Image"] = dir.file("missing-resident.bin");
    Table()["Extended_FW"] = dir.file("missing-extended.bin");
    SecurityFWBlock block;
    EXPECT_FALSE(block.hasSecurityFirmware());
}

TEST_F(SecurityFWBlockTest, RefusesMissingFilesAndAnOverlongICache)
{
    {
        SCOPED_TRACE("configured file missing");
        Table()["Extended_FW"] = dir.file("missing-extended.bin");
        SecurityFWBlock block;
        EXPECT_STOPS(block.Compose(),
                     Lit("The file does not exist: " + dir.file("missing-extended.bin") +
                         "\nABORT: The file does not exist: "));
    }
    {
        // The extended image would otherwise start inside the iCache image.
        SCOPED_TRACE("iCache one byte longer than its slot");
        StitchOptions::ResetForTesting();
        const std::string path = Configure("ICache_Image", Join(Pattern(378881, 7), ArbTrailer(1, 1, 1)));
        SecurityFWBlock block;
        EXPECT_STOPS(block.Compose(),
                     Lit("Security firmware image " + path + " holds 378881 bytes, more than its slot of 378880 bytes\n"
                         "ABORT: Security firmware image " + path + " is larger than its slot of 378880 bytes"));
    }
}

}  // namespace
