// Command line of the Brackmoore family (BRMA0, BRMB0, BRMC0, BRMPB0): one
// action of -A, -G, -J, -M and the long option "Generate Signed Soft Sku
// File"; -c and -k at most once each.
#pragma once

#include <string>

#include "GetoptOptions.h"

class BrackmooreOptions : public GetoptOptions {
public:
    BrackmooreOptions();

    void Clear() override;

    // "ImageType", unprinted.
    std::string GetImageType(const std::string& configPath);

    // Checks and loads the configuration with the family's file set.
    void InitializeConfigurationFile(const std::string& path);
    // Loads the platform XML and warns when it is not a BRMA0 one.
    void InitializePlatformXmlFile(const std::string& path);
};
