// The README and the Makefile against what the tool and the build really offer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GrendavaleComponents.h"
#include "OptionTable.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Resolves a repository-relative path against KAVRU_SOURCE_DIR, which the build must define as a
// string literal, so these tests read the committed files and not copies in the build tree; the
// join is a plain "/", so `relative` should not start with one.
std::string SourcePath(const std::string& relative) {
    return std::string(KAVRU_SOURCE_DIR) + "/" + relative;
}

// The README from `heading` up to the next heading of the same level.
std::string ReadmeSection(const std::string& heading) {
    const std::string readme = kavru_test::ReadText(SourcePath("README.md"));
    // The heading matches only as a whole line with a newline before it. "## Usage" therefore does
    // not match "## Usage notes", and a heading on the README's very first line is not found.
    const size_t start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos) {
        // ADD_FAILURE records a non-fatal failure, so the caller keeps running; its searches in
        // the empty string then fail with their own messages.
        ADD_FAILURE() << "README has no heading " << heading;
        return std::string();
    }
    // The level is the run of '#' plus its space: "## When a run fails" gives "## ". A heading
    // with no space makes find return npos, npos + 1 wrap to 0, and the level empty, so the
    // section would end at the next line.
    const std::string level = heading.substr(0, heading.find(' ') + 1);
    // The search starts past the "\n" + heading + "\n" just matched (heading.size() + 2
    // characters). "\n## " does not match "\n###", so deeper subheadings stay inside the section,
    // while a "# " heading does not end it.
    const size_t end = readme.find("\n" + level, start + heading.size() + 2);
    // With no later heading of that level, the section runs to the end of the file. The returned
    // text begins with the newline before the heading.
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// `-h` prints only the first families' usage, so the README is where a user
// finds the Grendavale options: each entry of the option table (the
// component rows' options and the others the parser declares) must be there.
TEST(Readme, ListsEveryGrendavaleOption) {
    const std::string readme = kavru_test::ReadText(SourcePath("README.md"));
    const size_t start = readme.find("### Grendavale options");
    ASSERT_NE(start, std::string::npos);
    // The section ends at the next level-2 heading. With none, find gives npos, npos - start is
    // still past the end, and substr clamps to the rest of the README.
    const std::string section = readme.substr(start, readme.find("\n## ", start) - start);
    const auto options = kavru_test::GrendavaleOptionTable();
    for (const auto& [longName, shortName] : options) {
        // A short name counts as listed when it appears backquoted with its dash. Only the start
        // is checked, so "`-cx`" would also satisfy "c". Digit names are instead accepted when the
        // README gives them as the single range "`-0` to `-8`".
        const bool listed = section.find("`-" + shortName) != std::string::npos ||
                            (std::isdigit(static_cast<unsigned char>(shortName[0])) &&
                             section.find("`-0` to `-8`") != std::string::npos);
        EXPECT_TRUE(listed) << "-" << shortName << " (" << longName << ")";
    }
    // Pins the table at 31 entries, so adding or removing an option row fails here until this
    // count and the README change together.
    EXPECT_EQ(options.size(), 31u);
}

// The README is for the tool's users: the sections they look for, short
// enough to be read, and the configuration keys left to the one reference,
// the section-5 man page; the development material lives in doc/.
TEST(Readme, IsShortAndForUsers) {
    const std::string readme = kavru_test::ReadText(SourcePath("README.md"));
    // Counts newline characters, so the README may have at most 250 lines.
    EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 250);
    for (const char* heading : {"## Set up", "## Install and package", "## Usage", "## Outputs and inputs",
                                "## Exit status", "## When a run fails", "## What it does not do"}) {
        // Each heading is searched with a newline before it, so it must start a line and not
        // merely appear in running text.
        EXPECT_NE(readme.find(std::string("\n") + heading), std::string::npos) << heading;
    }
    EXPECT_NE(readme.find("kavru-stitcher.conf"), std::string::npos) << "no pointer to the configuration reference";
    EXPECT_EQ(readme.find("## Configuration reference"), std::string::npos) << "a second copy of the reference";
    for (const char* moved : {"## Performance", "## Fuzzing", "## Layout", "make bench", "make golden"}) {
        EXPECT_EQ(readme.find(moved), std::string::npos) << moved << " belongs in doc/";
    }
    for (const char* document : {"doc/development.md", "doc/performance.md"}) {
        // Both checks are needed: the document must exist in the source tree, and the README must
        // name its path, so a renamed document fails on both.
        EXPECT_TRUE(fs::is_regular_file(SourcePath(document))) << document;
        EXPECT_NE(readme.find(document), std::string::npos) << document;
    }
}

