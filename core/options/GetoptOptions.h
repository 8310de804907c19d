// The getopt_long-based command lines of the Tarnholm and Brackmoore
// families. Both read the whole argument vector again after the generic
// pass (restarting getopt_long at optind 1, on the vector as that pass
// permuted it) and record their actions in StitchOptions.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <string>

#include "FamilyOptions.h"
#include "StitchOptions.h"

class GetoptOptions : public FamilyOptions {
public:
    // An action letter and the StitchOptions flag it sets.
    struct Action {
        int letter;
        void (StitchOptions::*set)(bool);
    };

    // How one family reads its command line.
    struct Grammar {
        const char* optionString;
        const struct option* longOptions;  // terminated by a zero entry
        const Action* actions;
        size_t actionCount;
        // Brackmoore: one action per command line, -c and -k at most once.
        bool strict;
        const char* usageOptions;
        const char* usageExamples;
    };

    explicit GetoptOptions(const Grammar& grammar);

    // Stops the run (FatalStop) with the usage text for -h (0), for an option the
    // family does not handle (1), for a second action or path when strict
    // (1), and for four words or fewer after the program name (0).
    void Parse(int argc, char* argv[]) override;
    void PrintAllOptions() override;

private:
    [[noreturn]] void UsageAndExit(int status);
    // Stores a -c or -k argument; a second one is refused when strict.
    void StorePath(std::string& path);

    const Grammar& grammar;
};
