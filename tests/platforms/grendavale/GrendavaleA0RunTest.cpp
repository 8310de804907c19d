// The Grendavale stitcher's operations end to end through the built tool:
// every single-component option with its output layout, the order in which
// the options win over each other, the signed DnX bundle (verified by
// Python), and how failures end a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GrendavaleTestSupport.h"
#include "TestSupport.h"
#include "ToolOutput.h"

namespace {

using grdvl_engine_test::Concat;
using grdvl_engine_test::ExpectedVrl;
using grdvl_engine_test::Pattern;
using grdvl_engine_test::Slice;
using grdvl_engine_test::TestKeyPassPhrase;
using grdvl_engine_test::TestKeyPath;
using grdvl_engine_test::VrlIsValid;
using kavru_test::Bytes;
using kavru_test::Le16;
using kavru_test::Le32;
using kavru_test::MatchesToolText;
using kavru_test::Xor8;

Bytes Fill(size_t count, uint8_t value) {
    return Bytes(count, value);
}

// The characters alone, with no terminating zero byte.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A component's bytes as they go into an output, and its file (the same
// bytes, with a "$ARB" trailer when `trailer`).
struct Input {
    // Both the configuration key and the base name of the input file written for it.
    const char* key;
    Bytes content;
    bool trailer;
    // Outputs are expected to contain only `content`. The trailer is in the file the tool reads,
    // so it enters any checksum taken over File().
    Bytes File() const { return trailer ? Concat({content, kavru_test::ArbTrailer(2, 3, 0)}) : content; }
};

// Sizes vary, and some are not multiples of four, such as dnx's 3001 bytes. Files with and without
// trailers are mixed.
const Input kInputs[] = {
    {"scu", Pattern(5000, 21), true},
    {"qv", Pattern(3000, 22), true},
    {"oemhooks", Pattern(1000, 23), false},
    {"mqv", Pattern(7000, 24), true},
    {"videoEncoder", Pattern(600, 25), false},
    {"videoDecoder", Pattern(700, 26), true},
    {"spat", Pattern(300, 27), true},
    {"ombrelToken", Pattern(1000, 28), true},
    {"ombrelFw0", Pattern(3000, 29), false},
    {"ombrelFW1Resident", Pattern(1000, 30), false},
    {"ombrelFW1iCache", Pattern(2000, 31), true},
    {"ombrelFW2", Pattern(100, 32), false},
    {"ombrelFW3", Pattern(48, 41), false},
    {"ombrelFW4", Pattern(77, 42), false},
    {"ombrelFW5", Pattern(333, 33), true},
    {"ombrelFW6", Pattern(64, 43), false},
    {"ombrelFW7", Pattern(65, 44), false},
    {"ombrelFW8", Pattern(66, 45), true},
    {"ombrelFW9", Pattern(67, 46), false},
    {"ombrelFW10", Pattern(68, 47), false},
    {"romPatch", Pattern(1024, 34), true},
    {"rcompDataFile", Pattern(37, 35), false},
    {"mqvHOBDataFile", Pattern(20, 36), false},
    {"dnx", Pattern(3001, 37), true},
};

// Linear lookup by key. An unknown key throws std::out_of_range, so a misspelt name fails the test
// instead of yielding another input.
const Input& In(const std::string& key) {
    for (const Input& input : kInputs) {
        if (key == input.key) {
            return input;
        }
    }
    throw std::out_of_range(key);
}

// SPCT tables 0..8, each a four-character magic and nothing else.
std::string SpctXml() {
    // Each SPCT output is 11048 bytes: one of these magics, then zeros.
    std::string xml = "<?xml version=\"1.0\"?>\n<platform>\n";
    for (int n = 0; n < 9; ++n) {
        xml += "  <header><hdr_node byte_cnt=\"4\">SPT" + std::to_string(n) + "</hdr_node></header>\n";
    }
    return xml + "</platform>\n";
}

// Key index, load address, storage address and passphrase for the DnX, the token and Ombrel
// firmware 0, the three pieces -H signs. The passphrases must match the test keys.
const char kDnxSigning[] =
    "dnxType=dxxm\ndnxKeyIndex=0\ndnxLoadAddress=0x00400000\ndnxStorageAddress=0x2D8\n"
    "dnxPassphrase=test-pass-0\n"
    "ombrelTokenKeyIndex=5\nombrelTokenLoadAddress=0xFFE00000\nombrelTokenStorageAddress=0x7AE1\n"
    "ombrelTokenPassphrase=test-pass-5\n"
    "ombrelFw0KeyIndex=6\nombrelFw0LoadAddress=0xFFE01000\nombrelFw0StorageAddress=0x8EE1\n"
    "ombrelFw0Passphrase=test-pass-6\n";

// One directory of inputs for the whole suite; each run writes its own
// configuration (the common part plus `extra`) and its own output.
class GrendavaleRun : public ::testing::Test {
protected:
    // Built once per suite: every input file, both XML files and the common configuration lines.
    // All names are relative to the directory, which is each run's working directory.
    static void SetUpTestSuite() {
        dir = std::make_unique<kavru_test::TempDir>();
        dir->write("platform.xml", grdvl_engine_test::PlatformXmlText(64));
        dir->write("spct.xml", SpctXml());
        common = "PlatformType=GRDVLA0\nplatformXML=platform.xml\nspctXML=spct.xml\n";
        // Each input gets a line "key=key.bin", so a later line in `extra` with the same key
        // points that component at another file.
        for (const Input& input : kInputs) {
            dir->write(std::string(input.key) + ".bin", input.File());
            common += std::string(input.key) + "=" + input.key + ".bin\n";
        }
        // Key files 0 to 7. The DnX test signs with 0, 5 and 6.
        for (int n = 0; n < 8; ++n) {
            common += "Key" + std::to_string(n) + "=" + TestKeyPath(n) + "\n";
        }
    }
    static void TearDownTestSuite() { dir.reset(); }

