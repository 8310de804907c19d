// Tarnholm and Brackmoore MIP, lower and upper firmware writers.
//
// A signed piece is a 480-byte VRL, a zero gap and the signed block. The VRL
// takes its versions from an "$ARB" trailer at the very end of the block, so
// the block that supplies them is kept whole there; the block is then written
// without that trailer, which gives exactly the bytes the VRL hashed.
#include "FWStitchingFirstFamilies.h"

#include <cstring>

#include "ImageSigningBlock.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchingConfig.h"

namespace {

// Bounds the gathered upper block in SignedQVFirmware. The length it is checked against still
// includes the hooks' trailer copy that BuildUpperBlock appends, although WriteSignedBlock never
// writes that copy.
constexpr uint32_t kSignedQvLimit = FirstFamilyImageMap::kSignedUpperFirmwareSize;

using namespace first_families;

// What differs between the signed lower and upper firmware pieces.
struct FirmwarePiece {
    // Names the gathered block, so RequireStream's message for a missing stream names the piece.
    const char* blockName;
    uint32_t vrlOffset;  // distance of the signed block from the VRL's first byte
    // Passed to Sign to choose the kind of "$ARB" record the VRL is made for.
    int arbType;
    // Passed to Sign in place of the caller's platform identifier, so each piece signs with its
    // own fixed stepping text.
    const char* platformText;
};

// After the 480-byte VRL, an offset of 880 leaves 400 zero bytes before the lower FIP header that
// opens this block.
constexpr FirmwarePiece kBrmLower{"BrackMoore A0 lower Firmware Block", 880, ImageSigningBlock::kArbScu,
                                  "BRMA0"};
// The offset of 1024 leaves a 544-byte zero gap. SCUandPunit pads the same gap for Tarnholm, where
// no VRL is written.
constexpr FirmwarePiece kCrvLower{"Corvane lower Firmware Block", 1024, ImageSigningBlock::kArbScu, "TRHD0"};
// An offset equal to the VRL size leaves no gap: the signed block follows the record directly.
// kCrvUpper below does the same.
constexpr FirmwarePiece kBrmUpper{"Brackmoore Upper Firmware Block", 480,
                                  ImageSigningBlock::kArbValidationHooks, "BRMA0"};
constexpr FirmwarePiece kCrvUpper{"Corvane B0 higher Firmware Block", 480,
                                  ImageSigningBlock::kArbValidationHooks, "TRHD0"};

// What an exception while writing a firmware file prints before the run stops.
struct MissingInputs {
    // Carries a leading newline and is printed to standard error; abortText is what
    // Utilities::abort receives.
    const char* stderrText;
    const char* abortText;
};
constexpr MissingInputs kUpperInputsMissing{
    "\nPlease provide the path for OEM Hooks, QV Supplemental and QV Firmware binaries in Configuration File.\n",
    "Please provide the path for OEM Hooks, QV Supplemental and QV Firmware binaries in Configuration File.\n"};
constexpr MissingInputs kLowerInputsMissing{
    "\nPlease provide the path for SCU and PUNIT binaries in Configuration File. \n",
    "Please provide the path for SCU and PUNIT binaries in Configuration File.\n"};

// Appends the configured component to `block`, without its "$ARB" trailer
// unless `keepTrailer`.
void AppendComponent(MemoryBlock& block, const std::string& key, bool keepTrailer) {
    MemoryBlock component(key);
    // keepTrailer is passed straight to LoadFromFile. A component loaded with its trailer still
    // has it when appended, so it can end a block that the VRL reads its versions from.
    component.LoadFromFile(ConfiguredFile(key), keepTrailer);
    block.AppendMemoryBlock(component, false);
}

// Upper firmware: header, hooks, Vellora-FTL, x86 firmware, then a copy of
// the hooks' trailer so that the VRL takes its versions from it.
void BuildUpperBlock(MemoryBlock& block, const MemoryBlock& header) {
    block.AppendMemoryBlock(header, false);
    MemoryBlock hooks("Validation Hooks");
    // Loaded whole so that its trailer can be copied below. Later components are loaded without
    // theirs.
    hooks.LoadFromFile(ConfiguredFile("Validation Hooks"), true);
    block.AppendMemoryBlock(hooks, true);
    AppendComponent(block, "Vellora-FTL", false);
    AppendComponent(block, "x86 FW Boot", false);
    // The copy goes last because the VRL takes its versions from the block's final bytes. When the
    // hooks have no trailer, nothing is appended, and the block ends with the x86 firmware, loaded
    // without its trailer.
    if (hooks.HasArbHeader()) {
        MemoryBlock trailer("vhooks ARB header", MemoryBlock::kArbTrailerSize);
        // Copies the hooks' final kArbTrailerSize bytes to the start of the trailer block.
        trailer.CopyFromBlock(0, hooks, hooks.length - MemoryBlock::kArbTrailerSize, MemoryBlock::kArbTrailerSize);
        block.AppendMemoryBlock(trailer, false);
    }
}

// The unsigned upper file uses the same component order as BuildUpperBlock, without its header or
// trailer copy. Each file is appended without its own trailer.
void AppendUpperComponents(FILE* file) {
    for (const char* key : {"Validation Hooks", "Vellora-FTL", "x86 FW Boot"}) {
        AppendConfigured(file, key);
    }
}

// A firmware file of its own: where its name comes from and what is printed
// when it cannot be written.
struct FirmwareFile {
    // Selects the StitchingConfig field that holds the output name. It is read only after the
    // configuration is loaded.
    std::string StitchingConfig::*name;
    // Prefixed to the output name, with a newline added, when the file cannot be opened.
    const char* openStderr;
    const char* openAbort;
    MissingInputs missing;
    const char* doneLog;
};

// QVFirmware and StitchQVFirmwareForExternal both use this entry, so they write to the same
// configured name.
constexpr FirmwareFile kQvFile{&StitchingConfig::qvFwOutputFileName, "Error Opening File: ", "Cannot write to %s",
                               kUpperInputsMissing, "FWStitching::QVFirmware() Stitching Done"};
constexpr FirmwareFile kSignedQvFile{&StitchingConfig::signedQvFwOutputFileName, "Error Opening File: ",
                                     "Cannot write to %s", kUpperInputsMissing,
                                     "FWStitching::SignedQVFirmware() Stitching Done"};
// Writes to the configuration's general output name.
constexpr FirmwareFile kLowerFile{&StitchingConfig::outputFileName, "Error writing to File:  ",
                                  "Cannot write to %s.", kLowerInputsMissing,
                                  "FWStitching :: SCUandPunit() Stitching Done"};

// Loads the configuration, opens the file and runs `write` on it. An
// exception means an input was not usable: the message goes to standard
// error and the run stops.
template <typename Write>
bool WriteFirmwareFile(StitchingConfig& config, const std::string& configFile, const FirmwareFile& output,
                       Write write) {
    config.LoadConfigurationFile(configFile);
    const std::string name = config.*output.name;
    OutputFile file(name);
    file.RequireOpen(output.openStderr + name + "\n", output.openAbort);
    try {
        write(file.get());
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::fprintf(stderr, "%s", output.missing.stderrText);
        Utilities::abort("%s", output.missing.abortText);
    }
    // Reached only when `write` returned normally. The created-file lines are printed only after
    // the output is committed.
    file.CommitOrStop();
    ReportCreated(name, output.doneLog);
    return true;
}

}  // namespace

