// The MIP pieces: UMIP, SMIP non-device and SMIP device. The SMIP device's
// applet table is checked against where signed applets really land, its key
// hashes against Python's, and every VRL is verified by Python.
#include <string>

#include <gtest/gtest.h>

#include "FWStitching.h"
#include "GrendavaleTestSupport.h"

namespace {

using namespace grdvl_engine_test;

// These are the fixed sizes of the UMIP, SMIP non-device and SMIP device blocks, and the offset of
// the key-hash table inside the device block.
constexpr size_t kUmipSize = 65536;
constexpr size_t kNonDeviceSize = 4096;
constexpr size_t kDeviceSize = 0xE800;
constexpr size_t kKeyHashes = 0x7B0;

class MipPieceTest : public GrendavaleEngineTest {
protected:
    FWStitching engine;

    // Key files 3 to 7 each own a 16-byte slot, key 3 at 0x7B0 and key 7 at 0x7F0; keyFile must
    // lie in that range.
    static Bytes KeyHashSlot(const Bytes& device, uint32_t keyFile) {
        return Slice(device, kKeyHashes + 16 * (keyFile - 3), 16);
    }
};

TEST_F(MipPieceTest, UmipIsTheWholeComposedBlock) {
    const std::string xml = WritePlatformXml();
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleUmip(xml, f); }, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kUmipSize);
    EXPECT_EQ(TextAt(out, 0), "$UMP");
    EXPECT_EQ(Xor8(out, 0, out.size()), 0u);
}

TEST_F(MipPieceTest, SmipNonDeviceRecordsKeyIndexesAndIsSigned) {
    const std::string xml = WritePlatformXml();
    SetSigning(Component::SmipNonDevice, 2, 0x10000, 0x20000);
    Options().SetSpct0KeyIndex(4);
    Options().SetSpct8KeyIndex(6);  // the one SPCT byte takes table 8's index
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleSmipNonDevice(xml, f, true); }, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kVrlSize + kNonDeviceSize);
    const Bytes block = Slice(out, kVrlSize, kNonDeviceSize);
    EXPECT_EQ(TextAt(block, 0), "$SNH");
    EXPECT_EQ(Le32(block, 12), 1024u);
    // Byte 24 holds table 8's index (6), not table 0's (4). Byte 48 matches the key number given
    // to SetSigning.
    EXPECT_EQ(block[24], 6u);
    EXPECT_EQ(block[48], 2u);
    EXPECT_EQ(Xor8(block, 0, block.size()), 0u);
    EXPECT_TRUE(VrlIsValid(Slice(out, 0, kVrlSize),
                           {"MIPN", TestKeyPath(2), TestKeyPassPhrase(2), {{block, 0x10000, 0x20000}}}));
}

