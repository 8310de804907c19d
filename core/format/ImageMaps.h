// Each family's image map: where the fixed parts of its images lie and the
// fixed sizes of their slots, declared once.
#pragma once

#include <cstdint>

#include "FirstFamilyFormats.h"
#include "GrendavaleFormats.h"
#include "VrlFormats.h"

// Tarnholm and Brackmoore.
namespace FirstFamilyImageMap {
// The master image profile: VRL, zero pad, UMIP, then the SMIP the VRL hashes.
constexpr uint32_t kVrlSize = VrlLayout::kStandardSize;
constexpr uint32_t kMipPadSize = 0x20;
constexpr uint32_t kSmipOffset = kVrlSize + kMipPadSize + UmipLayout::kSize;
constexpr uint32_t kSmipSize = SmipLayout::kSize;
constexpr uint32_t kMipSize = 0x20000;
static_assert(kVrlSize == 0x1E0 && kSmipOffset == 0x10200, "MIP pieces");
static_assert(kSmipOffset + kSmipSize == kMipSize, "SMIP must end a 128 KiB MIP");

// Firmware slots.
constexpr uint32_t kTarnholmFirmwareSize = 0x40000;
constexpr uint32_t kBrackmooreLowerFirmwareSize = 128000;
constexpr uint32_t kSignedUpperFirmwareSize = 0x28C00;

// Fixed parts of the integrated image.
constexpr uint32_t kVedOffset = 0x1A6000;
constexpr uint32_t kRomPatchOffset = 0x1D8000;
static_assert(kVedOffset < kRomPatchOffset, "VED before the ROM patch");

// BRMPB0 only: the image checksum word and the region it leaves out.
constexpr uint32_t kChecksumWordOffset = 0x201E0;
constexpr uint32_t kChecksumSkipStart = 0x200;
constexpr uint32_t kChecksumSkipLength = 0x4000;
}  // namespace FirstFamilyImageMap

// Grendavale (GRDVLA0).
namespace GrendavaleImageMap {
constexpr uint32_t kImageSize = 0x400000;
constexpr uint32_t kUmipSize = GrdvlUmipLayout::kSize;
constexpr uint32_t kVrlSize = sbu_vrl::RecordSize(1);
// Zero bytes after both SMIP pieces, the token and FW00.
constexpr uint32_t kZeroRun = 296;
constexpr uint32_t kSmipNonDevice = 0x10000;
constexpr uint32_t kSmipNonDeviceSize = SmipNonDeviceLayout::kSize;
// The checksum word takes the first four bytes of the zero run that follows
// the signed SMIP non-device piece.
constexpr uint32_t kChecksumWord = kSmipNonDevice + kVrlSize + kSmipNonDeviceSize;
constexpr uint32_t kRomPatch = 0x3CFC00;
// Regions the SCU, mQV, token and FW00 pieces are padded to with 0xFF.
constexpr uint32_t kScuRegion = 102400;
constexpr uint32_t kMqvRegion = 0x20000;
constexpr uint32_t kTokenRegion = 4096;
constexpr uint32_t kFw00Region = 0x10000;
static_assert(kUmipSize == kSmipNonDevice, "the SMIP non-device piece follows the UMIP");
static_assert(kVrlSize == 728 && kChecksumWord == 0x112D8, "checksum word offset");
static_assert(kRomPatch < kImageSize, "ROM patch region inside the image");
static_assert(GrdvlFuphLayout::kChunkSize * GrdvlFuphLayout::kChunkCount == kImageSize, "chunks cover the image");
}  // namespace GrendavaleImageMap
