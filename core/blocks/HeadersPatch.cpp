/*
 * Builds the CDPH header, the ROM patch with its parameters and the SPI override block of the
 * first families. CPHBlock writes its tag, key index and reversed key. It then stores in its
 * checksum word the XOR of its own words, the DnX file's words and, in Compose, the signing
 * record's words. PatchBlock either loads a pre-signed patch, or stitches header, patch binary and
 * parameters through a temporary file, reads them back and sets the header checksum over the
 * whole. SPIOverideBlock fills its block with 0xFF, copies the bootstrap image to the start and
 * places both override lists behind the 0xFF padding, followed by their length in words and a
 * signature. Paths come from the StitchOptions file table, and failures stop the run.
 */
#include <cctype>
#include <climits>
#include <cstdio>
#include <iostream>

#include "Headers.h"
#include "Numbers32.h"
#include "OutputFile.h"
#include "StitchOptions.h"
#include "XmlHelper.h"
#include "utils.h"

namespace {

// Header, patch and parameters meet in this file before the checksum is computed over its
// read-back contents.
const char* const kTemporaryPatchFile = "_tmp_patch1.bin";
const char* const kMiscOverrides = "//platform/spi_overrides/misc/override";
const char* const kMainOverrides = "//platform/spi_overrides/main/override";

std::string ConfiguredPath(const std::string& key)
{
    return StitchOptions::Instance()->fileTable[key];
}

const char* const kOpenAbort = "Problem opening file: %s";

// XOR of the 32-bit words of the file without its "$ARB" trailer.
uint32_t FileWordChecksum(const std::string& path, const char* blockName)
{
    // Stops the run for an empty path or a missing file before reading.
    Utilities::FileSizeWithoutArb(path);
    MemoryBlock file(blockName);
    file.LoadFromFile(path, false);
    return file.DwordCheckSum(0, file.length);
}

}  // namespace

// ---------------------------------------------------------------------------
// CDPH

CPHBlock::CPHBlock() : MemoryBlock("CPHBlock", CdphLayout::kSize) {}

uint32_t CPHBlock::ComposeHeader(const std::string& keyPath, int32_t keyIndex)
{
    using namespace CdphLayout;
    StreamBytesAsASCII(4, "CDPH");
    // A negative index is stored as its two's-complement pattern, so -1 becomes 0xFFFFFFFF.
    SetValue32(kKeyIndex, static_cast<uint32_t>(keyIndex));
    InsertReversedPublicKey(*this, kPublicKey, keyPath, "Local Public Key for Inserting into CPH");
    // The reserved bytes are zeroed so that no earlier content enters the header XOR.
    Fill(kReserved, kChecksum, 0);
    SetValue32(kChecksum, 0);
    // With the checksum word at zero, the XOR over all kSize bytes equals the XOR of every other
    // word. The callers combine it with the file XORs.
    return DwordCheckSum(0, kSize);
}

uint32_t CPHBlock::DnxChecksum(const std::string& dnxPath)
{
    return FileWordChecksum(dnxPath, "DnX file block");
}

void CPHBlock::Compose(const MemoryBlock& block, const std::string& dnxPath, const std::string& keyPath,
                       int32_t keyIndex)
{
    Utilities::log(LogMask::Always, "CPHBlock::%s(%s, %s, %s, %d)", "Compose", block.GetBlockName().c_str(),
                   dnxPath.c_str(), keyPath.c_str(), keyIndex);
    const uint32_t header = ComposeHeader(keyPath, keyIndex);
    // Storing header ^ DnX ^ record makes the header, the record and the DnX file XOR to zero
    // together. For example, header 0x1, DnX 0x2 and record 0x4 store 0x7.
    SetValue32(CdphLayout::kChecksum, header ^ DnxChecksum(dnxPath) ^ block.DwordCheckSum(0, block.length));
}

