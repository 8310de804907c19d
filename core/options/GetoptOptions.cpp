/*
 * Runs one family's getopt_long pass from its Grammar tables. Each letter getopt_long returns is
 * first looked up among the action letters, whose StitchOptions setter is then called with true
 * through its member pointer. Any other letter must be -c, -k, -h or -V, or it leads to the usage
 * stop with status 1. A std::exception caught around the loop is printed and leaves no action
 * required.
 */
#include "GetoptOptions.h"

#include <cstdio>
#include <exception>
#include <string>

#include "FatalStop.h"

GetoptOptions::GetoptOptions(const Grammar& familyGrammar) : grammar(familyGrammar) {}

void GetoptOptions::PrintAllOptions() {
    std::fputs(grammar.usageOptions, stdout);
    std::fputs(grammar.usageExamples, stdout);
}

void GetoptOptions::UsageAndExit(int status) {
    throw FatalStop(std::string(grammar.usageOptions) + grammar.usageExamples, status);
}

void GetoptOptions::StorePath(std::string& path) {
    if (grammar.strict && !path.empty()) {
        UsageAndExit(1);
    }
    path = optarg;
}

void GetoptOptions::Parse(int argc, char* argv[]) {
    try {
        // Set back to 1 so getopt_long starts again from the first argument after the generic pass
        // has already walked the vector.
        optind = 1;
        bool actionGiven = false;
        int letter;
        while ((letter = getopt_long(argc, argv, grammar.optionString, grammar.longOptions,
                                     nullptr)) != -1) {
            const Action* action = nullptr;
            // The scan does not stop at a match, so the last entry with this letter wins.
            for (size_t i = 0; i < grammar.actionCount; ++i) {
                if (grammar.actions[i].letter == letter) {
                    action = &grammar.actions[i];
                }
            }
            if (action != nullptr) {
                // Under strict any second action letter is refused, including the same letter
                // given twice.
                if (grammar.strict && actionGiven) {
                    UsageAndExit(1);
                }
                (StitchOptions::Instance()->*action->set)(true);
                actionGiven = true;
                continue;
            }
            switch (letter) {
            case 'c':
                StorePath(configFile);
                break;
            case 'k':
                StorePath(platformXml);
                break;
            case 'h':
                UsageAndExit(0);
            case 'V':
                // -V throws with an empty text and status 0, so no usage is attached.
                throw FatalStop("", 0);
            default:
                UsageAndExit(1);
            }
        }
        // Counts words, not options: "-kx.xml -ccfg.txt -G" is too short.
        if (argc <= 4) {
            UsageAndExit(0);
        }
        // Reached only when the loop ended normally and more than four words followed the program
        // name.
        actionRequired = true;
    } catch (const std::exception& e) {
        std::printf("\nCould not process the supplied options!\n");
        std::printf("Details: %s\n", e.what());
        actionRequired = false;
    }
}
