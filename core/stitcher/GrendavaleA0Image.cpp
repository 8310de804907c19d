// Grendavale integrated firmware images: composed and signed from the
// components, or assembled from pre-signed components.
#include <cstdio>

#include "GrendavaleA0.h"

bool GrendavaleA0::StitchIntegratedFwImage(const std::string&, const std::string&) {
    std::fprintf(stderr, "GrendavaleA0: the signed integrated firmware image is not built yet\n");
    return false;
}

bool GrendavaleA0::StitchPreSignedIntegratedFwImage(const std::string&, const std::string&) {
    std::fprintf(stderr,
                 "GrendavaleA0: the integrated firmware image from pre-signed components is not "
                 "built yet\n");
    return false;
}

bool GrendavaleA0::StitchPreSignedFwImages(const std::string&, const std::string&) {
    return false;
}
