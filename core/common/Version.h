// The tool's version and the banner every run starts with; the option
// parsers of all families show the same banner for -V.
#pragma once

// "Kavru Stitcher <version>", then the build date and time. The version is
// the changelog's (the build passes it in); the date and time are
// SOURCE_DATE_EPOCH's when the build was configured with it.
void PrintVersionBanner();
