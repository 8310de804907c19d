/*
 * Composes the master image profile of the first families. ComposeUmip streams header list 2 of
 * the platform XML into the UMIP, copies the optional RPMB token and then writes the sector
 * checksums and the block checksum. The SMIP is laid out by hand from header list 1. Each node's
 * hexadecimal offset and decimal byte count place its text, and the gap before it is zero-filled.
 * InsertCalculatedValues then adds the reversed public keys and, when all three security-firmware
 * images are configured, their slot sizes, before the final checksum.
 */
#include <iostream>

#include "Headers.h"
#include "Numbers32.h"
#include "PlatformConfig.h"
#include "StitchingConfig.h"
#include "UmipCompose.h"
#include "XmlHelper.h"

namespace {

const char* const kSmipNodes = "//platform/header[1]/hdr_node";
const char* const kUmipNodes = "//platform/header[2]/hdr_node";

}  // namespace

UMIP_HeaderBlock::UMIP_HeaderBlock()
    : MemoryBlock("UMIP_HeaderBlock", UmipLayout::kSize), platformConfig(std::make_unique<PlatformConfig>())
{
}

UMIP_HeaderBlock::~UMIP_HeaderBlock() = default;

// The token is part of the sectors' data and the block checksum covers the
// sector checksums, so the order of the steps matters.
void ComposeUmip(MemoryBlock& umip, PlatformConfig& platformConfig, const std::string& platformXml,
                 const char* nodeList)
{
    using namespace UmipLayout;
    // The platform XML is loaded before the template is streamed, because the template reads its
    // node list from that document.
    platformConfig.SetFile(platformXml);
    umip.StreamTemplate(nodeList);

    StitchOptions* options = StitchOptions::Instance();
    if (options->GetHasRPMBToken()) {
        MemoryBlock token("RPMB Token");
        token.LoadFromFile(options->fileTable[options->GetRPMBTokenString()], false);
        // A token shorter than 676 bytes stops the run at the source guard.
        umip.CopyFromBlock(kRpmbToken, token, 0, kRpmbTokenSize);
    }

    umip.InsertUmipCheckSum(kSectorStart, kSize, kSectorChecksums);
    umip.InsertCheckSum(0, kSize, kChecksum);
}

void UMIP_HeaderBlock::Compose(const std::string& platformXml)
{
    ComposeUmip(*this, *platformConfig, platformXml, kUmipNodes);
}

SMIP_HeaderBlock::SMIP_HeaderBlock()
    : MemoryBlock("SMIP_HeaderBlock", SmipLayout::kSize), stitchingConfig(std::make_unique<StitchingConfig>()),
      platformConfig(std::make_unique<PlatformConfig>()), securityFirmware(std::make_unique<SecurityFWBlock>())
{
}

// The security-firmware block goes first, then the platform and stitching
// configurations.
SMIP_HeaderBlock::~SMIP_HeaderBlock()
{
    securityFirmware.reset();
    platformConfig.reset();
    stitchingConfig.reset();
}

void SMIP_HeaderBlock::Compose(const std::string& platformXml)
{
    platformConfig->SetFile(platformXml);
    XmlHelper* xml = XmlHelper::Instance();
    // Nodes are handled in document order and must come in ascending offsets. The cursor marks the
    // end of the last node written.
    const int nodes = xml->GetNodeCount(kSmipNodes);
    for (int i = 0; i < nodes; ++i) {
        std::string offsetText = xml->SelectSingleAttribute(kSmipNodes, i, "offset");
        // byte_cnt is decimal, while the offset attribute is parsed below as hexadecimal.
        const uint32_t byteCount = Strtoul32(xml->SelectSingleAttribute(kSmipNodes, i, "byte_cnt"), 10);
        std::string text = xml->SelectSingleNode(kSmipNodes, i);
        // Tabs and carriage returns are stripped so that the offset parses to its end and the text
        // streams without stray characters.
        EraseAll(offsetText, "\t\r");
        EraseAll(text, "\t\r");

        char* end = nullptr;
        const uint32_t offset = Strtoul32(offsetText.c_str(), &end, 16);
        // Any character left after the number, such as a space or a non-hex letter, rejects the
        // offset.
        if (*end != '\0') {
            std::cerr << "Error parsing XML file";
            Utilities::abort("Invalid offset value in XML file");
        }
        if (offset < GetCurrentOffset()) {
            // Writing it would overwrite the node before it.
            std::cerr << "Error parsing XML file" << std::endl;
            Utilities::abort("SMIP template node %d at offset 0x%x overlaps the bytes before 0x%x", i, offset,
                             GetCurrentOffset());
        }
        if (offset > length) {
            // Stopped before the zero gap is spelled out as text.
            RangeStop(offset);
        }
        // With the cursor at 0x10 and a node at 0x18, the gap is 8, so sixteen '0' characters
        // stream eight zero bytes and leave the cursor at 0x18.
        const uint32_t gap = offset - GetCurrentOffset();
        if (gap != 0) {
            StreamBytes(gap, std::string(2 * static_cast<size_t>(gap), '0'));
        }
        // Only the first node is streamed as ASCII. Every later node is hexadecimal text of
        // byteCount bytes.
        if (i == 0) {
            StreamBytesAsASCII(byteCount, text);
        } else {
            StreamBytes(byteCount, text);
        }
    }
    // Calculated values are written after the template, so they replace whatever it put at those
    // offsets. They also come before the checksum, so the checksum covers them.
    InsertCalculatedValues();
    InsertCheckSum(0, SmipLayout::kSize, SmipLayout::kChecksum);
}

void SMIP_HeaderBlock::InsertCalculatedValues()
{
    using namespace SmipLayout;
    InsertCrvB0PublicKeys();
    // Without all three images, the size fields keep what the template wrote. The public keys
    // above are inserted in either case.
    if (!securityFirmware->hasSecurityFirmware()) {
        return;
    }
    const uint32_t iCache = securityFirmware->GetICacheSize();
    const uint32_t resident = securityFirmware->GetResidentSize();
    const uint32_t extended = securityFirmware->GetExtFWSize();
    SetValue32(kICacheSize, iCache);
    SetValue32(kResidentSize, resident);
    SetValue32(kExtendedSize, extended);
    SetValue32(kSecurityLoadSize, kSecurityLoadSizeValue);
    // The shift divides by 256 and drops any remainder. If the three sizes and the base add up to
    // 0x30180, the field gets 0x301.
    SetValue32(kSecurityPages, (iCache + resident + extended + kSecurityPagesBase) >> 8);
}

void SMIP_HeaderBlock::InsertCrvB0PublicKeys()
{
    // Key i comes from the file-table entry "Public Key<i>" and starts i * kHeaderPublicKeySize
    // bytes after kPublicKeys. For example, key 2 starts two key lengths in.
    for (uint32_t i = 0; i < SmipLayout::kPublicKeyCount; ++i) {
        const std::string key = "Public Key" + std::to_string(i);
        InsertReversedPublicKey(*this, SmipLayout::kPublicKeys + i * kHeaderPublicKeySize,
                                StitchOptions::Instance()->fileTable[key], key);
    }
}