namespace first_families {

std::string ConfiguredFile(const std::string& key) {
    const std::string path = StitchOptions::Instance()->fileTable[key];
    // An empty entry is named by its key, a missing file by its path.
    Utilities::FileCheck(path, path.empty() ? key : path);
    return path;
}

// Checks only that the entry is non-empty, not that the file exists. A configured path that is
// missing stops the run later, in ConfiguredFile.
bool IsConfigured(const std::string& key) { return !StitchOptions::Instance()->fileTable[key].empty(); }

void AppendConfigured(FILE* file, const std::string& key) { Utilities::AppendFile(file, ConfiguredFile(key)); }

void RequireStream(FILE* file, const char* piece) {
    if (file == nullptr) {
        std::fprintf(stderr, "Error: no output file to write the %s to\n", piece);
        Utilities::abort("No output file to write the %s to", piece);
    }
}

void WriteSignedBlock(FILE* file, uint32_t keyIndex, MemoryBlock& block, uint32_t vrlOffset, int arbType,
                      const std::string& platform) {
    // Checked before signing, so a missing stream stops the run with the block's name and no
    // signing work is done.
    RequireStream(file, block.GetBlockName().c_str());
    ImageSigningBlock vrl(ImageSigningBlock::FIRMWARE_IMAGE, keyIndex);
    // vrlOffset tells Sign how far the block will sit from the record's first byte.
    vrl.Sign(block, "VRL", vrlOffset, arbType, platform);
    // Written whole: signature bytes may happen to read "$ARB".
    vrl.WriteToFile(file, false);
    // Zeros between the record and the block. For example, 880 − 480 gives 400 bytes, and an
    // offset of 480 gives none.
    Utilities::PadFile(file, vrlOffset - StitchOptions::kVrlSize, 0);
    // Written without its closing trailer. Together with the VRL and gap, these are exactly the
    // bytes the VRL hashed.
    block.WriteToFile(file, true);
}

void ReportCreated(const std::string& name, const char* doneLog) {
    std::printf("Firmware created at: %s\n", name.c_str());
    Utilities::log(LogMask::Progress, "%s", doneLog);
}

}  // namespace first_families

