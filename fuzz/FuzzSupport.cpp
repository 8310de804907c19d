#include "FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "FatalStop.h"
#include "GrendavaleStitchOptions.h"
#include "InputFile.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "XmlHelper.h"
#include "SbuCrypto.h"

namespace {

void ResetEveryStore() {
    StitchOptions::ResetForTesting();
    GrendavaleStitchOptions::ResetForTesting();
    InputFile::ResetForTesting();
    OverrideConfig::ResetForTesting();
    XmlHelper::ResetForTesting();
    ForgetDecodedKeys();
}

void RemoveScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(kavru_fuzz::ScratchDir(), ignored);
}

}  // namespace

namespace kavru_fuzz {

FreshState::FreshState() { ResetEveryStore(); }

FreshState::~FreshState() { ResetEveryStore(); }

bool RunGuarded(const std::function<void()>& body) {
    // A fatal stop is the tool's answer to an input it refuses: it ends that
    // input, not the fuzzer.
    try {
        body();
        return true;
    } catch (const FatalStop&) {
        return false;
    }
}

const std::string& ScratchDir() {
    // Never destroyed: the exit handler that removes the directory needs it.
    static const std::string* const dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavru-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            std::perror("kavru fuzz: cannot make the scratch directory");
            std::abort();
        }
        return new std::string(buffer.data());
    }();
    static const bool removalRegistered = std::atexit(RemoveScratchDir) == 0;
    (void)removalRegistered;
    return *dir;
}

std::string FreshScratchPath(const std::string& name) {
    const std::string path = ScratchDir() + "/" + name;
    // A new file rather than a truncated one: ext4 flushes a file that was
    // truncated and rewritten when it is closed, which would make the disk,
    // not the code under test, set the pace.
    std::remove(path.c_str());
    return path;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = FreshScratchPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (size != 0) {
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    out.close();
    Require(static_cast<bool>(out), "the scratch file can be written");
    return path;
}

std::string WriteScratchFile(const std::string& name, const std::string& text) {
    return WriteScratchFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "kavru fuzz: property violated: %s\n", what);
        std::abort();
    }
}

}  // namespace kavru_fuzz