    // outputExists separates a missing file from an empty one; output stays empty when the file is
    // absent.
    struct Run {
        kavru_test::RunResult result;
        Bytes output;
        bool outputExists;
    };

    // Runs the tool with `options` on a configuration of its own named
    // `name`: the common inputs, "ImageType" FWUSB, then `extra`, whose lines
    // win over the earlier ones.
    static Run RunWith(const std::string& name, const std::vector<std::string>& options,
                       const std::string& extra = "") {
        // The output name comes from `name`, so separate runs never share an output file.
        const std::string output = name + ".out";
        dir->write(name + ".txt", common + "ImageType=FWUSB\nImageName=" + output + "\n" + extra);
        // The options follow "-c" and its file, in the order given.
        std::vector<std::string> args{"-c", name + ".txt"};
        args.insert(args.end(), options.begin(), options.end());
        Run run{kavru_test::RunTool(args, dir->path()), {}, false};
        const std::string path = dir->file(output);
        // Checked after the run, so a file left behind by an aborted run is seen.
        run.outputExists = std::filesystem::exists(path);
        if (run.outputExists) {
            run.output = kavru_test::ReadBytes(path);
        }
        return run;
    }

    static std::unique_ptr<kavru_test::TempDir> dir;
    static std::string common;
};

std::unique_ptr<kavru_test::TempDir> GrendavaleRun::dir;
std::string GrendavaleRun::common;

// ---- Single components ----

// The XOR of a whole 296-byte frame header is zero: its byte 16 holds the
// XOR of the others.
bool FrameChecksumHolds(const Bytes& out) {
    // The size check comes first, so a short output fails instead of being read past its end. 296
    // bytes is the frame header ahead of the payload.
    return out.size() >= 296 && Xor8(out, 0, 296) == 0;
}

struct SingleComponent {
    std::string name;
    std::string option;
    std::function<void(const Bytes&)> check;
};

// Expects the magic, then the content, then 0xFF up to `fillTo`. The 5000-byte scu with fillTo
// 102400 gets 97400 fill bytes, 102696 in all; fillTo 0 means no fill.
void ExpectFirmwareBehindFip(const Bytes& out, const char* magic, const Input& input, size_t fillTo) {
    const Bytes& file = input.content;
    // A component already at or above fillTo gets no fill instead of an unsigned wrap-around.
    const size_t fill = file.size() < fillTo ? fillTo - file.size() : 0;
    ASSERT_EQ(out.size(), 296 + file.size() + fill);
    EXPECT_EQ(Slice(out, 0, 4), Text(magic));
    EXPECT_EQ(Slice(out, 296, file.size()), file);
    EXPECT_EQ(Slice(out, 296 + file.size(), fill), Fill(fill, 0xFF));
}

void ExpectVideo(const Bytes& out, const char* magic, const Input& input) {
    ExpectFirmwareBehindFip(out, magic, input, 0);
    EXPECT_TRUE(FrameChecksumHolds(out));
    // The 16-bit words at 20 and 22 equal the single content bytes 256 and 257, so only their low
    // bytes can be nonzero.
    EXPECT_EQ(Le16(out, 20), input.content[256]);
    EXPECT_EQ(Le16(out, 22), input.content[257]);
    // Byte 24 is the XOR of the whole file, trailer included. The decoder's trailer counts there;
    // the encoder has none, so its value comes from the content alone.
    EXPECT_EQ(out[24], Xor8(input.File(), 0, input.File().size()));
}

// In the order their options win over each other.
std::vector<SingleComponent> SingleComponents() {
    // TheFirstSetOptionInTheOrderWins walks this order, and each entry must win over the one after
    // it.
    std::vector<SingleComponent> cases = {
        {"SmipDevice", "-M",
         [](const Bytes& out) {
             ASSERT_EQ(out.size(), 0xE800u);
             EXPECT_EQ(Slice(out, 0, 4), Text("MIPD"));
             EXPECT_EQ(Xor8(out, 0, out.size()), 0);
             // No key files are loaded for a single component: empty slots.
             EXPECT_EQ(Slice(out, 0x7B0, 80), Fill(80, 0));
         }},
        {"SmipNonDevice", "-N",
         [](const Bytes& out) {
             ASSERT_EQ(out.size(), 4096u);
             EXPECT_EQ(Slice(out, 0, 4), Text("$SNH"));
             EXPECT_EQ(Xor8(out, 0, out.size()), 0);
         }},
    };
    // Options "-0" to "-8" each write SPCT table n from spct.xml.
    for (int n = 0; n < 9; ++n) {
        const std::string digit = std::to_string(n);
        cases.push_back({"Spct" + digit, "-" + digit, [digit](const Bytes& out) {
                             ASSERT_EQ(out.size(), 11048u);
                             EXPECT_EQ(Slice(out, 0, 4), Text("SPT" + digit));
                             EXPECT_EQ(Slice(out, 4, 11044), Fill(11044, 0));
                         }});
    }
    const std::vector<SingleComponent> rest = {
        {"SpatFile", "-T", [](const Bytes& out) { EXPECT_EQ(out, In("spat").content); }},
        {"Umip", "-U",
         [](const Bytes& out) {
             ASSERT_EQ(out.size(), 65536u);
             EXPECT_EQ(Slice(out, 0, 4), Text("$UMP"));
             EXPECT_EQ(Xor8(out, 0, out.size()), 0);
         }},
        {"Qv", "-A",
         [](const Bytes& out) {
             const Bytes& hooks = In("oemhooks").content;
             const Bytes& qv = In("qv").content;
             // Header, then oemhooks, then qv: 296 + 1000 + 3000 bytes.
             ASSERT_EQ(out.size(), 296 + hooks.size() + qv.size());
             EXPECT_EQ(Slice(out, 0, 4), Text("QVFW"));
             EXPECT_TRUE(FrameChecksumHolds(out));
             // Byte 24 holds the XOR of the qv file with its trailer; byte 32 holds that of the
             // hooks, which have no trailer.
             EXPECT_EQ(out[24], Xor8(In("qv").File(), 0, In("qv").File().size()));
             EXPECT_EQ(out[32], Xor8(hooks, 0, hooks.size()));
             EXPECT_EQ(Slice(out, 296, hooks.size()), hooks);
             EXPECT_EQ(Slice(out, 296 + hooks.size(), qv.size()), qv);
         }},
        {"Mqv", "-I",
         [](const Bytes& out) {
             // The 7000-byte mqv is filled with 0xFF up to 0x20000. Byte 24 then covers the
             // payload including its fill.
             ExpectFirmwareBehindFip(out, "$mQV", In("mqv"), 0x20000);
             EXPECT_TRUE(FrameChecksumHolds(out));
             EXPECT_EQ(out[24], Xor8(out, 296, out.size()));
         }},
        {"OmbrelToken", "-C",
         [](const Bytes& out) {
             const Bytes& token = In("ombrelToken").content;
             // The token is filled with 0xFF to 4096 bytes, and 296 zero bytes follow it rather
             // than a header preceding it.
             EXPECT_EQ(out, Concat({token, Fill(4096 - token.size(), 0xFF), Fill(296, 0)}));
         }},
        {"OmbrelFw00", "-F",
         [](const Bytes& out) {
             const Bytes& fw = In("ombrelFw0").content;
             // Same shape as the token, with a 65536-byte slot.
             EXPECT_EQ(out, Concat({fw, Fill(65536 - fw.size(), 0xFF), Fill(296, 0)}));
         }},
        {"OmbrelApplets", "-B",
         [](const Bytes& out) {
             // Resident, iCache, then FW2 to FW10 back to back, with no padding and no trailers.
             Bytes bundle = Concat({In("ombrelFW1Resident").content, In("ombrelFW1iCache").content});
             for (int n = 2; n <= 10; ++n) {
                 bundle = Concat({bundle, In("ombrelFW" + std::to_string(n)).content});
             }
             EXPECT_EQ(out, bundle);
         }},
        {"RomPatch", "-P",
         [](const Bytes& out) {
             const Bytes& patch = In("romPatch").content;
             // A fixed 4 MiB output whatever the patch size.
             ASSERT_EQ(out.size(), 0x400000u);
             EXPECT_EQ(Slice(out, 0, 4), Text("RPCH"));
             // The patch's word count: 1024 bytes give 256.
             EXPECT_EQ(Le32(out, 4), patch.size() / 4);
             EXPECT_EQ(Le32(out, 8), 2u);
             EXPECT_EQ(Le16(out, 16), 1);
             EXPECT_EQ(Le16(out, 22), 1);
             EXPECT_EQ(Slice(out, 296, patch.size()), patch);
             // The eight bytes "RVOMRVOE" follow the patch, and everything after them up to
             // 0x400000 is zero.
             EXPECT_EQ(Slice(out, 296 + patch.size(), 8), Text("RVOMRVOE"));
             const size_t end = 296 + patch.size() + 8;
             EXPECT_EQ(Slice(out, end, out.size() - end), Fill(out.size() - end, 0));
         }},
        {"Scu", "-S",
         [](const Bytes& out) {
             ExpectFirmwareBehindFip(out, "SCuC", In("scu"), 102400);
             // For scu, both 16-bit words at 20 and 22 are 3.
             EXPECT_EQ(Le16(out, 20), 3);
             EXPECT_EQ(Le16(out, 22), 3);
         }},
        {"VideoDecoder", "-D", [](const Bytes& out) { ExpectVideo(out, "$VED", In("videoDecoder")); }},
        {"VideoEncoder", "-E", [](const Bytes& out) { ExpectVideo(out, "$VEC", In("videoEncoder")); }},
    };
    cases.insert(cases.end(), rest.begin(), rest.end());
    return cases;
}

// What a FWUSB run prints before its operation starts.
std::string Prelude(const std::string& config) {
    // Only FWUSB names the XML file. The OSUSB test expects the configuration file straight after
    // the image type.
    return "<BANNER><BANNER>\nImage Type : FWUSB using XML file: [platform.xml]\n"
           "using Configuration file: [" + config + "]\n";
}

// What every successful single-component run prints: no "Stitching Done!".
std::string SuccessOut(const std::string& config) {
    return Prelude(config) + "Stitching completed successfully\n<STOPWATCH>";
}

// getopt's note from the generic pass for letters it does not know.
std::string GenericPassNotes(const std::vector<std::string>& options) {
    std::string notes;
    for (const std::string& option : options) {
        // G, M, A and J get no note. For example, "-U" adds "invalid option -- 'U'" and "-M" adds
        // nothing.
        if (std::string("GMAJ").find(option[1]) == std::string::npos) {
            notes += "<ANY>invalid option -- '" + option.substr(1) + "'\n";
        }
    }
    return notes;
}

TEST_F(GrendavaleRun, EachComponentOptionWritesItsComponentUnsigned) {
    // Each option runs alone with its own "single<option>.txt" configuration and output. It must
    // exit with 0 and produce its layout.
    for (const SingleComponent& c : SingleComponents()) {
        SCOPED_TRACE(c.name + " " + c.option);
        const std::string name = "single" + c.option;
        const Run run = RunWith(name, {c.option});
        EXPECT_EQ(run.result.status, 0);
        EXPECT_TRUE(MatchesToolText(run.result.out, SuccessOut(name + ".txt"))) << run.result.out;
        EXPECT_TRUE(MatchesToolText(run.result.err, GenericPassNotes({c.option}))) << run.result.err;
        c.check(run.output);
    }
}

TEST_F(GrendavaleRun, TheFirstSetOptionInTheOrderWins) {
    // Each pair puts the weaker option first on the command line.
    const std::vector<SingleComponent> order = SingleComponents();
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        SCOPED_TRACE(order[i].option + " over " + order[i + 1].option);
        // The stronger option comes second, so a tool that simply took the last option given would
        // fail the check.
        const Run run = RunWith("pair" + std::to_string(i), {order[i + 1].option, order[i].option});
        EXPECT_EQ(run.result.status, 0);
        order[i].check(run.output);
    }
    SCOPED_TRACE("-E over -H");
    // The last entry, -E, is paired with -H. kDnxSigning is supplied so that -H could succeed if
    // it were chosen.
    const Run run = RunWith("pairDnx", {"-H", "-E"}, kDnxSigning);
    EXPECT_EQ(run.result.status, 0);
    order.back().check(run.output);
}

