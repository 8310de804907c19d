// Grendavale security-engine (Ombrel) pieces: the token, the FW00 image, the
// applets FW1 to FW10 and the unsigned applet bundle.
//
// The applet pieces are sized so that VRL, file and fill together end on a
// 16-byte boundary; the applet size table of the SMIP device header records
// exactly these rounded lengths, so the fill counts the VRL even when the
// piece is written unsigned.
#include "FWStitching.h"

#include <cinttypes>
#include <exception>
#include <iostream>

#include "GrendavaleComponentWriters.h"
#include "utils.h"

namespace {

using Component = GrendavaleStitchOptions::Component;
using Store = GrendavaleStitchOptions;

constexpr uint32_t kAppletVersion = 1;

// The token and FW00 pieces: the file padded with 0xFF up to its region,
// then the zero run of their rows.
struct BootPiece {
    const char* writer;      // writer name in the invalid-stream message
    Component component;
    bool emptyPathGivesZeroSlot;
};

const BootPiece kToken{"WriteGrendavaleOmbrelTokenFirmware", Component::OmbrelToken, true};
const BootPiece kFw00{"WriteGrendavaleOmbrel00Firmware", Component::OmbrelFw00, false};

// One applet FW2..FW10; its component is the applet's row.
struct AppletPiece {
    uint32_t number;
    uint8_t fillByte;
    // FW2 signs the caller's byte count; the others the file's own.
    bool signCallerSize;
};

constexpr uint32_t kFirstApplet = 2;
const AppletPiece kApplets[] = {
    {2, 0x00, true},  {3, 0xFF, false}, {4, 0xFF, false}, {5, 0xFF, false},  {6, 0xFF, false},
    {7, 0xFF, false}, {8, 0xFF, false}, {9, 0xFF, false}, {10, 0xFF, false},
};
static_assert(GrdvlComponentAfter(Component::OmbrelFw2, sizeof kApplets / sizeof kApplets[0] - 1) ==
                  Component::OmbrelFw10,
              "one writer row per applet FW2..FW10");

Component AppletComponent(const AppletPiece& spec) {
    return GrdvlComponentAfter(Component::OmbrelFw2, spec.number - kFirstApplet);
}

const AppletPiece& Applet(uint32_t number) { return kApplets[number - kFirstApplet]; }


// Reads the file without its "$ARB" trailer into `content`; a configured file
// that cannot be read is reported naming the piece.
bool ReadComponent(FWStitching& engine, const std::string& path, const char* piece,
                   FWStitching::Container& content) {
    // The file checks stop the run on an empty or missing path.
    Utilities::FileSizeWithoutArb(path);
    if (!engine.WriteFileContentsToContainer(path, &content, 0)) {
        std::fprintf(stderr, "\nError: cannot read %s from %s\n", piece, path.c_str());
        return false;
    }
    return true;
}

void ReportException(const char* line, const std::exception& e) {
    std::cerr << line << e.what() << std::endl;
}

}  // namespace

// ---------------------------------------------------------------------------
// Token and FW00

namespace {

bool WriteBootPiece(FWStitching& engine, FILE* file, bool sign, const BootPiece& spec) {
    if (file == nullptr) {
        std::fprintf(stderr, "Invalid File Pointer, FWStitching::%s \n", spec.writer);
        return false;
    }
    const GrdvlComponentRow& row = GrdvlRow(spec.component);
    try {
        GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
        const std::string path = options->fileTable[row.inputKey];
        if (path.empty() && spec.emptyPathGivesZeroSlot) {
            // The slot keeps its signed length so that later pieces stay put.
            Utilities::PadFile(file, engine.vrlSize + row.region, 0x00);
        } else {
            FWStitching::Container content;
            if (!ReadComponent(engine, path, row.piece, content)) {
                return false;
            }
            const uint32_t size = static_cast<uint32_t>(content.size());
            content.resize(size + Utilities::PaddingNeeded(size, row.region), 0xFF);
            const GrdvlPieceSigning signing{row.piece, spec.component, Store::MagicOf(spec.component)};
            if (!engine.WriteGrendavalePiece(file, sign, signing, content, size)) {
                return false;
            }
        }
        Utilities::PadFile(file, row.zeroRunAfter, 0x00);
        return true;
    } catch (const std::exception& e) {
        ReportException(row.errorLine, e);
        return false;
    }
}

}  // namespace

bool FWStitching::WriteGrendavaleOmbrelTokenFirmware(FILE* file, bool sign) {
    return WriteBootPiece(*this, file, sign, kToken);
}

bool FWStitching::WriteGrendavaleOmbrel00Firmware(FILE* file, bool sign) {
    return WriteBootPiece(*this, file, sign, kFw00);
}

// ---------------------------------------------------------------------------
// Applets

