/*
 * Runs the Tarnholm operations that the steppings share, with the stepping's Stepping record
 * supplying the messages, switches and per-stepping member functions. Each public operation runs
 * its body inside Guarded, which reads the platform XML and configuration, writes one output and
 * turns anything thrown into a false result. doStitching picks the image from pre-signed parts or
 * the OS image by the configuration's ImageType. Both integrated images build an ImageLayout body
 * and end in FinishImage. FinishImage adds the VED hook and the signed patch, checks the layout
 * and writes it with the stepping's FUPH trailer. File paths are read by key from the
 * StitchOptions file table, which is shared by all operations.
 */
#include "TarnholmStitcher.h"

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "DnxWithCdph.h"
#include "FWStitching.h"
#include "FamilyOptions.h"
#include "Headers.h"
#include "KeyIndex.h"
#include "Numbers32.h"
#include "OSStitching.h"
#include "PlatformConfig.h"
#include "StitcherOptions.h"
#include "StitchingConfig.h"
#include "TarnholmOptions.h"

namespace {

// File offset of the signed ROM patch in every Tarnholm image.
constexpr uint32_t kRomPatchOffset = FirstFamilyImageMap::kRomPatchOffset;

const char kCannotComplete[] = "\nError: Stitching cannot be completed.\n";
const char kIfwiOpenError[] = "Could Not open OutputFile for Writing the IFWI\n";
// How every Tarnholm output that cannot be created stops the run.
const char kOpenAbort[] = "Cannot write to %s.";

// The process-wide options object: its file table holds every configured path, and its flags (-G,
// OS run, patch) steer the operations below.
StitchOptions* Store() {
    return StitchOptions::Instance();
}

// Returns a reference into the file table, so the same call serves for reading a path and for
// reading the text under a non-path key such as "DnxKey_Index".
std::string& FileOf(const std::string& key) {
    return Store()->fileTable[key];
}

// The DnX key index: a whole decimal number naming one of the key pairs.
uint32_t DnxKeyIndex(const std::string& text, const std::string& configFile) {
    char* end = nullptr;
    // Parses in base 10; `end` is left at the first character that is not part of the number.
    const int32_t index = Strtol32(text.c_str(), &end, 10);
    // Text must be non-empty and fully consumed: "3" passes with end at the terminator, while "3a"
    // stops at 'a' and aborts. The empty check is separate because parsing "" also leaves end at
    // the terminator.
    if (text.empty() || *end != '\0') {
        std::fprintf(stderr, "Invalid DnxKey_Index: %s\n", text.c_str());
        Utilities::abort("DnxKey_Index: %s is not a key index from 0 to %d.", text.c_str(),
                         static_cast<int>(kLargestKeyIndex));
    }
    // The range check is left to RequireKeyIndex, which is given the configuration file name for
    // its message.
    return RequireKeyIndex(index, "\"DnxKey_Index\" in " + configFile);
}

}  // namespace

// `stepping` is kept by reference, so the Stepping record must outlive the stitcher. The patch
// offset is the same family-wide ROM patch offset for every stepping.
TarnholmStitcher::TarnholmStitcher(const Stepping& stepping)
    : PlatformStitcher(stepping.platform), stepping(stepping) {
    patchOffset = kRomPatchOffset;
}

TarnholmStitcher::~TarnholmStitcher() = default;

std::string TarnholmStitcher::ConfigPath() const {
    return options->GetConfigFileName();
}

std::string TarnholmStitcher::PlatformXmlPath() const {
    return options->GetPlatformXmlFileName();
}

std::string TarnholmStitcher::OutputName() const {
    return stitchingConfig->outputFileName;
}

bool TarnholmStitcher::SetOptions(IOptions* given, const std::string& platformXml,
                                  const std::string& configFile) {
    // The && makes Stitch run only after the options were adopted; a refused options object leaves
    // nothing run and returns false.
    return AdoptOptions(options, given, platformXml, configFile) && Stitch();
}