void CPHBlock::ComposeFromSignedDnX(const std::string& dnxPath, const std::string& keyPath, int32_t keyIndex)
{
    Utilities::log(LogMask::Always, "CPHBlock::%s(%s, %s, %d)", "ComposeFromSignedDnX", dnxPath.c_str(),
                   keyPath.c_str(), keyIndex);
    const uint32_t header = ComposeHeader(keyPath, keyIndex);
    // With no separate record, only the header and the signed DnX file enter the checksum.
    SetValue32(CdphLayout::kChecksum, header ^ DnxChecksum(dnxPath));
}

// ---------------------------------------------------------------------------
// ROM patch

PatchParameterBlock::PatchParameterBlock() : MemoryBlock("PatchParameterBlock")
{
    StitchOptions* options = StitchOptions::Instance();
    // Sizing happens at construction so that PatchBlock::Size knows the parameter length before
    // Compose runs. It uses the configured file's size without its trailer, or the default size.
    SetSize(options->GetHasPatchParamBlock() ? Utilities::FileSizeWithoutArb(ConfiguredPath(options->GetPatchParamString()))
                                             : PatchParameterLayout::kDefaultSize);
}

void PatchParameterBlock::Compose()
{
    StitchOptions* options = StitchOptions::Instance();
    if (options->GetHasPatchParamBlock()) {
        const std::string path = ConfiguredPath(options->GetPatchParamString());
        // This is called for its stop on an empty path or a missing file, before anything is
        // loaded.
        Utilities::FileSizeWithoutArb(path);
        LoadFromFile(path, false);
        return;
    }
    // The default size is restored whenever length differs from it, so the two tags fill an
    // exactly sized block.
    if (length != PatchParameterLayout::kDefaultSize) {
        SetSize(PatchParameterLayout::kDefaultSize);
    }
    // Two adjacent tags with nothing between them form the empty override list.
    StreamBytesAsASCII(4, "RVOM");
    StreamBytesAsASCII(4, "RVOE");
}

uint32_t PatchParameterBlock::Size() const
{
    return length;
}

PatchBlock::PatchBlock()
    : MemoryBlock("PatchBlock"), header(std::make_unique<PatchHeaderBlock>()),
      parameters(std::make_unique<PatchParameterBlock>())
{
}

// The parameter block goes before the header block.
PatchBlock::~PatchBlock()
{
    parameters.reset();
    header.reset();
}

uint32_t PatchBlock::Size() const
{
    // The sum counts the parameters, the signing record, the patch binary without its trailer and
    // the patch header. The binary's size is read from disk on every call.
    return parameters->length + StitchOptions::kVrlSize +
           Utilities::FileSizeWithoutArb(ConfiguredPath(StitchOptions::Instance()->GetUpatchBinString())) +
           PatchHeaderLayout::kSize;
}

void PatchBlock::Compose()
{
    StitchOptions* options = StitchOptions::Instance();
    if (options->GetUnStitchedPatchOption()) {
        ComposeUnsigned();
        return;
    }
    // A pre-signed patch is only accepted when the image is built from signed parts; otherwise the
    // run stops here.
    if (!options->GetIFWIFromSignedOption()) {
        std::cerr << "Patch requested, must have -P or -G.\n";
        Utilities::abort("Patch requested, must have -P or -G.");
    }
    const std::string path = ConfiguredPath(options->GetSignedPatchBinString());
    Utilities::FileSizeWithoutArb(path);
    LoadFromFile(path, false);
}