// The table must tell the security engine where each applet really is: the
// applets are written signed after it and found at the recorded offsets.
TEST_F(MipPieceTest, SmipDeviceTableKeyHashesAndChecksumMatchTheImage) {
    const std::string xml = WritePlatformXml();
    // Keys 3 to 7 are rewritten under the one phrase the device block is signed with. Key 5 is
    // then pointed at a file that does not exist.
    const std::string phrase = "shared-mip-phrase";
    std::string keys[8];
    for (uint32_t n = 3; n <= 7; ++n) {
        keys[n] = ReprotectedKey(dir, n, phrase);
    }
    Options().SetKeyFile3Path(keys[3]);
    Options().SetKeyFile4Path(keys[4]);
    Options().SetKeyFile5Path(dir.file("missing-key5.pem"));
    Options().SetKeyFile6Path(keys[6]);
    Options().SetKeyFile7Path(keys[7]);
    SetSigning(Component::SmipDevice, 3, 0x1100, 0x2200);
    Options().SetSmipDevicePassPhrase(phrase);

    ConfigureSmipDeviceInputs();  // FW1: resident 1000, iCache 2000 bytes
    const Bytes fw2 = Pattern(100, 50);
    const Bytes fw4 = Pattern(4000, 51);
    Configure("ombrelFW2", fw2);
    // FW2 has no trailer and FW4 has one, which the sizes below leave out.
    Configure("ombrelFW4", Concat({fw4, ArbTrailer(1, 1, 1)}));

    testing::internal::CaptureStderr();
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleSmipDevice(xml, f, true); }, &ok);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kVrlSize + kDeviceSize);
    const Bytes device = Slice(out, kVrlSize, kDeviceSize);

    // (1000 + 2000 + 756) -> 3760 = 235 units; FW2 832 = 52 units at 235;
    // no FW3; FW4 (4000 + 728) -> 4736 = 296 units at 287.
    EXPECT_EQ(Le16(device, 0xA8), 235u);
    // Each 32-bit entry holds the offset in its high half and the length in its low half, in
    // 16-byte units. 0x00EB0034 is FW2 at 235 for 52, and 0x011F0128 is FW4 at 287 for 296.
    EXPECT_EQ(Le32(device, 0xB4), 0x00EB0034u);
    EXPECT_EQ(Le32(device, 0xC0), 0u);
    EXPECT_EQ(Le32(device, 0xCC), 0x011F0128u);

    EXPECT_EQ(KeyHashSlot(device, 3), PythonKeyHash(keys[3], phrase));
    EXPECT_EQ(KeyHashSlot(device, 4), PythonKeyHash(keys[4], phrase));
    // Key 5's missing file leaves its slot zero and a warning naming Key5, while the run still
    // succeeds.
    EXPECT_EQ(KeyHashSlot(device, 5), Bytes(16, 0));
    EXPECT_EQ(KeyHashSlot(device, 6), PythonKeyHash(keys[6], phrase));
    EXPECT_EQ(KeyHashSlot(device, 7), PythonKeyHash(keys[7], phrase));
    EXPECT_NE(err.find("Key5"), std::string::npos) << err;
    EXPECT_EQ(err.find("Key4"), std::string::npos) << err;

    // The device block balances to a zero byte XOR and is signed with key file 3 and the shared
    // phrase, not with a test key.
    EXPECT_EQ(Xor8(device, 0, device.size()), 0u);
    EXPECT_TRUE(VrlIsValid(Slice(out, 0, kVrlSize), {"MIPD", keys[3], phrase, {{device, 0x1100, 0x2200}}}));

    // The applets as the image holds them, from the first byte of FW1.
    SetSigning(Component::OmbrelFw1, 0, 0x100, 0x200);
    SetSigning(Component::OmbrelFw1iCache, 0, 0x300, 0x400);
    SetSigning(Component::OmbrelFw2, 1, 0x500, 0x600);
    SetSigning(Component::OmbrelFw4, 2, 0x700, 0x800);
    // The same engine now writes the applets; FW1 gets 3000 bytes, and FW2 and FW4 get their sizes
    // without trailer.
    const Bytes applets = RunWriter([&](FILE* f) {
        return engine.WriteGrendavaleOmbrelFw1(f, true, 3000) && engine.WriteGrendavaleOmbrelFw2(f, true, 100) &&
               engine.WriteGrendavaleOmbrelFw4(f, true, 4000);
    });
    // The applets fill exactly 287 + 296 units, 16 × 583 = 9328 bytes, so FW4's entry ends where
    // the output ends.
    ASSERT_EQ(applets.size(), 16u * (0x11F + 0x128));
    // Each applet's VRL magic sits 128 bytes into it, at the offsets the table recorded: 0, 3760
    // and 4592.
    EXPECT_EQ(TextAt(applets, 128), "OM01");
    EXPECT_EQ(TextAt(applets, 16 * 0xEB + 128), "OM02");
    EXPECT_EQ(TextAt(applets, 16 * 0x11F + 128), "OM04");
    // FW2's 100 bytes are followed by 4 zero bytes, bringing its VRL plus 104 bytes to 832, a
    // multiple of 16.
    EXPECT_EQ(Slice(applets, 16 * 0xEB + kVrlSize, 104), Concat({fw2, Bytes(4, 0x00)}));
    EXPECT_EQ(Slice(applets, 16 * 0x11F + kVrlSize, fw4.size()), fw4);

    // FW1's VRL is kVrlSize2 bytes and signs the resident and iCache parts as two regions, each
    // with its own pair of values.
    ExpectedVrl fw1{"OM01", TestKeyPath(0), TestKeyPassPhrase(0),
                    {{Slice(applets, kVrlSize2, 1000), 0x100, 0x200}, {Slice(applets, kVrlSize2 + 1000, 2000), 0x300, 0x400}}};
    fw1.currentVersion = fw1.minimumVersion = 1;
    EXPECT_TRUE(VrlIsValid(Slice(applets, 0, kVrlSize2), fw1));
    EXPECT_EQ(Slice(applets, kVrlSize2, 3000), Concat({Pattern(1000, 13), Pattern(2000, 14)}));
}

TEST_F(MipPieceTest, UnsignedSmipDeviceWithoutUsableKeysKeepsZeroSlots) {
    const std::string xml = WritePlatformXml();
    ConfigureSmipDeviceInputs();
    Options().SetKeyFile4Path("");  // not configured: no warning
    testing::internal::CaptureStderr();
    bool ok = false;
    const Bytes out = RunWriter([&](FILE* f) { return engine.WriteGrendavaleSmipDevice(xml, f, false); }, &ok);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), kDeviceSize);
    EXPECT_EQ(Slice(out, kKeyHashes, 80), Bytes(80, 0));
    // Each of keys 3, 5, 6 and 7 draws a warning; key 4, whose path is empty, draws none.
    for (const char* key : {"Key3", "Key5", "Key6", "Key7"}) {
        EXPECT_NE(err.find(key), std::string::npos) << key << ": " << err;
    }
    EXPECT_EQ(err.find("Key4"), std::string::npos) << err;
    EXPECT_EQ(Xor8(out, 0, out.size()), 0u);
}

TEST_F(MipPieceTest, AppletTableValuesBeyondSixteenBitsAreRefused) {
    struct Case {
        const char* name;
        size_t iCacheSize;
        uint32_t offsetBefore;
        const char* named;  // the input the message names
    };
    // FW1 length: 1000 + iCache + 756 reaches 0xFFFF × 16 + 1, which rounds up to 0x10000 units.
    // Offset: starting from 0xFFF0, FW2's offset would be 0xFFF0 + 235.
    const Case cases[] = {
        {"Fw1LengthTooLarge", 0xFFFF * 16 - 1000 - 756 + 1, 0, "ombrelFW1iCache"},
        {"AppletOffsetTooLarge", 2000, 0xFFF0, "ombrelFW2"},
    };
    const std::string xml = WritePlatformXml();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh engine, with appletOffset16 preset before the device block is
        // composed.
        FWStitching fresh;
        fresh.appletOffset16 = c.offsetBefore;
        ConfigureSmipDeviceInputs();
        Configure("ombrelFW1iCache", Pattern(c.iCacheSize, 14));
        Configure("ombrelFW2", Pattern(100, 50));
        testing::internal::CaptureStderr();
        bool ok = true;
        const Bytes out = RunWriter([&](FILE* f) { return fresh.WriteGrendavaleSmipDevice(xml, f, false); }, &ok);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        // The run is refused before anything is written, and the message names the input that went
        // past 16 bits.
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
    }
}

}  // namespace
