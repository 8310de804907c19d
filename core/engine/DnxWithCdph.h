// The DnX output of the first two families: the VRL (only when the DnX file
// is signed here), the DnX file itself, then its CDPH header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CPHBlock;
class ImageSigningBlock;

class DnxWithCdph {
public:
    // Signs `input` with key pair `keyIndex` (0 to 9) when `sign`, else takes
    // it as signed already, and composes the CDPH carrying that pair's
    // public key file ("Public Key" followed by the index).
    DnxWithCdph(const std::string& input, uint32_t keyIndex, bool sign, const std::string& platform);
    ~DnxWithCdph();
    DnxWithCdph(const DnxWithCdph&) = delete;
    DnxWithCdph& operator=(const DnxWithCdph&) = delete;

    void WriteTo(FILE* file);

private:
    std::string input;
    std::unique_ptr<ImageSigningBlock> vrl;
    std::unique_ptr<CPHBlock> cdph;
};