// Header, patch and parameters are stitched through a temporary file, then
// the header's word 12 makes the whole patch XOR to zero word by word. None
// of the three pieces carries a trailer of its own any more: writing them
// whole keeps a key or patch byte run that happens to read "$ARB" from being
// cut off.
void PatchBlock::ComposeUnsigned()
{
    StitchOptions* options = StitchOptions::Instance();
    // Never put at its name: it is removed however the composition ends.
    OutputFile temporary(kTemporaryPatchFile);
    temporary.RequireOpen(std::string("Problem opening file: ") + kTemporaryPatchFile, kOpenAbort);

    // The parameters are composed first because their length goes into the header.
    parameters->Compose();
    const uint32_t parameterSize = parameters->length;
    const std::string patchPath = ConfiguredPath(options->GetUpatchBinString());
    const uint32_t patchSize = Utilities::FileSizeWithoutArb(patchPath);

    // The header's public key comes from the file-table entry "Public Key1".
    header->Compose(ConfiguredPath("Public Key1"), patchSize, parameterSize);
    // The file order is header, patch binary, parameters, matching the sizes summed into expected
    // below.
    header->WriteToFile(temporary.get(), false);
    Utilities::AppendFile(temporary.get(), patchPath);
    parameters->WriteToFile(temporary.get(), false);
    // Buffered bytes reach the file only on close: a failure there means a
    // truncated patch.
    if (!temporary.CloseStream()) {
        std::cerr << "Could Not finish writing " << kTemporaryPatchFile << std::endl;
        Utilities::abort("Cannot write to %s.", kTemporaryPatchFile);
    }

    // This is computed in 64 bits so that the sum cannot wrap. A header of H bytes, a 0x10000-byte
    // patch and 8 parameter bytes expect H + 65544 bytes.
    const uint64_t expected = static_cast<uint64_t>(PatchHeaderLayout::kSize) + patchSize + parameterSize;
    MemoryBlock patch("unsigned patch block");
    patch.LoadFromFile(temporary.Path(), true);
    // A length mismatch means the file does not hold exactly the three pieces, so no checksum is
    // written over it.
    if (patch.length != expected) {
        std::cerr << "Unsigned patch read back with " << patch.length << " bytes instead of " << expected
                  << std::endl;
        Utilities::abort("Cannot read from %s", kTemporaryPatchFile);
    }
    // The header is written first, so its checksum offset is the same offset in the stitched
    // patch.
    patch.InsertDwordCheckSum(0, patch.length, PatchHeaderLayout::kChecksum);

    const std::string outputPath = ConfiguredPath(options->GetUpatchOutString());
    OutputFile output(outputPath);
    output.RequireOpen("Problem opening file: " + outputPath, kOpenAbort);
    patch.WriteToFile(output.get(), false);
    output.CommitOrStop();
}

// ---------------------------------------------------------------------------
// SPI override block

SPIOverideBlock::SPIOverideBlock() : MemoryBlock("SPIOverideBlock")
{
    // Only the path is kept here. The image is measured in CalculatePadLength and loaded in
    // Compose.
    imagePath = ConfiguredPath("SPI Bootstrap ROM Image");
    XmlHelper* xml = XmlHelper::Instance();
    // Compose later writes exactly these counts of entries, read through the same node lists.
    miscOverrideCount = static_cast<uint32_t>(xml->GetNodeCount(kMiscOverrides));
    mainOverrideCount = static_cast<uint32_t>(xml->GetNodeCount(kMainOverrides));
    SetSize(SpiOverrideLayout::kSize);
    Utilities::log(LogMask::Overrides, "SPIOverideBlock - main overides:%d, misc overides =%d, blockSize=%#x",
                   static_cast<int>(mainOverrideCount), static_cast<int>(miscOverrideCount),
                   SpiOverrideLayout::kSize);
}

uint32_t SPIOverideBlock::OverideLengthInBytes() const
{
    // Each override takes kOverrideSize bytes on top of the fixed area, so five overrides need 5 *
    // kOverrideSize + kFixedAreaSize bytes.
    return SpiOverrideLayout::kOverrideSize * (miscOverrideCount + mainOverrideCount) +
           SpiOverrideLayout::kFixedAreaSize;
}

