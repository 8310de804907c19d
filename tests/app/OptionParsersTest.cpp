// The family option parsers in process: what each command line leaves in the
// settings stores. Every parse runs after the generic pass on the same
// argument vector, as in a run, so getopt's permutation applies.
#include <getopt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrackmooreOptions.h"
#include "GrendavaleOptions.h"
#include "GrendavaleStitchOptions.h"
#include "StitchOptions.h"
#include "TarnholmOptions.h"
#include "kavruStitchermain.h"

namespace {

using Store = GrendavaleStitchOptions;
using Getter = bool (Store::*)() const;

// A writable argument vector with the program name in front.
class Argv {
public:
    // The program name is inserted before any pointer is taken, because inserting can move the
    // strings and would leave earlier `data()` pointers dangling. The pointer array ends in a null
    // entry, like a real `argv[argc]`. The `words` vector must not change size after construction,
    // since `pointers` aims into its buffers.
    explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "kavru-stitcher");
        for (auto& w : words) {
            pointers.push_back(w.data());
        }
        pointers.push_back(nullptr);
    }
    // Counts the program name but not the trailing null pointer, so it is the `argc` that matches
    // `vector()`.
    int count() const { return static_cast<int>(words.size()); }
    // Getopt reorders this pointer array in place, not the strings. The family pass therefore sees
    // the order the generic pass left behind, just as in a real run.
    char** vector() { return pointers.data(); }

private:
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

// Generic pass, then `family`'s pass; returns what they printed.
std::string ParseLikeARun(IOptions& family, Argv& argv) {
    // With GNU getopt, setting `optind` to 0 rather than 1 also drops its internal scan and
    // permutation state left over from an earlier vector. `opterr = 0` keeps getopt's own messages
    // off stderr until it is restored below.
    optind = 0;  // a fresh getopt for a new vector
    opterr = 0;
    ::testing::internal::CaptureStdout();
    // A fresh driver for each parse. Its generic pass must run first on the same vector so that
    // its reordering affects the family pass.
    kavruStitchermain driver;
    driver.ParseGenericOptions(argv.count(), argv.vector());
    family.Parse(argv.count(), argv.vector());
    opterr = 1;
    return ::testing::internal::GetCapturedStdout();
}

// Every command-line flag of the Grendavale store, with its short option.
const struct {
    // The short option as the parser takes it. It is also the label that `SetGrendavaleFlags`
    // reports.
    const char* option;
    // Member getter on the singleton store that reports whether this option's flag is set.
    Getter flag;
} kGrendavaleFlags[] = {
    {"-N", &Store::GetIsSmipNonDeviceStitching}, {"-M", &Store::GetIsSmipDeviceStitching},
    {"-U", &Store::GetIsUmipStitching},          {"-S", &Store::GetIsScuStitching},
    {"-A", &Store::GetIsQVStitching},            {"-I", &Store::GetIsmQVStitching},
    {"-H", &Store::GetIsDnXStitching},           {"-E", &Store::GetIsVideoEncoderStitching},
    {"-D", &Store::GetIsVideoDecoderStitching},  {"-T", &Store::GetIsSPATStitching},
    {"-0", &Store::GetIsSPCT0Stitching},         {"-1", &Store::GetIsSPCT1Stitching},
    {"-2", &Store::GetIsSPCT2Stitching},         {"-3", &Store::GetIsSPCT3Stitching},
    {"-4", &Store::GetIsSPCT4Stitching},         {"-5", &Store::GetIsSPCT5Stitching},
    {"-6", &Store::GetIsSPCT6Stitching},         {"-7", &Store::GetIsSPCT7Stitching},
    {"-8", &Store::GetIsSPCT8Stitching},         {"-C", &Store::GetIsOmbrelTokenStitching},
    {"-F", &Store::GetIsOmbrel00Stitching},      {"-B", &Store::GetIsOmbrelAppletsStitching},
    {"-P", &Store::GetIsRomPatchStitching},      {"-O", &Store::GetIsOSStitching},
    {"-G", &Store::GetIsIfwiStitching},
};

