// The one place where the configuration file is read from disk: its lines go
// into the cache of StitchOptions, from which every later load parses.
#include <cstdio>
#include <string>
#include <vector>

#include "StitchOptions.h"
#include "utils.h"
#include "OutputFile.h"

void Utilities::NormalizeAndCacheConfigFile(std::string path) {
    FILE* file = InputFile::Open(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "Error in opening file %s\n", path.c_str());
        Utilities::abort("Error in opening file ");
    }
    StitchOptions* options = StitchOptions::Instance();
    std::vector<std::string>& cache = options->GetConfigFileCache();

    std::string pending;
    auto flush = [&]() {
        if (!pending.empty()) {
            cache.push_back(pending);
            pending.clear();
        }
    };
    // Only the end of the file ends the input: every byte value, 0xFF included,
    // is ordinary data, so no key after such a byte is lost.
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (c == '\n') {
            flush();
        } else if (c == '\r') {
            const int next = std::getc(file);
            if (next == EOF) {
                break;
            }
            std::ungetc(next, file);
            if (next == '\n') {
                flush();
            }
            // A lone CR is dropped and the line goes on.
        } else {
            pending.push_back(static_cast<char>(c));
        }
    }
    flush();
    options->SetConfigFileCacheInit(true);
    std::fclose(file);
}
