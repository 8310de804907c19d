// Pieces shared by the usage texts and long-option tables of the generic
// pass and the getopt-based family passes. Macros, so that each text stays
// one literal.
#pragma once

// The lines are tab-aligned, and the head ends with the -G line. A family text appends its own
// action lines after it and closes with KAVRU_USAGE_VERSION.
#define KAVRU_USAGE_HEAD                                                        \
    "This program is used to build firmware and OS images\n"                    \
    "\n"                                                                        \
    "   Options\t\tDescription\n"                                               \
    "\n"                                                                        \
    "  -h --help\t\tprint this help message and exit\n"                         \
    "  -k platform.xml\tspecify the platform XML file\n"                        \
    "  -c Config.txt  \tspecify the Configuration file\n"                       \
    "  -G             \tGenerate final IFWI image from signed components\n"

// The wide gap after "unsigned" is part of the literal, so the help prints it as it stands.
#define KAVRU_USAGE_UNSIGNED_MIP "  -M             \tGenerate unsigned   MIP file\n"
#define KAVRU_USAGE_UNSIGNED_QV \
    "  -A             \tGenerate unsigned Upper Firmware (QV, Supplemental, Hooks)\n"
// Only texts that include this piece list -J; Tarnholm's options text does not.
#define KAVRU_USAGE_SOFT_SKU "  -J             \tGenerate Unsigned Soft Sku File\n"
// Meant to come last in an options text. Its two newlines leave a blank line between the option
// list and the examples that PrintAllOptions prints next.
#define KAVRU_USAGE_VERSION "  -V --version   \tprint the version number and exit.\n\n"

// Long options the family tables share, in table order.
#define KAVRU_LONG_OPTIONS_HEAD                  \
    {"help", no_argument, nullptr, 'h'},         \
    {"version", no_argument, nullptr, 'V'},      \
    {"Sign DnX", no_argument, nullptr, 'S'}

// These long names contain spaces, so each must be given as a single quoted argument such as
// --"Generate final IFWI". Each one returns the same letter as its short option.
#define KAVRU_LONG_OPTIONS_FIRMWARE                                         \
    {"Generate Unsigned MIP", no_argument, nullptr, 'M'},                   \
    {"Generate Signed MIP", no_argument, nullptr, 'm'},                     \
    {"Generate Unsigned patch", no_argument, nullptr, 'P'},                 \
    {"Generate final IFWI", no_argument, nullptr, 'G'},                     \
    {"Generate Unsigned Velun Firmware Only", no_argument, nullptr, 'I'},   \
    {"Generate Unsigned QV Firmware Only", no_argument, nullptr, 'A'},      \
    {"Generate Signed QV Firmware Only", no_argument, nullptr, 'U'}

// The all-zero entry ends the table for getopt_long, so this piece must come last in any table
// that uses it.
#define KAVRU_LONG_OPTIONS_TAIL                               \
    {"Platform XML", required_argument, nullptr, 'k'},        \
    {"Config File", required_argument, nullptr, 'c'},         \
    {"Trace Memory Usage", no_argument, nullptr, 't'},        \
    {nullptr, 0, nullptr, 0}
