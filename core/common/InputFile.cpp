#include "InputFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "OutputFile.h"
#include "utils.h"

namespace {

std::vector<std::string>& Inputs() {
    static std::vector<std::string> inputs;
    return inputs;
}

std::string Normalized(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

}  // namespace

const std::vector<std::string>& InputFile::Known() {
    return Inputs();
}

void InputFile::ResetForTesting() {
    std::vector<std::string>().swap(Inputs());
}

bool InputFile::SameFile(const std::string& first, const std::string& second) {
    struct stat a;
    struct stat b;
    if (stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    return Normalized(first) == Normalized(second);
}

void InputFile::RefuseSameFile(const std::string& output, const std::string& input) {
    std::fprintf(stderr, "Error: the output %s is the same file as the input %s\n", output.c_str(), input.c_str());
    Utilities::abort("The output %s is the same file as the input %s", output.c_str(), input.c_str());
}

void InputFile::Check(const std::string& path) {
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "Error: the input %s is not a regular file\n", path.c_str());
        Utilities::abort("The input %s is not a regular file", path.c_str());
    }
    if (const OutputFile* output = OutputFile::UnfinishedSameAs(path)) {
        RefuseSameFile(output->Name(), path);
    }
    auto& inputs = Inputs();
    if (std::find(inputs.begin(), inputs.end(), path) == inputs.end()) {
        inputs.push_back(path);
    }
}

FILE* InputFile::Open(const std::string& path, const char* mode) {
    Check(path);
    return std::fopen(path.c_str(), mode);
}
