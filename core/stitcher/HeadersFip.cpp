/*
 * Three FIP header blocks, each a MemoryBlock of FipLayout::kSize bytes under its own name; the
 * upper and combined blocks also own a PlatformConfig made for them alone. Each Compose throws
 * std::logic_error, so a stitch that reaches one ends in an exception rather than a filled header.
 */
#include "Headers.h"

#include <stdexcept>

#include "PlatformConfig.h"

Lower_FIP_HeaderBlock::Lower_FIP_HeaderBlock() : MemoryBlock("Lower_FIP_HeaderBlock", FipLayout::kSize) {}
void Lower_FIP_HeaderBlock::Compose(const std::string&) { throw std::logic_error("not implemented"); }

Upper_FIP_HeaderBlock::Upper_FIP_HeaderBlock()
    : MemoryBlock("Upper_FIP_HeaderBlock", FipLayout::kSize), platformConfig(std::make_unique<PlatformConfig>())
{
}
// Defaulted here, where PlatformConfig.h is included, because the unique_ptr member needs the
// complete type to delete it.
Upper_FIP_HeaderBlock::~Upper_FIP_HeaderBlock() = default;
void Upper_FIP_HeaderBlock::Compose(const std::string&, const std::string&) { throw std::logic_error("not implemented"); }

FIP_HeaderBlock::FIP_HeaderBlock()
    : MemoryBlock("FIP_HeaderBlock", FipLayout::kSize), platformConfig(std::make_unique<PlatformConfig>())
{
}
FIP_HeaderBlock::~FIP_HeaderBlock() = default;
void FIP_HeaderBlock::Compose(const std::string&, const std::string&, bool) { throw std::logic_error("not implemented"); }