// ---- Header composition ----

bool FWStitching::WriteBrackmooreHeaders(const std::string& platformXml, FILE* file) {
    try {
        // The security-engine block is composed here as well, although only the UMIP and SMIP are
        // written. The write order is UMIP, then SMIP.
        securityFwBlock->Compose();
        umipHeader.Compose(platformXml);
        smipHeader.Compose(platformXml);
        umipHeader.WriteToFile(file, false);
        smipHeader.WriteToFile(file, false);
        return true;
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::fprintf(stderr, "\nError occurred while trying to Compose and Write MIP\n");
        return false;
    }
}

// Tarnholm composes and writes the same two headers in the same order.
bool FWStitching::WriteTarnholmHeaders(const std::string& platformXml, FILE* file) {
    return WriteBrackmooreHeaders(platformXml, file);
}

void FWStitching::LoadLowerFIPHeader(const std::string& platform, const std::string& platformXml) {
    StitchOptions* options = StitchOptions::Instance();
    // With the MIP or signed-MIP option set, no FIP header is composed, and the header members
    // keep whatever they held before.
    if (options->GetMIPOption() || options->GetSignedMipOption()) {
        return;
    }
    if (IsTarnholm(platform)) {
        // The final false selects the header for the signed image. LoadExternalLowerFIPHeader
        // passes true for the unsigned external copy.
        fipHeader.Compose(platform, platformXml, false);
    } else if (IsBrackmoore(platform)) {
        lowerFipHeader.Compose(platform);
    }
}

void FWStitching::LoadExternalLowerFIPHeader(const std::string& platform, const std::string& platformXml) {
    StitchOptions* options = StitchOptions::Instance();
    if (IsTarnholm(platform) && !options->GetMIPOption() && !options->GetSignedMipOption()) {
        externalFipHeader.Compose(platform, platformXml, true);
    }
}

void FWStitching::LoadBrackmooreA0Headers(const std::string& platform, const std::string& platformXml) {
    securityFwBlock->Compose();
    // A configured signed MIP binary is appended as it is, so the UMIP and SMIP are composed only
    // when none is configured.
    if (!IsConfigured(StitchOptions::Instance()->GetSignedMipBinKeyString())) {
        umipHeader.Compose(platformXml);
        smipHeader.Compose(platformXml);
    }
    // FIP headers are not needed when only a signed MIP is produced.
    if (!StitchOptions::Instance()->GetSignedMipOption()) {
        upperFipHeader.Compose(platformXml, platform);
        lowerFipHeader.Compose(platform);
    }
}

