// The installed man pages against the options the tool really takes, the keys
// the example configurations set and the example commands that must work,
// and against groff's own checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "GrendavaleComponents.h"
#include "OptionTable.h"
#include "TestSupport.h"

namespace {

std::string SourcePath(const std::string& relative) {
    return std::string(KAVRU_SOURCE_DIR) + "/" + relative;
}

namespace fs = std::filesystem;

const char kManPage[] = "doc/kavru-stitcher.1";
const char kConfigurationPage[] = "doc/kavru-stitcher.conf.5";
const char kGroff[] = "/usr/bin/groff";

// Roff source with the escapes for a hyphen and a fixed space taken out, and
// font changes too unless `keepFonts`.
std::string Unescaped(const std::string& roff, bool keepFonts = false) {
    static const std::regex font(R"(\\f[BIRP])");
    std::string text = keepFonts ? roff : std::regex_replace(roff, font, "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\ )"), " ");
    return text;
}

// The section `name` of the tool's page, as roff source.
std::string ManSection(const std::string& name) {
    const std::string page = kavru_test::ReadText(SourcePath(kManPage));
    const size_t start = page.find("\n.SH " + name + "\n");
    if (start == std::string::npos) {
        return "";
    }
    return page.substr(start, page.find("\n.SH ", start + 1) - start);
}

// The OPTIONS section as a reader sees its words.
std::string OptionsSection() {
    return Unescaped(ManSection("OPTIONS"));
}

// `option` stands in the text as a word of its own: "-G" is not found in
// "--Generate", nor "--spct1" in "--spct10".
bool Lists(const std::string& text, const std::string& option) {
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const size_t end = at + option.size();
        const bool before = at == 0 || text[at - 1] != '-';
        const bool after = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (before && after) {
            return true;
        }
    }
    return false;
}

// Each entry of the Grendavale option table (the component rows' options and
// the others the parser declares), by its letter and by its long name.
TEST(ManPage, ListsEveryGrendavaleOption) {
    const std::string section = OptionsSection();
    ASSERT_FALSE(section.empty()) << "no OPTIONS section in " << kManPage;
    const auto options = kavru_test::GrendavaleOptionTable();
    for (const auto& [longName, shortName] : options) {
        EXPECT_TRUE(Lists(section, "-" + shortName)) << "-" << shortName << " (" << longName << ")";
        EXPECT_TRUE(Lists(section, "--" + longName)) << "--" << longName;
    }
    EXPECT_EQ(options.size(), 31u);
}

