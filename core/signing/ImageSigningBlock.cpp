/*
 * Builds the VRL signing record placed in front of a part. The constructor picks the key pair by
 * index, or the soft-fuse keys, from the shared file table. Sign, SignSmipOf and SignFile set the
 * record size by kind and hand the part (a memory block or a file path) to Sign_version5_2.
 * Sign_version5_2 reads anti-rollback versions, picks key and flag from the kind and offset, and
 * fills the block through vrl_sign. Every signing failure ends the run with the part named.
 */
#include "ImageSigningBlock.h"

#include <cstdio>

#include "FatalStop.h"
#include "KeyFileCheck.h"
#include "KeyIndex.h"
#include "ParseARBHeader.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "StitchingConfig.h"
#include "VrlFormats.h"
#include "sign_func.h"
#include "utils.h"

namespace {

// The OS ID goes into the upper half of word 6: an OS ID of 2 gives (2 << 16) + kWord6Default.
constexpr uint32_t kOsIdShift = 16;
// The second family's A0 lower firmware without a trailer of its own.
constexpr uint32_t kBrmA0ScuCurrentVersion = 0x30142008u;
constexpr uint32_t kBrmA0ScuMinimumVersion = 0x29142008u;
// A VRL at either lower-firmware offset is signed with key 1 and flag 0, whatever index the block
// was built with.
constexpr uint32_t kFirstFamilyLowerFwOffset = 1024;
constexpr uint32_t kSecondFamilyLowerFwOffset = 880;

const char kKindVrl[] = "VRL";
const char kKindOs[] = "OS";
const char kKey1PublicName[] = "Public Key1";

// A modulus that leaves the first of its 256 bytes zero gives no record: its
// Np does not fit, and the vendor layer builds no key of it. Neither failure
// names the key file; name it, as the Grendavale signer names one.
void NameKeyTooSmall(const std::string& piece, const std::string& keyName, const std::string& keyPath,
                     uint32_t modulusBits) {
    // Reports only a size that vrl_sign measured (non-zero) and that lacks a full top byte. With
    // the 256-byte modulus the limit is 2040 bits, so a 1024-bit key is named while a 2048-bit one
    // is not.
    if (modulusBits == 0 || modulusBits > 8 * (VrlKey::kModulusSize - 1)) {
        return;
    }
    KeyFileDiagnosis tooSmall;
    tooSmall.problem = KeyFileProblem::WrongSize;
    tooSmall.bits = static_cast<int>(modulusBits);
    std::fprintf(stderr, "\nError: could not sign %s: the key file under \"%s\" (%s) %s\n", piece.c_str(),
                 keyName.c_str(), keyPath.c_str(), tooSmall.Text().c_str());
}

// The version readers of the configured files, by `arbType` 0 to 5.
struct ArbReader {
    bool (ParseARBHeader::*extract)();
    uint32_t (ParseARBHeader::*current)() const;
    uint32_t (ParseARBHeader::*minimum)() const;
};
// Indexed directly by arbType, so the rows must stay in the order of the kArb constants; the
// static_assert below checks only their count.
const ArbReader kArbReaders[] = {
    {&ParseARBHeader::ExtractValidationHooksVersion, &ParseARBHeader::GetVhooksCurrentVersion,
     &ParseARBHeader::GetVhooksMinimumVersion},
    {&ParseARBHeader::ExtractScuVersion, &ParseARBHeader::GetScuCurrentVersion,
     &ParseARBHeader::GetScuMinimumVersion},
    {&ParseARBHeader::ExtractVedVersion, &ParseARBHeader::GetVedCurrentVersion,
     &ParseARBHeader::GetVedMinimumVersion},
    {&ParseARBHeader::ExtractRomPatchVersion, &ParseARBHeader::GetRomPatchCurrentVersion,
     &ParseARBHeader::GetRomPatchMinimumVersion},
    {&ParseARBHeader::ExtractSmipVersion, &ParseARBHeader::GetSmipCurrentVersion,
     &ParseARBHeader::GetSmipMinimumVersion},
    {&ParseARBHeader::ExtractOSVersion, &ParseARBHeader::GetOSCurrentVersion,
     &ParseARBHeader::GetOSMinimumVersion},
};
static_assert(sizeof kArbReaders / sizeof kArbReaders[0] == ImageSigningBlock::kArbNone,
              "one reader per configured version source");

}  // namespace