void FWStitching::LoadTarnholmD0Headers(const std::string& platform, const std::string& platformXml) {
    securityFwBlock->Compose();
    if (!IsConfigured(StitchOptions::Instance()->GetSignedMipBinKeyString())) {
        umipHeader.Compose(platformXml);
        smipHeader.Compose(platformXml);
    }
    // Unlike the Brackmoore loader, this always composes the Tarnholm FIP header, whatever the
    // options.
    fipHeader.Compose(platform, platformXml, false);
}

void FWStitching::LoadTarnholmC0Headers(const std::string& platform, const std::string& platformXml) {
    // C0 composes exactly what D0 does.
    LoadTarnholmD0Headers(platform, platformXml);
}

bool FWStitching::VerifySMIPHeaderValues(const std::string& platformXml, const std::string& signedMipPath) {
    bool equal = false;
    try {
        umipHeader.Compose(platformXml);
        smipHeader.Compose(platformXml);
        MemoryBlock generated("GeneratedMIPBlock");
        generated.AppendMemoryBlock(umipHeader, false);
        generated.AppendMemoryBlock(smipHeader, false);
        MemoryBlock signedMip("Signed MIP");
        // Skips the VRL and its padding. This matches the layout WriteMIP writes: VRL, pad, UMIP,
        // SMIP.
        const uint32_t start = StitchOptions::kVrlSize + StitchOptions::kMipPadSize;
        // Reads only as many bytes as the composed UMIP and SMIP take, so memcmp compares ranges
        // of equal length.
        signedMip.LoadFromFileSegment(signedMipPath, start, start + generated.length);
        equal = std::memcmp(generated.data, signedMip.data, generated.length) == 0;
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::fprintf(stderr, "\nNot able to verify the SMIP header.\n");
        Utilities::abort("Failed in SMIP header verification\n");
    }
    // A mismatch stops the run, so true is returned only when every compared byte matches.
    if (!equal) {
        std::fprintf(stderr, "\nError:Invalid SMIP binary provided as input\n");
        Utilities::abort("Calculated SMIP values are not matching");
    }
    return true;
}

// ---- Signed pieces ----

bool FWStitching::WriteMIP(FILE* file, uint32_t keyIndex, const std::string& platform) {
    StitchOptions* options = StitchOptions::Instance();
    RequireStream(file, "MIP");
    // When this option is set but no signed MIP is configured, control falls through and a MIP is
    // signed instead.
    if (options->GetIFWIFromSignedOption()) {
        std::printf("Generating Final IFWI image.\n");
        if (IsConfigured(options->GetSignedMipBinKeyString())) {
            AppendConfigured(file, options->GetSignedMipBinKeyString());
            return true;
        }
    }
    // A configured MIP image takes precedence over composing one from the headers.
    if (IsConfigured(options->GetMipBinKeyString())) {
        return WriteSignedMIP(file, keyIndex);
    }
    ImageSigningBlock vrl(ImageSigningBlock::FIRMWARE_IMAGE, keyIndex);
    // Only the SMIP header is signed, even though the UMIP is written too. Both headers must
    // already be composed by one of the Load…Headers methods.
    vrl.Sign(smipHeader, "VRL", options->GetSmipOffset(), ImageSigningBlock::kArbMip, platform);
    vrl.WriteToFile(file, false);
    MemoryBlock padding("padding_SMIP_VRL", options->GetMipPadSize());
    padding.WriteToFile(file, false);
    umipHeader.WriteToFile(file, false);
    smipHeader.WriteToFile(file, false);
    return true;
}

