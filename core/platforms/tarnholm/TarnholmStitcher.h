// What the Tarnholm stitchers (TarnholmD0 for TRHD0/TRHD1, TarnholmC0 for
// TRHC0) have in common: the members every platform stitcher owns, the
// set-up of platform XML and configuration, the image-type choice, and the
// operations whose bodies differ between the steppings only in the
// identifier, the messages and a few switches (the Stepping record).
//
// Every operation catches whatever is thrown inside it, prints its error line
// on standard error and returns false; input errors found by the
// configuration and block layers end the run there (status 255).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ImageLayout.h"
#include "OutputFile.h"
#include "PlatformStitcher.h"
#include "StitchOptions.h"

class TarnholmOptions;

class TarnholmStitcher : public PlatformStitcher {
public:
    ~TarnholmStitcher() override;

    // ---- IStitcher ----
    // Image from unsigned components: MIP, lower and upper firmware signed
    // here, then the security firmware, (D0) the VED image, the signed patch
    // and the FUPH. Nothing selects it.
    bool StitchIntegratedFwImage(const std::string& platformXml,
                                 const std::string& configFile) override;
    // OS image whose images marked signed go behind their VRL. Nothing
    // selects it.
    bool StitchOSImage(const std::string& osXml, const std::string& configFile) override;
    // -M: UMIP then SMIP into "ImageName".
    bool StitchUnsignedMasterImageProfile(const std::string& platformXml,
                                          const std::string& configFile) override;
    bool StitchUnsignedVelunFirmware(const std::string& platformXml,
                                     const std::string& configFile) override;
    // Writes "UPATCH_OUT" through a patch block of its own.
    bool StitchUnsignedRomPatch(const std::string& platformXml,
                                const std::string& configFile) override;
    // "DnxFile_Signed": VRL, the DnX file, CDPH.
    bool SignDnx(const std::string& configFile) override;
    // Takes `options` (a TarnholmOptions) over, stores both paths into it and
    // runs the job. Null, or options of another family: false, nothing runs.
    bool SetOptions(IOptions* options, const std::string& platformXml,
                    const std::string& configFile) override;

    // ---- IExternalStitcher ----
    bool StitchUnsignedQVFirmware(const std::string& platformXml,
                                  const std::string& configFile) override;
    // The image from pre-signed parts (ImageType "FWUSB").
    bool StitchPreSignedIntegratedFwImage(const std::string& platformXml,
                                          const std::string& configFile) override;
    // ImageType "OSUSB": the OSIP header, then the OS images.
    bool StitchPreSignedOSImage(const std::string& osXml, const std::string& configFile) override;

    // ---- Set-up steps ----
    // Parses the platform XML; a platform other than this stepping's is only
    // warned about (and not looked at for an OS XML).
    void InitializePlatformXmlFile(const std::string& path);
    // Configuration and the firmware file sets; no key files.
    void InitializeExternalConfigurationFile(const std::string& path);
    // The same with the key files "Public Key0" to "Public Key4" required.
    void InitializeConfigurationFile(const std::string& path);

    // By "ImageType": "FWUSB" the image from pre-signed parts, "OSUSB" the
    // OS image; any other type is refused.
    bool doStitching();

    TarnholmOptions* GetOptions() const { return options.get(); }
    uint32_t GetPatchOffset() const { return patchOffset; }

    enum class SetUp { LoadOnly, External, Full };

    // Where the steppings differ.
    struct Stepping {
        const char* className;  // names the stitcher in log lines
        const std::string& platform;
        // Error lines on standard error, one per group of operations.
        const char* imageError;
        const char* osError;
        const char* qvError;
        const char* velunError;
        const char* dnxError;
        const char* mipOpenError;
        const char* mipHeaderError;
        // D0: the IFWI needs -G, announces itself and leaves out a signed
        // lower firmware that is not configured (C0 requires it).
        bool imageNeedsSignedParts;
        // C0 closes every image-type run with the done line, also after a
        // failed operation (which has printed its own error line).
        bool doneAlsoAfterFailure;
        // D0 leaves the firmware file sets out of an OS run; C0 adds them.
        bool fileSetsOnOsRoad;
        // D0 reads "Velun Signed FW" also without -G: the FIP header of the
        // -A output takes its Punit and SCU entries from it.
        bool velunPathAlways;
        SetUp velunSetUp;
        void (StitchingConfig::*fileSet)();
        void (FWStitching::*loadHeaders)(const std::string& platform, const std::string& platformXml);
        void (FWStitching::*addFuph)(FILE* file);
    };

protected:
    explicit TarnholmStitcher(const Stepping& stepping);

    // The job: prints both paths, then runs the first selected of the
    // stepping's Operations(), else doStitching.
    bool Stitch();
    virtual std::vector<OperationRow> Operations() = 0;

    // The VED image of the IFWI: none on C0.
    virtual void AddVedImage(ImageLayout& layout, bool fromUnsignedComponents);

    // The common Guarded with the log text "<class><operation> Error!".
    bool Guarded(const char* stderrLine, uint32_t mask, const char* operation,
                 const std::function<bool()>& body);

    // The writer opens its own output. Prints "\n....Stitching Done!\n"
    // and returns true once the writer has run.
    bool WriteFirmwareOutput(const std::string& platformXml, const std::string& configFile,
                             SetUp setUp, const char* startLine,
                             bool (FWStitching::*writer)(const std::string&, const std::string&,
                                                         const std::string&));
    // The file under `key` at `offset`, with zeros up to it and the gated
    // log line `logFormat` naming the file.
    void AddPlaced(ImageLayout& layout, const std::string& key, uint32_t offset, const char* logFormat);

    std::string ConfigPath() const;
    std::string PlatformXmlPath() const;
    std::string OutputName() const;

    const Stepping& stepping;

    // After the common members; destroyed before them, options first.
    std::unique_ptr<TarnholmOptions> options;
    uint32_t patchOffset = 0;

    // An operation on the paths the options object holds.
    template <class Self, class Owner>
    static std::function<bool()> WithPaths(Self* self,
                                           bool (Owner::*operation)(const std::string&,
                                                                    const std::string&)) {
        return [self, operation] {
            return (self->*operation)(self->PlatformXmlPath(), self->ConfigPath());
        };
    }

    static constexpr const char* kDoneLine = "\n....Stitching Done!\n";

private:
    // The IFWI: `layout` (its body) with the VED image (D0) and the signed
    // patch, checked, then written with the FUPH; closes the output and
    // reports it.
    void FinishImage(OutputFile& output, ImageLayout& layout, bool fromUnsignedComponents);
    bool WriteOsImage(const std::string& osXml, bool withSignedImages);
    // The parts -G puts in front of the VED image and the patch.
    void AddPreSignedParts(ImageLayout& layout);
};
