#include "Version.h"

#include <cstdio>

// Without SOURCE_DATE_EPOCH the compiler's date is the build date.
#ifndef KAVRU_BUILD_DATE
#define KAVRU_BUILD_DATE __DATE__
#define KAVRU_BUILD_TIME __TIME__
#endif

void PrintVersionBanner() {
    std::printf("\nKavru Stitcher %s \n", KAVRU_VERSION);
    std::printf("\n");
    std::printf("Build date and time: %s %s\n\n", KAVRU_BUILD_DATE, KAVRU_BUILD_TIME);
}