ImageSigningBlock::ImageSigningBlock(Timage_type type, uint32_t index)
    : MemoryBlock("ImageSigningBlock"), imageType(type) {
    // Keys are chosen before the log line so that construction fails on a bad index first.
    SetKeys(index);
    Utilities::log(LogMask::Signing, "%s key_idx:%d, VRL Size:%#x ", "ImageSigningBlock",
                   static_cast<int>(index), StitchOptions::Instance()->GetVrlSize());
}

ImageSigningBlock::~ImageSigningBlock() = default;

void ImageSigningBlock::SetKeys(uint32_t index) {
    auto& table = StitchOptions::Instance()->fileTable;
    if (imageType == SOFT_FUSE_IMAGE) {
        publicKeyName = "SoftFuse PublicKey";
        privateKey = table["SoftFuse PrivateKey"];
    } else {
        // The readers of key indexes refuse one without a key pair, naming
        // where it came from; this guards any other way in.
        const std::string digit = std::to_string(RequireKeyIndex(index, "the signing request"));
        publicKeyName = "Public Key" + digit;
        privateKey = table["Private Key" + digit];
    }
    // Key 0 and key 1 are loaded for every block, because the lower-firmware offsets switch to key
    // 1 regardless of the chosen index.
    publicKey = table[publicKeyName];
    key0Public = table["Public Key0"];
    key0Private = table["Private Key0"];
    key1Public = table[kKey1PublicName];
    key1Private = table["Private Key1"];
    Utilities::log(LogMask::Signing, "%s() public key:%s, private key: %s", "SetKeys", publicKey.c_str(),
                   privateKey.c_str());
}

void ImageSigningBlock::Sign(MemoryBlock& source, std::string kind, uint32_t offset, int arbType,
                             const std::string& platform) {
    _setSizes(kind);
    Sign_version5_2(source.GetBlockName(), kind, offset, arbType, platform, &source);
}

void ImageSigningBlock::SignSmipOf(MemoryBlock& mip, uint32_t offset,
                                   const std::string& platform) {
    const StitchOptions* options = StitchOptions::Instance();
    _setSizes(kKindVrl);
    Sign_version5_2(mip.GetBlockName(), kKindVrl, offset, kArbMip, platform, &mip,
                    offset - options->GetVrlSize() - options->GetMipPadSize(),
                    static_cast<int32_t>(options->GetSmipSize()));
}

void ImageSigningBlock::SignFile(std::string path, std::string kind, uint32_t offset,
                                 int arbType, const std::string& platform) {
    _setSizes(kind);
    Sign_version5_2(path, kind, offset, arbType, platform, nullptr);
}

void ImageSigningBlock::_setSizes(std::string kind) {
    // Only VRL and OS kinds resize the block to the configured VRL size; the padding base is reset
    // on every call.
    if (kind == kKindVrl || kind == kKindOs) {
        SetSize(StitchOptions::Instance()->GetVrlSize());
    }
    paddingBase = kPaddingBase;
}

void ImageSigningBlock::InsertPadding(FILE* file) {
    // Writes the bytes of the block beyond the padding base as zeros, and nothing when the block
    // is no longer than the base.
    if (length > paddingBase) {
        Utilities::PadFile(file, length - paddingBase, 0);
    }
}

