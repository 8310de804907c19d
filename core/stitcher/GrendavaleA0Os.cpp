// Grendavale OS images: the OSIP header built from the OS XML, followed by
// the OS images it lists.
#include <cstdio>

#include "GrendavaleA0.h"

bool GrendavaleA0::StitchPreSignedOSImage(const std::string&, const std::string&) {
    std::fprintf(stderr, "GrendavaleA0: the OS image is not built yet\n");
    return false;
}

bool GrendavaleA0::StitchOSImage(const std::string&, const std::string&) {
    std::fprintf(stderr, "GrendavaleA0: the OS image with verification records is not built yet\n");
    return false;
}
