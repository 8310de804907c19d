// Platform identifiers and the OS-XML XPaths shared by every subsystem.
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
}  // namespace PLATFORM_STEPPING

namespace OS_STITCHING_XPATHS {
const std::string OS_IMAGE_NODE = "//osip_header/os_image";
const std::string SIGN_FLAG = "//osip_header/os_image/is_image_signed";
const std::string OS_IMAGE_FILEPATH = "//osip_header/os_image/image_filepath";
}  // namespace OS_STITCHING_XPATHS
