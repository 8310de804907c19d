// On-disk layouts of the Tarnholm and Brackmoore header and trailer blocks:
// offsets, sizes and tags, each format once, checked at compile time. The
// blocks write their fields byte by byte through MemoryBlock; these tables
// only say where.
#pragma once

#include <cstdint>

#include "LayoutCheck.h"

// The RSA-2048 public key as the headers carry it: 256 bytes, least
// significant byte first (the key files hold it most significant first).
constexpr uint32_t kHeaderPublicKeySize = 256;

// "UPH$" little-endian: the tag of the FUPH and SUPH trailers of every family.
constexpr uint32_t kTrailerTag = 0x24485055;

// SUPH that closes a soft-SKU file; its 32-bit words XOR to zero.
namespace SuphLayout {
constexpr uint32_t kTag = 0;
constexpr uint32_t kHashCount = 4;
constexpr uint32_t kHashLength = 8;
constexpr uint32_t kChecksum = 12;
constexpr uint32_t kSize = 16;
constexpr uint32_t kHashLengthValue = 32;
constexpr layout::Field kFields[] = {{kTag, 4}, {kHashCount, 4}, {kHashLength, 4}, {kChecksum, 4}};
static_assert(layout::Fits(kFields, kSize), "SUPH ends with its checksum");
}  // namespace SuphLayout

namespace FuphLayout {
constexpr uint32_t kSizeTarnholmC0 = 32;
constexpr uint32_t kSizeFirstFamilies = 36;
constexpr uint32_t kSizeGrendavale = 144;
}  // namespace FuphLayout

// FUPH of part sizes that closes a Tarnholm or Brackmoore image; every size
// is in 32-bit words and the words XOR to zero.
namespace SizeFuphLayout {
constexpr uint32_t kTag = 0;
constexpr uint32_t kMipSlot = 4;
constexpr uint32_t kFirmwareSlot = 8;
constexpr uint32_t kICache = 12;
constexpr uint32_t kResident = 16;
constexpr uint32_t kExtended = 20;
constexpr uint32_t kPatch = 24;
constexpr uint32_t kVedOrBios = 28;      // 36-byte form only
constexpr uint32_t kChecksumShort = 28;  // 32-byte form (TRHC0)
constexpr uint32_t kChecksumLong = 32;   // 36-byte form
constexpr layout::Field kShortFields[] = {{kTag, 4},     {kMipSlot, 4}, {kFirmwareSlot, 4}, {kICache, 4},
                                          {kResident, 4}, {kExtended, 4}, {kPatch, 4},      {kChecksumShort, 4}};
constexpr layout::Field kLongFields[] = {{kTag, 4},      {kMipSlot, 4}, {kFirmwareSlot, 4},
                                         {kICache, 4},   {kResident, 4}, {kExtended, 4},
                                         {kPatch, 4},    {kVedOrBios, 4}, {kChecksumLong, 4}};
static_assert(layout::Fits(kShortFields, FuphLayout::kSizeTarnholmC0), "TRHC0 FUPH ends with its checksum");
static_assert(layout::Fits(kLongFields, FuphLayout::kSizeFirstFamilies), "36-byte FUPH ends with its checksum");
}  // namespace SizeFuphLayout

// Soft-SKU file header; the whole header XORs to 0 as 32-bit words.
namespace SoftSkuLayout {
constexpr uint32_t kMagic = 0;          // "$SF$"
constexpr uint32_t kHashCount = 4;      // number of key hashes after the header
constexpr uint32_t kHashSize = 5;       // bytes per key hash (low 8 bits)
constexpr uint32_t kVersionMajor = 6;   // 1
constexpr uint32_t kVersionMinor = 7;   // 1
constexpr uint32_t kPublicKey = 8;      // soft-fuse public key, reversed
constexpr uint32_t kReserved = kPublicKey + kHeaderPublicKeySize;  // 20 zero bytes
constexpr uint32_t kChecksum = 284;     // XOR of the header's 32-bit words
constexpr uint32_t kSize = 288;
static_assert(kReserved == 264 && kReserved + 20 == kChecksum, "soft-SKU key and reserved bytes");
constexpr layout::Field kFields[] = {{kMagic, 4},        {kHashCount, 1},   {kHashSize, 1},
                                     {kVersionMajor, 1}, {kVersionMinor, 1}, {kPublicKey, kHeaderPublicKeySize},
                                     {kReserved, 20},    {kChecksum, 4}};
static_assert(layout::Fits(kFields, kSize), "soft-SKU checksum closes the header");
}  // namespace SoftSkuLayout

