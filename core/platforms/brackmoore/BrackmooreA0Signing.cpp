// Brackmoore soft-SKU files (-J and the signed long option), and the DnX,
// second-stage BIOS and unsigned ROM patch files that only the flags reach.
#include <cstdio>

#include "BrackmooreA0.h"
#include "DnxWithCdph.h"
#include "FWStitching.h"
#include "Headers.h"
#include "ImageSigningBlock.h"
#include "KeyIndex.h"
#include "Numbers32.h"
#include "PlatformConfig.h"
#include "StitchOptions.h"
#include "StitchingConfig.h"

namespace {

// The signing calls of these files take their versions from no trailer.
constexpr int kNoArb = ImageSigningBlock::kArbNone;

// Printed as the closing line of the soft-SKU output.
const char kDone[] = "\n....Stitching Done!\n";

// Returns a reference into the shared table. Callers copy the value into a std::string before they
// use it.
std::string& TableEntry(const std::string& key) {
    return StitchOptions::Instance()->fileTable[key];
}

}  // namespace

// The sign flag picks the texts and the SoftSkuFile mode. The SUPH trailer is added whether or not
// the soft-SKU block was written, and the output is committed only when it was.
bool BrackmooreA0::WriteSoftSku(const std::string& platformXml, const std::string& configFile, bool sign) {
    const char* errorLine = sign ? "Error occurred while stitching Signed Soft Sku File \n"
                                 : "Error occurred while stitching Unsigned Soft Sku File \n";
    const char* logText = sign ? "BrackmooreA0::StitchSignedSoftSku Error!" : "BrackmooreA0::StitchUnSignedSoftSku Error!";
    return Guarded(errorLine, LogMask::Progress, logText, [&] {
        // The soft-SKU load runs after the path check; no other configuration load precedes it.
        CheckInputPaths(platformXml, configFile);
        InitializeConfigurationFileForSoftSku(configFile);
        std::printf(sign ? "Stitching Signed Soft Sku File....\n" : "Stitching & Signing Unsigned Soft Sku File....\n");
        const std::string name = stitchingConfig->outputFileName;
        OutputFile output(name);
        output.RequireOpen("\nCould Not open OutputFile for Writing the SoftSku File\n", "Cannot write to %s.");
        const bool written = fwStitching->SoftSkuFile(output.get(), sign);
        fwStitching->AddSUPH(output.get());
        // A trailer without its soft-SKU block is no soft-SKU file.
        if (written) {
            output.CommitOrStop();
        }
        std::printf(kDone);
        return written;
    });
}

bool BrackmooreA0::StitchUnSignedSoftSku(const std::string& platformXml, const std::string& configFile) {
    return WriteSoftSku(platformXml, configFile, false);
}

bool BrackmooreA0::StitchSignedSoftSku(const std::string& platformXml, const std::string& configFile) {
    return WriteSoftSku(platformXml, configFile, true);
}

// The DnX file with its CDPH header, signed here or taken as signed.
struct BrackmooreA0::DnxOperation {
    // Each field drives one step of WriteDnx. loadFiles is called on stitchingConfig after the
    // configuration load, inputKey and outputKey name table entries, and sign goes to DnxWithCdph.
    const char* name;  // in the gated log
    const char* errorLine;
    const char* logText;
    void (StitchingConfig::*loadFiles)();
    const char* startLine;
    const char* inputKey;
    const char* outputKey;
    const char* logFormat;
    bool sign;
};

namespace {

// Signs the DnX input with the table key named DnxKey_Index, reading DnxFile_ToSign and writing
// DnxFile_Signed.
const BrackmooreA0::DnxOperation kSignDnx = {
    "SignDnx", "Sign DnX Error ... BrackmooreA0 \n", "BrackmooreA0::SignDnx Error!",
    &StitchingConfig::LoadRequiredDnxFiles, "Signing....\n", "DnxFile_ToSign", "DnxFile_Signed",
    "SignDnX - key:%d, in: %s, out: %s", true,
};

// Takes the DnX input as already signed (sign is false) and only adds the CDPH, using its own
// input and output table keys.
const BrackmooreA0::DnxOperation kDnxWithCdph = {
    "GenerateDnxWithCDPH", "Generate DnX with CDPH Error ... BrackmooreA0 \n",
    "BrackmooreA0::GenerateDnxWithCDPH Error!", &StitchingConfig::LoadRequiredCDPHFiles, "Stitching....\n",
    "DnxFile_Input", "DnxFile_Output", "GenerateDnxWithCDPH - key:%d, in: %s, out: %s", false,
};

}  // namespace