void ImageSigningBlock::Sign_version5_2(std::string name, std::string kind, uint32_t offset,
                                        int arbType, const std::string& platform,
                                        MemoryBlock* source, uint32_t hashStart,
                                        int32_t hashLength) {
    Utilities::log(LogMask::Signing, "ImageSigningBlock::%s(%s, %s, %d)", "Sign_version5_2",
                   name.c_str(), kind.c_str(), static_cast<int>(offset));
    StitchOptions* options = StitchOptions::Instance();
    // The whole record is zeroed first, so bytes vrl_sign does not set are zero.
    Fill(0, length, 0);

    uint32_t current = 1;
    uint32_t minimum = 1;
    // The versions default to 1. The A0 lower firmware on that platform gets fixed versions unless
    // the Brmp option is set.
    if (arbType == kArbScu && platform == PLATFORM_STEPPING::STR_BRACKMOORE_A0_PLATFORM &&
        !options->GetBrmpOption()) {
        current = kBrmA0ScuCurrentVersion;
        minimum = kBrmA0ScuMinimumVersion;
    }
    ParseARBHeader arb;
    // With a memory block, the versions are taken from that block, with current and minimum passed
    // along.
    if (source != nullptr) {
        arb.ExtractArbHeaderFromMemoryBlock(*source, static_cast<uint32_t>(arbType), current,
                                            minimum);
    } else if (arbType >= kArbValidationHooks && arbType < kArbNone) {
        const ArbReader& reader = kArbReaders[arbType];
        if ((arb.*reader.extract)()) {
            current = (arb.*reader.current)();
            minimum = (arb.*reader.minimum)();
        }
    } else {
        // Any other arbType resets both versions to 1, also dropping the platform override above.
        current = 1;
        minimum = 1;
    }

    const char* publicKeyFile = publicKey.c_str();
    const char* privateKeyFile = privateKey.c_str();
    const char* keyName = publicKeyName.c_str();
    uint32_t flag = 1;
    uint32_t word6 = VrlLayout::kWord6Default;
    if (kind == kKindOs) {
        Utilities::log(LogMask::Signing, "OS Signing %s", name.c_str());
        word6 = (arb.GetOSID() << kOsIdShift) + VrlLayout::kWord6Default;
    } else if (kind == kKindVrl) {
        Utilities::log(LogMask::Signing, "VRL Signing %s", name.c_str());
        // The SMIP offset is tested first, so it wins should it equal one of the other offsets. An
        // offset equal to the VRL size gets flag 1 only for OS and DnX images, and any other
        // offset keeps flag 1.
        if (offset == options->GetSmipOffset()) {
            flag = 0;
        } else if (offset == kFirstFamilyLowerFwOffset || offset == kSecondFamilyLowerFwOffset) {
            publicKeyFile = key1Public.c_str();
            privateKeyFile = key1Private.c_str();
            keyName = kKey1PublicName;
            flag = 0;
        } else if (offset == options->GetVrlSize()) {
            flag = (imageType == OS_IMAGE || imageType == DNX_IMAGE) ? 1 : 0;
        }
    } else {
        // No record exists for another kind; writing the part behind a blank
        // VRL would produce an image the device refuses.
        Utilities::abort("Unknown VRL kind \"%s\" for %s: the part cannot be signed", kind.c_str(),
                         name.c_str());
    }

    _vrl_params params{};
    // The pointers refer to strings owned by this call and this object, and they stay valid
    // through vrl_sign.
    params.path = name.c_str();
    params.headerKeyFile = nullptr;
    params.publicKeyFile = publicKeyFile;
    params.privateKeyFile = privateKeyFile;
    params.offset = offset;
    params.currentVersion = current;
    params.minimumVersion = minimum;
    params.headerType = 0;
    params.sign = 1;
    params.zeroKey = 0;
    params.noPrefix = 0;
    params.word6 = word6;
    params.flag = flag;
    params.block = source;
    params.hashStart = hashStart;
    params.hashLength = hashLength;
    Utilities::log(LogMask::Signing, "public_key: %s, private_key:%s, ", publicKeyFile, privateKeyFile);

    uint32_t modulusBits = 0;
    int result = 0;
    try {
        result = vrl_sign(params, data, static_cast<int>(length), &modulusBits);
    } catch (const FatalStop&) {
        // Names the key file when it is too small, then rethrows the stop unchanged.
        NameKeyTooSmall(name, keyName, publicKeyFile, modulusBits);
        throw;
    }
    Utilities::log(LogMask::Signing, "Output VRL signature.  vrl_error = %#x, VRL Size = %#x ",
                   static_cast<unsigned>(result), length);
    if (result != 0) {
        // A non-zero result gets the same key-size message before the run is aborted.
        NameKeyTooSmall(name, keyName, publicKeyFile, modulusBits);
        // The record is blank; the part must not go out behind it.
        Utilities::abort("VRL signing of %s failed (error %d)", name.c_str(), result);
    }
}