// Each message that the README explains is one the tool prints for that
// cause, in a scratch copy of the examples, so a changed text shows here.
TEST(Readme, FailureMessagesAreWhatTheToolPrints) {
    // The quotes are looked for only in this section. A message quoted elsewhere in the README
    // does not satisfy the check below.
    const std::string section = ReadmeSection("## When a run fails");
    kavru_test::TempDir root;
    // The runs read and write inside the scratch copy: relative paths in the configurations
    // resolve from `root`, and edited variants are written there, not in the repository.
    fs::copy(SourcePath("examples"), root.file("examples"), fs::copy_options::recursive);
    // The example configurations write their images under examples/out (for instance
    // "examples/out/scu.bin" below), so the directory must exist before any run.
    fs::create_directories(root.file("examples/out"));
    // A working directory one level below `root`, for the case where a relative platformXML is
    // looked up from the working directory and not from the configuration's directory.
    fs::create_directories(root.file("elsewhere"));
    const std::string grd = "examples/grendavale/", ff = "examples/first-families/";

    // A copy of `config` with the lines starting with `drop` removed and
    // `add` appended.
    auto variant = [&](const std::string& config, const std::vector<std::string>& drop, const std::string& add) {
        std::istringstream lines(kavru_test::ReadText(root.file(config)));
        std::string text;
        for (std::string line; std::getline(lines, line);) {
            bool dropped = false;
            for (const std::string& prefix : drop) {
                // The prefix includes the '=', so dropping "scu=" removes only the "scu" line and
                // not "scuKeyIndex=...".
                dropped = dropped || line.compare(0, prefix.size(), prefix) == 0;
            }
            if (!dropped) {
                text += line + "\n";
            }
        }
        // The static counter gives every call its own file, variant1.txt, variant2.txt and so on.
        // The several variants built in `cases` therefore never overwrite each other.
        static int made = 0;
        const std::string name = "variant" + std::to_string(++made) + ".txt";
        // The addition goes after the kept lines. With `add` empty, the file just gains a trailing
        // blank line.
        root.write(name, text + add + "\n");
        return name;
    };

    // The example platform XML with an entity of 1 MiB referred to 65
    // times: a small file that would expand past the 64 MiB bound.
    {
        std::string xml = kavru_test::ReadText(root.file(grd + "platform.xml"));
        // 1 << 20 bytes is 1 MiB. The 65 references below expand to 65 MiB, one MiB past the 64
        // MiB bound quoted in the expected message.
        const std::string big(size_t{1} << 20, 'A');
        // The internal DTD goes right after the file's first line. The entity text is the only
        // large part, so the file itself stays about 1 MiB.
        xml.insert(xml.find('\n') + 1, "<!DOCTYPE platform [<!ENTITY big \"" + big + "\">]>\n");
        std::string references;
        for (int i = 0; i < 65; ++i) {
            references += "&big;";
        }
        // The references sit in an element just before the closing root tag, so they lie inside
        // the document and are expanded when it is parsed.
        xml.insert(xml.rfind("</platform>"), "<unused>" + references + "</unused>\n");
        root.write("expanding.xml", xml);
    }

    // Each case gives its label, its arguments, a working directory relative to `root` (empty
    // means `root` itself), the exit status, and every text that must both be printed and be
    // quoted in the README. The status-0 cases show that getopt's complaints can appear on a run
    // that still succeeds.
    const struct {
        const char* cause;
        std::vector<std::string> args;
        std::string cwd;
        int status;
        std::vector<std::string> printed;
    } cases[] = {
        {"-c names no file", {"-c", "no-such-config.txt"}, "", 255,
         {"The file does not exist: configurationFile"}},
        {"platformXML taken from the working directory", {"-c", "../" + grd + "config-os.txt"}, "elsewhere", 255,
         {"The file does not exist: Platform XML File"}},
        {"a component key missing", {"-c", variant(grd + "config-ifwi.txt", {"scu="}, "")}, "", 255,
         {"Config File error - empty filename provided"}},
        {"a key index out of range",
         {"-c", variant(grd + "config-ifwi.txt", {"scuKeyIndex="}, "scuKeyIndex=8")}, "", 255,
         {"Grendavale Key Index must be between 0-7", "Error - Key Index must be between 0 - 7 "}},
        {"a Grendavale operation the generic pass does not know",
         {"-c", variant(grd + "config-ifwi.txt", {"ImageName="}, "ImageName=examples/out/scu.bin"), "-S"}, "", 0,
         {"invalid option -- 'S'"}},
        {"the signed soft-SKU file without its private key",
         {"-c", variant(ff + "brackmoore-a0-softsku.txt", {"SoftFuse PrivateKey="}, ""), "-k",
          ff + "brackmoore.xml", "--Generate Signed Soft Sku File"},
         "", 255,
         {"Unable to open key file ", "Error Reading Private Key: No such file or directory",
          "ABORT: VRL signing of SoftSkuBlock failed (error 2)"}},
        {"a Tarnholm run without -k", {"-c", ff + "tarnholm-d0-ifwi.txt", "-G"}, "", 255,
         {"Config File error - empty filename provided platformXmlFile"}},
        {"the signed soft-SKU file, whose long option the generic pass does not know",
         {"-c", ff + "brackmoore-a0-softsku.txt", "-k", ff + "brackmoore.xml", "--Generate Signed Soft Sku File"}, "",
         0, {"unrecognized option '--Generate Signed Soft Sku File'"}},
        {"no PlatformType with -k",
         {"-c", variant(ff + "tarnholm-d0-mip.txt", {"PlatformType="}, ""), "-k", ff + "tarnholm-d0.xml", "-M"},
         "", 255, {"Error in creating Stitcher Options", " Error in creating Stitcher Options for platform "}},
        {"no ImageName for the IFWI", {"-c", variant(grd + "config-ifwi.txt", {"ImageName="}, "")}, "", 255,
         {"Cannot write to .", "Could Not open OutputFile for Writing the IFWI",
          "Error: cannot open the output: no output name is configured"}},
        {"a platform XML whose entities expand past the bound",
         {"-c", variant(grd + "config-ifwi.txt", {"platformXML="}, "platformXML=expanding.xml")}, "", 255,
         {"expands through its entities to more than 64 MiB, the most an XML file may hold"}},
        {"no ImageName for a first-family OS image",
         {"-c", variant(ff + "tarnholm-d0-os.txt", {"ImageName="}, ""), "-k", ff + "os.xml"}, "", 255,
         {"Cannot write to .", "Error Opening File: "}},
        {"no ImageName for the Grendavale OS image", {"-c", variant(grd + "config-os.txt", {"ImageName="}, "")}, "",
         255, {"MemoryBlock: Invalid file pointer"}},
        {"no ImageType", {"-c", variant(grd + "config-os.txt", {"ImageType="}, "")}, "", 1,
         {"Error: Stitching cannot be completed."}},
        {"a Grendavale key too small for the records",
         {"-c", variant(grd + "config-ifwi.txt", {"Key2=", "scuPassphrase=", "romPatchPassphrase="},
                        "Key2=" + SourcePath("tests/fixtures/keys/key1024.pem") +
                            "\nscuPassphrase=test-pass-1024\nromPatchPassphrase=test-pass-1024")},
         "", 1, {"Error: Np does not fit into the header field", "holds an RSA-1024 key", "; the records hold RSA-2048 keys"}},
        {"Tarnholm D0 -A without the signed lower firmware",
         {"-c", variant(ff + "tarnholm-d0-upper-fw.txt", {"Velun Signed FW="}, ""), "-k", ff + "tarnholm-d0.xml",
          "-A"},
         "", 255, {"Cannot read from ", "Error Opening File: "}},
    };
    for (const auto& c : cases) {
        // An empty cwd runs the tool from the scratch root, where the "examples/..." paths
        // resolve.
        const std::string cwd = c.cwd.empty() ? root.path() : root.file(c.cwd);
        const kavru_test::RunResult run = kavru_test::RunTool(c.args, cwd);
        EXPECT_EQ(run.status, c.status) << c.cause << "\n" << run.out << run.err;
        for (const std::string& text : c.printed) {
            // The text is looked for in stdout and stderr together, so either stream may carry it.
            EXPECT_NE((run.out + run.err).find(text), std::string::npos) << c.cause << ": the tool does not print \""
                                                                          << text << "\"\n" << run.out << run.err;
            // The README must quote the exact text in backquotes. "Cannot write to ." is matched
            // only as "`Cannot write to .`".
            EXPECT_NE(section.find("`" + text + "`"), std::string::npos)
                << c.cause << ": README does not quote \"" << text << "\"";
        }
    }
}

