/*
 * Two MIP header blocks: the UMIP block of UmipLayout::kSize bytes owning a PlatformConfig, and
 * the SMIP block of SmipLayout::kSize bytes owning its own StitchingConfig, PlatformConfig and
 * SecurityFWBlock. Every Compose and both SMIP helpers throw std::logic_error.
 */
#include "Headers.h"

#include <stdexcept>

#include "PlatformConfig.h"
#include "StitchingConfig.h"

UMIP_HeaderBlock::UMIP_HeaderBlock()
    : MemoryBlock("UMIP_HeaderBlock", UmipLayout::kSize), platformConfig(std::make_unique<PlatformConfig>())
{
}
UMIP_HeaderBlock::~UMIP_HeaderBlock() = default;
void UMIP_HeaderBlock::Compose(const std::string&) { throw std::logic_error("not implemented"); }

SMIP_HeaderBlock::SMIP_HeaderBlock()
    : MemoryBlock("SMIP_HeaderBlock", SmipLayout::kSize), stitchingConfig(std::make_unique<StitchingConfig>()),
      platformConfig(std::make_unique<PlatformConfig>()), securityFirmware(std::make_unique<SecurityFWBlock>())
{
}
// Defaulted in this file, where the owned types are complete, so the unique_ptr members can delete
// them.
SMIP_HeaderBlock::~SMIP_HeaderBlock() = default;
void SMIP_HeaderBlock::Compose(const std::string&) { throw std::logic_error("not implemented"); }
void SMIP_HeaderBlock::InsertCalculatedValues() { throw std::logic_error("not implemented"); }
void SMIP_HeaderBlock::InsertCrvB0PublicKeys() { throw std::logic_error("not implemented"); }
