#include "GrendavaleHeaders.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "GrendavaleStitchOptions.h"
#include "Headers.h"
#include "Numbers32.h"
#include "PlatformConfig.h"
#include "StitchOptions.h"
#include "UmipCompose.h"
#include "utils.h"

namespace {

const char* const kUmipNodes = "//platform/header[1]/hdr_node";
const char* const kSmipNonDeviceNodes = "//platform/header[2]/hdr_node";
const char* const kSmipDeviceNodes = "//platform/header[3]/hdr_node";

std::string& FileTableEntry(const std::string& key)
{
    // Map-index semantics: an absent key reads as the empty path.
    return GrendavaleStitchOptions::Instance()->fileTable[key];
}

// Header lists 2 and 3 lose their line ends before streaming. The 8-byte
// conversion drops the final character of the text, which in a template is
// the line end closing the node; without it the conversion would drop the
// last digit. Giving the line end back makes an 8-byte node read as the same
// sixteen-digit little-endian number it gives in header list 1.
void KeepEightByteDigits(TemplateNode& node)
{
    if (!node.asText && node.byteCount == 8) {
        node.text += '\n';
    }
}

// Version words 4, 6, 8 and 10 and the length in words at 12, shared by the
// 296-byte frame and both SMIP headers.
void WriteFrameWords(MemoryBlock& block, uint32_t lengthInWords)
{
    for (const uint32_t offset : GrdvlFrameLayout::kVersionWords) {
        block.SetValue16(offset, 1);
    }
    block.SetValue32(GrdvlFrameLayout::kLengthInWords, lengthInWords);
}

// A component file named by a configuration key, loaded without its "$ARB"
// trailer into a temporary block named after the key.
struct ComponentFile {
    std::string path;
    MemoryBlock content;

    explicit ComponentFile(const std::string& key) : path(FileTableEntry(key)), content(key)
    {
        // Stops the run for an empty path or a missing file before loading.
        Utilities::FileSizeWithoutArb(path);
        content.LoadFromFile(path, false);
    }
};

// XOR of the little-endian words of the file without its trailer, followed
// by 0xFF bytes up to `region` bytes when it is shorter.
uint32_t PaddedWordChecksum(const std::string& key, const char* blockName, const char* paddingName,
                            uint32_t region)
{
    const std::string path = FileTableEntry(key);
    Utilities::FileSizeWithoutArb(path);
    MemoryBlock file(blockName);
    file.LoadFromFile(path, false);
    const uint32_t fill = Utilities::PaddingNeeded(file.length, region);
    if (fill != 0) {
        MemoryBlock padding(paddingName, fill);
        padding.Fill(0, fill, 0xFF);
        file.AppendMemoryBlock(padding, false);
    }
    return file.DwordCheckSum(0, file.length);
}

}  // namespace

// ---------------------------------------------------------------------------
// UMIP

GrdvlUMIP_HeaderBlock::GrdvlUMIP_HeaderBlock()
    : MemoryBlock("GrdvlUMIP_HeaderBlock"), platformConfig(std::make_unique<PlatformConfig>())
{
    SetSize(GrdvlUmipLayout::kSize);
}

GrdvlUMIP_HeaderBlock::~GrdvlUMIP_HeaderBlock() = default;

// The shared composer works on the first family's UMIP layout, which this
// one must match byte for byte.
static_assert(GrdvlUmipLayout::kSize == UmipLayout::kSize && GrdvlUmipLayout::kChecksum == UmipLayout::kChecksum &&
                  GrdvlUmipLayout::kSectorChecksums == UmipLayout::kSectorChecksums &&
                  GrdvlUmipLayout::kSectorStart == UmipLayout::kSectorStart &&
                  GrdvlUmipLayout::kRpmbToken == UmipLayout::kRpmbToken &&
                  GrdvlUmipLayout::kRpmbTokenSize == UmipLayout::kRpmbTokenSize,
              "UMIP layouts");

void GrdvlUMIP_HeaderBlock::Compose(const std::string& platformXml)
{
    ComposeUmip(*this, *platformConfig, platformXml, kUmipNodes);
}

// ---------------------------------------------------------------------------
// SMIP non-device header

SMIPNonDevice_HeaderBlock::SMIPNonDevice_HeaderBlock()
    : MemoryBlock("SMIPNonDevice_HeaderBlock"), platformConfig(std::make_unique<PlatformConfig>())
{
    SetSize(SmipNonDeviceLayout::kSize);
}

