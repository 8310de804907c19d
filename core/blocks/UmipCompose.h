// Both UMIP header blocks are built the same way; they differ only in which
// header list of the platform XML holds their template.
#pragma once

#include <string>

class MemoryBlock;
class PlatformConfig;

// Fills the 64 KiB `umip` from the template list `nodeList` of `platformXml`,
// the optional RPMB token, the sector checksums and the block checksum.
void ComposeUmip(MemoryBlock& umip, PlatformConfig& platformConfig, const std::string& platformXml,
                 const char* nodeList);