bool FWStitching::WriteSignedMIP(FILE* file, uint32_t keyIndex) {
    if (file == nullptr) {
        std::fprintf(stderr, "Error Occurred while trying to sign MIP /n");
        Utilities::abort("Error Occurred while trying to sign MIP /n");
    }
    StitchOptions* options = StitchOptions::Instance();
    const std::string mipPath = ConfiguredFile(options->GetMipBinKeyString());
    MemoryBlock mip("SMIP Block");
    // Loaded whole, because signing needs the image as it was supplied.
    mip.LoadFromFile(mipPath, true);
    // The record covers only the SMIP region of the whole image.
    ImageSigningBlock vrl(ImageSigningBlock::FIRMWARE_IMAGE, keyIndex);
    // Uses the Tarnholm D0 stepping text whatever the platform.
    vrl.SignSmipOf(mip, options->GetSmipOffset(), PLATFORM_STEPPING::STR_TARNHOLM_D0_PLATFORM);
    vrl.WriteToFile(file, false);
    Utilities::PadFile(file, options->GetMipPadSize(), 0);
    // The file is appended from disk after the pad, without its trailer, rather than from the
    // loaded block.
    Utilities::AppendFile(file, mipPath);
    return true;
}

bool FWStitching::WriteBrmLowerFW(FILE* file, uint32_t keyIndex, const std::string& platform) {
    RequireStream(file, "lower firmware");
    // For Brackmoore, this option replaces the lower piece with a pre-signed firmware file
    // appended as it is.
    if (IsBrackmoore(platform) && StitchOptions::Instance()->GetIFWIFromSignedOption()) {
        AppendConfigured(file, StitchOptions::Instance()->GetVelunSignedFwKeyString());
        return true;
    }
    MemoryBlock block(kBrmLower.blockName);
    block.AppendMemoryBlock(lowerFipHeader, false);
    // Punit is loaded without its trailer. SCU keeps its trailer and ends the block, so the VRL
    // takes its versions from SCU. That trailer is then left unwritten.
    AppendComponent(block, "Punit uCode", false);
    AppendComponent(block, "SCU uCode", true);
    WriteSignedBlock(file, keyIndex, block, kBrmLower.vrlOffset, kBrmLower.arbType, kBrmLower.platformText);
    return true;
}

bool FWStitching::WriteCrvLowerFW(FILE* file, uint32_t keyIndex) {
    RequireStream(file, "lower firmware");
    // Unlike the Brackmoore writer, this does not check the platform.
    if (StitchOptions::Instance()->GetIFWIFromSignedOption()) {
        AppendConfigured(file, StitchOptions::Instance()->GetVelunSignedFwKeyString());
        return true;
    }
    // This block has no FIP header, unlike the Brackmoore lower piece. The larger vrlOffset makes
    // up the difference in placement.
    MemoryBlock block(kCrvLower.blockName);
    AppendComponent(block, "Punit uCode", false);
    AppendComponent(block, "SCU uCode", true);
    WriteSignedBlock(file, keyIndex, block, kCrvLower.vrlOffset, kCrvLower.arbType, kCrvLower.platformText);
    return true;
}

namespace {

bool WriteUpperPiece(FILE* file, uint32_t keyIndex, const MemoryBlock& header, const FirmwarePiece& piece) {
    RequireStream(file, "upper firmware");
    StitchOptions* options = StitchOptions::Instance();
    // A configured pre-signed QV file replaces the whole upper piece, with or without the
    // IFWI-from-signed option.
    if (IsConfigured(options->GetSignedQVKeyStr())) {
        AppendConfigured(file, options->GetSignedQVKeyStr());
        return true;
    }
    MemoryBlock block(piece.blockName);
    BuildUpperBlock(block, header);
    Utilities::log(LogMask::Progress, "Generating Upper FW VRL!");
    WriteSignedBlock(file, keyIndex, block, piece.vrlOffset, piece.arbType, piece.platformText);
    Utilities::log(LogMask::Progress, "Upper FW VRL Generated and Written to FILE!");
    return true;
}

}  // namespace

bool FWStitching::WriteBrmUpperFW(FILE* file, uint32_t keyIndex) {
    // Brackmoore heads its upper block with upperFipHeader. Corvane uses the Tarnholm fipHeader.
    return WriteUpperPiece(file, keyIndex, upperFipHeader, kBrmUpper);
}