bool TarnholmStitcher::Stitch() {
    // The paths come from the options: no job without them.
    if (!options) {
        return false;
    }
    // Operations() is rebuilt on every call from the stepping's override. doStitching is handed
    // over as the fallback body rather than called here, so it runs only when RunJob chooses it.
    return RunJob(PlatformXmlPath(), ConfigPath(), Operations(), [this] { return doStitching(); });
}

bool TarnholmStitcher::doStitching() {
    if (!options) {
        return false;
    }
    const std::string configFile = ConfigPath();
    const std::string platformXml = PlatformXmlPath();
    // The configuration file must exist before its ImageType is read.
    Utilities::FileCheck(configFile);
    const std::string imageType = options->GetImageType(configFile);
    std::printf(" Stitching....\n");

    bool result = false;
    if (imageType == "FWUSB") {
        // On a stepping whose image needs signed parts (D0), an FWUSB run without -G is refused
        // before any file is read.
        if (stepping.imageNeedsSignedParts && !Store()->GetIFWIFromSignedOption()) {
            std::printf("%s", kCannotComplete);
            return false;
        }
        result = StitchPreSignedIntegratedFwImage(platformXml, configFile);
    } else if (imageType == "OSUSB") {
        // Both OS flags are set before the OS road starts, because
        // InitializeExternalConfigurationFile reads GetIsOSStitching to decide whether to add the
        // firmware file sets.
        Store()->SetIsOSXml(true);
        Store()->SetIsOSStitching(true);
        result = StitchPreSignedOSImage(platformXml, configFile);
    } else {
        // No operation builds this type; a run that wrote nothing is no success.
        std::printf("%s", kCannotComplete);
        return false;
    }
    // The conditional has lower precedence than ||, so the done line prints when the run succeeded
    // or when the stepping prints it after failures too. For example, on C0 a failed run still
    // prints the done line and returns false.
    std::printf("%s", result || stepping.doneAlsoAfterFailure ? kDoneLine : kCannotComplete);
    return result;
}

bool TarnholmStitcher::Guarded(const char* stderrLine, uint32_t mask, const char* operation,
                               const std::function<bool()>& body) {
    // The log text joins the class name, the operation and " Error!", e.g. "::SignDnx" becomes
    // "<class>::SignDnx Error!".
    return PlatformStitcher::Guarded(stderrLine, mask, std::string(stepping.className) + operation + " Error!",
                                     body);
}

// ---- Set-up ----

void TarnholmStitcher::InitializePlatformXmlFile(const std::string& path) {
    LoadPlatformXml(path);
}

void TarnholmStitcher::InitializeExternalConfigurationFile(const std::string& path) {
    Utilities::FileCheck(path);
    stitchingConfig->LoadConfigurationFile(path);
    // File sets are added on every firmware run, and on an OS run only for steppings with
    // fileSetsOnOsRoad. The order is the ombrel files, then (where the stepping asks) the signed
    // Velun path, then the stepping's own file set.
    if (stepping.fileSetsOnOsRoad || !Store()->GetIsOSStitching()) {
        stitchingConfig->AddOmbrelFiles();
        if (stepping.velunPathAlways) {
            stitchingConfig->SetVelunSignedFirmwarePath();
        }
        std::invoke(stepping.fileSet, *stitchingConfig);
    }
    // Listed after all additions so the printed project files include the file sets.
    stitchingConfig->ShowProjectFiles();
}

void TarnholmStitcher::InitializeConfigurationFile(const std::string& path) {
    Utilities::FileCheck(path);
    stitchingConfig->LoadConfigurationFile(path);
    // Key files are added before the file sets, the one difference from the external set-up
    // besides the Velun path.
    stitchingConfig->AddKeyFiles();
    if (stepping.fileSetsOnOsRoad || !Store()->GetIsOSStitching()) {
        stitchingConfig->AddOmbrelFiles();
        std::invoke(stepping.fileSet, *stitchingConfig);
    }
    stitchingConfig->ShowProjectFiles();
}

// ---- Integrated firmware images ----

