// Size limits and file sets of the first two families.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "ConfigTestSupport.h"
#include "StitchingConfig.h"

namespace {

using config_test::ConfigTest;
using config_test::RunInChild;

// The StitchingConfig entry points whose size checks are exercised; RunSet maps each one to its
// call.
enum class FileSet { TarnholmD0, TarnholmC0, Brackmoore, TarnholmRomPatch, BrackmooreRomPatch };

void RunSet(StitchingConfig& config, FileSet set) {
    switch (set) {
        case FileSet::TarnholmD0: config.AddCrvD0Files(); break;
        case FileSet::TarnholmC0: config.AddCrvC0Files(); break;
        case FileSet::Brackmoore: config.AddBrmA0Files(false); break;
        case FileSet::TarnholmRomPatch: config.AddROMPatchFile(); break;
        case FileSet::BrackmooreRomPatch: config.AddBrmROMPatchFile(); break;
    }
}

// Short set label for generated test names.
const char* SetName(FileSet set) {
    switch (set) {
        case FileSet::TarnholmD0: return "D0";
        case FileSet::TarnholmC0: return "C0";
        case FileSet::Brackmoore: return "Brm";
        case FileSet::TarnholmRomPatch: return "RomPatch";
        case FileSet::BrackmooreRomPatch: return "BrmRomPatch";
    }
    return "";
}

// One size rule: key names the input, exact means the file must be exactly size bytes, otherwise
// at most size; stderrLine is printed to stderr and fatalFormat, holding the path, follows "ABORT:
// " on stdout.
struct Limit {
    FileSet set;
    const char* key;
    uint32_t size;
    bool exact;
    const char* stderrLine;
    const char* fatalFormat;  // %s: the path
};

// Sizes in KiB: 0x10000 is 64, 0x18000 is 96, 204800 is 200, 163840 is 160, 8388608 is 8192,
// 128000 is 125, 131072 is 128 and 166912 is 163, while the RPMB token is 676 bytes; both ROM
// patch sets have a space before the period of their stderr line, and the table keeps those texts
// exactly.
const Limit kLimits[] = {
    {FileSet::TarnholmD0, "UPATCH_BIN", 0x10000, false, "Invalid input file size for Unsigned Patch.",
     "Unsigned Patch: %s is larger than 64K."},
    {FileSet::TarnholmC0, "UPATCH_BIN", 0x10000, false, "Invalid input file size for Unsigned Patch.",
     "Unsigned Patch: %s is larger than 64K."},
    {FileSet::TarnholmRomPatch, "UPATCH_BIN", 0x10000, false, "Invalid input file size for Unsigned Patch .",
     "Unsigned Patch: %s is larger than 64K."},
    {FileSet::Brackmoore, "UPATCH_BIN", 0x18000, false, "Invalid input file size for Unsigned Patch.",
     "Unsigned Patch: %s is larger than 96K."},
    {FileSet::BrackmooreRomPatch, "UPATCH_BIN", 0x18000, false, "Invalid input file size for Unsigned Patch .",
     "Unsigned Patch: %s is larger than 96K."},
    {FileSet::TarnholmD0, "SIGNED_VED_FW", 204800, false, "Invalid input file size for Signed VED Firmware.",
     "Signed VED Firmware: %s is larger than 200K."},
    {FileSet::Brackmoore, "SIGNED_VED_FW", 204800, false, "Invalid input file size for Signed VED Firmware.",
     "Signed VED Firmware: %s is larger than 200K."},
    {FileSet::TarnholmD0, "UNSIGNED_VED_FW", 204800, false, "Invalid input file size for Unsigned VED Firmware.",
     "UnSigned VED Firmware: %s is larger than 200K."},
    {FileSet::Brackmoore, "UNSIGNED_VED_FW", 204800, false, "Invalid input file size for Unsigned VED Firmware.",
     "UnSigned VED Firmware: %s is larger than 200K."},
    {FileSet::TarnholmD0, "SIGNED_PATCH_BIN", 163840, false, "Invalid input file size for Signed Patch.",
     "Signed Patch: %s is larger than 160K."},
    {FileSet::TarnholmC0, "SIGNED_PATCH_BIN", 163840, false, "Invalid input file size for Signed Patch.",
     "Signed Patch: %s is larger than 160K."},
    {FileSet::Brackmoore, "SIGNED_PATCH_BIN", 163840, false, "Invalid input file size for Signed Patch.",
     "Signed Patch: %s is larger than 160K."},
    {FileSet::Brackmoore, "SIGNED_2ND_STAGE_BIOS", 8388608, false,
     "Invalid input file size for Signed 2nd Stage BIOS.", "Signed 2nd Stage BIOS : %s is larger than 8MB."},
    {FileSet::Brackmoore, "UNSIGNED_2ND_STAGE_BIOS", 8388608, false,
     "Invalid input file size for Unsigned 2nd Stage BIOS.", "UnSigned 2nd Stage BIOS: %s is larger than 8MB."},
    {FileSet::Brackmoore, "Velun Signed FW", 128000, true, "Invalid input file size for Velun Signed FW.",
     "Velun Signed FW: %s is not equal to 125K."},
    {FileSet::Brackmoore, "SIGNED_MIP_BIN", 131072, true, "Invalid input file size for Signed MIP bin.",
     "Signed MIP bin: %s is not equal to 128K."},
    {FileSet::Brackmoore, "QV Signed FW", 166912, true, "Invalid input file size for QV Signed FW.",
     "QV Signed FW: %s is not equal to 163K."},
    {FileSet::Brackmoore, "RPMB_TOKEN_INPUT", 676, true, "Invalid input file size for RPMB Token.",
     "RPMB Token: %s is not equal to 676 Bytes "},
};

struct SizeCase {
    Limit limit;
    int64_t delta;  // file size = limit + delta
    bool trailer;   // followed by a "$ARB" trailer, which does not count
    bool passes;
};

// Six cases per limit, each with and without the trailer: at the limit passes, one byte over
// fails, and one byte under passes for an upper bound but fails for an exact size; the 18 limits
// give 108 cases.
std::vector<SizeCase> SizeCases() {
    std::vector<SizeCase> cases;
    for (const Limit& limit : kLimits) {
        for (bool trailer : {false, true}) {
            cases.push_back({limit, 0, trailer, true});
            cases.push_back({limit, 1, trailer, false});
            if (limit.exact) {
                cases.push_back({limit, -1, trailer, false});
            } else {
                cases.push_back({limit, -1, trailer, true});
            }
        }
    }
    return cases;
}

// Example: the Brm set with "Velun Signed FW", delta -1 and a trailer becomes
// "Brm_Velun_Signed_FW_OneBelow_WithArb_" followed by the parameter index.
std::string CaseName(const ::testing::TestParamInfo<SizeCase>& info) {
    std::string name = std::string(SetName(info.param.limit.set)) + "_" + info.param.limit.key;
    name += info.param.delta == 0 ? "_AtLimit" : info.param.delta > 0 ? "_OneAbove" : "_OneBelow";
    name += info.param.trailer ? "_WithArb" : "";
    std::string safe;
    for (char c : name) {
        // The cast to unsigned char keeps isalnum defined for bytes above 127; every other
        // character becomes '_'.
        safe += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    }
    return safe + "_" + std::to_string(info.index);
}

class SizeLimitTest : public ConfigTest, public ::testing::WithParamInterface<SizeCase> {
protected:
    // The configuration that reaches the key's size check in its set, with the
    // key naming a file of the case's size.
    std::string Prepare(const SizeCase& c) {
        const std::string key = c.limit.key;
        // The sum is computed as int64_t, so a delta of -1 gives size - 1; with the trailer, the
        // extra bytes come after that counted size.
        const std::string file = WriteSized("input.bin", static_cast<size_t>(c.limit.size + c.delta), c.trailer);
        std::string lines = "PlatformType=BRMA0\n" + key + "=" + file + "\n";
        StitchOptions* options = StitchOptions::Instance();
        // The unsigned patch is only checked with the unstitched-patch flag set, and it also needs
        // UPATCH_OUT.
        if (key == "UPATCH_BIN") {
            options->SetUnStitchedPatchOption(true);
            lines += "UPATCH_OUT=" + dir.file("patch_out.bin") + "\n";
        }
        // These three inputs are read only with the IFWI-from-signed option set.
        if (key == "Velun Signed FW" || key == "SIGNED_MIP_BIN" || key == "QV Signed FW") {
            options->SetIFWIFromSignedOption(true);
            // The signed IFWI of the second family needs its ROM patch.
            lines += "SIGNED_PATCH_BIN=" + WriteSized("patch.bin", 16) + "\n";
        }
        UseConfig(lines);
        return file;
    }
};

TEST_P(SizeLimitTest, HoldsTheFileToItsLimit) {
    const SizeCase& c = GetParam();
    const std::string file = Prepare(c);
    const auto result = RunInChild([&] {
        StitchingConfig config;
        RunSet(config, c.limit.set);
    });
    // A passing size gives exit status 0 and no output on either stream.
    if (c.passes) {
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    } else {
        char fatal[512];
        // The format's single %s receives the path of the sized input file.
        std::snprintf(fatal, sizeof fatal, c.limit.fatalFormat, file.c_str());
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.err, std::string(c.limit.stderrLine) + "\n");
        EXPECT_EQ(result.out, "ABORT: " + std::string(fatal) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, SizeLimitTest, ::testing::ValuesIn(SizeCases()), CaseName);

TEST_F(ConfigTest, PresentFilesAreRegisteredAndFlagged) {
    const std::string patch = WriteSized("patch.bin", 100);
    // Exactly 676 bytes plus the trailer, so the exact RPMB size check passes.
    const std::string token = WriteSized("token.bin", 676, true);
    const std::string ved = WriteSized("ved.bin", 100);
    const std::string bios = WriteSized("bios.bin", 100);
    UseConfig("PlatformType=BRMA0\nSIGNED_PATCH_BIN=" + patch + "\nRPMB_TOKEN_INPUT=" + token +
              "\nUNSIGNED_VED_FW=" + ved + "\nUNSIGNED_2ND_STAGE_BIOS=" + bios + "\nSIGNED_2ND_STAGE_BIOS=" + bios +
              "\n");
    StitchOptions* options = StitchOptions::Instance();
    // The set must clear this flag, because SIGNED_VED_FW is not in this configuration.
    options->SetSignedVedFirmware(true);  // cleared by the set
    StitchingConfig config;
    config.AddBrmA0Files(false);
    EXPECT_TRUE(options->GetHasPatch());
    EXPECT_TRUE(options->GetHasRPMBToken());
    EXPECT_TRUE(options->GetUnSignedVedFirmware());
    EXPECT_FALSE(options->GetSignedVedFirmware());
    // A VED image excludes the signed second-stage BIOS; the unsigned one is independent.
    EXPECT_FALSE(options->GetSigned2ndStageBIOS());
    EXPECT_TRUE(options->GetUnSigned2ndStageBIOS());
    auto& table = options->fileTable;
    EXPECT_EQ(table["UNSIGNED_VED_FW"], ved);
    // SIGNED_2ND_STAGE_BIOS is configured with an existing file, yet it is not registered because
    // an unsigned VED image is present.
    EXPECT_EQ(table.count("SIGNED_2ND_STAGE_BIOS"), 0u);
    EXPECT_EQ(table["RPMB_TOKEN_INPUT"], token);
}

TEST_F(ConfigTest, SignedVedImageShadowsTheUnsignedOne) {
    const std::string ved = WriteSized("ved.bin", 100);
    // The unsigned image's path is missing, but the signed image alone decides, so the set raises
    // no error.
    UseConfig("PlatformType=TRHD0\nSIGNED_VED_FW=" + ved + "\nUNSIGNED_VED_FW=" + dir.file("missing.bin") + "\n");
    StitchingConfig config;
    config.AddCrvD0Files();
    StitchOptions* options = StitchOptions::Instance();
    EXPECT_TRUE(options->GetSignedVedFirmware());
    EXPECT_FALSE(options->GetUnSignedVedFirmware());
    // No patch key is configured, so the patch flag stays false.
    EXPECT_FALSE(options->GetHasPatch());
    EXPECT_EQ(options->fileTable.count("UNSIGNED_VED_FW"), 0u);
}

TEST_F(ConfigTest, SignedInputsAreCopiedPerSet) {
    // Signed inputs are copied as written: "velun.bin" does not exist and SIGNED_MIP_BIN is empty,
    // yet neither is checked.
    UseConfig("PlatformType=TRHD0\nVelun Signed FW=velun.bin\nSIGNED_MIP_BIN=\n");
    StitchOptions* options = StitchOptions::Instance();
    options->SetIFWIFromSignedOption(true);
    StitchingConfig config;
    config.AddCrvC0Files();
    EXPECT_EQ(options->fileTable["Velun Signed FW"], "velun.bin");
    EXPECT_EQ(options->fileTable.count("SIGNED_MIP_BIN"), 1u);
    EXPECT_EQ(options->fileTable.count("QV Signed FW"), 0u);
    // QV Signed FW is not in the configuration, yet the D0 set registers it with an empty value.
    config.AddCrvD0Files();
    EXPECT_EQ(options->fileTable.count("QV Signed FW"), 1u);
    EXPECT_EQ(options->fileTable["QV Signed FW"], "");
}

TEST_F(ConfigTest, UnsignedPatchRegistersParameterAndOutput) {
    const std::string patch = WriteSized("upatch.bin", 10);
    const std::string parameter = WriteSized("param.bin", 10);
    UseConfig("PlatformType=TRHD0\nUPATCH_BIN=" + patch + "\nPatch_Parameter=" + parameter +
              "\nUPATCH_OUT=out.bin\n");
    StitchOptions* options = StitchOptions::Instance();
    StitchingConfig config;
    config.AddROMPatchFile();  // does nothing without the unstitched-patch flag
    EXPECT_EQ(options->fileTable.count("UPATCH_BIN"), 0u);
    options->SetUnStitchedPatchOption(true);
    config.AddROMPatchFile();
    EXPECT_EQ(options->fileTable["UPATCH_BIN"], patch);
    EXPECT_EQ(options->fileTable["UPATCH_OUT"], "out.bin");
    // A Patch_Parameter file makes the set flag a patch parameter block.
    EXPECT_TRUE(options->GetHasPatchParamBlock());
}

TEST_F(ConfigTest, BrackmooreSignedIfwiNeedsTheRomPatch) {
    const std::string path = UseConfig("PlatformType=BRMB0\nVelun Signed FW=\n");
    StitchingConfig config;
    // The path returned by UseConfig is not needed here.
    config.AddBrmA0Files(false);  // without -G a missing patch is fine
    EXPECT_FALSE(StitchOptions::Instance()->GetHasPatch());

    const auto result = RunInChild([&] {
        StitchOptions::Instance()->SetIFWIFromSignedOption(true);
        // Only a child sets the signed-IFWI option, so the parent's options are not changed.
        StitchingConfig().AddBrmA0Files(false);
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "SCU Boot ROM Patch file missing\n");
    EXPECT_EQ(result.out, "ABORT: SCU Boot ROM Patch is required for stitching IFWI\n");
}

TEST_F(ConfigTest, KeyFileSetsRequirePublicKeysAndCheckNamedPrivateKeys) {
    std::string lines = "PlatformType=BRMA0\n";
    // Public Key0 to Public Key4 are all required, and each one is written as a 4-byte file.
    for (int i = 0; i <= 4; ++i) {
        lines += "Public Key" + std::to_string(i) + "=" + WriteSized("pub" + std::to_string(i), 4) + "\n";
    }
    lines += "Private Key1=" + WriteSized("priv1", 4) + "\nSoftFuse PublicKey=" + WriteSized("sf", 4) + "\n";
    UseConfig(lines);
    StitchingConfig config;
    config.AddKeyFiles();
    config.AddKeyFilesForSoftSku();
    auto& table = StitchOptions::Instance()->fileTable;
    EXPECT_EQ(table["Public Key4"], dir.file("pub4"));
    EXPECT_EQ(table["Private Key1"], dir.file("priv1"));
    // A private key is checked and registered only when it is named in the configuration.
    EXPECT_EQ(table.count("Private Key2"), 0u);
    EXPECT_EQ(table["SoftFuse PublicKey"], dir.file("sf"));

    // Both singletons are reset because, once loaded, the configuration ignores later loads
    // outside relative-path mode; each reload also uses a new file name.
    OverrideConfig::ResetForTesting();
    StitchOptions::ResetForTesting();
    // "gone" is never written, so the named private key fails its existence check.
    UseConfig("Public Key0=" + dir.file("pub0") + "\nPrivate Key0=" + dir.file("gone") + "\n", "c2.txt");
    const auto missingPrivate = RunInChild([&] { StitchingConfig().AddKeyFiles(); });
    EXPECT_EQ(missingPrivate.status, 255);
    EXPECT_EQ(missingPrivate.err, "The file does not exist: " + dir.file("gone") + "\n");

    OverrideConfig::ResetForTesting();
    StitchOptions::ResetForTesting();
    // Public Key2 is missing, so the required-item check aborts with that name.
    UseConfig("Public Key0=" + dir.file("pub0") + "\nPublic Key1=" + dir.file("pub1") + "\n", "c3.txt");
    const auto missingPublic = RunInChild([&] { StitchingConfig().AddKeyFiles(); });
    EXPECT_EQ(missingPublic.status, 255);
    EXPECT_EQ(missingPublic.out, "ABORT: Required Item: Public Key2 does not exist in the configuration file.\n");
}

TEST_F(ConfigTest, DnxFileSetsRequireTheirKeys) {
    const std::string input = WriteSized("dnx.bin", 4);
    // The Dnx values are copied without existence checks; "signed.bin" is never written.
    UseConfig("DnxFile_ToSign=" + input + "\nDnxFile_Signed=signed.bin\nDnxKey_Index=3\nDnxFile_Input=" + input +
              "\n");
    StitchingConfig config;
    config.LoadRequiredDnxFiles();
    auto& table = StitchOptions::Instance()->fileTable;
    EXPECT_EQ(table["DnxFile_Signed"], "signed.bin");
    EXPECT_EQ(table["DnxKey_Index"], "3");

    // The CDPH set also requires DnxFile_Output, which this configuration lacks.
    const auto result = RunInChild([&] { StitchingConfig().LoadRequiredCDPHFiles(); });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "ABORT: Required Item: DnxFile_Output does not exist in the configuration file.\n");
}

TEST_F(ConfigTest, OmbrelFileSetRequiresTheThreeImagesAndTheOutput) {
    const std::string icache = WriteSized("icache.bin", 4);
    const std::string resident = WriteSized("resident.bin", 4);
    const std::string extended = WriteSized("extended.bin", 4);
    const std::string images = "ICache_Image=" + icache + "\nResident_Image=" + resident + "\nExtended_FW=";
    // The output name is copied as written; "ombrel.bin" is never created.
    UseConfig(images + extended + "\nSTITCHED_OMBREL_FW_OUTPUT=ombrel.bin\n");
    StitchingConfig().LoadRequiredOmbrelFiles();
    auto& table = StitchOptions::Instance()->fileTable;
    EXPECT_EQ(table["ICache_Image"], icache);
    EXPECT_EQ(table["Resident_Image"], resident);
    EXPECT_EQ(table["Extended_FW"], extended);
    EXPECT_EQ(table["STITCHED_OMBREL_FW_OUTPUT"], "ombrel.bin");

    // Unlike the copied Ombrel keys, these images must exist.
    OverrideConfig::ResetForTesting();
    StitchOptions::ResetForTesting();
    // Only Extended_FW now points at a missing file.
    UseConfig(images + dir.file("missing.bin") + "\nSTITCHED_OMBREL_FW_OUTPUT=ombrel.bin\n", "c2.txt");
    const auto result = RunInChild([&] { StitchingConfig().LoadRequiredOmbrelFiles(); });
    EXPECT_EQ(result.status, 255);
    // Here stderr names the key rather than the path, and the ABORT line on stdout ends with an
    // empty name.
    EXPECT_EQ(result.err, "The file does not exist: Extended_FW\n");
    EXPECT_EQ(result.out, "ABORT: The file does not exist: \n");
}

}  // namespace
