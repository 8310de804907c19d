/*
 * The security firmware block: a MemoryBlock starting at zero bytes that owns its own
 * StitchingConfig. Besides the constructor and destructor only TotalSize returns normally; the
 * other members throw std::logic_error.
 */
#include <stdexcept>

#include "Headers.h"
#include "StitchingConfig.h"

SecurityFWBlock::SecurityFWBlock()
    : MemoryBlock("SecurityFWBlock", 0), stitchingConfig(std::make_unique<StitchingConfig>())
{
}
SecurityFWBlock::~SecurityFWBlock() = default;
void SecurityFWBlock::Compose() { throw std::logic_error("not implemented"); }
// Sums iCacheSize, residentSize and extendedSize as uint32_t, so a total past 2^32 - 1 wraps.
uint32_t SecurityFWBlock::TotalSize() const { return iCacheSize + residentSize + extendedSize; }
uint32_t SecurityFWBlock::GetResidentSize() { throw std::logic_error("not implemented"); }
uint32_t SecurityFWBlock::GetExtFWSize() { throw std::logic_error("not implemented"); }
bool SecurityFWBlock::hasSecurityFirmware() { throw std::logic_error("not implemented"); }
void SecurityFWBlock::AppendImage(const std::string&, const char*, uint32_t) { throw std::logic_error("not implemented"); }