// `make example` and `make package` need the tool and its compressed
// documents only; building every test program first made them take many
// times longer.
TEST(Makefile, ExampleAndPackageBuildNoTestProgram) {
    const struct {
        const char* target;
        const char* builds;
    } cases[] = {
        {"example", "--target kavru-stitcher kavru_docs"},
        {"package", "--target kavru-stitcher kavru_docs"},
    };
    for (const auto& c : cases) {
        // "make -n" prints the commands without running them. BUILD=build-plan only names the
        // build directory in those printed lines, so nothing is built.
        const kavru_test::RunResult plan = kavru_test::RunProgram(
            {"/usr/bin/make", "-n", "-C", KAVRU_SOURCE_DIR, c.target, "BUILD=build-plan"});
        ASSERT_EQ(plan.status, 0) << plan.err;
        std::istringstream lines(plan.out);
        size_t builds = 0;
        for (std::string line; std::getline(lines, line);) {
            // Each printed "cmake --build" line counts as one build step. The target list must be
            // on that same line.
            if (line.find("cmake --build") != std::string::npos) {
                const size_t at = line.find("--target");
                EXPECT_NE(at, std::string::npos) << c.target << ": " << line;
                if (at != std::string::npos) {
                    // Compares from "--target" up to " |", a pipe after the command. Without one,
                    // find gives npos and substr takes the rest of the line.
                    EXPECT_EQ(line.substr(at, line.find(" |") - at), c.builds) << c.target << ": " << line;
                }
                ++builds;
            }
        }
        // Exactly one build command per target, so a second step that builds the test programs
        // fails here.
        EXPECT_EQ(builds, 1u) << c.target << "\n" << plan.out;
    }
}

