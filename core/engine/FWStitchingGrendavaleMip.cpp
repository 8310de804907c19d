// The three pieces that open every Grendavale image: the UMIP, the SMIP
// non-device header and the SMIP device header with its applet size table and
// the hashes of key files 3 to 7.
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <iostream>

#include "FWStitching.h"
#include "KeyFileCheck.h"
#include "PublicKeyHashCreator.h"
#include "SbuCrypto.h"
#include "utils.h"

namespace {

using Component = GrendavaleStitchOptions::Component;

constexpr uint32_t kTableUnit = 16;     // applet lengths and offsets count 16-byte units
constexpr uint32_t kMax16 = 0xFFFF;
constexpr uint32_t kFirstHashedKeyFile = 3;

std::string FileTableEntry(const std::string& key) {
    const auto& table = GrendavaleStitchOptions::Instance()->fileTable;
    const auto found = table.find(key);
    return found == table.end() ? std::string() : found->second;
}

// Length of a piece of `bytes` in 16-byte units, rounded up.
uint32_t Units16(uint64_t bytes) {
    return static_cast<uint32_t>((bytes + kTableUnit - 1) / kTableUnit);
}

}  // namespace

bool FWStitching::WriteGrendavaleUmip(const std::string& platformXml, FILE* file) {
    try {
        grdvlUmipHeader.Compose(platformXml);
        // Written whole: the UMIP has a fixed 64 KiB slot, so its last bytes are
        // never a component trailer.
        grdvlUmipHeader.WriteToFile(file, false);
        return true;
    } catch (const std::exception& e) {
        std::cerr << GrdvlRow(Component::Umip).errorLine << e.what() << std::endl;
        return false;
    }
}

bool FWStitching::WriteGrendavaleSmipNonDevice(const std::string& platformXml, FILE* file,
                                               bool sign) {
    try {
        smipNonDeviceHeader.Compose(platformXml);
        const GrdvlPieceSigning signing{GrdvlRow(Component::SmipNonDevice).piece, Component::SmipNonDevice,
                                        GrendavaleStitchOptions::MagicOf(Component::SmipNonDevice)};
        if (sign && !WriteGrendavaleVrl(file, signing, smipNonDeviceHeader.data,
                                        smipNonDeviceHeader.length)) {
            return false;
        }
        if (file != nullptr) {
            WriteToOutput(file, smipNonDeviceHeader.data, smipNonDeviceHeader.length, signing.piece);
        }
        return true;
    } catch (const std::exception& e) {
        std::cerr << GrdvlRow(Component::SmipNonDevice).errorLine << e.what() << std::endl;
        return false;
    }
}

bool FWStitching::WriteGrendavaleSmipDevice(const std::string& platformXml, FILE* file, bool sign) {
    try {
        smipDeviceHeader.Compose(platformXml);
        smipDeviceHeader.WriteDefaultVersions();
        // Fresh blocks: the engine's own members may already have been composed
        // for this image, and a block composes only once.
        GrdvlUMIP_HeaderBlock umip;
        umip.Compose(platformXml);
        SMIPNonDevice_HeaderBlock nonDevice;
        nonDevice.Compose(platformXml);

        // A table the security engine would misread fails the piece.
        const bool tableWritten = WriteGrendavaleBaselineOmbrelSize() && WriteGrendavaleOmbrelAppletSizes();
        if (!tableWritten) {
            return false;
        }
        if (!WriteKeyHashes()) {
            return false;
        }
        // Stores the byte-16 checksum last, over the sizes and hashes above.
        smipDeviceHeader.WriteComponentChecksums(umip, nonDevice);

        const GrdvlPieceSigning signing{GrdvlRow(Component::SmipDevice).piece, Component::SmipDevice,
                                        GrendavaleStitchOptions::MagicOf(Component::SmipDevice)};
        if (sign &&
            !WriteGrendavaleVrl(file, signing, smipDeviceHeader.data, smipDeviceHeader.length)) {
            return false;
        }
        if (file != nullptr) {
            WriteToOutput(file, smipDeviceHeader.data, smipDeviceHeader.length, signing.piece);
        }
        return true;
    } catch (const std::exception& e) {
        std::cerr << GrdvlRow(Component::SmipDevice).errorLine << e.what() << std::endl;
        return false;
    }
}

bool FWStitching::WriteGrendavaleBaselineOmbrelSize() {
    auto* store = GrendavaleStitchOptions::Instance();
    return WriteGrendavaleBaselineOmbrelToSmipDevice(store->GetOmbrelFw1iCache(),
                                                     store->GetOmbrelFw1Resident(),
                                                     SmipDeviceLayout::kFw1Size);
}

