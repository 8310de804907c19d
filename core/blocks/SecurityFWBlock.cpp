/*
 * Assembles the security firmware region by appending up to three images, iCache, extended and
 * resident in that order. Each image sits in a slot of fixed size, padded with zero bytes, so
 * every image starts where its slot begins. Compose appends each image whose key passes
 * StitchingConfig::Verify and records the slot sizes that TotalSize adds up; hasSecurityFirmware
 * asks for all three.
 */
#include <iostream>

#include "Headers.h"
#include "StitchingConfig.h"

SecurityFWBlock::SecurityFWBlock()
    : MemoryBlock("SecurityFWBlock", 0), stitchingConfig(std::make_unique<StitchingConfig>())
{
}

SecurityFWBlock::~SecurityFWBlock() = default;

void SecurityFWBlock::AppendImage(const std::string& key, const char* blockName, uint32_t slot)
{
    const std::string path = StitchOptions::Instance()->fileTable[key];
    MemoryBlock image(blockName);
    image.LoadFromFile(path, false);
    if (image.length > slot) {
        // The following image would start inside this one.
        std::cerr << "Security firmware image " << path << " holds " << image.length
                  << " bytes, more than its slot of " << slot << " bytes" << std::endl;
        Utilities::abort("Security firmware image %s is larger than its slot of %u bytes", path.c_str(), slot);
    }
    // The loaded image has no trailer left; dropping another 64 bytes would
    // shift every later image out of its slot.
    AppendMemoryBlock(image, false);
    // A 0x1A00-byte image in a 0x2000-byte slot gets 0x600 zero bytes after it; an image that
    // fills its slot exactly gets none.
    if (image.length < slot) {
        MemoryBlock pad("pad", slot - image.length);
        AppendMemoryBlock(pad, false);
    }
}

void SecurityFWBlock::Compose()
{
    StitchOptions* options = StitchOptions::Instance();
    if (stitchingConfig->Verify(options->GetIcacheFwKeyStr())) {
        AppendImage(options->GetIcacheFwKeyStr(), "iCacheBlock", SecurityFwLayout::kICacheSlot);
        // The recorded size is the slot, not the image's length.
        iCacheSize = SecurityFwLayout::kICacheSlot;
    }
    if (stitchingConfig->Verify(options->GetExtendedFwKeyString())) {
        // The slot is taken from the file before it is loaded, and the same value serves as both
        // record and slot.
        extendedSize = GetExtFWSize();
        AppendImage(options->GetExtendedFwKeyString(), "extendedFw", extendedSize);
    }
    if (stitchingConfig->Verify(options->GetResidentFwKeyStr())) {
        residentSize = GetResidentSize();
        AppendImage(options->GetResidentFwKeyStr(), "residentFw", residentSize);
    }
    Utilities::log(LogMask::Always, "Security Firmware Size: %d bytes", static_cast<int>(length));
}

uint32_t SecurityFWBlock::TotalSize() const
{
    return iCacheSize + residentSize + extendedSize;
}

namespace {

uint32_t SlotSize(const std::string& key)
{
    const std::string path = StitchOptions::Instance()->fileTable[key];
    // A key without a path gives a slot of 0. Otherwise the value FileSizeIn4KBlocks returns is
    // used as a byte count, since AppendImage compares it with image.length.
    return path.empty() ? 0 : Utilities::FileSizeIn4KBlocks(path);
}

}  // namespace

uint32_t SecurityFWBlock::GetResidentSize()
{
    return SlotSize(StitchOptions::Instance()->GetResidentFwKeyStr());
}

uint32_t SecurityFWBlock::GetExtFWSize()
{
    return SlotSize(StitchOptions::Instance()->GetExtendedFwKeyString());
}

bool SecurityFWBlock::hasSecurityFirmware()
{
    StitchOptions* options = StitchOptions::Instance();
    // All three must pass here, while Compose appends any of them on its own.
    return stitchingConfig->Verify(options->GetIcacheFwKeyStr()) &&
           stitchingConfig->Verify(options->GetResidentFwKeyStr()) &&
           stitchingConfig->Verify(options->GetExtendedFwKeyString());
}