// A Grendavale IFWI without a ROM patch, as the README says to make it from
// the signed example: both "romPatch" and "romPatchKeyIndex" removed give the
// example made without a ROM patch byte for byte; "romPatch" alone does not,
// since the UMIP still records the key index.
TEST(Readme, RomPatchLeftOutWithItsKeyIndex) {
    const std::string section = ReadmeSection("## When a run fails");
    // The README must name the key in double quotes, as the configuration spells it.
    EXPECT_NE(section.find("\"romPatchKeyIndex\""), std::string::npos);
    kavru_test::TempDir root;
    fs::copy(SourcePath("examples"), root.file("examples"), fs::copy_options::recursive);
    fs::create_directories(root.file("examples/out"));
    // Read once from the scratch copy; each stitch below filters this same text.
    const std::string signedIfwi = kavru_test::ReadText(root.file("examples/grendavale/config-ifwi.txt"));

    auto stitch = [&](const std::string& name, const std::vector<std::string>& drop) {
        std::istringstream lines(signedIfwi);
        std::string text;
        for (std::string line; std::getline(lines, line);) {
            // The key is the text before the first '='. A line without '=' is its own key and is
            // kept unless dropped.
            const std::string key = line.substr(0, line.find('='));
            // Keys match exactly, so dropping "romPatch" keeps "romPatchKeyIndex". ImageName is
            // always dropped and re-added, so each variant writes `name`.bin in the scratch root.
            if (std::find(drop.begin(), drop.end(), key) == drop.end() && key != "ImageName") {
                text += line + "\n";
            }
        }
        root.write(name + ".txt", text + "ImageName=" + name + ".bin\n");
        const kavru_test::RunResult run = kavru_test::RunTool({"-c", name + ".txt"}, root.path());
        EXPECT_EQ(run.status, 0) << name << "\n" << run.out << run.err;
        return kavru_test::ReadBytes(root.file(name + ".bin"));
    };
    const kavru_test::RunResult reference =
        kavru_test::RunTool({"-c", "examples/grendavale/config-ifwi-no-rompatch.txt"}, root.path());
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    const kavru_test::Bytes withoutPatch =
        kavru_test::ReadBytes(root.file("examples/out/grendavale-ifwi-no-rompatch.bin"));
    // An empty reference would make the equal-size and byte comparisons below say nothing.
    ASSERT_FALSE(withoutPatch.empty());

    EXPECT_TRUE(stitch("both-removed", {"romPatch", "romPatchKeyIndex"}) == withoutPatch);
    const kavru_test::Bytes patchOnly = stitch("patch-removed", {"romPatch"});
    // Equal sizes let the loop below index both images with the same i.
    ASSERT_EQ(patchOnly.size(), withoutPatch.size());
    size_t first = patchOnly.size();
    // `first` stays at size() until a differing byte sets it, which also ends the loop; it is left
    // at the first differing index.
    for (size_t i = 0; i < patchOnly.size() && first == patchOnly.size(); ++i) {
        first = patchOnly[i] != withoutPatch[i] ? i : first;
    }
    // With only "romPatch" removed, the images first differ at 0x101B8. They also differ in the
    // little-endian word at 0x112D8, so the difference is not a single byte.
    EXPECT_EQ(first, 0x101B8u);
    EXPECT_NE(kavru_test::Le32(patchOnly, 0x112D8), kavru_test::Le32(withoutPatch, 0x112D8));
}

}  // namespace
