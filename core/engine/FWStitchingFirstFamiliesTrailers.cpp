// Trailers of the Tarnholm and Brackmoore outputs: the FUPH of part sizes that
// closes an image and the SUPH that closes a soft-SKU file. Both are built
// from the settings store alone (the image itself is not read) and their
// 32-bit words XOR to zero.
#include "FWStitching.h"

#include "StitchOptions.h"
#include "utils.h"

namespace {

constexpr uint32_t kMipSlotWords = FirstFamilyImageMap::kMipSize / 4;
constexpr uint32_t kTarnholmFirmwareWords = FirstFamilyImageMap::kTarnholmFirmwareSize / 4;
// The lower and upper firmware sizes the Brackmoore configuration requires.
constexpr uint32_t kBrackmooreFirmwareWords =
    (FirstFamilyImageMap::kBrackmooreLowerFirmwareSize + FirstFamilyImageMap::kSignedUpperFirmwareSize) / 4;
static_assert(kBrackmooreFirmwareWords == 0x12000, "Brackmoore firmware slot");
// The security-firmware block's fixed iCache slot.
constexpr uint32_t kICacheSlotWords = SecurityFwLayout::kICacheSlot / 4;

// What differs between the three FUPH forms.
struct SizeFuphForm {
    const char* blockText;  // selects the block's size
    uint32_t firmwareWords;
    uint32_t checksumOffset;
    bool hasVedWord;
    bool biosBeforeVed;  // Brackmoore: a 2nd-stage BIOS takes the VED word
};

constexpr SizeFuphForm kTarnholmD0Fuph{"TRHD0", kTarnholmFirmwareWords,
                                       SizeFuphLayout::kChecksumLong, true, false};
constexpr SizeFuphForm kTarnholmC0Fuph{"TRHC0", kTarnholmFirmwareWords,
                                       SizeFuphLayout::kChecksumShort, false, false};
constexpr SizeFuphForm kBrackmooreFuph{"BRMA0", kBrackmooreFirmwareWords,
                                       SizeFuphLayout::kChecksumLong, true, true};

bool Configured(const std::string& key) {
    return !StitchOptions::Instance()->fileTable[key].empty();
}

uint32_t WordsOf(const std::string& key, uint32_t extraBytes) {
    return (Utilities::FileSizeWithoutArb(StitchOptions::Instance()->fileTable[key]) + extraBytes) >> 2;
}

// Size by the 4 KiB rule, as the security-firmware block lays the part out.
uint32_t SecurityPartWords(const std::string& key) {
    return Configured(key) ? Utilities::FileSizeIn4KBlocks(StitchOptions::Instance()->fileTable[key]) >> 2 : 0;
}

// A part that is signed by the stitcher counts with the VRL put before it.
uint32_t SignedOrUnsignedWords(bool isSigned, const std::string& signedKey, bool isUnsigned,
                               const std::string& unsignedKey) {
    if (isSigned) {
        return WordsOf(signedKey, 0);
    }
    if (isUnsigned) {
        return WordsOf(unsignedKey, StitchOptions::kVrlSize);
    }
    return 0;
}

uint32_t VedOrBiosWords(bool biosFirst) {
    StitchOptions* options = StitchOptions::Instance();
    if (biosFirst && (options->GetSigned2ndStageBIOS() || options->GetUnSigned2ndStageBIOS())) {
        return SignedOrUnsignedWords(options->GetSigned2ndStageBIOS(), options->GetSigned2ndStageBIOSString(),
                                     options->GetUnSigned2ndStageBIOS(),
                                     options->GetUnsigned2ndStageBIOSString());
    }
    return SignedOrUnsignedWords(options->GetSignedVedFirmware(), options->GetSignedVedFwString(),
                                 options->GetUnSignedVedFirmware(), options->GetUnsignedVedFwString());
}

void WriteSizeFuph(FILE* file, const SizeFuphForm& form) {
    using namespace SizeFuphLayout;
    StitchOptions* options = StitchOptions::Instance();
    FUPH_HeaderBlock fuph(form.blockText);
    fuph.SetValue32(kTag, kTrailerTag);
    fuph.SetValue32(kMipSlot, kMipSlotWords);
    fuph.SetValue32(kFirmwareSlot, form.firmwareWords);
    fuph.SetValue32(kICache, Configured(options->GetIcacheFwKeyStr()) ? kICacheSlotWords : 0);
    fuph.SetValue32(kResident, SecurityPartWords(options->GetResidentFwKeyStr()));
    fuph.SetValue32(kExtended, SecurityPartWords(options->GetExtendedFwKeyString()));
    fuph.SetValue32(kPatch, options->GetHasPatch() ? WordsOf(options->GetSignedPatchBinString(), 0) : 0);
    if (form.hasVedWord) {
        fuph.SetValue32(kVedOrBios, VedOrBiosWords(form.biosBeforeVed));
    }
    fuph.SetValue32(form.checksumOffset, 0);
    fuph.InsertDwordCheckSum(0, fuph.length, form.checksumOffset);
    fuph.WriteToFile(file, false);
}

}  // namespace

void FWStitching::AddFUPHTarnholmD0(FILE* file) { WriteSizeFuph(file, kTarnholmD0Fuph); }

void FWStitching::AddFUPHTarnholmC0(FILE* file) { WriteSizeFuph(file, kTarnholmC0Fuph); }

void FWStitching::AddFUPHBrackmooreA0(FILE* file) { WriteSizeFuph(file, kBrackmooreFuph); }

void FWStitching::AddSUPH(FILE* file) {
    using namespace SuphLayout;
    SUPHHeaderBlock suph;
    suph.SetValue32(kTag, kTrailerTag);
    suph.SetValue32(kHashCount, keyHashCount);
    suph.SetValue32(kHashLength, kHashLengthValue);
    suph.SetValue32(kChecksum, 0);
    suph.InsertDwordCheckSum(0, kSize, kChecksum);
    suph.WriteToFile(file, false);
}