bool FWStitching::WriteGrendavaleBaselineOmbrelToSmipDevice(const std::string& firstKey,
                                                            const std::string& secondKey,
                                                            uint32_t offset) {
    try {
        const uint64_t bytes = static_cast<uint64_t>(Utilities::FileSizeWithoutArb(FileTableEntry(firstKey))) +
                               Utilities::FileSizeWithoutArb(FileTableEntry(secondKey)) + vrlSize2;
        const uint32_t length16 = Units16(bytes);
        if (length16 > kMax16) {
            std::fprintf(stderr,
                         "\nError: the FW1 applet (%s and %s, %" PRIu64 " bytes with its VRL) is "
                         "too large for the 16-bit length of the applet size table\n",
                         firstKey.c_str(), secondKey.c_str(), bytes);
            return false;
        }
        appletOffset16 += length16;
        smipDeviceHeader.SetValue16(offset, static_cast<uint16_t>(length16));
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Error while writing Baseline ombrel sizes to smip Device " << e.what();
        return false;
    }
}

bool FWStitching::WriteGrendavaleOmbrelAppletSizes() {
    for (uint32_t n = 2; n <= 10; ++n) {
        const Component applet = GrdvlComponentAfter(Component::OmbrelFw2, n - 2);
        if (!WriteGrendavaleOmbrelAppletSizesToSmipDevice(GrdvlRow(applet).inputKey,
                                                          SmipDeviceLayout::AppletSize(n))) {
            return false;
        }
    }
    return true;
}

bool FWStitching::WriteGrendavaleOmbrelAppletSizesToSmipDevice(const std::string& key,
                                                               uint32_t offset) {
    try {
        const std::string path = FileTableEntry(key);
        if (path.empty()) {
            return true;  // not in the image: no entry, no offset
        }
        const uint64_t bytes = static_cast<uint64_t>(Utilities::FileSizeWithoutArb(path)) + vrlSize;
        const uint32_t length16 = Units16(bytes);
        if (length16 > kMax16 || appletOffset16 > kMax16) {
            std::fprintf(stderr,
                         "\nError: the applet %s (%s) does not fit the applet size table: offset "
                         "0x%" PRIX32 " and length 0x%" PRIX32 " (16-byte units) must each fit "
                         "16 bits\n",
                         key.c_str(), path.c_str(), appletOffset16, length16);
            return false;
        }
        smipDeviceHeader.SetValue32(offset, appletOffset16 << 16 | length16);
        appletOffset16 += length16;
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Error while writing Ombrel Applet sizes to smip Device " << e.what();
        return false;
    }
}

bool FWStitching::WriteKeyHashes() {
    auto* store = GrendavaleStitchOptions::Instance();
    const std::string passPhrase = store->GetSmipDevicePassPhrase();
    const auto& parameters = store->Parameters(Component::SmipDevice);
    const std::string passPhraseSource =
        parameters.configPrefix.empty() ? std::string("the SMIP device pass phrase")
                                        : "the pass phrase under \"" + parameters.ConfigKey("Passphrase") + "\"";
    MemoryBlock hashBlock("hashBlock", 2 * SmipDeviceLayout::kKeyHashSize);
    PublicKeyHashCreator creator;
    for (uint32_t slot = 0; slot < SmipDeviceLayout::kKeyHashCount; ++slot) {
        const uint32_t keyFile = kFirstHashedKeyFile + slot;
        const std::string path = store->GetKeyFilePath(keyFile);
        const auto reportCannotBeMade = [&](const std::string& problem) {
            std::fprintf(stderr,
                         "\nError: key file \"Key%" PRIu32 "\" (%s) %s; its key hash in the SMIP device "
                         "header cannot be made\n",
                         keyFile, path.c_str(), problem.c_str());
        };
        hashBlock.Fill(0, hashBlock.length, 0);
        int made = -1;
        try {
            made = creator.GeneratePublicKeyHash(path, passPhrase, hashBlock);
        } catch (const SbuNpDoesNotFit&) {
            // A key too small for the records stops the run; the stop names
            // no file.
            reportCannotBeMade(DiagnoseKeyFile(path, passPhrase).Text());
            throw;
        }
        // A key that does not open leaves its slot zero; the run goes on, but
        // a configured key deserves a word, since the device will not know it.
        if (made != 0 && !path.empty()) {
            const KeyFileDiagnosis diagnosis = DiagnoseKeyFile(path, passPhrase);
            const std::string problem = diagnosis.Text();
            if (diagnosis.problem == KeyFileProblem::WrongExponent) {
                // A zero slot only leaves a key unknown; a hash of this key
                // would name one whose records no device accepts.
                reportCannotBeMade(problem);
                return false;
            }
            const std::string reason = problem.empty() ? "could not be read with " + passPhraseSource : problem;
            std::fprintf(stderr,
                         "Warning: key file \"Key%" PRIu32 "\" (%s) %s; its key hash in the SMIP device header "
                         "stays zero\n",
                         keyFile, path.c_str(), reason.c_str());
        }
        smipDeviceHeader.WriteHash(hashBlock,
                                   SmipDeviceLayout::kKeyHashes + slot * SmipDeviceLayout::kKeyHashSize);
    }
    return true;
}
