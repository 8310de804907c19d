// Command line of the Grendavale family, read with boost.program_options.
// Its lasting effect is on the stitch flags, the SPAT serial number and the
// user ID of GrendavaleStitchOptions. There is no -k: the platform XML comes
// from the configuration key "platformXML".
#pragma once

#include <string>

#include <boost/program_options/options_description.hpp>

#include "FamilyOptions.h"

class GrendavaleOptions : public FamilyOptions {
public:
    GrendavaleOptions();
    ~GrendavaleOptions() override;

    // Never ends the process: a rejected command line prints its reason and
    // leaves no action required.
    void Parse(int argc, char* argv[]) override;
    void Clear() override;
    // The option table in the library's help layout; filled by Parse.
    void PrintAllOptions() override;

    // "ImageType", printed as "\nImage Type : <value> " (no line end).
    std::string GetImageType(const std::string& configPath);

    // Loads the platform XML and warns when it is not a GRDVLA0 one.
    void InitializePlatformXmlFile(const std::string& path);

private:
    boost::program_options::options_description commandLineOptions;
};