TEST_F(GrendavaleRun, AComponentDoesNotNeedTheImageType) {
    // Only FWUSB loads the platform XML first; the component is written
    // whatever the image type.
    const Run run = RunWith("osusb", {"-N"}, "ImageType=OSUSB\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(MatchesToolText(run.result.out,
                                "<BANNER><BANNER>\nImage Type : OSUSB using Configuration file: "
                                "[osusb.txt]\nStitching completed successfully\n<STOPWATCH>"))
        << run.result.out;
    // 4096 bytes, the same non-device SMIP size as under FWUSB.
    EXPECT_EQ(run.output.size(), 4096u);
}

TEST_F(GrendavaleRun, AnotherPlatformInTheXmlIsOnlyAWarning) {
    dir->write("other.xml", "<platform PlatformName=\"brackmoore\" Step=\"A0\">"
                            "<header><hdr_node byte_cnt=\"4\">$UMP</hdr_node></header></platform>\n");
    // A later line points platformXML at other.xml, which still provides the $UMP header.
    const Run run = RunWith("otherxml", {"-U"}, "platformXML=other.xml\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(MatchesToolText(run.result.err, "<ANY>invalid option -- 'U'\n"
                                                "Platform Type in the platform XML does not match "
                                                "expected GRDVLA0\n"))
        << run.result.err;
    EXPECT_EQ(run.output.size(), 65536u);
}