// Unsigned ROM patch header of the first two families.
namespace PatchHeaderLayout {
constexpr uint32_t kMagic = 0;          // "$PCH"
constexpr uint32_t kPatchSize = 4;      // patch bytes without "$ARB" trailer
constexpr uint32_t kParameterSize = 8;  // parameter block bytes
constexpr uint32_t kChecksum = 12;      // 0 here; the patch block stores its XOR later
constexpr uint32_t kPublicKey = 16;     // public key, reversed
constexpr uint32_t kSize = kPublicKey + kHeaderPublicKeySize;
constexpr layout::Field kFields[] = {
    {kMagic, 4}, {kPatchSize, 4}, {kParameterSize, 4}, {kChecksum, 4}, {kPublicKey, kHeaderPublicKeySize}};
static_assert(layout::Fits(kFields, kSize) && kSize == 272, "ROM patch header size");
}  // namespace PatchHeaderLayout

namespace PatchParameterLayout {
constexpr uint32_t kDefaultSize = 8;    // "RVOM" "RVOE": no register overrides
}  // namespace PatchParameterLayout

// CDPH header behind a DnX image; header, DnX image (and the record in front
// of it) XOR to zero word by word.
namespace CdphLayout {
constexpr uint32_t kMagic = 0;          // "CDPH"
constexpr uint32_t kKeyIndex = 4;       // signed 32-bit
constexpr uint32_t kPublicKey = 8;      // key of that index, reversed
constexpr uint32_t kReserved = kPublicKey + kHeaderPublicKeySize;  // zero
constexpr uint32_t kChecksum = 508;
constexpr uint32_t kSize = 512;
constexpr layout::Field kFields[] = {{kMagic, 4},
                                     {kKeyIndex, 4},
                                     {kPublicKey, kHeaderPublicKeySize},
                                     {kReserved, kChecksum - kReserved},
                                     {kChecksum, 4}};
static_assert(kReserved == 264 && layout::Fits(kFields, kSize), "CDPH layout");
}  // namespace CdphLayout

// The SPI block ends with the override area: "RVOM", misc overrides, "RVOE",
// main overrides, the area's size in words and the closing signature.
namespace SpiOverrideLayout {
constexpr uint32_t kSize = 0x1B9000;
constexpr uint32_t kOverrideSize = 8;   // register, value (32-bit each)
constexpr uint32_t kFixedAreaSize = 16; // "RVOM", "RVOE", size word, signature
constexpr uint32_t kEmptyListStart = kSize - kFixedAreaSize;  // "RVOM" without overrides
static_assert(kEmptyListStart == 1806320, "RVOM of an empty override list");
}  // namespace SpiOverrideLayout

