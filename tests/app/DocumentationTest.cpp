// The README and the Makefile against what the tool and the build really offer.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <sstream>
#include <string>

#include "GrendavaleComponents.h"
#include "TestSupport.h"

namespace {

std::string SourcePath(const std::string& relative) {
    return std::string(KAVRU_SOURCE_DIR) + "/" + relative;
}

// `-h` prints only the first families' usage, so the README is where a user
// finds the Grendavale options: each entry of the option table (the
// component rows' options and the others the parser declares) must be there.
TEST(Readme, ListsEveryGrendavaleOption) {
    const std::string readme = kavru_test::ReadText(SourcePath("README.md"));
    const size_t start = readme.find("### Grendavale options");
    ASSERT_NE(start, std::string::npos);
    const std::string section = readme.substr(start, readme.find("\n## ", start) - start);
    std::string table = kavru_test::ReadText(SourcePath("core/options/GrendavaleOptions.cpp"));
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if (row.option != nullptr) {
            table += std::string("(\"") + row.option + "\"\n";
        }
    }
    const std::regex entry(R"re(\("([^",]+),(\w)")re");
    size_t options = 0;
    for (std::sregex_iterator it(table.begin(), table.end(), entry), end; it != end; ++it, ++options) {
        const std::string longName = (*it)[1], shortName = (*it)[2];
        const bool listed = section.find("`-" + shortName) != std::string::npos ||
                            (std::isdigit(static_cast<unsigned char>(shortName[0])) &&
                             section.find("`-0` to `-8`") != std::string::npos);
        EXPECT_TRUE(listed) << "-" << shortName << " (" << longName << ")";
    }
    EXPECT_EQ(options, 31u);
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
