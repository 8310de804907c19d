/*
 * Patch-area blocks: the CDPH block, the patch parameter block, the patch block owning a header
 * and a parameter block, and the SPI override block. Most members end in NotYet, which throws
 * std::logic_error naming the block; the constructors, the destructor, Size and
 * OverideLengthInBytes finish normally.
 */
#include "Headers.h"

#include <stdexcept>

namespace {
// Being [[noreturn]] lets the members that return uint32_t or int32_t end in this call with no
// return statement.
[[noreturn]] void NotYet(const char* what) { throw std::logic_error(std::string(what) + ": not implemented"); }
}  // namespace

CPHBlock::CPHBlock() : MemoryBlock("CPHBlock", CdphLayout::kSize) {}
void CPHBlock::Compose(const MemoryBlock&, const std::string&, const std::string&, int32_t) { NotYet("CPHBlock"); }
void CPHBlock::ComposeFromSignedDnX(const std::string&, const std::string&, int32_t) { NotYet("CPHBlock"); }
uint32_t CPHBlock::ComposeHeader(const std::string&, int32_t) { NotYet("CPHBlock"); }
uint32_t CPHBlock::DnxChecksum(const std::string&) { NotYet("CPHBlock"); }

PatchParameterBlock::PatchParameterBlock() : MemoryBlock("PatchParameterBlock", PatchParameterLayout::kDefaultSize) {}
void PatchParameterBlock::Compose() { NotYet("PatchParameterBlock"); }
uint32_t PatchParameterBlock::Size() const { return length; }

PatchBlock::PatchBlock()
    : MemoryBlock("PatchBlock"), header(std::make_unique<PatchHeaderBlock>()),
      parameters(std::make_unique<PatchParameterBlock>())
{
}
PatchBlock::~PatchBlock() = default;
void PatchBlock::Compose() { NotYet("PatchBlock"); }
uint32_t PatchBlock::Size() const { NotYet("PatchBlock"); }
void PatchBlock::ComposeUnsigned() { NotYet("PatchBlock"); }

SPIOverideBlock::SPIOverideBlock() : MemoryBlock("SPIOverideBlock") { SetSize(SpiOverrideLayout::kSize); }
void SPIOverideBlock::Compose() { NotYet("SPIOverideBlock"); }
int32_t SPIOverideBlock::CalculatePadLength() { NotYet("SPIOverideBlock"); }
// Each override, misc or main, takes kOverrideSize bytes and the fixed area counts once: with 2
// misc and 3 main overrides the result is 5 * kOverrideSize + kFixedAreaSize.
uint32_t SPIOverideBlock::OverideLengthInBytes() const
{
    return SpiOverrideLayout::kOverrideSize * (miscOverrideCount + mainOverrideCount) +
           SpiOverrideLayout::kFixedAreaSize;
}
void SPIOverideBlock::WriteOverrides(uint32_t&, const std::string&, uint32_t) { NotYet("SPIOverideBlock"); }
