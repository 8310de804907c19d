/*
 * Reads the Grendavale command line with boost.program_options and hands the outcome to
 * GrendavaleStitchOptions. Parse builds the option table afresh on each call and adds it to
 * commandLineOptions, which PrintAllOptions prints. The table holds the components in help order,
 * the SPAT serial number and user ID, the OS row, and the ifwi, version and trace options. Each
 * component whose long option was given becomes selected. Clear deselects every row and the IFWI
 * flag. GetImageType and InitializePlatformXmlFile use the readers that FamilyOptions constructs.
 */
#include "GrendavaleOptions.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

#include "GrendavaleStitchOptions.h"
#include "PlatformConfig.h"
#include "PlatformStepping.h"
#include "StitchOptions.h"
#include "utils.h"

namespace po = boost::program_options;

namespace {

// The option's long name, as the parse result knows it: "scu" of "scu,S".
std::string LongName(const char* option) {
    // With no comma, find returns npos and substr keeps the whole text; "help,h" gives "help".
    const std::string text = option;
    return text.substr(0, text.find(','));
}

po::typed_value<std::string>* Text() {
    // Every option built with this stores "" when absent, so the parse result holds its key
    // whether or not it was given.
    return po::value<std::string>()->default_value("");
}

void AddComponentOption(po::options_description& table, GrdvlComponent component) {
    // Added with only a name and help, so these options take no value: they are switches whose
    // presence alone selects the component.
    const GrdvlComponentRow& row = GrdvlRow(component);
    table.add_options()(row.option, row.optionHelp);
}

void AddOptionTable(po::options_description& table) {
    // clang-format off
    table.add_options()
        ("help,h", "Print usage message")
        ("configuration file,c", Text(), "Configuration that contains all the paths to ingredients");
    // Components come in the order GrdvlInPlaceOrder derives from each row's helpOrder.
    for (const GrdvlComponent component : GrdvlInPlaceOrder<&GrdvlComponentRow::helpOrder>()) {
        AddComponentOption(table, component);
    }
    table.add_options()
        ("sn,Z", Text(), "Optional argument. Device serial number for SPAT header.")
        ("uid,W", Text(), "Optional argument. User ID for SPAT header.");
    // The OS image is selected among the optional arguments.
    AddComponentOption(table, GrdvlComponent::Os);
    table.add_options()
        ("ifwi,G", "Optional argument. Option to Generate an IFWI from Pre-Signed Components")
        ("version,V", Text(), "Optional argument. Option to display the current version of Kavru Stitcher Tool")
        ("trace,t", Text(), "Optional argument. Display memory trace information.");
    // clang-format on
}

}  // namespace

GrendavaleOptions::GrendavaleOptions() : commandLineOptions("") {}

GrendavaleOptions::~GrendavaleOptions() = default;

void GrendavaleOptions::Parse(int argc, char* argv[]) {
    po::options_description table("Command Line Options");
    AddOptionTable(table);
    po::options_description all;
    all.add(table);
    // commandLineOptions is filled only here; before the first Parse it holds no options for
    // PrintAllOptions to show.
    commandLineOptions.add(table);

    try {
        po::variables_map given;
        // An unknown option or a malformed argument makes the parser throw, so the catch below
        // runs before this call sets any flag.
        po::store(po::parse_command_line(argc, argv, all), given);

        GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
        // This only sets flags to true; a component not named keeps whatever flag it already had,
        // so Clear is what resets selections.
        for (const GrdvlComponentRow& row : kGrdvlComponents) {
            if (row.option != nullptr && given.count(LongName(row.option))) {
                store->SetSelected(row.id, true);
            }
        }
        // Both have a default, so both are stored on every parse.
        if (given.count("sn")) {
            store->SetSerialNumber(given["sn"].as<std::string>());
        }
        if (given.count("uid")) {
            store->SetUserID(given["uid"].as<std::string>());
        }
        // ifwi is a plain switch with no default, so only a given -G or --ifwi sets the flag.
        if (given.count("ifwi")) {
            store->SetIsIfwiStitching(true);
        }
        // "version" has a default too: every successful parse shows the
        // banner again.
        if (given.count("version")) {
            ShowVersion();
        }
        // Help prints the table but does not stop the parse; actionRequired is still set to true
        // below.
        if (given.count("help")) {
            PrintAllOptions();
        }
        actionRequired = true;
    } catch (const std::exception& e) {
        std::printf("\n Error Could not process the supplied options!\n");
        std::printf("Details: %s\n", e.what());
        actionRequired = false;
    }
}

void GrendavaleOptions::Clear() {
    // Deselects every row of kGrdvlComponents, including any row without option text, together
    // with the IFWI flag; the serial number and user ID are left as they were.
    GrendavaleStitchOptions* store = GrendavaleStitchOptions::Instance();
    for (const GrdvlComponentRow& row : kGrdvlComponents) {
        store->SetSelected(row.id, false);
    }
    store->SetIsIfwiStitching(false);
}

void GrendavaleOptions::PrintAllOptions() {
    std::fflush(stdout);
    std::cout << commandLineOptions << std::endl;
}

std::string GrendavaleOptions::GetImageType(const std::string& configPath) {
    std::string imageType = ReadImageType(configPath);
    // The value is followed by a single space and no newline, so the next output continues on the
    // same line.
    std::printf("\nImage Type : %s", imageType.c_str());
    std::printf(" ");
    return imageType;
}

void GrendavaleOptions::InitializePlatformXmlFile(const std::string& path) {
    std::printf("using XML file: [%s]\n", path.c_str());
    // The path is stored in platformConfig before FileCheck runs, and the XML is loaded last.
    platformConfig->SetFile(path);
    Utilities::FileCheck(path, "platform XML file");
    std::string identity = platformConfig->LoadPlatformXmlFile();
    // An OS-XML run skips the comparison; otherwise any identity other than the Grendavale A0
    // string only warns, and the run goes on.
    if (!StitchOptions::Instance()->GetIsOSXml() &&
        identity != PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM) {
        WarnPlatformMismatch(PLATFORM_STEPPING::STR_GRENDAVALE_A0_PLATFORM);
    }
}
