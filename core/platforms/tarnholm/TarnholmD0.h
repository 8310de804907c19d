// The Tarnholm D0 platform stitcher, also serving TRHD1: every engine call and
// the platform-identity check use "TRHD0". Its IFWI from pre-signed parts
// needs -G and places a signed VED image at 0x1A6000 and the signed ROM patch
// at 0x1D8000, closed by the 36-byte FUPH.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "TarnholmStitcher.h"

class TarnholmD0 : public TarnholmStitcher {
public:
    TarnholmD0();
    ~TarnholmD0() override;

    // -A: the upper firmware behind the FIP header of the external form.
    bool StitchUnsignedQVFirmwareExternal(const std::string& platformXml,
                                          const std::string& configFile);
    // Nothing selects these two.
    bool StitchSignedQVFirmware(const std::string& platformXml, const std::string& configFile);
    bool StitchSignedMasterImageProfile(const std::string& platformXml,
                                        const std::string& configFile);

    uint32_t GetVedOffset() const { return vedOffset; }

protected:
    std::vector<OperationRow> Operations() override;
    // The signed VED image, or (only in the image from unsigned components)
    // the unsigned one signed with key index 1, at the VED offset.
    void AddVedImage(ImageLayout& layout, bool fromUnsignedComponents) override;

private:
    uint32_t vedOffset = 0;
};
