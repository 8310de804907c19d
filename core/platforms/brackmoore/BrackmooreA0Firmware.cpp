// Brackmoore MIP and firmware outputs: the unsigned MIP (-M), the unsigned
// upper firmware (-A), and the signed MIP, unsigned lower firmware, signed
// upper firmware and security-engine blob that only the flags reach.
#include <cstdio>

#include "BrackmooreA0.h"
#include "FWStitching.h"
#include "PlatformConfig.h"
#include "StitchingConfig.h"

namespace {

const char kMipError[] = "Error in MIP Stitching \n";
const char kMipLog[] = "BrackmooreA0 MIP Stitching Error!";
const char kDone[] = "\n....Stitching Done!\n";

}  // namespace

// Prepares the MIP, then writes the Brackmoore headers into a file named by mipOutputFileName
// rather than outputFileName. A header failure aborts instead of returning false, so the method
// either returns true or stops the run.
bool BrackmooreA0::StitchUnsignedMasterImageProfile(const std::string& platformXml,
                                                    const std::string& configFile) {
    return Guarded(kMipError, LogMask::Progress, kMipLog, [&] {
        std::printf("\nGenerating Final MIP image.\n");
        PrepareMip(platformXml, configFile);
        const std::string name = stitchingConfig->mipOutputFileName;
        OutputFile output(name);
        output.RequireOpen("Could Not open Output File for Writing the Unsigned MIP\n", "Cannot write to %s.");
        // The header writer is the only step that fills the unsigned MIP. Its failure goes to
        // stderr and then to abort, so the commit below is never reached with an empty file.
        if (!fwStitching->WriteBrackmooreHeaders(platformXml, output.get())) {
            std::fprintf(stderr, "Error in writing Brackmoore A0 MIP Headers\n");
            Utilities::abort("Error in writing Brackmoore A0 MIP Headers\n");
        }
        // The commit comes only after the headers are in the file, so the success line below names
        // a finished file.
        output.CommitOrStop();
        std::printf("Unsigned MIP file created at: %s\n", name.c_str());
        std::printf(kDone);
        return true;
    });
}

// Writes the signed MIP into outputFileName. The key index comes from the platform XML for the
// Quillbrook security index, and the result is the writer's own verdict.
bool BrackmooreA0::StitchSignedMasterImageProfile(const std::string& platformXml,
                                                  const std::string& configFile) {
    return Guarded(kMipError, LogMask::Progress, kMipLog, [&] {
        PrepareMip(platformXml, configFile);
        const std::string name = stitchingConfig->outputFileName;
        const uint32_t index = platformConfig->GetQuillbrookSecurityIndex(platformXml);
        // Only the low byte and the top byte of the index are logged. For example, 0x12000034 logs
        // 0x34 and 0x12; bits 8 to 23 are never shown.
        Utilities::log(LogMask::SecurityIndex, "SKIQV_SecurityIndex: %#x,  SKISMIP_SecurityIndex: %#x",
                       index & 0xFFu, index >> 24);
        // The key index is read separately from the security index logged above. Only this value
        // reaches the signing call.
        const uint32_t keyIndex =
            platformConfig->GetMipKeyIndex(platformXml, PlatformConfig::SecurityIndex::Quillbrook);
        OutputFile output(name);
        output.RequireOpen("Could Not open OutputFile for Writing the signed MIP\n", "Cannot write to %s.");
        const bool written = fwStitching->WriteSignedMIP(output.get(), keyIndex);
        // On failure the output is left uncommitted. The done line is still printed, and the
        // caller learns of the failure only through the returned false.
        if (written) {
            std::printf("Signed Mip %s generated.\n", name.c_str());
            output.CommitOrStop();
        }
        std::printf(kDone);
        // A MIP the writer could not sign is no signed MIP.
        return written;
    });
}

// The four firmware outputs share one shape: set-up, start line, one engine
// call, the closing line; only these differ.
struct BrackmooreA0::FirmwareOperation {
    // Picks what is loaded before the engine call. PathsOnly only checks the two paths, External
    // loads the external configuration file, and Full runs the full configuration load.
    enum class SetUp { PathsOnly, External, Full };
    SetUp setUp;
    const char* startLine;
    const char* errorLine;
    const char* logText;
    // Receives the engine, the platform member, and the XML and configuration paths. Captureless
    // lambdas in the tables below convert to this plain function pointer.
    bool (*write)(FWStitching&, const std::string& platform, const std::string& xml, const std::string& cfg);
};