// ---- Failures ----

TEST_F(GrendavaleRun, AnOutputThatCannotBeCreatedStopsTheRunNamingIt) {
    const Run run = RunWith("noout", {"-U"}, "ImageName=no/such/dir/out.bin\n");
    // 255 for an abort. The abort appears on stdout, and the open error with the system's reason
    // on stderr.
    EXPECT_EQ(run.result.status, 255);
    EXPECT_TRUE(MatchesToolText(run.result.out,
                                Prelude("noout.txt") + "ABORT: Cannot write to no/such/dir/out.bin.\n"))
        << run.result.out;
    EXPECT_TRUE(MatchesToolText(run.result.err, "<ANY>invalid option -- 'U'\n"
                                                "Could Not open OutputFile for Writing\n"
                                                "Error: cannot open the output no/such/dir/out.bin: "
                                                "No such file or directory\n"))
        << run.result.err;
}

TEST_F(GrendavaleRun, AComponentThatCannotBeWrittenOutStopsTheRun) {
    // /dev/full opens but refuses every byte: whichever write notices first,
    // the run stops naming the output and never reports success.
    for (const char* option : {"-N", "-C", "-P"}) {
        SCOPED_TRACE(option);
        const Run run = RunWith("full", {option}, "ImageName=/dev/full\n");
        EXPECT_EQ(run.result.status, 255);
        EXPECT_TRUE(MatchesToolText(run.result.out,
                                    Prelude("full.txt") + "ABORT: <ANY>/dev/full<ANY>\n"))
            << run.result.out;
    }
}

