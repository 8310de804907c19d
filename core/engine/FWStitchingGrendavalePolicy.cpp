// Grendavale policy tables: SPAT (composed debug form or a prepared file) and
// the nine SPCT tables streamed from the SPCT XML.
#include "FWStitching.h"

#include <exception>
#include <iostream>

#include "utils.h"

namespace {

using Component = GrendavaleStitchOptions::Component;

// Each table has its own signing parameters.
Component SpctComponent(int table) {
    // Table n uses the row n steps after Spct0; the assert ties kTableCount to the rows Spct0
    // through Spct8, so a table count that no longer matches those rows fails to compile.
    static_assert(GrdvlComponentAfter(Component::Spct0, SpctLayout::kTableCount - 1) == Component::Spct8,
                  "one row per SPCT table");
    return GrdvlComponentAfter(Component::Spct0, static_cast<size_t>(table));
}

bool WriteSpct(FWStitching& engine, FILE* file, bool sign, int table) {
    try {
        SPCT_HeaderBlock& block = engine.spctHeaders[table];
        block.Compose(table);
        const Component component = SpctComponent(table);
        const GrdvlPieceSigning signing{GrdvlRow(component).piece, component,
                                        GrendavaleStitchOptions::MagicOf(component)};
        // A failed VRL returns before the block is written, so the stream gets no table body for
        // that table.
        if (sign && !engine.WriteGrendavaleVrl(file, signing, block.data, block.length)) {
            return false;
        }
        // Written whole: the VRL covers all 11048 bytes, whatever the last ones read.
        block.WriteToFile(file, false);
        return true;
    } catch (const std::exception& e) {
        // The error line is picked per table, so the message tells which of the nine tables
        // failed.
        std::cerr << GrdvlRow(SpctComponent(table)).errorLine << e.what() << std::endl;
        return false;
    }
}

}  // namespace

// The SPAT comes from one of two sources: with the debug flag, the composed spatHeader is signed
// and written whole; otherwise the configured file is read and passed on as a piece.
bool FWStitching::WriteGrendavaleSpat(FILE* file, bool sign) {
    try {
        GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
        const GrdvlComponentRow& row = GrdvlRow(Component::Spat);
        const GrdvlPieceSigning signing{row.piece, Component::Spat, GrendavaleStitchOptions::MagicOf(Component::Spat)};
        if (options->GetSpatDebug()) {
            spatHeader.Compose();
            if (sign && !WriteGrendavaleVrl(file, signing, spatHeader.data, spatHeader.length)) {
                return false;
            }
            spatHeader.WriteToFile(file, false);
            return true;
        }
        const std::string path = options->fileTable[row.inputKey];
        // With no SPAT file configured there is nothing to write, so the run is aborted rather
        // than returning false.
        if (path.empty()) {
            Utilities::abort(
                "Error stitching the SPAT, please provide a file for spat in the configuration file \n");
        }
        // The file checks stop the run on a missing file.
        Utilities::FileSizeWithoutArb(path);
        Container content;
        if (!WriteFileContentsToContainer(path, &content, 0)) {
            std::fprintf(stderr, "\nError: cannot read the SPAT table from %s\n", path.c_str());
            return false;
        }
        // The size given is the whole container, so every byte read from the file is signed.
        return WriteGrendavalePiece(file, sign, signing, content, static_cast<uint32_t>(content.size()));
    } catch (const FatalStop&) {
        throw;
    } catch (...) {
        std::cerr << GrdvlRow(Component::Spat).errorLine;
        return false;
    }
}

// These nine writers differ only in the table index, which picks both spctHeaders[n] and the row n
// steps after Spct0.
bool FWStitching::WriteGrendavaleSpct0(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 0); }
bool FWStitching::WriteGrendavaleSpct1(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 1); }
bool FWStitching::WriteGrendavaleSpct2(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 2); }
bool FWStitching::WriteGrendavaleSpct3(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 3); }
bool FWStitching::WriteGrendavaleSpct4(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 4); }
bool FWStitching::WriteGrendavaleSpct5(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 5); }
bool FWStitching::WriteGrendavaleSpct6(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 6); }
bool FWStitching::WriteGrendavaleSpct7(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 7); }
bool FWStitching::WriteGrendavaleSpct8(FILE* file, bool sign) { return WriteSpct(*this, file, sign, 8); }
