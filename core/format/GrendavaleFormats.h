// On-disk layouts of the Grendavale (GRDVLA0) header blocks and trailer:
// offsets, sizes and tags, each format once, checked at compile time.
#pragma once

#include <cstdint>

#include "FirstFamilyFormats.h"
#include "LayoutCheck.h"

// The Grendavale UMIP is laid out as the first families' one.
namespace GrdvlUmipLayout = UmipLayout;

// The 296-byte header frame (74 words) of the FIP headers and of the debug
// SPAT header; the two SMIP headers open with the same words 4 to 16.
namespace GrdvlFrameLayout {
constexpr uint32_t kMagic = 0;               // four ASCII characters
constexpr uint32_t kVersionWords[4] = {4, 6, 8, 10};  // 16-bit 1 each
constexpr uint32_t kLengthInWords = 12;      // 32-bit length of the header in words
constexpr uint32_t kChecksum = 16;           // XOR of the other bytes
constexpr uint32_t kBody = 20;               // FIP entries or the SPAT fields
constexpr uint32_t kSize = 296;
constexpr uint32_t kSizeInWords = kSize / 4;
static_assert(kSize % 4 == 0 && kSizeInWords == 74, "frame length in words");
static_assert(kVersionWords[3] + 2 == kLengthInWords && kLengthInWords + 4 == kChecksum,
              "frame words are contiguous");
static_assert(kChecksum + 4 == kBody, "three zero bytes follow the checksum");
constexpr layout::Field kFields[] = {{kMagic, 4},          {kVersionWords[0], 2}, {kVersionWords[1], 2},
                                     {kVersionWords[2], 2}, {kVersionWords[3], 2}, {kLengthInWords, 4},
                                     {kChecksum, 1},        {kBody, kSize - kBody}};
static_assert(layout::Fits(kFields, kSize), "the body ends the frame");

// One firmware entry of a FIP header.
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kEntryVersion1 = 0;       // 16-bit
constexpr uint32_t kEntryVersion2 = 2;       // 16-bit
constexpr uint32_t kEntryChecksum = 4;       // XOR8 of the firmware file
constexpr uint32_t Entry(uint32_t index) { return kBody + index * kEntrySize; }
static_assert(Entry(1) == 28, "second entry");

// Debug SPAT fields (32-bit each).
constexpr uint32_t kSpatKeyIndex = 20;
constexpr uint32_t kSpatUserId = 24;
constexpr uint32_t kSpatSerialWords = 28;    // four words, 28 to 43
constexpr uint32_t kSpatSerialWordCount = 4;
constexpr uint32_t kSpatSerialChunk = 8;     // hex digits per serial word
constexpr layout::Field kSpatFields[] = {
    {kSpatKeyIndex, 4}, {kSpatUserId, 4}, {kSpatSerialWords, 4 * kSpatSerialWordCount}};
static_assert(layout::Disjoint(kSpatFields) && kSpatSerialWords + 4 * kSpatSerialWordCount <= kSize,
              "SPAT fields fit the frame");
}  // namespace GrdvlFrameLayout

namespace SmipNonDeviceLayout {
constexpr uint32_t kSize = 4096;
constexpr uint32_t kLengthInWordsValue = kSize / 4;  // 1024
constexpr uint32_t kSpctKeyIndex = 24;       // one byte for all nine SPCT tables
constexpr uint32_t kSpatKeyIndex = 28;
constexpr uint32_t kRomPatchKeyIndex = 32;
constexpr uint32_t kTokenKeyIndex = 36;
constexpr uint32_t kFw00KeyIndex = 40;
constexpr uint32_t kSmipDeviceKeyIndex = 44;
constexpr uint32_t kSmipNonDeviceKeyIndex = 48;
constexpr uint32_t kScuKeyIndex = 52;
constexpr uint32_t kMqvKeyIndex = 60;
constexpr uint32_t kVideoDecoderKeyIndex = 68;
constexpr uint32_t kVideoEncoderKeyIndex = 72;
constexpr uint32_t kFw1KeyIndex = 92;
constexpr uint32_t AppletKeyIndex(uint32_t n) { return kFw1KeyIndex + 4 * (n - 1); }  // FW1..FW10
static_assert(AppletKeyIndex(10) == 128, "FW10 key index");
}  // namespace SmipNonDeviceLayout

