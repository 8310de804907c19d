// The Grendavale option table as the parser declares it, for the tests that
// check a document lists every option.
#pragma once

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "GrendavaleComponents.h"
#include "TestSupport.h"

namespace kavru_test {

// (long name, letter) of each entry: the component rows' options and the
// others the option parser declares, in the order they are declared.
inline std::vector<std::pair<std::string, std::string>> GrendavaleOptionTable() {
    std::string table = ReadText(std::string(KAVRU_SOURCE_DIR) + "/core/options/GrendavaleOptions.cpp");
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        if (row.option != nullptr) {
            table += std::string("(\"") + row.option + "\"\n";
        }
    }
    std::vector<std::pair<std::string, std::string>> options;
    const std::regex entry(R"re(\("([^",]+),(\w)")re");
    for (std::sregex_iterator it(table.begin(), table.end(), entry), end; it != end; ++it) {
        options.emplace_back((*it)[1], (*it)[2]);
    }
    return options;
}

}  // namespace kavru_test
