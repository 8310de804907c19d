#include <filesystem>
#include <system_error>

#include "Headers.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "utils.h"

namespace {

const char* const kFipNodes = "//platform/header[3]/hdr_node";

// A component with an entry in the FIP header and the offsets of its two
// version bytes in the component (or in its segment of a signed file).
struct Component {
    const char* key;
    uint32_t entry;
    uint32_t version1;
    uint32_t version2;
};

const Component kX86BootFw{"x86 FW Boot", FipLayout::kX86Boot, 0x18FEF, 0x18FEE};
const Component kPunitFw{"Punit uCode", FipLayout::kPunit, 0x3FE, 0x3FF};
const Component kValidationHooksFw{"Validation Hooks", FipLayout::kValidationHooks, 1, 0};
const Component kVelloraFtlFw{"Vellora-FTL", FipLayout::kVelloraFtl, 0x7FFF, 0x7FFE};
const Component kScuFw{"SCU uCode", FipLayout::kScu, 0x100, 0x101};

// Where a component lies inside a signed firmware file.
struct Segment {
    uint32_t start;
    uint32_t end;
};

// Signed upper firmware: 480-byte record and 144-byte FIP header in [0, 624).
const Segment kValidationHooksSegment{0x270, 0x7C00};
const Segment kVelloraFtlSegment{0x7C00, 0xFC00};
const Segment kX86BootSegment{0xFC00, 0x28C00};
// Signed lower firmware; the SCU microcode region differs by family.
const Segment kPunitSegment{0x400, 0x7400};
const Segment kScuBrackmooreSegment{0x7400, 0x1F400};
const Segment kScuTarnholmSegment{0x7400, 0x17400};

enum class FileSum { Whole, WithoutTrailer };

std::string ConfiguredPath(const std::string& key)
{
    return StitchOptions::Instance()->fileTable[key];
}

void SetEntry(MemoryBlock& header, uint32_t entry, uint8_t version1, uint8_t version2, uint8_t checksum)
{
    header.SetValue8(entry + FipLayout::kEntryVersion1, version1);
    header.SetValue8(entry + FipLayout::kEntryVersion2, version2);
    header.SetValue8(entry + FipLayout::kEntryChecksum, checksum);
}

// Versions at fixed offsets of the component file without its trailer.
void EntryFromFile(MemoryBlock& header, const Component& component, FileSum sum)
{
    const std::string path = ConfiguredPath(component.key);
    MemoryBlock file(component.key, Utilities::FileSizeWithoutArb(path));
    file.LoadFromFile(path, false);
    const uint8_t checksum = sum == FileSum::Whole ? MemoryBlock::ChecksumOfFile(path)
                                                   : MemoryBlock::ChecksumOfFileWithOutARB(path);
    SetEntry(header, component.entry, file.GetValue8(component.version1), file.GetValue8(component.version2),
             checksum);
}

// A signed file that ends inside the segment reads as zeros from its end on:
// the same bytes then enter the versions and the checksum.
void EntryFromSegment(MemoryBlock& header, const Component& component, const std::string& signedKey,
                      const Segment& segment)
{
    const std::string path = ConfiguredPath(signedKey);
    std::error_code error;
    const uintmax_t fileSize = std::filesystem::file_size(path, error);
    uint32_t available = 0;
    if (!error && fileSize > segment.start) {
        available = static_cast<uint32_t>(std::min<uintmax_t>(fileSize, segment.end) - segment.start);
    }
    MemoryBlock part(component.key, segment.end - segment.start);
    // Opening stops the run for a missing file or an empty path.
    part.LoadFromFileSegment(path, segment.start, segment.start + available);
    SetEntry(header, component.entry, part.GetValue8(component.version1), part.GetValue8(component.version2),
             part.CalcBlockChecksum(0, part.length));
}

// x86 boot, Vellora-FTL and validation hooks, from the signed upper firmware
// when an IFWI is built from signed parts and one is configured.
void UpperFirmwareEntries(MemoryBlock& header, FileSum validationHooksSum)
{
    StitchOptions* options = StitchOptions::Instance();
    const std::string signedKey = options->GetSignedQVKeyStr();
    const bool fromSigned = options->GetIFWIFromSignedOption() && !ConfiguredPath(signedKey).empty();
    if (fromSigned) {
        EntryFromSegment(header, kX86BootFw, signedKey, kX86BootSegment);
        EntryFromSegment(header, kVelloraFtlFw, signedKey, kVelloraFtlSegment);
        EntryFromSegment(header, kValidationHooksFw, signedKey, kValidationHooksSegment);
    } else {
        EntryFromFile(header, kX86BootFw, FileSum::Whole);
        EntryFromFile(header, kVelloraFtlFw, FileSum::Whole);
        EntryFromFile(header, kValidationHooksFw, validationHooksSum);
    }
}

// Security-firmware images carry their versions in their last two bytes.
void SecurityFirmwareEntry(MemoryBlock& header, const std::string& key, uint32_t entry)
{
    const std::string path = ConfiguredPath(key);
    if (path.empty()) {
        return;
    }
    MemoryBlock file(key, Utilities::FileSizeWithoutArb(path));
    file.LoadFromFile(path, false);
    // An image of fewer than two bytes stops the run at the range guard.
    SetEntry(header, entry, file.GetValue8(file.length - 2), file.GetValue8(file.length - 1),
             MemoryBlock::ChecksumOfFile(path));
}

// Punit and SCU microcode, from the signed lower firmware or their own files.
void LowerFirmwareEntries(MemoryBlock& header, bool fromSigned, const Segment& scuSegment, FileSum scuSum)
{
    if (fromSigned) {
        const std::string signedKey = StitchOptions::Instance()->GetVelunSignedFwKeyString();
        EntryFromSegment(header, kPunitFw, signedKey, kPunitSegment);
        EntryFromSegment(header, kScuFw, signedKey, scuSegment);
    } else {
        EntryFromFile(header, kPunitFw, FileSum::Whole);
        EntryFromFile(header, kScuFw, scuSum);
    }
}

}  // namespace