// The Tarnholm and Brackmoore options: every letter the usage of `-h` shows,
// and every long name of the families' getopt tables, which the usage leaves
// out.
TEST(ManPage, ListsEveryFirstFamilyOption) {
    const std::string section = OptionsSection();
    ASSERT_FALSE(section.empty()) << "no OPTIONS section in " << kManPage;

    const kavru_test::RunResult usage = kavru_test::RunProgram({KAVRU_BINARY, "-h"});
    ASSERT_EQ(usage.status, 0) << usage.err;
    std::set<std::string> letters;
    const std::regex usageLine(R"(\n  (-\w)\b)");
    for (std::sregex_iterator it(usage.out.begin(), usage.out.end(), usageLine), end; it != end; ++it) {
        letters.insert((*it)[1]);
    }
    EXPECT_EQ(letters, (std::set<std::string>{"-h", "-k", "-c", "-G", "-M", "-A", "-J", "-V"})) << usage.out;
    for (const std::string& letter : letters) {
        EXPECT_TRUE(Lists(section, letter)) << letter;
    }

    std::string tables;
    for (const char* source : {"core/options/UsageText.h", "core/options/TarnholmOptions.cpp",
                               "core/options/BrackmooreOptions.cpp", "core/app/kavruStitchermain.cpp"}) {
        tables += kavru_test::ReadText(SourcePath(source));
    }
    const std::regex longOption(R"re(\{"([^"]+)", \w+_argument, nullptr, '\w'\})re");
    std::set<std::string> longNames;
    for (std::sregex_iterator it(tables.begin(), tables.end(), longOption), end; it != end; ++it) {
        longNames.insert((*it)[1]);
    }
    // The thirteen both families share and the five of Brackmoore alone.
    EXPECT_EQ(longNames.size(), 18u);
    for (const std::string& name : longNames) {
        EXPECT_TRUE(Lists(section, "--" + name)) << "--" << name;
    }
}

// `groff -man -ww` reports every macro misuse and every warning of its own;
// neither page may draw one, and each has the sections a reader expects.
TEST(ManPage, RendersWithoutWarnings) {
    if (access(kGroff, X_OK) != 0) {
        GTEST_SKIP() << kGroff << " is not installed";
    }
    const struct {
        const char* page;
        std::vector<std::string> headings;
    } pages[] = {
        {kManPage, {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION", "EXIT STATUS", "EXAMPLES",
                    "SEE ALSO"}},
        {kConfigurationPage, {"NAME", "SYNOPSIS", "DESCRIPTION", "KEYS OF EVERY FAMILY", "TARNHOLM AND BRACKMOORE",
                              "GRENDAVALE", "FILES", "SEE ALSO"}},
    };
    for (const auto& p : pages) {
        const kavru_test::RunResult check = kavru_test::RunProgram({kGroff, "-man", "-ww", "-z", SourcePath(p.page)});
        EXPECT_EQ(check.status, 0) << p.page;
        EXPECT_EQ(check.out + check.err, "") << p.page;

        const kavru_test::RunResult text =
            kavru_test::RunProgram({kGroff, "-man", "-Tascii", "-P-cbou", SourcePath(p.page)});
        ASSERT_EQ(text.status, 0) << text.err;
        for (const std::string& heading : p.headings) {
            EXPECT_NE(text.out.find("\n" + heading + "\n"), std::string::npos) << p.page << ": " << heading;
        }
    }
    // The tool's page sends the reader to the reference, which is installed.
    EXPECT_NE(ManSection("SEE ALSO").find(".BR kavru\\-stitcher.conf (5)"), std::string::npos);
    EXPECT_NE(ManSection("CONFIGURATION").find(".BR kavru\\-stitcher.conf (5)"), std::string::npos);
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

// The example configurations tell the reader to change their generators, not
// the files, so the reference is where a key is explained: every key any of
// them sets must be in the section-5 page, in bold, whole (`Key0` is not
// found inside `Public Key0`).
TEST(ConfigurationPage, ListsEveryKeyOfTheExamples) {
    const std::string page = Unescaped(kavru_test::ReadText(SourcePath(kConfigurationPage)), true);
    std::set<std::string> described;
    const std::regex bold(R"(\\fB([^\\]+)\\f[RP])");
    for (std::sregex_iterator it(page.begin(), page.end(), bold), end; it != end; ++it) {
        described.insert((*it)[1]);
    }
    std::set<std::string> missing;
    size_t configurations = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(SourcePath("examples"))) {
        if (entry.path().extension() != ".txt") {
            continue;
        }
        const std::vector<std::string> keys = ConfigurationKeys(kavru_test::ReadText(entry.path().string()));
        if (std::find(keys.begin(), keys.end(), "PlatformType") == keys.end()) {
            continue;  // a manifest or a list, not a configuration
        }
        ++configurations;
        for (const std::string& key : keys) {
            if (described.count(key) == 0) {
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
    EXPECT_TRUE(missing.empty()) << "keys missing from " << kConfigurationPage << ":" << list;
}

// The words of one shell command line, double quotes grouping.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (std::isspace(static_cast<unsigned char>(c)) && !quoted) {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

// Every command of the EXAMPLES section, run as written on a copy of the
// example folder the package installs (the source tree's examples/), from
// the directory that holds the copy: each must succeed and write its image.
TEST(ManPage, ExamplesWorkOnACopyOfTheInstalledExamples) {
    std::string roff = ManSection("EXAMPLES");
    ASSERT_FALSE(roff.empty());
    roff = std::regex_replace(Unescaped(roff), std::regex(R"(\\\(dq)"), "\"");
    std::vector<std::string> commands;
    bool inExample = false;
    std::string pending;
    std::istringstream lines(roff);
    for (std::string line; std::getline(lines, line);) {
        if (line == ".EX" || line == ".EE") {
            inExample = line == ".EX";
            continue;
        }
        if (!inExample) {
            continue;
        }
        // A line ending in the escaped backslash continues on the next.
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\\e") == 0) {
            pending += line.substr(0, line.size() - 2) + " ";
            continue;
        }
        commands.push_back(pending + line);
        pending.clear();
    }
    ASSERT_GE(commands.size(), 6u) << roff;
    EXPECT_EQ(commands[0], "cp -r /usr/share/doc/kavru-stitcher/examples .");
    EXPECT_EQ(commands[1], "mkdir -p examples/out");

    kavru_test::TempDir root;
    fs::copy(SourcePath("examples"), root.file("examples"), fs::copy_options::recursive);
    fs::remove_all(root.file("examples/out"));
    fs::create_directories(root.file("examples/out"));
    // Each example writes an image of its own name.
    auto outputs = [&] {
        return static_cast<size_t>(std::distance(fs::directory_iterator(root.file("examples/out")),
                                                 fs::directory_iterator()));
    };
    size_t runs = 0;
    for (size_t i = 2; i < commands.size(); ++i) {
        std::vector<std::string> words = Words(commands[i]);
        ASSERT_FALSE(words.empty());
        if (words[0] == "bash") {
            ASSERT_EQ(words.size(), 3u) << commands[i];
            EXPECT_EQ(words[2], "/usr/bin/kavru-stitcher");
            const kavru_test::RunResult run =
                kavru_test::RunProgram({"/bin/bash", words[1], KAVRU_BINARY}, root.path());
            EXPECT_EQ(run.status, 0) << commands[i] << "\n" << run.out << run.err;
            continue;
        }
        ASSERT_EQ(words[0], "kavru-stitcher") << commands[i];
        const size_t before = outputs();
        const kavru_test::RunResult run =
            kavru_test::RunTool(std::vector<std::string>(words.begin() + 1, words.end()), root.path());
        EXPECT_EQ(run.status, 0) << commands[i] << "\n" << run.out << run.err;
        EXPECT_EQ(outputs(), before + 1) << commands[i] << ": no new image in examples/out";
        ++runs;
    }
    EXPECT_GE(runs, 5u);
}

}  // namespace