// Returns the options whose flags are set, in table order rather than command-line order. For
// example, `--spct8 --OmbrelToken -SD` yields -S, -D, -8, -C.
std::vector<std::string> SetGrendavaleFlags() {
    std::vector<std::string> set;
    for (const auto& f : kGrendavaleFlags) {
        // Calls the member getter through the pointer on the shared singleton store.
        if ((Store::Instance()->*f.flag)()) {
            set.push_back(f.option);
        }
    }
    return set;
}

class GrendavaleParse : public ::testing::Test {
protected:
    // The store is a process-wide singleton, so each test starts from a reset store.
    void SetUp() override { Store::ResetForTesting(); }
};

TEST_F(GrendavaleParse, EachOptionSetsExactlyItsFlag) {
    for (const auto& f : kGrendavaleFlags) {
        // The fixture resets only once per test, so each flag needs its own reset. Otherwise flags
        // set by earlier iterations would add up.
        Store::ResetForTesting();
        GrendavaleOptions options;
        Argv argv({"-c", "cfg.txt", f.option});
        ParseLikeARun(options, argv);
        EXPECT_TRUE(options.IsActionRequired()) << f.option;
        EXPECT_EQ(SetGrendavaleFlags(), std::vector<std::string>{f.option});
    }
}

// Checks that long names and a group of short letters in one word each set their flag. The
// expected order follows `kGrendavaleFlags`, not the command line.
TEST_F(GrendavaleParse, LongNamesAndGroupedFlags) {
    GrendavaleOptions options;
    Argv argv({"-c", "cfg.txt", "--spct8", "--OmbrelToken", "-SD"});
    ParseLikeARun(options, argv);
    EXPECT_EQ(SetGrendavaleFlags(), (std::vector<std::string>{"-S", "-D", "-8", "-C"}));
}