Lower_FIP_HeaderBlock::Lower_FIP_HeaderBlock() : MemoryBlock("Lower_FIP_HeaderBlock", FipLayout::kSize) {}

void Lower_FIP_HeaderBlock::Compose(const std::string&)
{
    using namespace FipLayout;
    StreamBytesAsASCII(4, "$FIP");
    StreamBytes(1, "24");
    const uint32_t rest = kSize - kLowerTag - 1;
    StreamBytes(rest, std::string(2 * rest, '0'));

    LowerFirmwareEntries(*this, StitchOptions::Instance()->GetIFWIFromSignedOption(), kScuBrackmooreSegment,
                         FileSum::Whole);
    InsertCheckSum(0, kSize, kChecksum);
}

Upper_FIP_HeaderBlock::Upper_FIP_HeaderBlock()
    : MemoryBlock("Upper_FIP_HeaderBlock", FipLayout::kSize), platformConfig(std::make_unique<PlatformConfig>())
{
}

Upper_FIP_HeaderBlock::~Upper_FIP_HeaderBlock() = default;

// The identifier does not select anything: the security-firmware entries are
// written for every stepping whose images are configured.
void Upper_FIP_HeaderBlock::Compose(const std::string& platformXml, const std::string&)
{
    using namespace FipLayout;
    platformConfig->SetFile(platformXml);
    StreamTemplate(kFipNodes);

    UpperFirmwareEntries(*this, FileSum::Whole);

    StitchOptions* options = StitchOptions::Instance();
    SecurityFirmwareEntry(*this, options->GetIcacheFwKeyStr(), kICache);
    SecurityFirmwareEntry(*this, options->GetResidentFwKeyStr(), kResident);
    SecurityFirmwareEntry(*this, options->GetExtendedFwKeyString(), kExtended);

    InsertCheckSum(0, kSize, kChecksum);
}

FIP_HeaderBlock::FIP_HeaderBlock()
    : MemoryBlock("FIP_HeaderBlock", FipLayout::kSize), platformConfig(std::make_unique<PlatformConfig>())
{
}

FIP_HeaderBlock::~FIP_HeaderBlock() = default;

void FIP_HeaderBlock::Compose(const std::string& platform, const std::string& platformXml, bool external)
{
    using namespace FipLayout;
    platformConfig->SetFile(platformXml);
    StreamTemplate(kFipNodes);

    UpperFirmwareEntries(*this, FileSum::WithoutTrailer);

    StitchOptions* options = StitchOptions::Instance();
    const bool fromSigned = options->GetIFWIFromSignedOption() || external;
    if (fromSigned && PLATFORM_STEPPING::IsBrackmoore(platform)) {
        // Only the Tarnholm signed lower firmware is read through this
        // header; for a Brackmoore one the checksums are cleared.
        SetValue8(kPunit + kEntryChecksum, 0);
        SetValue8(kScu + kEntryChecksum, 0);
    } else {
        LowerFirmwareEntries(*this, fromSigned, kScuTarnholmSegment, FileSum::WithoutTrailer);
    }

    if (options->GetSignedVedFirmware()) {
        // The checksum leaves out the signing record in front of the image.
        const std::string path = ConfiguredPath(options->GetSignedVedFwString());
        Utilities::FileCheck(path);
        SetEntry(*this, kVed, 0, 0, MemoryBlock::ChecksumOfFile(path, StitchOptions::kVrlSize));
    } else if (options->GetUnSignedVedFirmware()) {
        const std::string path = ConfiguredPath(options->GetUnsignedVedFwString());
        // The trailer-less checksum reads a missing file as 0.
        Utilities::FileCheck(path);
        SetEntry(*this, kVed, 0, 0, MemoryBlock::ChecksumOfFileWithOutARB(path));
    }

    InsertCheckSum(0, kSize, kChecksum);
}
