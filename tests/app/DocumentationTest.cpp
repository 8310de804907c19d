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

std::string SourcePath(const std::string& relative) {
    return std::string(KAVRU_SOURCE_DIR) + "/" + relative;
}

// The README from `heading` up to the next heading of the same level.
std::string ReadmeSection(const std::string& heading) {
    const std::string readme = kavru_test::ReadText(SourcePath("README.md"));
    const size_t start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos) {
        ADD_FAILURE() << "README has no heading " << heading;
        return std::string();
    }
    const std::string level = heading.substr(0, heading.find(' ') + 1);
    const size_t end = readme.find("\n" + level, start + heading.size() + 2);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The keys of a configuration file, as the tool parses them: blanks around
// the key dropped, comment lines and lines without '=' skipped.
std::vector<std::string> ConfigurationKeys(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '\'' || equals == std::string::npos) {
            continue;
        }
        const std::string raw = line.substr(0, equals);
        const size_t first = raw.find_first_not_of(" \t\n\v\f\r");
        if (first != std::string::npos) {
            keys.push_back(raw.substr(first, raw.find_last_not_of(" \t\n\v\f\r") - first + 1));
        }
    }
    return keys;
}

// `-h` prints only the first families' usage, so the README is where a user
// finds the Grendavale options: each entry of the option table (the
// component rows' options and the others the parser declares) must be there.
TEST(Readme, ListsEveryGrendavaleOption) {
    const std::string readme = kavru_test::ReadText(SourcePath("README.md"));
    const size_t start = readme.find("### Grendavale options");
    ASSERT_NE(start, std::string::npos);
    const std::string section = readme.substr(start, readme.find("\n## ", start) - start);
    const auto options = kavru_test::GrendavaleOptionTable();
    for (const auto& [longName, shortName] : options) {
        const bool listed = section.find("`-" + shortName) != std::string::npos ||
                            (std::isdigit(static_cast<unsigned char>(shortName[0])) &&
                             section.find("`-0` to `-8`") != std::string::npos);
        EXPECT_TRUE(listed) << "-" << shortName << " (" << longName << ")";
    }
    EXPECT_EQ(options.size(), 31u);
}

// The example configurations tell the reader to change their generators, not
// the files, so the reference is where a key is explained: every key any of
// them sets must be there, written as code, whole (`Key0` is not found
// inside `Public Key0`).
TEST(Readme, ReferenceListsEveryKeyOfTheExamples) {
    const std::string reference = ReadmeSection("## Configuration reference");
    std::set<std::string> missing;
    size_t configurations = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(SourcePath("examples"))) {
        if (entry.path().extension() != ".txt") {
            continue;
        }
        const std::string text = kavru_test::ReadText(entry.path().string());
        const std::vector<std::string> keys = ConfigurationKeys(text);
        if (std::find(keys.begin(), keys.end(), "PlatformType") == keys.end()) {
            continue;  // a manifest or a list, not a configuration
        }
        ++configurations;
        for (const std::string& key : keys) {
            if (reference.find("`" + key + "`") == std::string::npos) {
                missing.insert("\"" + key + "\" (" + fs::relative(entry.path(), SourcePath("")).string() + ")");
            }
        }
    }
    // A walk that found nothing would pass: the example sets hold eighteen.
    EXPECT_GE(configurations, 18u);
    std::string list;
    for (const std::string& key : missing) {
        list += "\n  " + key;
    }
    EXPECT_TRUE(missing.empty()) << "keys missing from the configuration reference:" << list;
}

// Each message that the README explains is one the tool prints for that
// cause, in a scratch copy of the examples, so a changed text shows here.
TEST(Readme, FailureMessagesAreWhatTheToolPrints) {
    const std::string section = ReadmeSection("## When a run fails");
    kavru_test::TempDir root;
    fs::copy(SourcePath("examples"), root.file("examples"), fs::copy_options::recursive);
    fs::create_directories(root.file("examples/out"));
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
                dropped = dropped || line.compare(0, prefix.size(), prefix) == 0;
            }
            if (!dropped) {
                text += line + "\n";
            }
        }
        static int made = 0;
        const std::string name = "variant" + std::to_string(++made) + ".txt";
        root.write(name, text + add + "\n");
        return name;
    };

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
        {"no PlatformType with -k",
         {"-c", variant(ff + "tarnholm-d0-mip.txt", {"PlatformType="}, ""), "-k", ff + "tarnholm-d0.xml", "-M"},
         "", 255, {"Error in creating Stitcher Options", " Error in creating Stitcher Options for platform "}},
        {"no ImageName for the IFWI", {"-c", variant(grd + "config-ifwi.txt", {"ImageName="}, "")}, "", 255,
         {"Cannot write to .", "Could Not open OutputFile for Writing the IFWI"}},
        {"no ImageName for a first-family OS image",
         {"-c", variant(ff + "tarnholm-d0-os.txt", {"ImageName="}, ""), "-k", ff + "os.xml"}, "", 255,
         {"Cannot write to .", "Error Opening File: "}},
        {"no ImageName for the Grendavale OS image", {"-c", variant(grd + "config-os.txt", {"ImageName="}, "")}, "",
         255, {"MemoryBlock: Invalid file pointer"}},
        {"no ImageType", {"-c", variant(grd + "config-os.txt", {"ImageType="}, "")}, "", 1,
         {"Error: Stitching cannot be completed."}},
        {"Tarnholm D0 -A without the signed lower firmware",
         {"-c", variant(ff + "tarnholm-d0-upper-fw.txt", {"Velun Signed FW="}, ""), "-k", ff + "tarnholm-d0.xml",
          "-A"},
         "", 255, {"Cannot read from ", "Error Opening File: "}},
    };
    for (const auto& c : cases) {
        const std::string cwd = c.cwd.empty() ? root.path() : root.file(c.cwd);
        const kavru_test::RunResult run = kavru_test::RunTool(c.args, cwd);
        EXPECT_EQ(run.status, c.status) << c.cause << "\n" << run.out << run.err;
        for (const std::string& text : c.printed) {
            EXPECT_NE((run.out + run.err).find(text), std::string::npos) << c.cause << ": the tool does not print \""
                                                                          << text << "\"\n" << run.out << run.err;
            EXPECT_NE(section.find("`" + text + "`"), std::string::npos)
                << c.cause << ": README does not quote \"" << text << "\"";
        }
    }
}

// `make example` needs the tool only; building every test program first made
// it take many times longer.
TEST(Makefile, ExampleBuildsOnlyTheTool) {
    const kavru_test::RunResult plan =
        kavru_test::RunProgram({"/usr/bin/make", "-n", "-C", KAVRU_SOURCE_DIR, "example", "BUILD=build-plan"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    std::istringstream lines(plan.out);
    size_t builds = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("cmake --build") != std::string::npos) {
            EXPECT_NE(line.find("--target kavru-stitcher"), std::string::npos) << line;
            ++builds;
        }
    }
    EXPECT_EQ(builds, 1u) << plan.out;
}

}  // namespace
