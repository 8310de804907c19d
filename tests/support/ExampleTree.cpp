/*
 * Copies the source tree's examples into a scratch root, writes copies of a configuration with
 * keys replaced or appended, and lists the names in a directory of that root.
 */
#include "ExampleTree.h"

#include <filesystem>

namespace kavru_test {

namespace fs = std::filesystem;

void CopyExamples(const TempDir& root) {
    fs::copy(std::string(KAVRU_SOURCE_DIR) + "/examples", root.file("examples"), fs::copy_options::recursive);
    // Removing and then recreating examples/out leaves it empty even when the copied tree already
    // held outputs.
    fs::remove_all(root.file(kExamplesOut));
    fs::create_directories(root.file(kExamplesOut));
}

std::string EditedConfig(const TempDir& root, const std::string& base, const ConfigEdits& edits) {
    std::string text;
    std::set<std::string> done;
    const std::string original = ReadText(root.file(base));
    size_t start = 0;
    while (start < original.size()) {
        size_t end = original.find('\n', start);
        if (end == std::string::npos) end = original.size();
        std::string line = original.substr(start, end - start);
        for (const auto& edit : edits) {
            // Only a line that starts with the key followed by "=" matches, so key A does not
            // touch a line for AB; every matching line is rewritten, not just the first.
            if (line.compare(0, edit.first.size() + 1, edit.first + "=") == 0) {
                line = edit.first + "=" + edit.second;
                done.insert(edit.first);
            }
        }
        // Every line gets a newline, so a base without a final newline gains one.
        text += line + "\n";
        start = end + 1;
    }
    // Keys that matched no line are appended at the end, in the order of `edits`.
    for (const auto& edit : edits) {
        if (!done.count(edit.first)) text += edit.first + "=" + edit.second + "\n";
    }
    // The counter lasts for the whole process, giving edited-1.txt, edited-2.txt and so on, so an
    // earlier copy is never overwritten.
    static int count = 0;
    const std::string name = "edited-" + std::to_string(++count) + ".txt";
    root.write(name, text);
    return name;
}

std::set<std::string> Listing(const TempDir& root, const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.file(dir))) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace kavru_test