int32_t SPIOverideBlock::CalculatePadLength()
{
    // The room left for image and padding is kEmptyListStart minus the override bytes, and the
    // trailer-less image size is taken from it. Using 64 bits makes an oversized image yield a
    // negative pad instead of wrapping.
    const int64_t pad = static_cast<int64_t>(SpiOverrideLayout::kEmptyListStart) -
                        static_cast<int64_t>(SpiOverrideLayout::kOverrideSize) *
                            (static_cast<int64_t>(miscOverrideCount) + mainOverrideCount) -
                        Utilities::FileSizeWithoutArb(imagePath);
    if (pad < 0) {
        Utilities::error("The (usb image + bootstrap + overrides) exceeds the expected 2MB allowed for that block");
        // The pad is clamped so that a deficit below INT32_MIN still reads as negative after
        // narrowing.
        return pad < INT32_MIN ? INT32_MIN : static_cast<int32_t>(pad);
    }
    Utilities::log(LogMask::Overrides, "SPIOverideBlock - padlength =%#x", static_cast<uint32_t>(pad));
    return static_cast<int32_t>(pad);
}

namespace {

// Register and value texts are decimal; anything else would put a wrong
// number into the override list.
uint32_t OverrideNumber(const std::string& xpath)
{
    const std::string text = XmlHelper::Instance()->SelectSingleNode(xpath, 0);
    char* end = nullptr;
    const uint32_t value = Strtoul32(text.c_str(), &end, 10);
    // A text without digits leaves end at its start and is rejected, and only whitespace may
    // follow the number. So "12 " passes, while "0x12" stops at 'x' and fails.
    bool valid = end != text.c_str();
    for (const char* rest = end; valid && *rest != '\0'; ++rest) {
        valid = std::isspace(static_cast<unsigned char>(*rest)) != 0;
    }
    if (!valid) {
        std::cerr << "Error parsing XML file: " << xpath << " holds \"" << text << "\"" << std::endl;
        Utilities::abort("Invalid SPI override value in XML file: %s", xpath.c_str());
    }
    return value;
}

}  // namespace

void SPIOverideBlock::WriteOverrides(uint32_t& offset, const std::string& nodeListXpath, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        // XPath positions start at 1, and the parentheses index the whole node list, so i = 0
        // selects "(list)[1]", the document's first override.
        const std::string node = "(" + nodeListXpath + ")[" + std::to_string(i + 1) + "]";
        SetValue32(offset, OverrideNumber(node + "/register"));
        SetValue32(offset + 4, OverrideNumber(node + "/value"));
        offset += SpiOverrideLayout::kOverrideSize;
    }
}

void SPIOverideBlock::Compose()
{
    // The block is filled with 0xFF first, so the padding between image and list and every byte
    // after the signature stay 0xFF.
    Fill(0, length, 0xFF);
    const int32_t pad = CalculatePadLength();
    if (pad < 0) {
        // The override list would overwrite the image's end, or the image
        // would not fit the block at all.
        std::cerr << "The (usb image + bootstrap + overrides) exceeds the expected 2MB allowed for that block"
                  << std::endl;
        Utilities::abort("The (usb image + bootstrap + overrides) exceeds the expected 2MB allowed for that block");
    }
    MemoryBlock image("SPI Bootstrap ROM Image");
    image.LoadFromFile(imagePath, false);
    CopyFromBlock(0, image, 0, image.length);

    // When image.length equals the measured size, this offset is kEmptyListStart - kOverrideSize *
    // (misc + main).
    uint32_t offset = image.length + static_cast<uint32_t>(pad);
    const uint8_t misc[] = {'R', 'V', 'O', 'M'};
    const uint8_t end[] = {'R', 'V', 'O', 'E'};
    const uint8_t signature[] = {0x5A, 0x5A, 0xA5, 0xA5};
    // Misc overrides follow "RVOM" and main overrides follow "RVOE"; WriteOverrides advances
    // offset past each entry.
    SetBytes(offset, misc, sizeof misc);
    offset += 4;
    WriteOverrides(offset, kMiscOverrides, miscOverrideCount);
    SetBytes(offset, end, sizeof end);
    offset += 4;
    WriteOverrides(offset, kMainOverrides, mainOverrideCount);
    // The length word counts 32-bit words, so 64 bytes store 16, and the signature follows it.
    SetValue32(offset, OverideLengthInBytes() >> 2);
    SetBytes(offset + 4, signature, sizeof signature);
}