namespace {

using FirmwareOperation = BrackmooreA0::FirmwareOperation;

// The unsigned QV firmware needs only the external configuration before QVFirmware runs.
const FirmwareOperation kUnsignedQv = {
    FirmwareOperation::SetUp::External, "Stitching QV Firmware....\n",
    "Error occurred while stitching QV Firmware for Brackmoore A0 \n",
    "BrackmooreA0::StitchUnsignedQVFirmware Error!",
    [](FWStitching& engine, const std::string& platform, const std::string& xml, const std::string& cfg) {
        return engine.QVFirmware(platform, xml, cfg);
    }};

// The SCU and Punit call gets checked paths but no configuration load, so it works only from what
// it is given.
const FirmwareOperation kUnsignedVelun = {
    FirmwareOperation::SetUp::PathsOnly, "Stitching SCU & Punit....\n",
    "Error occurred while stitching Velun Firmware for Brackmoore A0 \n",
    "BrackmooreA0::StitchUnsignedVelunFirmware Error!",
    [](FWStitching& engine, const std::string& platform, const std::string& xml, const std::string& cfg) {
        return engine.SCUandPunit(platform, xml, cfg);
    }};

// The signed QV firmware needs the full configuration load, since it goes through the same set-up
// branch as the security-engine blob.
const FirmwareOperation kSignedQv = {
    FirmwareOperation::SetUp::Full, "Stitching Signed QV Firmware....\n",
    "Error occurred while stitching Signed QV Firmware for Brackmoore A0 \n",
    "BrackmooreA0::StitchSignedQVFirmware Error!",
    [](FWStitching& engine, const std::string& platform, const std::string& xml, const std::string& cfg) {
        return engine.SignedQVFirmware(platform, xml, cfg);
    }};

// The Ombrel blob ignores the platform and the XML path; only the configuration path reaches
// OmbrelFirmware.
const FirmwareOperation kOmbrel = {
    FirmwareOperation::SetUp::Full, "Stitching Ombrel Firmware Blob....\n",
    "Error occurred while stitching Ombrel Firmware Blob for Brackmoore A0 \n",
    "BrackmooreA0::StitchOmbrelFirmware Error!",
    [](FWStitching& engine, const std::string&, const std::string&, const std::string& cfg) {
        return engine.OmbrelFirmware(cfg);
    }};

}  // namespace

// Checks the paths, runs the set-up chosen by the table row, prints its start line and calls its
// write function on *fwStitching. The done line prints whatever the result, so only the returned
// value tells success. No output file is opened here.
bool BrackmooreA0::RunFirmwareOperation(const FirmwareOperation& operation, const std::string& platformXml,
                                        const std::string& configFile) {
    return Guarded(operation.errorLine, LogMask::Progress, operation.logText, [&] {
        CheckInputPaths(platformXml, configFile);
        // PathsOnly matches neither branch and loads no configuration.
        if (operation.setUp == FirmwareOperation::SetUp::External) {
            InitializeExternalConfigurationFile(configFile);
        } else if (operation.setUp == FirmwareOperation::SetUp::Full) {
            InitializeConfigurationFile(configFile);
        }
        std::printf("%s", operation.startLine);
        const bool written = operation.write(*fwStitching, platform, platformXml, configFile);
        std::printf(kDone);
        return written;
    });
}

// The four public entry points differ only in the table row they pass.
bool BrackmooreA0::StitchUnsignedQVFirmware(const std::string& platformXml, const std::string& configFile) {
    return RunFirmwareOperation(kUnsignedQv, platformXml, configFile);
}

bool BrackmooreA0::StitchUnsignedVelunFirmware(const std::string& platformXml,
                                               const std::string& configFile) {
    return RunFirmwareOperation(kUnsignedVelun, platformXml, configFile);
}

bool BrackmooreA0::StitchSignedQVFirmware(const std::string& platformXml, const std::string& configFile) {
    return RunFirmwareOperation(kSignedQv, platformXml, configFile);
}

bool BrackmooreA0::StitchOmbrelFirmware(const std::string& platformXml, const std::string& configFile) {
    return RunFirmwareOperation(kOmbrel, platformXml, configFile);
}