SMIPNonDevice_HeaderBlock::~SMIPNonDevice_HeaderBlock() = default;

void SMIPNonDevice_HeaderBlock::Compose(const std::string& platformXml)
{
    platformConfig->SetFile(platformXml);
    StreamTemplate(kSmipNonDeviceNodes, [](TemplateNode& node) {
        EraseAll(node.text, "\n");
        KeepEightByteDigits(node);
    });

    WriteFrameWords(*this, SmipNonDeviceLayout::kLengthInWordsValue);

    // Only the low byte of each key index is recorded.
    const GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if (row.keyIndexSlot != 0) {
            SetValue8(row.keyIndexSlot, static_cast<uint8_t>(options->Parameters(row.id).keyIndex & 0xFF));
        }
    }

    InsertCheckSum(0, SmipNonDeviceLayout::kSize, GrdvlFrameLayout::kChecksum);
}

// ---------------------------------------------------------------------------
// SMIP device header

SMIPDevice_HeaderBlock::SMIPDevice_HeaderBlock()
    : MemoryBlock("SMIPDevice_HeaderBlock"), platformConfig(std::make_unique<PlatformConfig>())
{
    SetSize(SmipDeviceLayout::kSize);
}

SMIPDevice_HeaderBlock::~SMIPDevice_HeaderBlock() = default;

void SMIPDevice_HeaderBlock::Compose(const std::string& platformXml)
{
    using namespace SmipDeviceLayout;
    platformConfig->SetFile(platformXml);

    const std::string rcompPath = FileTableEntry("rcompDataFile");
    const std::string hobPath = FileTableEntry("mqvHOBDataFile");
    Utilities::FileCheck(rcompPath, "rcompDataFile");
    Utilities::FileCheck(hobPath, "mqvHOBDataFile");

    StreamTemplate(kSmipDeviceNodes, [](TemplateNode& node) {
        if (node.index == 0) {
            return;
        }
        EraseAll(node.text, "\n");
        if (node.text == "$FIP") {
            node.asText = true;
        }
        KeepEightByteDigits(node);
    });

    const uint32_t hobSize = InsertDataFile(rcompPath, kRcompSize, "rComp file size is greater than 4KB");
    InsertDataFile(hobPath, hobSize, "mqvHOB file size is greater than 4KB");

    WriteFrameWords(*this, kLengthInWordsValue);
    InsertCheckSum(0, kSize, GrdvlFrameLayout::kChecksum);
}

uint32_t SMIPDevice_HeaderBlock::InsertDataFile(const std::string& path, uint32_t sizeOffset,
                                                const char* tooLargeMessage)
{
    // Refuse an oversized file before reading it.
    std::error_code error;
    const uintmax_t onDisk = std::filesystem::file_size(path, error);
    if (!error && onDisk > SmipDeviceLayout::kDataFileLimit) {
        Utilities::abort("%s", tooLargeMessage);
    }
    MemoryBlock file(path);
    file.LoadFromFile(path, true);
    if (file.length > SmipDeviceLayout::kDataFileLimit) {
        Utilities::abort("%s", tooLargeMessage);
    }
    SetValue32(sizeOffset, file.length);
    CopyFromBlock(sizeOffset + 4, file, 0, file.length);
    return sizeOffset + 4 + file.length;
}

void SMIPDevice_HeaderBlock::WriteDefaultVersions()
{
    auto pair = [this](uint32_t offset, uint16_t version) {
        SetValue16(offset, version);
        SetValue16(offset + 2, version);
    };
    pair(24, 1);
    for (uint32_t offset = 48; offset <= 160; offset += 8) {
        pair(offset, 1);
    }
    for (uint32_t offset = 172; offset <= 268; offset += 12) {
        pair(offset, 1);
    }
    for (const uint32_t offset : {280u, 288u, 296u}) {
        pair(offset, 1);
    }
    pair(32, 2);
    pair(40, 3);
}

