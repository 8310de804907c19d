// Platform identifiers, the family each belongs to, and the OS-XML XPaths
// shared by every subsystem.
//
// The identifiers are compared as whole strings, byte for byte and
// case-sensitively. Each translation unit gets its own copy (namespace-scope
// const has internal linkage), so no unit depends on another's static
// initialisation order.
#pragma once

#include <string>

namespace PLATFORM_STEPPING {
const std::string STR_TARNHOLM_C0_PLATFORM = "TRHC0";
const std::string STR_TARNHOLM_D0_PLATFORM = "TRHD0";
const std::string STR_TARNHOLM_D1_PLATFORM = "TRHD1";
const std::string STR_BRACKMOORE_A0_PLATFORM = "BRMA0";
const std::string STR_BRACKMOORE_B0_PLATFORM = "BRMB0";
const std::string STR_BRACKMOORE_C0_PLATFORM = "BRMC0";
const std::string STR_BRACKMOORE_PLUS_B0_PLATFORM = "BRMPB0";
const std::string STR_GRENDAVALE_A0_PLATFORM = "GRDVLA0";
// Later Grendavale steppings, served by the A0 stitcher and options.
const std::string STR_GRENDAVALE_B0_PLATFORM = "GRDVLB0";
const std::string STR_GRENDAVALE_C0_PLATFORM = "GRDVLC0";

inline bool IsTarnholm(const std::string& platform) {
    return platform == STR_TARNHOLM_C0_PLATFORM || platform == STR_TARNHOLM_D0_PLATFORM ||
           platform == STR_TARNHOLM_D1_PLATFORM;
}

// D0 and D1, which one stitcher serves as D0.
inline bool IsTarnholmD(const std::string& platform) {
    return platform == STR_TARNHOLM_D0_PLATFORM || platform == STR_TARNHOLM_D1_PLATFORM;
}

// Every Brackmoore stepping, the plus variant included.
inline bool IsBrackmoore(const std::string& platform) {
    return platform == STR_BRACKMOORE_A0_PLATFORM || platform == STR_BRACKMOORE_B0_PLATFORM ||
           platform == STR_BRACKMOORE_C0_PLATFORM || platform == STR_BRACKMOORE_PLUS_B0_PLATFORM;
}

inline bool IsBrackmoorePlus(const std::string& platform) {
    return platform == STR_BRACKMOORE_PLUS_B0_PLATFORM;
}

inline bool IsGrendavale(const std::string& platform) {
    return platform == STR_GRENDAVALE_A0_PLATFORM || platform == STR_GRENDAVALE_B0_PLATFORM ||
           platform == STR_GRENDAVALE_C0_PLATFORM;
}
}  // namespace PLATFORM_STEPPING

namespace OS_STITCHING_XPATHS {
const std::string OS_IMAGE_NODE = "//osip_header/os_image";
const std::string SIGN_FLAG = "//osip_header/os_image/is_image_signed";
const std::string OS_IMAGE_FILEPATH = "//osip_header/os_image/image_filepath";
}  // namespace OS_STITCHING_XPATHS
