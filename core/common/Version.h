// The tool's version and the banner every run starts with; the option
// parsers of all families show the same banner for -V.
#pragma once

// The tool's version, shown in the banner.
constexpr const char* KAVRU_STITCHER_VERSION = "1.2.0";

// "Kavru Stitcher <version>", then the build date and time.
void PrintVersionBanner();
