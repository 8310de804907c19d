// The run driver: the generic command-line pass every run starts with, and
// (later) the hand-over to the platform family's options and stitcher.
#pragma once

#include <string>

// The tool's version, shown in the banner.
constexpr const char* KAVRU_STITCHER_VERSION = "1.2.0";

class kavruStitchermain {
public:
    kavruStitchermain();
    ~kavruStitchermain();
    kavruStitchermain(const kavruStitchermain&) = delete;
    kavruStitchermain& operator=(const kavruStitchermain&) = delete;

    // Runs the generic pass and then the rest of the run; the result
    // becomes the exit status (true 0, false 1).
    bool ParseCommandline(int argc, char* argv[]);

    // Banner, -h, -V, -c and -k. Ends the process for -h and -V (status 0)
    // and for an empty command line (status 1); otherwise returns true.
    bool ParseGenericOptions(int argc, char* argv[]);

    // Version banner; also shown by the family option parsers.
    static void ShowVersion();
    // Generic usage text.
    static void PrintAllOptions();

    const std::string& GetConfigFile() const { return configFile; }
    const std::string& GetPlatformXml() const { return platformXml; }

private:
    std::string configFile;   // -c
    std::string platformXml;  // -k
};
