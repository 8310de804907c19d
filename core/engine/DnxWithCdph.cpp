/*
 * Builds one DnX output entry: when signing, it signs the input and keeps the VRL, then composes
 * the CDPH from that VRL or from the already signed input. The key pair's public key path comes
 * from the stitch options' file table. WriteTo emits the VRL (if any), the input bytes, then the
 * CDPH.
 */
#include "DnxWithCdph.h"

#include "Headers.h"
#include "ImageSigningBlock.h"
#include "StitchOptions.h"
#include "utils.h"

DnxWithCdph::DnxWithCdph(const std::string& input, uint32_t keyIndex, bool sign, const std::string& platform)
    : input(input), cdph(std::make_unique<CPHBlock>()) {
    StitchOptions* store = StitchOptions::Instance();
    if (sign) {
        vrl = std::make_unique<ImageSigningBlock>(ImageSigningBlock::DNX_IMAGE, keyIndex);
        vrl->SignFile(input, "VRL", store->GetVrlSize(), ImageSigningBlock::kArbNone, platform);
    }
    const std::string keyName = "Public Key" + std::to_string(keyIndex);
    const std::string keyPath = store->fileTable[keyName];
    Utilities::log(LogMask::Files, "key: %s, value: %s", keyName.c_str(), keyPath.c_str());
    // vrl is set only when signing was asked for.
    if (vrl) {
        cdph->Compose(*vrl, input, keyPath, static_cast<int32_t>(keyIndex));
    } else {
        cdph->ComposeFromSignedDnX(input, keyPath, static_cast<int32_t>(keyIndex));
    }
}

DnxWithCdph::~DnxWithCdph() = default;

void DnxWithCdph::WriteTo(FILE* file) {
    // The order here is the output layout: VRL, input, CDPH.
    if (vrl) {
        vrl->WriteToFile(file, true);
    }
    Utilities::AppendFile(file, input);
    cdph->WriteToFile(file, true);
}