// The 144-byte FIP header. Each component entry is 4 bytes: a template byte,
// two version bytes from the component and its 8-bit XOR.
namespace FipLayout {
constexpr uint32_t kMagic = 0;
constexpr uint32_t kLowerTag = 4;           // 0x24 in the lower header
constexpr uint32_t kChecksum = 7;           // all 144 bytes XOR to zero
constexpr uint32_t kX86Boot = 8;
constexpr uint32_t kPunit = 12;
constexpr uint32_t kValidationHooks = 16;
constexpr uint32_t kVelloraFtl = 20;
constexpr uint32_t kScu = 24;
constexpr uint32_t kICache = 28;
constexpr uint32_t kResident = 32;
constexpr uint32_t kExtended = 36;
constexpr uint32_t kVed = 44;
constexpr uint32_t kSize = 144;
constexpr uint32_t kEntryVersion1 = 1;
constexpr uint32_t kEntryVersion2 = 2;
constexpr uint32_t kEntryChecksum = 3;
constexpr layout::Field kFields[] = {{kMagic, 4},   {kLowerTag, 3}, {kChecksum, 1},  {kX86Boot, 4},
                                     {kPunit, 4},   {kValidationHooks, 4}, {kVelloraFtl, 4}, {kScu, 4},
                                     {kICache, 4},  {kResident, 4}, {kExtended, 4},  {kVed, 4}};
static_assert(layout::Disjoint(kFields) && kVed + 4 <= kSize && kExtended + 4 == 40, "FIP entries");
}  // namespace FipLayout

// Unsigned 64 KiB UMIP of the master image profile, in every family.
namespace UmipLayout {
constexpr uint32_t kSize = 0x10000;
constexpr uint32_t kChecksum = 7;           // whole block XORs to zero
constexpr uint32_t kSectorChecksums = 8;    // one byte every 4 bytes
constexpr uint32_t kSectorStart = 1024;     // 126 sectors of [1024, kSize)
constexpr uint32_t kRpmbToken = 0x4000;
constexpr uint32_t kRpmbTokenSize = 676;
static_assert((kSize - kSectorStart) / 512 == 126, "UMIP sector count");
static_assert((kSize - kSectorStart) / 512 * 4 + kSectorChecksums <= kSectorStart / 2,
              "sector checksums end before byte 512");
constexpr layout::Field kFields[] = {{kChecksum, 1},
                                     {kSectorChecksums, (kSize - kSectorStart) / 512 * 4},
                                     {kRpmbToken, kRpmbTokenSize}};
static_assert(layout::Disjoint(kFields) && kRpmbToken + kRpmbTokenSize <= kSize, "RPMB token inside the UMIP");
}  // namespace UmipLayout

// SMIP of the master image profile, the region the MIP's VRL hashes.
namespace SmipLayout {
constexpr uint32_t kSize = 0xFE00;
constexpr uint32_t kChecksum = 7;
constexpr uint32_t kSecurityLoadSize = 184;   // 0xE000
constexpr uint32_t kSecurityLoadSizeValue = 0xE000;
constexpr uint32_t kSecurityPages = 188;      // (sizes + 0xE00000) >> 8
constexpr uint32_t kSecurityPagesBase = 0xE00000;
constexpr uint32_t kICacheSize = 720;
constexpr uint32_t kResidentSize = 724;
constexpr uint32_t kExtendedSize = 728;
constexpr uint32_t kPublicKeys = 0x800;       // five keys, 256 bytes each
constexpr uint32_t kPublicKeyCount = 5;
static_assert(kPublicKeys + kPublicKeyCount * kHeaderPublicKeySize <= kSize, "SMIP public keys fit");
constexpr layout::Field kFields[] = {{kChecksum, 1},     {kSecurityLoadSize, 4}, {kSecurityPages, 4},
                                     {kICacheSize, 4},   {kResidentSize, 4},     {kExtendedSize, 4},
                                     {kPublicKeys, kPublicKeyCount * kHeaderPublicKeySize}};
static_assert(layout::Disjoint(kFields) && kResidentSize == kICacheSize + 4 && kExtendedSize == kResidentSize + 4,
              "SMIP size words");
}  // namespace SmipLayout

// Ombrel security firmware: the iCache image's fixed slot.
namespace SecurityFwLayout {
constexpr uint32_t kICacheSlot = 378880;    // 0x5C800
static_assert(kICacheSlot == 0x5C800, "iCache slot");
}  // namespace SecurityFwLayout