// The order matters: the configuration is loaded, then the operation's file loader, then the key
// index, which is parsed in base 10 and checked with a description naming the configuration file.
// The DnX object is built from the input before the output is opened, and a failed open aborts.
bool BrackmooreA0::WriteDnx(const DnxOperation& operation, const std::string& configFile) {
    return Guarded(operation.errorLine, LogMask::Progress, operation.logText, [&] {
        Utilities::log(LogMask::Files, "%s()", operation.name);
        InitializeConfigurationFile(configFile);
        (stitchingConfig.get()->*operation.loadFiles)();
        std::printf("%s", operation.startLine);

        const uint32_t keyIndex =
            RequireKeyIndex(Strtol32(TableEntry("DnxKey_Index"), 10), "\"DnxKey_Index\" in " + configFile);
        const std::string input = TableEntry(operation.inputKey);
        const std::string output = TableEntry(operation.outputKey);
        // The key index is cast to int to match the %d in every log format of the table.
        Utilities::log(LogMask::Files, operation.logFormat, static_cast<int>(keyIndex), input.c_str(), output.c_str());

        DnxWithCdph dnx(input, keyIndex, operation.sign, platform);

        OutputFile file(output);
        if (file.get() == nullptr) {
            std::fprintf(stderr, "Error in writing to Output file -- SignDnX \n");
            Utilities::log(LogMask::Signing, "BrackmooreA0::SignDnX Error in Opening File!");
            Utilities::abort("Error in writing to Output file -- SignDnX ");
        }
        dnx.WriteTo(file.get());
        file.CommitOrStop();
        // Both operations print this "signed" line, including the CDPH-only one.
        std::printf("%s signed file created.\n", output.c_str());
        return true;
    });
}

bool BrackmooreA0::SignDnx(const std::string& configFile) {
    return WriteDnx(kSignDnx, configFile);
}

bool BrackmooreA0::GenerateDnxWithCDPH(const std::string& configFile) {
    return WriteDnx(kDnxWithCdph, configFile);
}

// Sets the platform file directly, without the identity check that InitializePlatformXmlFile
// performs. A missing unsigned BIOS entry returns false before any file is opened. Otherwise the
// output is the VRL block followed by the unchanged input.
bool BrackmooreA0::Sign2ndStageBIOS(const std::string& platformXml, const std::string& configFile) {
    return Guarded("Sign 2nd Stage BIOS Error ... BrackmooreA0 \n", LogMask::Progress,
                   "BrackmooreA0::Sign 2nd Stage BIOS Error!", [&] {
        platformConfig->SetFile(platformXml);
        InitializeConfigurationFile(configFile);
        StitchOptions* store = StitchOptions::Instance();
        if (!store->GetUnSigned2ndStageBIOS()) {
            const char missing[] = "Invalid Config File Entry. UNSIGNED_2ND_STAGE_BIOS entry missing \n";
            std::fputs(missing, stderr);
            Utilities::log(LogMask::Progress, "%s", missing);
            return false;
        }
        Utilities::log(LogMask::Files, "%s()", "Sign2ndStageBIOS");
        std::printf("Signing....\n");
        const uint32_t keyIndex =
            platformConfig->GetFirmwareKeyIndex(platformXml, PlatformConfig::SecurityIndex::Quillbrook);
        const std::string input = TableEntry(store->GetUnsigned2ndStageBIOSString());
        const std::string output = stitchingConfig->outputFileName;
        Utilities::log(LogMask::Files, "Sign 2nd Stage BIOS - key:%d, in: %s, out: %s", static_cast<int>(keyIndex),
                       input.c_str(), output.c_str());

        // The VRL is computed over the input file with the configured VRL size and no ARB
        // versions, using the firmware key index for Quillbrook.
        ImageSigningBlock vrl(ImageSigningBlock::FIRMWARE_IMAGE, keyIndex);
        vrl.SignFile(input, "VRL", store->GetVrlSize(), kNoArb, platform);
        OutputFile file(output);
        if (file.get() == nullptr) {
            std::fprintf(stderr, "Error in writing to Output File -- Sign2ndStageBIOS \n");
            Utilities::log(LogMask::Signing, "BrackmooreA0::Sign2ndStageBIOS Error in Opening Output File!");
            Utilities::abort("Error in writing to Output File -- Sign2ndStageBIOS ");
        }
        // The VRL block goes first and the raw input is appended after it, so the input bytes
        // themselves are never changed.
        vrl.WriteToFile(file.get(), true);
        Utilities::AppendFile(file.get(), input);
        file.CommitOrStop();
        std::printf("%s Signed 2nd Stage BIOS file created.\n", output.c_str());
        std::printf("....Signing Done!\n");
        return true;
    });
}

// The ROM patch file entry must be added before PatchBlock composes. No OutputFile is opened here,
// and the path printed is the table entry for the upatch output key. The method returns true
// whenever Compose returns.
bool BrackmooreA0::StitchUnsignedRomPatch(const std::string& platformXml, const std::string& configFile) {
    return Guarded("Firmware Stitching Error \n", LogMask::Progress, "BrackmooreA0::StitchUnsignedRomPatch Error!", [&] {
        InitializePlatformXmlFile(platformXml);
        InitializeConfigurationFile(configFile);
        stitchingConfig->AddBrmROMPatchFile();
        std::printf("Stitching unsigned ROM Patch....\n");
        PatchBlock patch;
        patch.Compose();
        std::printf("\nOutput file created at: %s\n",
                    TableEntry(StitchOptions::Instance()->GetUpatchOutString()).c_str());
        return true;
    });
}