namespace {

using Component = GrdvlComponent;

const char* InputKey(Component component) { return GrdvlRow(component).inputKey; }
const char* Magic(Component component) { return GrdvlRow(component).magic; }

// The file checksums the SMIP device header records, from the rows, in the
// order of their offsets: a file that cannot be read stops the run, and the
// first such file in this order is the one named.
struct ChecksumSlot {
    uint32_t offset;
    const char* key;  // the input whose XOR8 the byte records
};

constexpr size_t ChecksumSlotCount() {
    size_t count = 0;
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        count += (row.checksumSlot != 0 ? 1 : 0) + (row.extraChecksumSlot != 0 ? 1 : 0);
    }
    return count;
}

constexpr auto kChecksumSlots = [] {
    std::array<ChecksumSlot, ChecksumSlotCount()> slots{};
    size_t count = 0;
    auto insert = [&slots, &count](uint32_t offset, const char* key) {
        size_t at = count++;
        for (; at > 0 && slots[at - 1].offset > offset; --at) {
            slots[at] = slots[at - 1];
        }
        slots[at] = {offset, key};
    };
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if (row.checksumSlot != 0) {
            insert(row.checksumSlot, row.inputKey);
        }
        if (row.extraChecksumSlot != 0) {
            insert(row.extraChecksumSlot, row.extraInputKey);
        }
    }
    return slots;
}();

}  // namespace

void SMIPDevice_HeaderBlock::WriteComponentChecksums(const GrdvlUMIP_HeaderBlock& umip,
                                                     const SMIPNonDevice_HeaderBlock& nonDevice)
{
    using namespace SmipDeviceLayout;
    // A key without a path gives 0; a named file that cannot be read stops the run.
    SetValue8(kUmipChecksum, umip.GetValue8(GrdvlUmipLayout::kChecksum));
    SetValue8(kNonDeviceChecksum, nonDevice.GetValue8(GrdvlFrameLayout::kChecksum));
    for (const ChecksumSlot& slot : kChecksumSlots) {
        SetValue8(slot.offset, ChecksumOfFile(FileTableEntry(slot.key)));
    }
    // Last of all, so that it covers every byte written before, key hashes
    // and applet sizes included.
    InsertCheckSum(0, kSize, GrdvlFrameLayout::kChecksum);
}

void SMIPDevice_HeaderBlock::WriteHash(const MemoryBlock& hash, uint32_t offset)
{
    // The work block holds the slot's 16 bytes and 16 more; reading its 16th
    // byte through the guard refuses a block too short to hold a slot.
    hash.GetValue8(SmipDeviceLayout::kKeyHashSize - 1);
    CopyFromBlock(offset, hash, 0, hash.length - SmipDeviceLayout::kKeyHashSize);
}

// ---------------------------------------------------------------------------
// 296-byte frame headers

GrdvlFrameBlock::GrdvlFrameBlock(const std::string& name) : MemoryBlock(name, GrdvlFrameLayout::kSize) {}

void GrdvlFrameBlock::WriteFrame(const std::string& magic)
{
    StreamBytesAsASCII(4, magic);
    WriteFrameWords(*this, GrdvlFrameLayout::kSizeInWords);
}

void GrdvlFrameBlock::WriteFipEntry(uint32_t entry, uint16_t version1, uint16_t version2, uint8_t checksum)
{
    using namespace GrdvlFrameLayout;
    SetValue16(Entry(entry) + kEntryVersion1, version1);
    SetValue16(Entry(entry) + kEntryVersion2, version2);
    SetValue8(Entry(entry) + kEntryChecksum, checksum);
}

void GrdvlFrameBlock::SealFrame()
{
    InsertCheckSum(0, GrdvlFrameLayout::kSize, GrdvlFrameLayout::kChecksum);
}

void GrdvlFrameBlock::ComposeVideoFip(const std::string& magic, const std::string& fileKey)
{
    WriteFrame(magic);
    const ComponentFile file(fileKey);
    // A file of fewer than 258 bytes stops the run at the guard.
    const uint8_t version1 = file.content.GetValue8(256);
    const uint8_t version2 = file.content.GetValue8(257);
    WriteFipEntry(0, version1, version2, ChecksumOfFile(file.path));
    SealFrame();
}

SCU_FIP_HeaderBlock::SCU_FIP_HeaderBlock() : GrdvlFrameBlock("SCU_FIP_HeaderBlock") {}

uint8_t SCU_FIP_HeaderBlock::Compose()
{
    using namespace GrdvlFrameLayout;
    WriteFrame(Magic(Component::Scu));
    const ComponentFile file(InputKey(Component::Scu));
    const uint8_t checksum = ChecksumOfFile(file.path);
    Fill(kChecksum, kBody, 0);
    WriteFipEntry(0, 3, 3, 0);
    return checksum;
}