TEST_F(GrendavaleRun, AFailedComponentIsNotReportedAsCompleted) {
    dir->write("bigscu.bin", Pattern(102401, 40));
    // 102401 bytes, one more than scu's 102400-byte slot.
    const Run run = RunWith("bigscu", {"-S"}, "scu=bigscu.bin\n");
    // Status 1 here, not the 255 of an abort. Stdout ends with the stopwatch and no success line.
    EXPECT_EQ(run.result.status, 1);
    EXPECT_TRUE(MatchesToolText(run.result.out,
                                Prelude("bigscu.txt") + "<STOPWATCH>"))
        << run.result.out;
    EXPECT_NE(run.result.err.find("bigscu.bin"), std::string::npos) << run.result.err;
}

// ---- The DnX bundle ----

// XOR of the little-endian words of `bytes`, a last partial word completed
// with zeros.
uint32_t WordXor(Bytes bytes) {
    // The copy is padded: the 3001-byte DnX becomes 3004 bytes with three zero bytes appended.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return kavru_test::XorWords(bytes, 0, bytes.size());
}

TEST_F(GrendavaleRun, DnxBundleIsSignedPieceByPieceAndClosedByItsCdph) {
    const Run run = RunWith("dnx", {"-H"}, kDnxSigning);
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_TRUE(MatchesToolText(run.result.out, SuccessOut("dnx.txt"))) << run.result.out;

    const Bytes& dnx = In("dnx").content;
    const Bytes& token = In("ombrelToken").content;
    const Bytes& fw00 = In("ombrelFw0").content;
    const Bytes tokenFilled = Concat({token, Fill(4096 - token.size(), 0xFF)});
    const Bytes fw00Filled = Concat({fw00, Fill(65536 - fw00.size(), 0xFF)});
    // Each piece is preceded by a 728-byte record, so tokenAt = 728 + 3001 = 3729.
    const size_t tokenAt = 728 + dnx.size();
    // fw00At = 3729 + 728 + 4096 + 296 = 8849.
    const size_t fw00At = tokenAt + 728 + 4096 + 296;
    // cdphAt = 8849 + 728 + 65536 + 296 = 75409, so the whole file is 75921 bytes.
    const size_t cdphAt = fw00At + 728 + 65536 + 296;
    ASSERT_EQ(run.output.size(), cdphAt + 512);

    EXPECT_EQ(Slice(run.output, 728, dnx.size()), dnx);
    EXPECT_EQ(Slice(run.output, tokenAt + 728, 4096 + 296), Concat({tokenFilled, Fill(296, 0)}));
    EXPECT_EQ(Slice(run.output, fw00At + 728, 65536 + 296), Concat({fw00Filled, Fill(296, 0)}));

    // The DnX record carries versions 0 and the magic of the upper-cased type.
    ExpectedVrl dnxVrl{"DxxM", TestKeyPath(0), TestKeyPassPhrase(0), {{dnx, 0x00400000, 0x2D8}}, 0, 0};
    EXPECT_TRUE(VrlIsValid(Slice(run.output, 0, 728), dnxVrl));
    // Each record is checked against the key, passphrase, content, and load and storage addresses
    // that kDnxSigning gives for its piece.
    ExpectedVrl tokenVrl{"$OMT", TestKeyPath(5), TestKeyPassPhrase(5), {{token, 0xFFE00000, 0x7AE1}}};
    EXPECT_TRUE(VrlIsValid(Slice(run.output, tokenAt, 728), tokenVrl));
    ExpectedVrl fw00Vrl{"OM00", TestKeyPath(6), TestKeyPassPhrase(6), {{fw00, 0xFFE01000, 0x8EE1}}};
    EXPECT_TRUE(VrlIsValid(Slice(run.output, fw00At, 728), fw00Vrl));

    const Bytes cdph = Slice(run.output, cdphAt, 512);
    // Tag, four zero bytes, then 6 as a little-endian word at 8, the value of ombrelFw0KeyIndex.
    // The rest is zeros, including both checksum words while headerXor is taken.
    Bytes header = Concat({Text("CDPH"), {0, 0, 0, 0, 6, 0, 0, 0}, Fill(500, 0)});
    const uint32_t headerXor = WordXor(header);
    // Only the first 504 bytes are compared whole, because the last two words differ from the
    // zeroed header.
    EXPECT_EQ(Slice(cdph, 0, 504), Slice(header, 0, 504));
    // Word 504 covers the DnX, 3001 bytes padded to 3004, plus the header.
    EXPECT_EQ(Le32(cdph, 504), WordXor(dnx) ^ headerXor);
    // Word 508 covers the filled token and the filled Ombrel firmware 0, but not the 296 zero
    // bytes after each; zeros would not change an XOR anyway.
    EXPECT_EQ(Le32(cdph, 508), WordXor(tokenFilled) ^ headerXor ^ WordXor(fw00Filled));
}

