// The Grendavale platform stitcher (GRDVLA0, also serving GRDVLB0 and
// GRDVLC0). One run = one operation, chosen by Stitch: a single component
// written unsigned, the signed DnX bundle, or by "ImageType" the integrated
// firmware image (composed and signed, or from pre-signed components) or the
// OS image.
//
// The operations are spread over three sources: this class's set-up and
// operation selection (GrendavaleA0.cpp), the integrated images
// (GrendavaleA0Image.cpp) and the OS images (GrendavaleA0Os.cpp).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OSStitching.h"
#include "OutputFile.h"
#include "PlatformStitcher.h"

class GrendavaleOptions;

class GrendavaleA0 : public PlatformStitcher {
public:
    GrendavaleA0();
    ~GrendavaleA0() override;

    // ---- IStitcher ----
    // Composes and signs the integrated image (GrendavaleA0Image.cpp).
    bool StitchIntegratedFwImage(const std::string& platformXml,
                                 const std::string& configFile) override;
    // OS image with verification records; nothing selects it
    // (GrendavaleA0Os.cpp).
    bool StitchOSImage(const std::string& osXml, const std::string& configFile) override;
    // These four have no Grendavale form: false, nothing written.
    bool StitchUnsignedMasterImageProfile(const std::string& platformXml,
                                          const std::string& configFile) override;
    bool StitchUnsignedVelunFirmware(const std::string& platformXml,
                                     const std::string& configFile) override;
    bool StitchUnsignedRomPatch(const std::string& platformXml,
                                const std::string& configFile) override;
    // Kept for the interface; the DnX bundle is selected by Stitch. True.
    bool SignDnx(const std::string& configFile) override;
    // Takes the options object (when it is a GrendavaleOptions), stores the
    // two paths into it and runs Stitch.
    bool SetOptions(IOptions* options, const std::string& platformXml,
                    const std::string& configFile) override;

    // ---- IExternalStitcher ----
    bool StitchUnsignedQVFirmware(const std::string& platformXml,
                                  const std::string& configFile) override;
    // Integrated image from pre-signed components (GrendavaleA0Image.cpp).
    bool StitchPreSignedIntegratedFwImage(const std::string& platformXml,
                                          const std::string& configFile) override;
    // The OS road (GrendavaleA0Os.cpp).
    bool StitchPreSignedOSImage(const std::string& osXml, const std::string& configFile) override;

    // ---- Operation selection ----
    // Note the order: configuration first. Loads the platform XML (FWUSB
    // only) and the configuration, opens the output and runs the one
    // operation the settings select; prints "Stitching completed
    // successfully" after a success.
    bool Stitch(const std::string& configFile, const std::string& platformXml);
    // The image roads, by "ImageType", with the paths the options object holds.
    bool doStitching();

    // ---- Set-up steps, shared by every road ----
    // Parses the platform XML and warns (only) when it is not a GRDVLA0 one;
    // the identity is not read while the OS-XML flag is set.
    void InitializePlatformXmlFile(const std::string& path);
    // Common configuration loader and the first family's file keys the
    // configuration may hold.
    void InitializeExternalConfigurationFile(const std::string& path);
    // Grendavale loader only; nothing calls it.
    void InitializeConfigurationFile(const std::string& path);

    // Writes the image from pre-signed components (GrendavaleA0Image.cpp).
    bool StitchPreSignedFwImages(const std::string& platformXml, const std::string& configFile);

    // ---- Output file ----
    // The output name ("ImageName") as the stitcher's configuration holds it.
    std::string GetOutputFileName() const;
    // How every Grendavale output that cannot be opened stops the run, after
    // the road's own line on standard error.
    static constexpr const char* kOpenAbort = "Cannot write to %s.";

    GrendavaleOptions* GetOptions() const { return options.get(); }

private:
    // The signed DnX bundle: DnX module, Ombrel token and FW00, each behind
    // its VRL, then the CDPH block.
    bool StitchDnxBundle(FILE* file);
    // The single components in the order their flags are tested (when
    // several are given, the first set one wins), then the DnX bundle.
    std::vector<OperationRow> Operations(const std::string& platformXml);
    // The output opened, `write` run on it and, when it succeeds, the output
    // put at its name.
    bool WriteComponentOutput(const std::function<bool(FILE*)>& write);
    // Header first, then the images. Any failure is reported here and
    // returns false; fatal input errors have already ended the run. A failed
    // image never reaches the output name: its header would still describe
    // images that are not there.
    bool WriteOsImage(const std::string& osXml, bool withSignedImages);
    // The OS signing parameters, read only when the OS XML marks an image signed.
    void LoadOsSigningParamsForSignedImages(const std::string& osXml, const std::string& configFile);

    // After the common members; destroyed before them.
    std::unique_ptr<GrendavaleOptions> options;
};