QV_FIP_HeaderBlock::QV_FIP_HeaderBlock() : GrdvlFrameBlock("QV_FIP_HeaderBlock") {}

void QV_FIP_HeaderBlock::Compose()
{
    WriteFrame(Magic(Component::Qv));
    const char* const keys[] = {GrdvlRow(Component::Qv).inputKey, GrdvlRow(Component::Qv).extraInputKey};
    for (uint32_t entry = 0; entry < 2; ++entry) {
        const ComponentFile file(keys[entry]);
        WriteFipEntry(entry, 1, 1, ChecksumOfFile(file.path));
    }
    SealFrame();
}

Mqv_FIP_HeaderBlock::Mqv_FIP_HeaderBlock() : GrdvlFrameBlock("mQV_FIP_HeaderBlock") {}

void Mqv_FIP_HeaderBlock::Compose(uint32_t padding)
{
    WriteFrame(Magic(Component::Mqv));
    const ComponentFile file(InputKey(Component::Mqv));
    uint8_t checksum = file.content.CalcBlockChecksum(0, file.content.length);
    // The firmware is followed by `padding` bytes 0xFF in the image: an odd
    // count flips every bit of the XOR, an even one leaves it.
    if (padding % 2 != 0) {
        checksum ^= 0xFF;
    }
    WriteFipEntry(0, 1, 1, checksum);
    SealFrame();
}

VEC_FIP_HeaderBlock::VEC_FIP_HeaderBlock() : GrdvlFrameBlock("VEC_FIP_HeaderBlock") {}

void VEC_FIP_HeaderBlock::Compose()
{
    ComposeVideoFip(Magic(Component::VideoEncoder), InputKey(Component::VideoEncoder));
}

VED_FIP_HeaderBlock::VED_FIP_HeaderBlock() : GrdvlFrameBlock("VED_FIP_HeaderBlock") {}

void VED_FIP_HeaderBlock::Compose()
{
    ComposeVideoFip(Magic(Component::VideoDecoder), InputKey(Component::VideoDecoder));
}

// ---------------------------------------------------------------------------
// Debug SPAT header

SPAT_HeaderBlock::SPAT_HeaderBlock() : GrdvlFrameBlock("SPAT_HeaderBlock") {}

void SPAT_HeaderBlock::Compose()
{
    using namespace GrdvlFrameLayout;
    const GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
    // Parsed first: a serial number that does not fit refuses the header
    // before any byte of it is written.
    ParseSerialNumber(options->GetSerialNumber());

    WriteFrame(Magic(Component::Spat));
    SetValue32(kSpatKeyIndex, options->GetSpatKeyIndex());
    SetValue32(kSpatUserId, options->GetUserID());
    for (uint32_t word = 0; word < kSpatSerialWordCount; ++word) {
        SetValue32(kSpatSerialWords + 4 * word, serialNumberWords[word]);
    }
    SealFrame();
}

void SPAT_HeaderBlock::ParseSerialNumber(std::string serialNumber)
{
    using namespace GrdvlFrameLayout;
    if (serialNumber.size() > kSpatSerialChunk * kSpatSerialWordCount) {
        throw std::out_of_range("serial number \"" + serialNumber + "\" has more than " +
                                std::to_string(kSpatSerialChunk * kSpatSerialWordCount) + " characters");
    }
    std::array<uint32_t, kSpatSerialWordCount> words{};
    for (size_t start = 0, word = 0; start < serialNumber.size(); start += kSpatSerialChunk, ++word) {
        std::string chunk = serialNumber.substr(start, kSpatSerialChunk);
        // Reversed, so that the digits land in the bytes low nibble first.
        std::reverse(chunk.begin(), chunk.end());
        words[word] = Strtoul32(chunk, 16);
    }
    serialNumberWords = words;
}

// ---------------------------------------------------------------------------
// SPCT tables

SPCT_HeaderBlock::SPCT_HeaderBlock()
    : MemoryBlock("SPCT_HeaderBlock"), platformConfig(std::make_unique<PlatformConfig>())
{
    SetSize(SpctLayout::kSize);
}

SPCT_HeaderBlock::~SPCT_HeaderBlock() = default;

