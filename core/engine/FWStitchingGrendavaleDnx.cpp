// Grendavale DnX bundle: the DnX download module behind its VRL, and the
// 512-byte CDPH that closes the bundle after the token and FW00 pieces.
#include "FWStitching.h"

#include <exception>
#include <iostream>

#include "utils.h"

namespace {

const char* const kUndefinedDnxType =
    "Undefined DnX Type in Configuration File: Try --> DFRM or DORM or DXXM \n";

// The DnX module is versioned by the download tool, not by the VRL.
constexpr uint32_t kDnxVersion = 0;

}  // namespace

uint32_t FWStitching::DetermineDnXType() {
    const std::string configured = GrendavaleStitchOptions::Instance()->GetDnxType();
    for (const GrdvlDnxType& type : kGrdvlDnxTypes) {
        if (configured == type.type) {
            return GrendavaleStitchOptions::MagicFromText(type.magic);
        }
    }
    std::fprintf(stderr, "%s", kUndefinedDnxType);
    Utilities::abort("%s", kUndefinedDnxType);
}

bool FWStitching::WriteGrendavaleDnX(FILE* file, bool sign) {
    if (file == nullptr) {
        std::fprintf(stderr, "Invalid File Pointer, FWStitching::WriteGrendavaleDnX \n");
        return false;
    }
    try {
        GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
        const GrdvlComponentRow& row = GrdvlRow(GrendavaleStitchOptions::Component::Dnx);
        const char* piece = row.piece;
        const std::string path = options->fileTable[row.inputKey];
        // The file checks stop the run on an empty or missing path.
        Utilities::FileSizeWithoutArb(path);
        Container content;
        if (!WriteFileContentsToContainer(path, &content, 0)) {
            std::fprintf(stderr, "\nError: cannot read %s from %s\n", piece, path.c_str());
            return false;
        }
        GrdvlPieceSigning signing{piece, GrendavaleStitchOptions::Component::Dnx, 0, kDnxVersion,
                                  kDnxVersion};
        if (sign) {
            // An undefined type stops the run before any key is touched.
            signing.magic = DetermineDnXType();
        }
        return WriteGrendavalePiece(file, sign, signing, content, static_cast<uint32_t>(content.size()));
    } catch (const std::exception& e) {
        std::cerr << GrdvlRow(GrendavaleStitchOptions::Component::Dnx).errorLine << e.what() << std::endl;
        return false;
    }
}

bool FWStitching::WriteGrendavaleCdph(FILE* file) {
    // A header whose composition failed is not written: its checksum words
    // would describe a bundle that does not exist.
    try {
        cdphBlock.Compose();
    } catch (const std::exception& e) {
        std::cerr << "Error Occurred while Composing Grendavale CDPH Block\n" << e.what() << std::endl;
        return false;
    }
    try {
        cdphBlock.WriteToFile(file, false);
    } catch (const std::exception& e) {
        std::cerr << "Error occurred while writing CDPH \nDetails: " << e.what() << std::endl;
        return false;
    }
    return true;
}
