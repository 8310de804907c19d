// Matching the tool's standard output and standard error as whole texts in
// which a few parts vary from build to build or run to run.
#pragma once

#include <regex>
#include <string>

namespace kavru_test {

// `expected` is the exact text, except for these markers:
//   <BANNER>     the version banner (its build date and time vary)
//   <STOPWATCH>  the stopwatch line and the empty line after it
//   <ANY>        any text up to the end of its line (library messages,
//                the program path in getopt's diagnostics)
inline std::regex ToolTextPattern(const std::string& expected) {
    static const struct {
        const char* marker;
        const char* pattern;
    } kMarkers[] = {
        {"<BANNER>",
         "\nKavru Stitcher 1\\.2\\.0 \n\nBuild date and time: [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} "
         "[0-9]{2}:[0-9]{2}:[0-9]{2}\n\n"},
        {"<STOPWATCH>", "Elapsed Stitching Time: [0-9]+\\.[0-9]{2} s\n\n"},
        {"<ANY>", "[^\n]*"},
    };
    std::string pattern;
    size_t at = 0;
    while (at < expected.size()) {
        bool matched = false;
        for (const auto& m : kMarkers) {
            const std::string marker = m.marker;
            if (expected.compare(at, marker.size(), marker) == 0) {
                pattern += m.pattern;
                at += marker.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            const char c = expected[at++];
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
                pattern += '\\';
            }
            pattern += c;
        }
    }
    return std::regex(pattern);
}

inline bool MatchesToolText(const std::string& actual, const std::string& expected) {
    return std::regex_match(actual, ToolTextPattern(expected));
}

}  // namespace kavru_test