void SPCT_HeaderBlock::Compose(int n)
{
    Utilities::FileCheck(FileTableEntry("spctXML"), "SPCT Xml File");
    ProcessSPCT(n);
}

void SPCT_HeaderBlock::ProcessSPCT(int n)
{
    if (n < 0 || n >= SpctLayout::kTableCount) {
        Utilities::abort("SPCT table %d does not exist (tables 0 to 8)", n);
    }
    // From here on the SPCT XML is the current document; later composers
    // open the platform XML again.
    platformConfig->SetFile(FileTableEntry("spctXML"));
    const uint32_t total = StreamTemplate(GetSPCTTableString(n), [](TemplateNode& node) {
        EraseAll(node.text, "\n\t\r");
    });
    for (uint32_t streamed = total; streamed < SpctLayout::kSize; ++streamed) {
        StreamBytes(1, "00");
    }
}

std::string SPCT_HeaderBlock::GetSPCTTableString(int n)
{
    if (n < 0 || n >= SpctLayout::kTableCount) {
        return "";
    }
    return "//platform/header[" + std::to_string(n + 1) + "]/hdr_node";
}

std::string SPCT_HeaderBlock::GetSPCTHeaderString(int n)
{
    if (n < 0 || n >= SpctLayout::kTableCount) {
        return "";
    }
    return "//platform/header[" + std::to_string(n + 4) + "]/hdr_node";
}

// ---------------------------------------------------------------------------
// ROM patch header and parameters

GrdvlPatchBlock::GrdvlPatchBlock() : MemoryBlock("GrdvlPatchBlock", GrdvlPatchLayout::kSize) {}

void GrdvlPatchBlock::Compose(uint32_t patchSize, uint32_t parameterSize)
{
    using namespace GrdvlPatchLayout;
    StreamBytesAsASCII(4, Magic(Component::RomPatch));
    SetValue32(kPatchWords, patchSize >> 2);
    SetValue32(kParameterWords, parameterSize >> 2);
    SetValue32(kChecksum, 0);
    for (const uint32_t offset : kVersionWords) {
        SetValue16(offset, 1);
    }
}

namespace {

std::string PatchParameterPath()
{
    StitchOptions* options = StitchOptions::Instance();
    return options->fileTable[options->GetPatchParamString()];
}

}  // namespace

GrdvlPatchParameterBlock::GrdvlPatchParameterBlock() : MemoryBlock("GrdvlPatchParameterBlock")
{
    SetSize(StitchOptions::Instance()->GetHasPatchParamBlock()
                ? Utilities::FileSizeWithoutArb(PatchParameterPath())
                : GrdvlPatchLayout::kDefaultParameterSize);
}

void GrdvlPatchParameterBlock::Compose()
{
    if (StitchOptions::Instance()->GetHasPatchParamBlock()) {
        LoadFromFile(PatchParameterPath(), false);
        return;
    }
    StreamBytesAsASCII(4, "RVOM");
    StreamBytesAsASCII(4, "RVOE");
}

// ---------------------------------------------------------------------------
// CDPH

CDPHBlock::CDPHBlock() : MemoryBlock("Grendavale CDPHBlock", GrdvlCdphLayout::kSize) {}

void CDPHBlock::Compose()
{
    using namespace GrdvlCdphLayout;
    const GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
    StreamBytesAsASCII(4, "CDPH");
    SetValue32(kDnxKeyIndex, options->GetDnxKeyIndex());
    SetValue32(kFw00KeyIndex, options->GetOmbrelFw00KeyIndex());

    // The DnX module is not padded (its region is its own length).
    const uint32_t dnx = PaddedWordChecksum(InputKey(Component::Dnx), "DnX file block", "DnXPadding", 0);
    const uint32_t header = DwordCheckSum(0, kSize);
    SetValue32(kDnxChecksum, dnx ^ header);

    const uint32_t token = PaddedWordChecksum(InputKey(Component::OmbrelToken), "Ombrel Token Block", "OmbrelTokenPadding",
                                              GrdvlRow(Component::OmbrelToken).region);
    const uint32_t fw00 = PaddedWordChecksum(InputKey(Component::OmbrelFw00), "OmbrelFw00 Block", "Ombrel00Padding",
                                             GrdvlRow(Component::OmbrelFw00).region);
    SetValue32(kTokenFw00Checksum, token ^ header ^ fw00);
}