namespace SmipDeviceLayout {
constexpr uint32_t kSize = 0xE800;
constexpr uint32_t kLengthInWordsValue = kSize / 4;  // 0x3A00
static_assert(kLengthInWordsValue == 0x3A00, "SMIP device length in words");
constexpr uint32_t kUmipChecksum = 4;        // replaces the low byte of the first version word
constexpr uint32_t kRomPatchChecksum = 28;
constexpr uint32_t kFw00Checksum = 36;
constexpr uint32_t kNonDeviceChecksum = 52;
constexpr uint32_t kScuChecksum = 60;
constexpr uint32_t kMqvChecksum = 76;
constexpr uint32_t kQvChecksum = 84;
constexpr uint32_t kOemHooksChecksum = 92;
constexpr uint32_t kVideoDecoderChecksum = 100;
constexpr uint32_t kVideoEncoderChecksum = 108;
constexpr uint32_t kFw1ResidentChecksum = 140;
constexpr uint32_t AppletChecksum(uint32_t n) { return 152 + 12 * (n - 2); }  // FW2..FW10
static_assert(AppletChecksum(10) == 248, "FW10 checksum");
constexpr uint32_t kFw1Size = 168;           // written by the engine
constexpr uint32_t AppletSize(uint32_t n) { return 180 + 12 * (n - 2); }  // engine, FW2..FW10
constexpr uint32_t kKeyHashes = 0x7B0;       // key files 3..7, 16 bytes each
constexpr uint32_t kKeyHashSize = 16;
constexpr uint32_t kKeyHashCount = 5;
constexpr uint32_t kRcompSize = 0x800;       // 32-bit size, then the data
constexpr uint32_t kDataFileLimit = 4096;    // rComp and mQV HOB files each
static_assert(kKeyHashes + kKeyHashCount * kKeyHashSize == kRcompSize, "key hashes end at the rComp data");
static_assert(kRcompSize + 2 * (4 + kDataFileLimit) <= kSize, "rComp and HOB data fit the block");
}  // namespace SmipDeviceLayout

namespace SpctLayout {
constexpr uint32_t kSize = 11048;
constexpr int kTableCount = 9;
}  // namespace SpctLayout

namespace GrdvlPatchLayout {
constexpr uint32_t kMagic = 0;               // "RPCH"
constexpr uint32_t kPatchWords = 4;          // patch size / 4
constexpr uint32_t kParameterWords = 8;      // parameter size / 4
constexpr uint32_t kChecksum = 12;           // byte, completed by the engine
constexpr uint32_t kVersionWords[4] = {16, 18, 20, 22};  // 16-bit 1 each
constexpr uint32_t kSize = 296;
constexpr uint32_t kDefaultParameterSize = PatchParameterLayout::kDefaultSize;
constexpr layout::Field kFields[] = {{kMagic, 4},          {kPatchWords, 4},      {kParameterWords, 4},
                                     {kChecksum, 1},       {kVersionWords[0], 2}, {kVersionWords[1], 2},
                                     {kVersionWords[2], 2}, {kVersionWords[3], 2}};
static_assert(layout::Disjoint(kFields) && kVersionWords[3] + 2 <= kSize, "patch header fields fit");
}  // namespace GrdvlPatchLayout

namespace GrdvlCdphLayout {
constexpr uint32_t kMagic = 0;               // "CDPH"
constexpr uint32_t kDnxKeyIndex = 4;
constexpr uint32_t kFw00KeyIndex = 8;
constexpr uint32_t kDnxChecksum = 504;       // D XOR H
constexpr uint32_t kTokenFw00Checksum = 508; // T XOR H XOR F
constexpr uint32_t kSize = 512;
constexpr layout::Field kFields[] = {
    {kMagic, 4}, {kDnxKeyIndex, 4}, {kFw00KeyIndex, 4}, {kDnxChecksum, 4}, {kTokenFw00Checksum, 4}};
static_assert(layout::Fits(kFields, kSize), "CDPH checksum words close the block");
}  // namespace GrdvlCdphLayout

// Grendavale FUPH layout; its 32-bit words XOR to zero.
namespace GrdvlFuphLayout {
constexpr uint32_t kTag = 0;            // "UPH$"
constexpr uint32_t kImageSize = 4;      // the 4 MiB the image is laid out to
constexpr uint32_t kLength = 8;         // the trailer's own length
constexpr uint32_t kChecksum = 12;
constexpr uint32_t kChunkWords = 16;    // one word per 128 KiB chunk
constexpr uint32_t kChunkSize = 0x20000;
constexpr uint32_t kChunkCount = 32;
constexpr uint32_t kSize = kChunkWords + 4 * kChunkCount;
constexpr layout::Field kFields[] = {
    {kTag, 4}, {kImageSize, 4}, {kLength, 4}, {kChecksum, 4}, {kChunkWords, 4 * kChunkCount}};
static_assert(layout::Fits(kFields, FuphLayout::kSizeGrendavale), "FUPH length");
}  // namespace GrdvlFuphLayout
