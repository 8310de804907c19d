// Command line of the Tarnholm family (TRHC0, TRHD0, TRHD1): -A unsigned
// upper firmware, -G final image from signed parts, -M unsigned MIP, in any
// combination.
#pragma once

#include <string>

#include "GetoptOptions.h"

class TarnholmOptions : public GetoptOptions {
public:
    TarnholmOptions();

    void Clear() override;

    // "ImageType", printed as "\nImage Type : <value>" (no line end).
    std::string GetImageType(const std::string& configPath);

    // Checks and loads the configuration for the unsigned upper firmware.
    void InitializeConfigurationFileForUnsignedQVFirmware(const std::string& path);
};
