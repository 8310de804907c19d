/*
 * Holds the shared key and text helpers and the small fixed-size headers of the first families.
 * The SUPH and FUPH blocks are only sized here. The soft-SKU and patch headers are composed from a
 * tag streamed at the cursor, fields set at fixed offsets and a byte-reversed public key. The
 * soft-SKU header seals itself with a word checksum, while the patch header leaves its checksum
 * word zero; PatchBlock::ComposeUnsigned fills it later over the stitched header, patch and
 * parameters.
 */
#include "Headers.h"

#include <algorithm>

#include "PlatformStepping.h"

// Composers let exceptions through: a header left half composed must not be
// written as if it were complete.

void InsertReversedPublicKey(MemoryBlock& target, uint32_t offset, const std::string& keyPath,
                             const std::string& keyBlockName)
{
    MemoryBlock key(keyBlockName, kHeaderPublicKeySize);
    key.LoadFromHexFile(keyPath);
    // The key is reversed before the copy, so it is stored in the opposite byte order to its file.
    key.ReverseBytes();
    target.CopyFromBlock(offset, key, 0, kHeaderPublicKeySize);
}

void EraseAll(std::string& text, const std::string& characters)
{
    // remove_if moves the kept characters to the front and erase cuts off the leftover tail;
    // erasing "\t\r" from "0x1\t0\r" leaves "0x10".
    text.erase(std::remove_if(text.begin(), text.end(),
                              [&characters](char c) { return characters.find(c) != std::string::npos; }),
               text.end());
}

SUPHHeaderBlock::SUPHHeaderBlock() : MemoryBlock("SUPHHeaderBlock")
{
    SetSize(SuphLayout::kSize);
}

namespace {

uint32_t FuphSize(const std::string& platform)
{
    // The exact C0 match is tested before the family tests so that this stepping gets its own size
    // rather than the family one.
    if (platform == PLATFORM_STEPPING::STR_TARNHOLM_C0_PLATFORM) {
        return FuphLayout::kSizeTarnholmC0;
    }
    if (PLATFORM_STEPPING::IsTarnholm(platform) || PLATFORM_STEPPING::IsBrackmoore(platform)) {
        return FuphLayout::kSizeFirstFamilies;
    }
    return FuphLayout::kSizeGrendavale;
}

}  // namespace

FUPH_HeaderBlock::FUPH_HeaderBlock(const std::string& platform) : MemoryBlock("FUPH_HeaderBlock")
{
    SetSize(FuphSize(platform));
}

SoftSkuBlock::SoftSkuBlock() : MemoryBlock("SoftSkuBlock", SoftSkuLayout::kSize) {}

void SoftSkuBlock::Compose(uint8_t count, uint32_t size, const std::string& keyPath)
{
    using namespace SoftSkuLayout;
    StreamBytesAsASCII(4, "$SF$");
    SetValue8(kHashCount, count);
    SetValue8(kHashSize, static_cast<uint8_t>(size));
    SetValue8(kVersionMajor, 1);
    SetValue8(kVersionMinor, 1);
    InsertReversedPublicKey(*this, kPublicKey, keyPath, "Local Public Key for Soft Fuse Hdr");
    // The checksum word is zeroed before summing so that an earlier value cannot enter its own
    // checksum over all kSize bytes.
    SetValue32(kChecksum, 0);
    InsertDwordCheckSum(0, kSize, kChecksum);
}

PatchHeaderBlock::PatchHeaderBlock() : MemoryBlock("PatchHeaderBlock", PatchHeaderLayout::kSize) {}

void PatchHeaderBlock::Compose(const std::string& keyPath, uint32_t patchSize, uint32_t paramSize)
{
    using namespace PatchHeaderLayout;
    StreamBytesAsASCII(4, "$PCH");
    SetValue32(kPatchSize, patchSize);
    SetValue32(kParameterSize, paramSize);
    // This stays zero here. The checksum over header, patch and parameters is written at this
    // offset of the stitched patch.
    SetValue32(kChecksum, 0);
    InsertReversedPublicKey(*this, kPublicKey, keyPath, "Public Key for Inserting into PCH");
}