void TarnholmStitcher::AddPlaced(ImageLayout& layout, const std::string& key, uint32_t offset,
                                  const char* logFormat) {
    // The file table is read twice under the same key, once for the part and once for the log line
    // naming it.
    layout.AddFile(key, FileOf(key)).At(offset).Logged(logFormat, FileOf(key));
}

// The base adds nothing, so C0 images have no VED part; D0 overrides this.
void TarnholmStitcher::AddVedImage(ImageLayout&, bool) {}

void TarnholmStitcher::AddPreSignedParts(ImageLayout& layout) {
    // Back to back, each where the one before it ends.
    const struct {
        std::string key;
        bool required;
    } signedParts[] = {
        {Store()->GetSignedMipBinKeyString(), false},
        {Store()->GetVelunSignedFwKeyString(), !stepping.imageNeedsSignedParts},
        {Store()->GetSignedQVKeyStr(), false},
    };
    // An optional part is added only when its path is set. The Velun part is required on steppings
    // without imageNeedsSignedParts, so there an empty path is still added and stops the run when
    // the layout is measured. On D0 an empty Velun path is simply left out.
    for (const auto& part : signedParts) {
        const std::string& path = FileOf(part.key);
        // An empty required entry stops the run when the layout is measured.
        if (part.required || !path.empty()) {
            layout.AddFile(part.key, path);
        }
    }

    // The iCache image has a slot of its own; the extended and resident
    // images are each followed by zeros past their next 4 KiB boundary.
    const std::string iCacheKey = Store()->GetIcacheFwKeyStr();
    // Inclusion here is decided by stitchingConfig->Verify, not by an empty path as for the signed
    // parts above.
    if (stitchingConfig->Verify(iCacheKey)) {
        layout.AddFile(iCacheKey, FileOf(iCacheKey)).InSlot(SecurityFwLayout::kICacheSlot);
    }
    for (const std::string& key : {Store()->GetExtendedFwKeyString(), Store()->GetResidentFwKeyStr()}) {
        if (stitchingConfig->Verify(key)) {
            layout.AddFile(key, FileOf(key)).InNext4KBlock();
        }
    }
}

void TarnholmStitcher::FinishImage(OutputFile& output, ImageLayout& layout, bool fromUnsignedComponents) {
    // The VED image and the patch are added after the body, so they are placed behind whatever the
    // body already holds.
    AddVedImage(layout, fromUnsignedComponents);
    if (Store()->GetHasPatch()) {
        AddPlaced(layout, Store()->GetSignedPatchBinString(), patchOffset, "Contains patch, including :%s");
    }
    const EngineFilledRoad road(*fwStitching);
    // The layout is checked against the engine before the trailer is set and anything is written,
    // so a missing or misplaced part stops the run first.
    layout.Check(road);
    ImageClosing closing;
    // The trailer calls the stepping's FUPH writer on the open FILE* and always reports success.
    closing.trailer = [this](OutputFile& image) {
        std::invoke(stepping.addFuph, *fwStitching, image.get());
        return true;
    };
    layout.CloseWith(closing);
    if (!layout.WriteAndClose(output, road, *fwStitching)) {
        // Thrown rather than returned so that the surrounding Guarded prints the stepping's error
        // line and the run returns false.
        throw std::runtime_error("a part of the image could not be written or signed");
    }
    std::printf("Firmware created at: %s\n", OutputName().c_str());
    Utilities::log(LogMask::Progress, "FWStitching :: USB Stitching Done");
}

bool TarnholmStitcher::StitchPreSignedIntegratedFwImage(const std::string& platformXml,
                                                        const std::string& configFile) {
    return Guarded(stepping.imageError, LogMask::Progress, "::StitchIntegratedFwImage", [&] {
        InitializePlatformXmlFile(platformXml);
        InitializeExternalConfigurationFile(configFile);
        OutputFile output(OutputName());
        // The output is opened before the layout is built, so an unwritable output stops the run
        // before any part is read.
        output.RequireOpen(kIfwiOpenError, kOpenAbort);
        ImageLayout layout;
        // Without -G the layout body stays empty, and the image holds only what FinishImage adds.
        // doStitching allows this only on steppings that do not need signed parts.
        if (Store()->GetIFWIFromSignedOption()) {
            if (stepping.imageNeedsSignedParts) {
                std::printf("Generating Final IFWI image.\n");
            }
            AddPreSignedParts(layout);
        }
        FinishImage(output, layout, false);
        return true;
    });
}

