#include "Version.h"

#include <cstdio>

void PrintVersionBanner() {
    std::printf("\nKavru Stitcher %s \n", KAVRU_STITCHER_VERSION);
    std::printf("\n");
    std::printf("Build date and time: %s %s\n\n", __DATE__, __TIME__);
}
