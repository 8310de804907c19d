/*
 * Reads the generic part of the command line: it prints the version banner, keeps the -c
 * configuration file and -k platform XML paths, and ends the process for help, version or an empty
 * command line. ParseCommandline runs ParseGenericOptions first and returns false only if that
 * pass does. The family letters G, M, A and J are accepted here and left for a later pass. The
 * usage text sits in two constant blocks printed one after the other.
 */
#include "kavruStitchermain.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "PlatformStepping.h"

namespace {

// G, M, A and J are read by the family pass; they stand here only so that
// this pass accepts them silently.
const char kGenericOptionString[] = "hVGMAJc:k:";

// getopt_long stops at the all-null entry, and it returns each entry's last field as the option
// letter, so a long form and its short form reach the same case.
const struct option kGenericOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"Config File", required_argument, nullptr, 'c'},
    {"Platform XML", required_argument, nullptr, 'k'},
    {nullptr, 0, nullptr, 0},
};

const char kUsageOptions[] =
    "This program is used to build firmware and OS images\n"
    "\n"
    "   Options\t\tDescription\n"
    "\n"
    "  -h --help\t\tprint this help message and exit\n"
    "  -k platform.xml\tspecify the platform XML file\n"
    "  -c Config.txt  \tspecify the Configuration file\n"
    "  -G             \tGenerate final IFWI image from signed components\n"
    "  -M             \tGenerate unsigned   MIP file\n"
    "  -A             \tGenerate unsigned Upper Firmware (QV, Supplemental, Hooks)\n"
    "  -J             \tGenerate Unsigned Soft Sku File\n"
    "  -V --version   \tprint the version number and exit.\n"
    "\n";

const char kUsageExamples[] =
    "usage:\n"
    "  to Stitch ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -G \n"
    "\n"
    "  to Generate Unsigned Upper Firmware (QV, Supplemental, Hooks) ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -A\n"
    "\n"
    "  to Generate an UnSigned MIP file : output designated by 'ImageName'----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -M\n"
    "\n"
    "  to Generate an OS image: \n"
    "      kavru-stitcher -k platform.xml -c config.txt\n"
    "\n"
    "  to Generate Unsigned Soft Sku file ----\n"
    "      kavru-stitcher -k platform.xml -c config.txt -J\n"
    "\n"
    "Both platform.xml and config.txt files are required.\n";

}  // namespace

kavruStitchermain::kavruStitchermain() = default;

kavruStitchermain::~kavruStitchermain() = default;

bool kavruStitchermain::ParseCommandline(int argc, char* argv[]) {
    if (!ParseGenericOptions(argc, argv)) {
        return false;
    }
    // The run dispatch (configuration cache, platform family, family pass
    // and stitcher) continues from here.
    return true;
}

// The banner is printed before any option is read, so -h and -V also show it first.
bool kavruStitchermain::ParseGenericOptions(int argc, char* argv[]) {
    ShowVersion();
    try {
        int letter;
        // Each call returns the next option letter, or -1 once the options end; for c and k,
        // optarg points into argv and assigning it copies the text into the member string.
        while ((letter = getopt_long(argc, argv, kGenericOptionString, kGenericOptions,
                                     nullptr)) != -1) {
            switch (letter) {
            case 'V':
                std::exit(0);
            case 'h':
                PrintAllOptions();
                std::exit(0);
            case 'c':
                configFile = optarg;
                break;
            case 'k':
                platformXml = optarg;
                break;
            default:
                // Family letters, and options getopt_long has already
                // reported on standard error: the family pass decides.
                break;
            }
        }
        // Checked after the loop: with no arguments (argc 1, only the program name) the loop ends
        // at once, and the usage is shown with status 1.
        if (argc < 2) {
            PrintAllOptions();
            std::exit(1);
        }
    } catch (const std::exception& e) {
        // An exception while storing the paths is reported here, and the pass still returns true.
        std::printf("\nCould not parse out the configuration File!\n");
        std::printf("Details: %s\n", e.what());
    }
    return true;
}

void kavruStitchermain::ShowVersion() {
    std::printf("\nKavru Stitcher %s \n", KAVRU_STITCHER_VERSION);
    std::printf("\n");
    std::printf("Build date and time: %s %s\n\n", __DATE__, __TIME__);
}

void kavruStitchermain::PrintAllOptions() {
    std::fputs(kUsageOptions, stdout);
    std::fputs(kUsageExamples, stdout);
}
