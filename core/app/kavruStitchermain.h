// The run driver: the generic command-line pass every run starts with, and
// (later) the hand-over to the platform family's options and stitcher.
#pragma once

#include <memory>
#include <string>

#include "Version.h"

class IExternalStitcher;
class IOptions;
class StitcherFactory;


class kavruStitchermain {
public:
    kavruStitchermain();
    ~kavruStitchermain();
    kavruStitchermain(const kavruStitchermain&) = delete;
    kavruStitchermain& operator=(const kavruStitchermain&) = delete;

    // Runs the generic pass and then the run dispatch: configuration cache,
    // platform type, platform XML, the family's options, the stitcher. The
    // result becomes the exit status (true 0, false 1).
    bool ParseCommandline(int argc, char* argv[]);

    // "PlatformType" of the configuration ("" when absent); a configuration
    // that cannot be read stops the run.
    std::string GetPlatformType(const std::string& configPath);
    // "platformXML" of the configuration ("" when absent).
    std::string GetPlatformXmlPath(const std::string& configPath);
    // Makes the platform's stitcher (possibly none) into `stitcher`.
    void CreateInterfaces(const std::string& platformType);

    // Banner, -h, -V, -c and -k. Stops the run (FatalStop) for -h and -V
    // (status 0) and for an empty command line (status 1); otherwise returns
    // true.
    bool ParseGenericOptions(int argc, char* argv[]);

    // Version banner; also shown by the family option parsers.
    static void ShowVersion();
    // Generic usage text.
    static void PrintAllOptions();
    static std::string UsageText();

    const std::string& GetConfigFile() const { return configFile; }
    const std::string& GetPlatformXml() const { return platformXml; }

private:
    std::string configFile;   // -c
    std::string platformXml;  // -k, or "platformXML" for GRDVLA0
    IExternalStitcher* stitcher;
    std::unique_ptr<StitcherFactory> factory;
    // The family's options until a stitcher takes them over; released then.
    std::unique_ptr<IOptions> options;
};
