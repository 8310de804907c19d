// Grendavale ROM patch piece: "RPCH" header, patch, parameters, then zeros up
// to the 4 MiB end of the image.
//
// The header's checksum byte covers the patch and parameter files whole, as
// stored (a "$ARB" trailer included), while the piece and its VRL carry them
// without their trailers: the boot ROM checks the former, the VRL the latter.
#include "FWStitching.h"

#include <exception>
#include <iostream>

#include "utils.h"

bool FWStitching::WriteGrendavaleRomPatchFirmware(FILE* file, bool sign) {
    // A writer handed no stream fails like every other piece writer.
    if (file == nullptr) {
        std::fprintf(stderr, "Invalid File Pointer, FWStitching::WriteGrendavaleRomPatchFirmware \n");
        return false;
    }
    try {
        using namespace GrdvlPatchLayout;
        GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
        const GrdvlComponentRow& row = GrdvlRow(GrendavaleStitchOptions::Component::RomPatch);
        const char* piece = row.piece;
        const std::string patchPath = options->fileTable[row.inputKey];
        const std::string parameterPath = options->fileTable[row.extraInputKey];
        const bool hasParameterFile = !parameterPath.empty();

        const uint32_t patchSize = Utilities::FileSizeWithoutArb(patchPath);
        if (!hasParameterFile) {
            grdvlPatchParameters.Compose();
        }
        const uint32_t parameterSize =
            hasParameterFile ? Utilities::FileSizeWithoutArb(parameterPath) : grdvlPatchParameters.length;

        grdvlPatchHeader.Compose(patchSize, parameterSize);
        const uint8_t parameterChecksum =
            hasParameterFile ? MemoryBlock::ChecksumOfFile(parameterPath)
                             : grdvlPatchParameters.CalcBlockChecksum(0, grdvlPatchParameters.length);
        grdvlPatchHeader.SetValue8(kChecksum, grdvlPatchHeader.CalcBlockChecksum(0, kSize) ^
                                                  MemoryBlock::ChecksumOfFile(patchPath) ^
                                                  parameterChecksum);

        // The piece after the VRL, exactly as it is signed and written.
        Container content(grdvlPatchHeader.data, grdvlPatchHeader.data + grdvlPatchHeader.length);
        if (!WriteFileContentsToContainer(patchPath, &content, 0)) {
            std::fprintf(stderr, "\nError: cannot read %s from %s\n", piece, patchPath.c_str());
            return false;
        }
        if (hasParameterFile) {
            if (!WriteFileContentsToContainer(parameterPath, &content, 0)) {
                std::fprintf(stderr, "\nError: cannot read the ROM patch parameters from %s\n",
                             parameterPath.c_str());
                return false;
            }
        } else {
            content.insert(content.end(), grdvlPatchParameters.data,
                           grdvlPatchParameters.data + grdvlPatchParameters.length);
        }

        const GrdvlPieceSigning signing{piece, row.id, GrendavaleStitchOptions::MagicOf(row.id)};
        if (!WriteGrendavalePiece(file, sign, signing, content, static_cast<uint32_t>(content.size()))) {
            return false;
        }
        // A piece that already reaches past 4 MiB stops the run here.
        PadToOffset(file, kGrdvlImageSize, 0x00, "the image end after the ROM patch");
        return true;
    } catch (const std::exception& e) {
        std::cerr << GrdvlRow(GrendavaleStitchOptions::Component::RomPatch).errorLine << e.what() << std::endl;
        return false;
    }
}
