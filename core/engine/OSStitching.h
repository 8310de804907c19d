// OSStitching: writes the body of an OS image behind the OSIP header that the
// stitcher has already written: each OS image named by the OS XML, without
// its "$ARB" trailer, filled with 0xFF to a whole number of 512-byte blocks.
//
// An image marked signed is written behind its verification record (VRL),
// and the record counts towards its blocks, exactly as the OSIP header counts
// them. For GRDVLA0 that is the 728-byte secure-boot VRL made with key file 0
// and the OS signing parameters; for the other families the 480-byte VRL. A
// record that cannot be built fails the image: writing the image without it
// would shift every later image away from the blocks the header gives them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <boost/noncopyable.hpp>

#include "OS_HeaderBlock.h"
#include "PlatformConfig.h"
#include "StitchingConfig.h"
#include "utils.h"

class KAVRU_CliProgressBar;

class OSStitching : private boost::noncopyable {
public:
    OSStitching();

    // The OS road of every family: appends the images of the OS XML at
    // `osXmlPath` to `file`. Failures that are not fatal input errors are
    // thrown as std::runtime_error after a message on standard error.
    void ExportExternalImagesToBinary(FILE* file, const std::string& osXmlPath);
    // The same with a progress bar, recording each image under "OS_BIN" in
    // the first two families' file table for their signing.
    void ExportImagesToBinary(FILE* file, const std::string& osXmlPath);
    // Bytes the signing variant writes for the images (VRLs included).
    uint32_t CalculateTotalByteSize(const std::string& osXmlPath);
    // Tarnholm and Brackmoore: when the OS XML at `osXmlPath` marks an image
    // signed, stops the run unless its key index is one of 0 to 9. Called
    // before the output is created, so that a refused image leaves none.
    void RequireKeyIndexOfSignedImages(const std::string& osXmlPath);

    // Whether the OS XML marks one of its images signed; the OS XML becomes
    // the current XML document. An OS XML the header refuses stops the run.
    static bool MarksAnImageSigned(const std::string& osXmlPath);
    // Tarnholm and Brackmoore: the key pair their OS records are made with,
    // bits 8 to 15 of the OS XML's security index.
    uint32_t SigningKeyIndex(const std::string& osXmlPath);

    // Fill that brings the file's size without trailer to a multiple of 4
    // (dwordAlign) or of 512.
    uint32_t GetDwordPadLength(const std::string& path, bool dwordAlign);
    // Copies the source without its trailer and its fill (0xFF) into a new
    // destination file; returns the destination's size without trailer.
    uint32_t CopyOSFileAndDwordAlign(const std::string& sourcePath, const std::string& destinationPath,
                                     bool dwordAlign);

    // The stitchers compose and write the header themselves.
    OS_HeaderBlock osHeader;
    Utilities utilities;
    StitchingConfig stitchingConfig;
    PlatformConfig platformConfig;

private:
    void WriteImages(FILE* file, const std::string& osXmlPath, KAVRU_CliProgressBar* bar, bool recordOsBin);
    // Writes the VRL, then the image without its trailer; returns the bytes
    // written.
    uint32_t WriteSignedImage(FILE* file, const OsImageEntry& image, uint32_t index, const std::string& osXmlPath,
                              KAVRU_CliProgressBar* bar);
    // Tarnholm and Brackmoore: the 480-byte VRL made with the key of bits 8
    // to 15 of the OS XML's security index.
    uint32_t WriteImageBehind480ByteVrl(FILE* file, const OsImageEntry& image, const std::string& osXmlPath,
                                        KAVRU_CliProgressBar* bar);
};
