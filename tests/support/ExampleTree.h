// The repository's example sets copied into a scratch directory, for runs of
// the tool that change a configuration or replace one of its inputs.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace kavru_test {

using ConfigEdits = std::vector<std::pair<std::string, std::string>>;

// Where the example sets and their outputs lie in the copy.
inline const std::string kExamplesOut = "examples/out";
inline const std::string kGrendavaleExamples = "examples/grendavale/";
inline const std::string kFirstFamilyExamples = "examples/first-families/";

// Copies examples/ into `root`, with an empty examples/out.
void CopyExamples(const TempDir& root);

// Writes into `root` a copy of the configuration `base` (relative to
// `root`) with each key of `edits` set to its value, added when absent;
// returns the copy's name relative to `root`.
std::string EditedConfig(const TempDir& root, const std::string& base, const ConfigEdits& edits);

// The names in the directory `dir` of `root`.
std::set<std::string> Listing(const TempDir& root, const std::string& dir);

}  // namespace kavru_test