bool FWStitching::WriteCrvUpperFW(FILE* file, uint32_t keyIndex) {
    return WriteUpperPiece(file, keyIndex, fipHeader, kCrvUpper);
}

// ---- Firmware files of their own ----

bool FWStitching::QVFirmware(const std::string& platform, const std::string& platformXml,
                             const std::string& configFile) {
    return WriteFirmwareFile(*stitchingConfig, configFile, kQvFile, [&](FILE* file) {
        if (PLATFORM_STEPPING::IsTarnholmD(platform)) {
            // LoadLowerFIPHeader composes nothing under the MIP options. In that case, the
            // fipHeader written here is whatever was composed before.
            LoadLowerFIPHeader(platform, platformXml);
            fipHeader.WriteToFile(file, false);
        } else {
            upperFipHeader.Compose(platformXml, platform);
            upperFipHeader.WriteToFile(file, false);
        }
        AppendUpperComponents(file);
    });
}

bool FWStitching::StitchQVFirmwareForExternal(const std::string& platform, const std::string& platformXml,
                                              const std::string& configFile) {
    return WriteFirmwareFile(*stitchingConfig, configFile, kQvFile, [&](FILE* file) {
        // Only Tarnholm gets the external header. For other platforms, the file holds just the
        // three components.
        if (IsTarnholm(platform)) {
            LoadExternalLowerFIPHeader(platform, platformXml);
            externalFipHeader.WriteToFile(file, false);
        }
        AppendUpperComponents(file);
    });
}

bool FWStitching::SignedQVFirmware(const std::string& platform, const std::string& platformXml,
                                   const std::string& configFile) {
    return WriteFirmwareFile(*stitchingConfig, configFile, kSignedQvFile, [&](FILE* file) {
        MemoryBlock block("Upper Firmware Block");
        if (PLATFORM_STEPPING::IsTarnholmD(platform)) {
            LoadLowerFIPHeader(platform, platformXml);
            BuildUpperBlock(block, fipHeader);
        } else {
            upperFipHeader.Compose(platformXml, platform);
            BuildUpperBlock(block, upperFipHeader);
        }
        // The length compared includes the copied hooks' trailer, which is not written.
        if (block.length > kSignedQvLimit) {
            Utilities::error("Firmware Image too large.  Greater than 163KB");
        }
        // Brackmoore reads the Quillbrook index and other platforms read the SoC index, the same
        // choice the IFWI body writers make.
        const uint32_t keyIndex = platformConfig->GetFirmwareKeyIndex(
            platformXml,
            IsBrackmoore(platform) ? PlatformConfig::SecurityIndex::Quillbrook : PlatformConfig::SecurityIndex::Soc);
        Utilities::log(LogMask::SecurityIndex, "SKIQV_SecurityIndex: %#x ", keyIndex);
        // A vrlOffset equal to the VRL size means no gap. The caller's platform identifier is
        // passed, not a fixed stepping text.
        WriteSignedBlock(file, keyIndex, block, StitchOptions::kVrlSize, ImageSigningBlock::kArbValidationHooks,
                         platform);
    });
}

bool FWStitching::SCUandPunit(const std::string& platform, const std::string& platformXml,
                              const std::string& configFile) {
    return WriteFirmwareFile(*stitchingConfig, configFile, kLowerFile, [&](FILE* file) {
        // For Tarnholm, this composes fipHeader, but only the gap is written. The Punit and SCU
        // are then appended unsigned and without trailers.
        LoadLowerFIPHeader(platform, platformXml);
        if (IsTarnholm(platform)) {
            Utilities::PadFile(file, kCrvLower.vrlOffset - StitchOptions::kVrlSize, 0);
        } else if (IsBrackmoore(platform)) {
            lowerFipHeader.WriteToFile(file, false);
        }
        AppendConfigured(file, "Punit uCode");
        AppendConfigured(file, "SCU uCode");
    });
}