TEST_F(GrendavaleRun, DnxThatCannotBeSignedWritesNothingMore) {
    // The later passphrase line replaces the DnX one from kDnxSigning.
    const Run wrong = RunWith("dnxwrong", {"-H"}, std::string(kDnxSigning) + "dnxPassphrase=wrong\n");
    // Status 1, and no output file at all.
    EXPECT_EQ(wrong.result.status, 1);
    EXPECT_FALSE(wrong.outputExists) << wrong.output.size();
    EXPECT_EQ(wrong.result.out.find("Stitching completed successfully"), std::string::npos);
}

TEST_F(GrendavaleRun, DnxNeedsTheTokenAndFw00EvenAfterItsOwnPiece) {
    const struct {
        const char* key;
        const char* label;
    } inputs[] = {{"ombrelFw0", "Ombrel00Fw"}, {"ombrelToken", "OmbrelTokenFw"}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.key);
        const std::string name = std::string("dnxno") + input.key;
        const Run run = RunWith(name, {"-H"},
                                std::string(kDnxSigning) + input.key + "=gone.bin\n");
        EXPECT_EQ(run.result.status, 255);
        EXPECT_TRUE(MatchesToolText(run.result.err, std::string("<ANY>invalid option -- 'H'\n"
                                                                "The file does not exist: ") +
                                                        input.label + "\n"))
            << run.result.err;
        // The DnX piece was already written when the check stopped the run;
        // the stop leaves no output.
        EXPECT_FALSE(run.outputExists) << run.output.size();
    }
}

}  // namespace