// The help shows every option once, in the table's order, with its text.
TEST_F(GrendavaleParse, HelpListsTheOptionsInTableOrder) {
    GrendavaleOptions options;
    Argv argv({"-c", "cfg.txt", "--help"});
    ::testing::internal::CaptureStdout();
    // Only the family parser runs here, with no generic pass. Anything printed before the heading
    // is ignored by the comparison below.
    options.Parse(argv.count(), argv.vector());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const size_t start = out.find("Command Line Options:");
    ASSERT_NE(start, std::string::npos) << out;
    // The expected text is compared byte for byte, including the trailing spaces after some
    // wrapped lines, so those spaces must stay.
    EXPECT_EQ(out.substr(start), R"(Command Line Options:
  -h [ --help ]                    Print usage message
  -c [ --configuration file ] arg  Configuration that contains all the paths to
                                   ingredients
  -N [ --smipND ]                  Stitch Unsigned Smip Non-Device
  -M [ --smipD ]                   Stitch Unsigned Smip Device
  -U [ --umip ]                    Stitch Unsigned MIP
  -S [ --scu ]                     Stitch Unsigned SCU with SCU FIP
  -A [ --qv ]                      Stitch Unsigned QV, OEM Hooks and QV FIP
  -I [ --mQV ]                     Stitch Unsigned mQV and mQV FIP
  -H [ --DnX ]                     Stitch & Sign DnX (DowNload eXecute module
  -E [ --ve ]                      Stitch Unsigned Video Encoder and Video 
                                   Encoder FIP
  -D [ --de ]                      Stitch Unsigned Video Decoder and Video 
                                   Decoder FIP
  -T [ --spat ]                    Stitch Unsigned Signed Policy Authentication
                                   Table (SPAT)
  -0 [ --spct0 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT0)
  -1 [ --spct1 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT1)
  -2 [ --spct2 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT2)
  -3 [ --spct3 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT3)
  -4 [ --spct4 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT4)
  -5 [ --spct5 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT5)
  -6 [ --spct6 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT6)
  -7 [ --spct7 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT7)
  -8 [ --spct8 ]                   Stitch Unsigned Signed Policy Configuration 
                                   Table (SPCT8)
  -C [ --OmbrelToken ]             Stitch Ombrel Token Firmware
  -F [ --OmbrelFw00 ]              Stitch Ombrel FW 00 Firmware
  -B [ --OmbrelApplets ]           Stitch Ombrel Applets Firmware
  -P [ --RomPatch ]                Rom Patch Firmware
  -Z [ --sn ] arg                  Optional argument. Device serial number for 
                                   SPAT header.
  -W [ --uid ] arg                 Optional argument. User ID for SPAT header.
  -O [ --OS ]                      Optional argument. Option to Generate OS 
                                   Images
  -G [ --ifwi ]                    Optional argument. Option to Generate an 
                                   IFWI from Pre-Signed Components
  -V [ --version ] arg             Optional argument. Option to display the 
                                   current version of Kavru Stitcher Tool
  -t [ --trace ] arg               Optional argument. Display memory trace 
                                   information.

)");
}

TEST_F(GrendavaleParse, OnlyTheConfigurationAsksForWorkAndShowsTheBannerAgain) {
    // Preset so the test can show that a successful parse overwrites it with the empty default.
    Store::Instance()->SetSerialNumber("left over");
    GrendavaleOptions options;
    Argv argv({"-c", "cfg.txt"});
    const std::string out = ParseLikeARun(options, argv);
    EXPECT_TRUE(options.IsActionRequired());
    EXPECT_TRUE(SetGrendavaleFlags().empty());
    // Both always have a value, so the empty defaults are stored too.
    EXPECT_EQ(Store::Instance()->GetSerialNumber(), "");
    EXPECT_EQ(Store::Instance()->GetUserID(), 0u);
    // Counts every occurrence of the banner in the captured output of both passes, which must be
    // exactly two.
    size_t banners = 0;
    for (size_t at = out.find("Kavru Stitcher 1.2.0"); at != std::string::npos;
         at = out.find("Kavru Stitcher 1.2.0", at + 1)) {
        ++banners;
    }
    EXPECT_EQ(banners, 2u) << out;
}

// The expected IDs show that the user ID is read with C number prefixes: "0x10" gives 16 and "010"
// is octal, giving 8.
TEST_F(GrendavaleParse, SerialNumberAndUserId) {
    const struct {
        std::vector<std::string> args;
        bool parsed;
        std::string serial;
        uint32_t userId;
    } cases[] = {
        {{"-c", "cfg.txt", "-Z1234"}, true, "1234", 0},
        {{"-c", "cfg.txt", "--uid=0x10"}, true, "", 16},
        {{"-c", "cfg.txt", "--sn=ABCD", "-W010"}, true, "ABCD", 8},
        // The generic pass moves a separate value behind all options, so it
        // stays with its option only when that option comes last; otherwise
        // the option is left without its value.
        {{"-c", "cfg.txt", "-Z", "1234", "-G"}, false, "", 0},
        {{"-c", "cfg.txt", "-G", "-Z", "1234"}, true, "1234", 0},
    };
    // `c.args[2]`, the first word after the configuration, labels each case in failure messages.
    for (const auto& c : cases) {
        Store::ResetForTesting();
        GrendavaleOptions options;
        Argv argv(c.args);
        ParseLikeARun(options, argv);
        EXPECT_EQ(options.IsActionRequired(), c.parsed) << c.args[2];
        EXPECT_EQ(Store::Instance()->GetSerialNumber(), c.serial) << c.args[2];
        EXPECT_EQ(Store::Instance()->GetUserID(), c.userId) << c.args[2];
    }
}

// The refusals are an option of another family, a repeated flag, `-t` without its argument, an
// ambiguous long prefix and an unknown letter. In each case no flag is set and the preset serial
// number survives.
TEST_F(GrendavaleParse, RefusedCommandLinesTransferNothing) {
    const std::vector<std::string> refused[] = {
        {"-c", "cfg.txt", "-S", "-k", "platform.xml"},
        {"-c", "cfg.txt", "-S", "-S"},
        {"-c", "cfg.txt", "-S", "-t"},
        {"-c", "cfg.txt", "-S", "--s"},  // ambiguous: scu, spat, spct0..8, sn
        {"-c", "cfg.txt", "-S", "-Q"},
    };
    for (const auto& args : refused) {
        Store::ResetForTesting();
        // A value that a refused parse must leave untouched.
        Store::Instance()->SetSerialNumber("kept");
        GrendavaleOptions options;
        Argv argv(args);
        const std::string out = ParseLikeARun(options, argv);
        EXPECT_FALSE(options.IsActionRequired()) << args.back();
        EXPECT_TRUE(SetGrendavaleFlags().empty()) << args.back();
        EXPECT_EQ(Store::Instance()->GetSerialNumber(), "kept");
        EXPECT_NE(out.find("\n Error Could not process the supplied options!\nDetails: "),
                  std::string::npos)
            << out;
    }
}

// All 25 flag letters in one grouped word set every flag of the table. `Clear` then clears those
// flags but not settings made in other ways.
TEST_F(GrendavaleParse, ClearResetsTheCommandLineFlagsOnly) {
    GrendavaleOptions options;
    Argv argv({"-c", "cfg.txt", "-NMUSAIHEDT012345678CFBPOG"});
    ParseLikeARun(options, argv);
    EXPECT_EQ(SetGrendavaleFlags().size(), sizeof(kGrendavaleFlags) / sizeof(kGrendavaleFlags[0]));
    // Set after the parse, so it stands for a value that does not come from the command line and
    // must survive `Clear`.
    Store::Instance()->SetSpatDebug(true);
    options.Clear();
    EXPECT_TRUE(SetGrendavaleFlags().empty());
    EXPECT_TRUE(Store::Instance()->GetSpatDebug());
}

// The first families share the `StitchOptions` singleton, which is reset before each test.
class GetoptParse : public ::testing::Test {
protected:
    void SetUp() override { StitchOptions::ResetForTesting(); }
    static StitchOptions& Flags() { return *StitchOptions::Instance(); }
};

// Unlike Grendavale, a repeated action (`-A` twice) is accepted here. A repeated path takes its
// last value, so "b.xml" wins over "a.xml".
TEST_F(GetoptParse, TarnholmTakesEveryActionAndTheLastPaths) {
    TarnholmOptions options;
    Argv argv({"-k", "a.xml", "-c", "cfg.txt", "-A", "-M", "-k", "b.xml", "-A"});
    ParseLikeARun(options, argv);
    EXPECT_TRUE(options.IsActionRequired());
    EXPECT_TRUE(Flags().GetUnSignedQVFirmware());
    EXPECT_TRUE(Flags().GetMIPOption());
    EXPECT_FALSE(Flags().GetIFWIFromSignedOption());
    EXPECT_EQ(options.GetPlatformXmlFileName(), "b.xml");
    EXPECT_EQ(options.GetConfigFileName(), "cfg.txt");
}

// The long name contains spaces but arrives as one word. It sets only the signed flag and leaves
// the unsigned one clear.
TEST_F(GetoptParse, BrackmooreSignedSoftSkuIsLongOnly) {
    BrackmooreOptions options;
    Argv argv({"-k", "x.xml", "-c", "cfg.txt", "--Generate Signed Soft Sku File"});
    ParseLikeARun(options, argv);
    EXPECT_TRUE(options.IsActionRequired());
    EXPECT_TRUE(Flags().GetSignedSoftSku());
    EXPECT_FALSE(Flags().GetUnSignedSoftSku());
}

TEST_F(GetoptParse, EnoughWordsWithoutActionStillAskForWork) {
    TarnholmOptions tarnholm;
    BrackmooreOptions brackmoore;
    // The casts give the initializer list one element type so that both families can be walked in
    // a single loop.
    for (IOptions* options : {static_cast<IOptions*>(&tarnholm), static_cast<IOptions*>(&brackmoore)}) {
        // Reset inside the loop because the fixture reset runs only once, before the first family.
        StitchOptions::ResetForTesting();
        Argv argv({"-k", "x.xml", "-c", "cfg.txt"});
        ParseLikeARun(*options, argv);
        EXPECT_TRUE(options->IsActionRequired());
        EXPECT_FALSE(Flags().GetMIPOption() || Flags().GetUnSignedQVFirmware() ||
                     Flags().GetIFWIFromSignedOption() || Flags().GetUnSignedSoftSku() ||
                     Flags().GetSignedSoftSku());
    }
}

}  // namespace