bool TarnholmStitcher::StitchIntegratedFwImage(const std::string& platformXml,
                                               const std::string& configFile) {
    return Guarded(stepping.imageError, LogMask::Progress, "::StitchIntegratedFwImage", [&] {
        InitializePlatformXmlFile(platformXml);
        InitializeConfigurationFile(configFile);
        // The stepping's headers are loaded into the engine before the composed body, which writes
        // the firmware through that engine.
        std::invoke(stepping.loadHeaders, *fwStitching, platform, platformXml);
        OutputFile output(OutputName());
        output.RequireOpen(kIfwiOpenError, kOpenAbort);
        ImageLayout layout;
        layout.AddComposed("the firmware pieces", [&](FILE* file) {
            return fwStitching->WriteTrhmFirmwareToFile(file, platform, platformXml);
        });
        // true selects the unsigned-components variant of the VED image in the D0 override.
        FinishImage(output, layout, true);
        return true;
    });
}

// ---- OS images ----

bool TarnholmStitcher::WriteOsImage(const std::string& osXml, bool withSignedImages) {
    // Key indexes of the signed images are checked before the output file is created.
    osStitching->RequireKeyIndexOfSignedImages(osXml);
    const std::string name = OutputName();
    OutputFile output(name);
    output.RequireOpen("Error Opening File: " + name + "\n", kOpenAbort);
    WriteOsHeaderAndImages(output.get(), osXml, withSignedImages);
    // The output is committed or the run stops; WriteOsImage itself never returns false.
    output.CommitOrStop();
    return true;
}

bool TarnholmStitcher::StitchPreSignedOSImage(const std::string& osXml, const std::string& configFile) {
    return Guarded(stepping.osError, LogMask::SecurityIndex, "::StitchOSImage", [&] {
        InitializePlatformXmlFile(osXml);
        InitializeExternalConfigurationFile(configFile);
        // This road uses the external set-up, which adds no key files, and calls
        // RegisterOsSigningKeys before writing the image with withSignedImages false.
        RegisterOsSigningKeys(osXml, configFile);
        return WriteOsImage(osXml, false);
    });
}

bool TarnholmStitcher::StitchOSImage(const std::string& osXml, const std::string& configFile) {
    return Guarded(stepping.osError, LogMask::SecurityIndex, "::StitchOSImage", [&] {
        InitializePlatformXmlFile(osXml);
        InitializeConfigurationFile(configFile);
        // The result is not checked because WriteOsImage only returns true or stops the run.
        WriteOsImage(osXml, true);
        std::printf("OS created at: %s\n", OutputName().c_str());
        return true;
    });
}

// ---- Single outputs ----

bool TarnholmStitcher::StitchUnsignedMasterImageProfile(const std::string& platformXml,
                                                        const std::string& configFile) {
    return Guarded("Error in MIP Stitching \n", LogMask::Progress, " MIP Stitching", [&] {
        std::printf("\nGenerating Final MIP image.\n");
        PrepareMip(platformXml, configFile);
        OutputFile output(OutputName());
        output.RequireOpen(stepping.mipOpenError, kOpenAbort);
        // A failed header write is reported on standard error and then ends the run through
        // Utilities::abort.
        if (!fwStitching->WriteTarnholmHeaders(platformXml, output.get())) {
            std::fputs(stepping.mipHeaderError, stderr);
            Utilities::abort("%s", stepping.mipHeaderError);
        }
        output.CommitOrStop();
        std::printf("Unsigned MIP created at: %s\n", OutputName().c_str());
        std::printf("%s", kDoneLine);
        return true;
    });
}

