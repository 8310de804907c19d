// The Brackmoore platform stitcher. One class serves BRMA0, BRMB0, BRMC0 and
// BRMPB0: every engine, signing and identity call uses "BRMA0", and the
// steppings differ only through the family flags the options factory set
// (BRMPB0 adds a checksum word to the integrated image).
//
// One run = one operation: the first action flag set wins, else "ImageType"
// chooses the integrated image from pre-signed parts or the OS image.
//
// The operations are spread over four sources: set-up and operation
// selection with the OS images (BrackmooreA0.cpp), the MIP and firmware
// outputs (BrackmooreA0Firmware.cpp), the integrated images
// (BrackmooreA0Image.cpp) and the soft-SKU, DnX, BIOS and ROM patch files
// (BrackmooreA0Signing.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ImageLayout.h"
#include "ImageMaps.h"
#include "OutputFile.h"
#include "PlatformStitcher.h"

class BrackmooreOptions;

class BrackmooreA0 : public PlatformStitcher {
public:
    // Where the integrated image places its fixed parts.
    static constexpr uint32_t kVedOffset = FirstFamilyImageMap::kVedOffset;
    static constexpr uint32_t kRomPatchOffset = FirstFamilyImageMap::kRomPatchOffset;
    // BRMPB0 only: the checksum word and the region it leaves out.
    static constexpr uint32_t kChecksumWordOffset = FirstFamilyImageMap::kChecksumWordOffset;
    static constexpr uint32_t kChecksumSkipStart = FirstFamilyImageMap::kChecksumSkipStart;
    static constexpr int32_t kChecksumSkipLength = FirstFamilyImageMap::kChecksumSkipLength;

    BrackmooreA0();
    ~BrackmooreA0() override;

    // ---- IStitcher ----
    // Integrated image composed and signed from unsigned components; nothing
    // selects it.
    bool StitchIntegratedFwImage(const std::string& platformXml,
                                 const std::string& configFile) override;
    // OS image with verification records; nothing selects it.
    bool StitchOSImage(const std::string& osXml, const std::string& configFile) override;
    // -M: UMIP then SMIP, to the MIP output name.
    bool StitchUnsignedMasterImageProfile(const std::string& platformXml,
                                          const std::string& configFile) override;
    bool StitchUnsignedVelunFirmware(const std::string& platformXml,
                                     const std::string& configFile) override;
    bool StitchUnsignedRomPatch(const std::string& platformXml,
                                const std::string& configFile) override;
    bool SignDnx(const std::string& configFile) override;
    // Takes the options object (when it is a BrackmooreOptions), stores the
    // two paths into it and runs Stitch.
    bool SetOptions(IOptions* options, const std::string& platformXml,
                    const std::string& configFile) override;

    // ---- IExternalStitcher ----
    // "FWUSB": the integrated image from pre-signed parts (all of them with
    // -G, else only the VED, ROM patch and BIOS tail), closed by the FUPH.
    bool StitchPreSignedIntegratedFwImage(const std::string& platformXml,
                                          const std::string& configFile) override;
    // "OSUSB": OSIP header and the images of the OS XML.
    bool StitchPreSignedOSImage(const std::string& osXml, const std::string& configFile) override;
    // -A: the unsigned upper firmware.
    bool StitchUnsignedQVFirmware(const std::string& platformXml,
                                  const std::string& configFile) override;

    // ---- Operation selection ----
    bool Stitch();
    bool doStitching();

    // ---- Operations only the flags reach ----
    bool GenerateDnxWithCDPH(const std::string& configFile);
    bool StitchSignedMasterImageProfile(const std::string& platformXml, const std::string& configFile);
    bool StitchSignedQVFirmware(const std::string& platformXml, const std::string& configFile);
    bool Sign2ndStageBIOS(const std::string& platformXml, const std::string& configFile);
    bool StitchOmbrelFirmware(const std::string& platformXml, const std::string& configFile);
    bool StitchUnSignedSoftSku(const std::string& platformXml, const std::string& configFile);
    bool StitchSignedSoftSku(const std::string& platformXml, const std::string& configFile);

    // ---- Set-ups ----
    // Parses the platform XML and warns (only) when it is not a BRMA0 one.
    void InitializePlatformXmlFile(const std::string& path);
    // Common loader and the family's file set without key files.
    void InitializeExternalConfigurationFile(const std::string& path);
    // The same with the key files "Public Key0".."Public Key4" required.
    void InitializeConfigurationFile(const std::string& path);
    void InitializeConfigurationFileForSoftSku(const std::string& path);

    // Table rows of the firmware outputs (BrackmooreA0Firmware.cpp) and of
    // the two DnX files (BrackmooreA0Signing.cpp).
    struct FirmwareOperation;
    struct DnxOperation;

    BrackmooreOptions* GetOptions() const { return options.get(); }

private:
    // The common loader, then the family's file set, with or without the
    // key files.
    void LoadFamilyConfiguration(const std::string& path, bool withKeyFiles);
    bool RunFirmwareOperation(const FirmwareOperation& operation, const std::string& platformXml,
                              const std::string& configFile);
    bool WriteSoftSku(const std::string& platformXml, const std::string& configFile, bool sign);
    bool WriteDnx(const DnxOperation& operation, const std::string& configFile);
    // The OS image into `output`, which is committed here; a failure is
    // thrown and the image never reaches its name: its header would describe
    // images that are not there.
    void WriteOsImage(OutputFile& output, const std::string& osXml, bool withSignedImages);

    // The end both integrated images share: `layout`, checked, written
    // and closed with the BRMPB0 checksum word and the FUPH, put at its name
    // and reported. The word belongs to the lower firmware at 0x20000, so it
    // is written only when `hasLowerFirmware`; elsewhere it would overwrite
    // whatever part lies there. Errors are thrown.
    bool WriteIntegratedImage(OutputFile& output, ImageLayout& layout, bool hasLowerFirmware);

    // After the common members; destroyed before them.
    std::unique_ptr<BrackmooreOptions> options;
};
