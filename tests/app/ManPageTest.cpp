// The installed man page against the options the tool really takes, and
// against groff's own checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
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

const char kManPage[] = "doc/kavru-stitcher.1";
const char kGroff[] = "/usr/bin/groff";

// The OPTIONS section as a reader sees its words: roff's escapes for a
// hyphen, a fixed space and a font change taken out.
std::string OptionsSection() {
    const std::string page = kavru_test::ReadText(SourcePath(kManPage));
    const size_t start = page.find("\n.SH OPTIONS\n");
    if (start == std::string::npos) {
        return "";
    }
    const std::string roff = page.substr(start, page.find("\n.SH ", start + 1) - start);
    static const std::regex font(R"(\\f[BIRP])");
    std::string text = std::regex_replace(roff, font, "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\ )"), " ");
    return text;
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
// the page must draw none, and have the sections a man page reader expects.
TEST(ManPage, RendersWithoutWarnings) {
    if (access(kGroff, X_OK) != 0) {
        GTEST_SKIP() << kGroff << " is not installed";
    }
    const kavru_test::RunResult check =
        kavru_test::RunProgram({kGroff, "-man", "-ww", "-z", SourcePath(kManPage)});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out + check.err, "");

    const kavru_test::RunResult text =
        kavru_test::RunProgram({kGroff, "-man", "-Tascii", "-P-cbou", SourcePath(kManPage)});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* heading :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION", "EXIT STATUS", "EXAMPLES"}) {
        EXPECT_NE(text.out.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
    }
}

}  // namespace