namespace {

bool WriteApplet(FWStitching& engine, FILE* file, bool sign, uint32_t size, const AppletPiece& spec) {
    if (file == nullptr) {
        std::fprintf(stderr, "Invalid File Pointer, FWStitching::WriteGrendavaleOmbrelFW%" PRIu32 " \n",
                     spec.number);
        return false;
    }
    const Component component = AppletComponent(spec);
    const GrdvlComponentRow& row = GrdvlRow(component);
    try {
        GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
        FWStitching::Container content;
        if (!ReadComponent(engine, options->fileTable[row.inputKey], row.piece, content)) {
            return false;
        }
        const uint32_t fileBytes = static_cast<uint32_t>(content.size());
        const uint32_t signedSize = spec.signCallerSize ? size : fileBytes;
        // The fill must not be signed: a caller's count beyond the file is refused.
        if (signedSize > fileBytes) {
            std::fprintf(stderr,
                         "\nError: %s is %" PRIu32 " bytes long, %" PRIu32 " bytes cannot be signed\n",
                         row.piece, fileBytes, signedSize);
            return false;
        }
        content.resize(content.size() + GrdvlAppletFill(size, engine.vrlSize), spec.fillByte);
        const GrdvlPieceSigning signing{row.piece, component, Store::MagicOf(component), kAppletVersion,
                                        kAppletVersion};
        return engine.WriteGrendavalePiece(file, sign, signing, content, signedSize);
    } catch (const std::exception& e) {
        ReportException(row.errorLine, e);
        return false;
    }
}

}  // namespace

bool FWStitching::WriteGrendavaleOmbrelFw1(FILE* file, bool sign, uint32_t size) {
    if (file == nullptr) {
        std::fprintf(stderr, "Invalid File Pointer, FWStitching::WriteGrendavaleOmbrelFW1 \n");
        return false;
    }
    try {
        GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
        const GrdvlComponentRow& resident = GrdvlRow(Component::OmbrelFw1);
        const char* piece = resident.piece;
        Container content;
        if (!ReadComponent(*this, options->fileTable[resident.inputKey], piece, content)) {
            return false;
        }
        const uint32_t residentSize = static_cast<uint32_t>(content.size());
        if (!ReadComponent(*this, options->fileTable[GrdvlRow(Component::OmbrelFw1iCache).inputKey], piece,
                           content)) {
            return false;
        }
        const uint32_t iCacheSize = static_cast<uint32_t>(content.size()) - residentSize;
        content.resize(content.size() + GrdvlAppletFill(size, vrlSize2), 0xFF);

        if (sign) {
            // One VRL over both images, resident first, each with its own
            // addresses.
            SBU_COMPONENT_INFO components[2] = {
                ComponentInMemory(Component::OmbrelFw1, content.data(), residentSize),
                ComponentInMemory(Component::OmbrelFw1iCache, content.data() + residentSize, iCacheSize),
            };
            const GrdvlPieceSigning signing{piece, Component::OmbrelFw1, Store::MagicOf(Component::OmbrelFw1),
                                            kAppletVersion, kAppletVersion};
            if (!WriteGrendavaleVrl(file, signing, components, 2)) {
                return false;
            }
        }
        WriteToOutput(file, content.data(), content.size(), piece);
        return true;
    } catch (const std::exception& e) {
        ReportException(GrdvlRow(Component::OmbrelFw1).errorLine, e);
        return false;
    }
}

bool FWStitching::WriteGrendavaleOmbrelFw2(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(2));
}

bool FWStitching::WriteGrendavaleOmbrelFw3(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(3));
}

bool FWStitching::WriteGrendavaleOmbrelFw4(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(4));
}

bool FWStitching::WriteGrendavaleOmbrelFw5(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(5));
}

bool FWStitching::WriteGrendavaleOmbrelFw6(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(6));
}

bool FWStitching::WriteGrendavaleOmbrelFw7(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(7));
}

bool FWStitching::WriteGrendavaleOmbrelFw8(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(8));
}

bool FWStitching::WriteGrendavaleOmbrelFw9(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(9));
}

bool FWStitching::WriteGrendavaleOmbrelFw10(FILE* file, bool sign, uint32_t size) {
    return WriteApplet(*this, file, sign, size, Applet(10));
}

// ---------------------------------------------------------------------------
// Unsigned applet bundle

bool FWStitching::WriteGrendavaleOmbrelAppletsFirmware(FILE* file) {
    // Appending to no stream would write nothing and still report success.
    if (file == nullptr) {
        std::fprintf(stderr, "Invalid File Pointer, FWStitching::WriteGrendavaleOmbrelAppletsFirmware \n");
        return false;
    }
    try {
        GrendavaleStitchOptions* options = GrendavaleStitchOptions::Instance();
        // FW1 (resident, then iCache) to FW10, in row order.
        for (size_t row = static_cast<size_t>(Component::OmbrelFw1); row <= static_cast<size_t>(Component::OmbrelFw10);
             ++row) {
            Utilities::AppendFile(file, options->fileTable[kGrdvlComponents[row].inputKey]);
        }
        return true;
    } catch (const std::exception& e) {
        ReportException(GrdvlRow(Component::OmbrelApplets).errorLine, e);
        return false;
    }
}
