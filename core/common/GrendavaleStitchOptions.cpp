/*
 * Keeps one process-wide options store, created on first use, whose file table and settings the
 * getters and setters below read and normalize.
 */
#include "GrendavaleStitchOptions.h"

#include <cctype>

#include "Numbers32.h"

GrendavaleStitchOptions* GrendavaleStitchOptions::instance = nullptr;

GrendavaleStitchOptions* GrendavaleStitchOptions::Instance() {
    if (instance == nullptr) {
        instance = new GrendavaleStitchOptions();
    }
    return instance;
}

// Empties the existing instance instead of replacing it, so pointers already taken from Instance
// stay valid.
void GrendavaleStitchOptions::ResetForTesting() {
    GrendavaleStitchOptions* store = Instance();
    store->fileTable.clear();
    store->settings = Settings{};
}

std::string GrendavaleStitchOptions::GetKeyFilePath(uint32_t index) const {
    // An index of kKeyFileCount or more gives an empty path.
    return index < kKeyFileCount ? settings.keyFilePaths[index] : std::string();
}

std::string GrendavaleStitchOptions::GetOutputDirectory() const {
    const std::string& name = settings.outputFileName;
    // Either separator counts: "out/img.bin" gives "out/", and a bare "img.bin" gives an empty
    // string.
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
}

void GrendavaleStitchOptions::SetUserID(const std::string& text) {
    settings.userID = Strtoul32(text, 0);
}

void GrendavaleStitchOptions::SetDnxType(std::string& type) {
    // Upper-cases in place, so the caller's string changes too; "dxxm" is stored as "DXXM".
    for (char& c : type) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    settings.dnxType = type;
}
