// A header block composed from the template of a platform XML: the UMIP
// streams every "hdr_node" of the XML's second header into its 64 KiB, then
// takes its sector and block checksums. The platform identity is read from
// the same document.
#include <string>

#include "FuzzSupport.h"
#include "Headers.h"
#include "PlatformConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kavru_fuzz::FreshState fresh;
    const std::string path = kavru_fuzz::WriteScratchFile("platform.xml", data, size);
    kavru_fuzz::RunGuarded([&] {
        UMIP_HeaderBlock umip;
        umip.Compose(path);
    });
    kavru_fuzz::RunGuarded([&] {
        PlatformConfig platform;
        platform.SetFile(path);
        platform.LoadPlatformXmlFile();
    });
    return 0;
}