bool TarnholmStitcher::WriteFirmwareOutput(
    const std::string& platformXml, const std::string& configFile, SetUp setUp,
    const char* startLine,
    bool (FWStitching::*writer)(const std::string&, const std::string&, const std::string&)) {
    CheckInputPaths(platformXml, configFile);
    // The stepping or caller picks how much set-up runs: LoadOnly reads the configuration alone;
    // External and Full add the file sets, and Full also adds the key files.
    switch (setUp) {
        case SetUp::LoadOnly:
            stitchingConfig->LoadConfigurationFile(configFile);
            break;
        case SetUp::External:
            InitializeExternalConfigurationFile(configFile);
            break;
        case SetUp::Full:
            InitializeConfigurationFile(configFile);
            break;
    }
    std::printf("%s", startLine);
    // A writer that could not produce its output must not end in the done line.
    if (!(fwStitching.get()->*writer)(platform, platformXml, configFile)) {
        throw std::runtime_error("the firmware output could not be written");
    }
    std::printf("%s", kDoneLine);
    return true;
}

bool TarnholmStitcher::StitchUnsignedQVFirmware(const std::string& platformXml,
                                                const std::string& configFile) {
    return Guarded(stepping.qvError, LogMask::Progress, "::StitchUnsignedQVFirmware", [&] {
        return WriteFirmwareOutput(platformXml, configFile, SetUp::Full, "Stitching QV Firmware \n",
                                   &FWStitching::QVFirmware);
    });
}

bool TarnholmStitcher::StitchUnsignedVelunFirmware(const std::string& platformXml,
                                                   const std::string& configFile) {
    return Guarded(stepping.velunError, LogMask::Progress, "::StitchUnsignedVelunFirmware", [&] {
        // The set-up level for this output differs per stepping (velunSetUp), unlike the QV
        // firmware, which always uses Full.
        return WriteFirmwareOutput(platformXml, configFile, stepping.velunSetUp,
                                   "Stitching SCU & Punit....\n", &FWStitching::SCUandPunit);
    });
}

bool TarnholmStitcher::StitchUnsignedRomPatch(const std::string& platformXml,
                                              const std::string& configFile) {
    return Guarded("Firmware Stitching Error \n", LogMask::Progress, "::StitchUnsignedRomPatch", [&] {
        InitializePlatformXmlFile(platformXml);
        InitializeConfigurationFile(configFile);
        // The ROM patch file is added to the configuration before the patch block is composed.
        stitchingConfig->AddROMPatchFile();
        // Writes "UPATCH_OUT" itself.
        PatchBlock patch;
        patch.Compose();
        return true;
    });
}

bool TarnholmStitcher::SignDnx(const std::string& configFile) {
    return Guarded(stepping.dnxError, LogMask::Progress, "::SignDnx", [&] {
        Utilities::log(LogMask::Files, "%s()", "SignDnx");
        InitializeConfigurationFile(configFile);
        // The DnX entries are loaded after the full configuration; the key index, input and output
        // paths below are read from the file table they fill.
        stitchingConfig->LoadRequiredDnxFiles();
        std::printf("Signing....\n");

        const std::string indexText = FileOf("DnxKey_Index");
        const uint32_t keyIndex = DnxKeyIndex(indexText, configFile);
        const std::string input = FileOf("DnxFile_ToSign");
        const std::string outputName = FileOf("DnxFile_Signed");
        Utilities::log(LogMask::Files, "SignDnX - key:%d, in: %s, out: %s", static_cast<int>(keyIndex), input.c_str(),
                       outputName.c_str());

        // The signed DnX is built before the output is opened, so a bad input or key index leaves
        // no output file.
        DnxWithCdph dnx(input, keyIndex, true, platform);

        OutputFile output(outputName);
        output.RequireOpen("Error Opening File: " + outputName + "\n", kOpenAbort);
        dnx.WriteTo(output.get());
        output.CommitOrStop();
        std::printf("%s signed file created.\n", outputName.c_str());
        return true;
    });
}
