/*
 * Keeps one process-wide map of configuration keys to values. Load fills it from the StitchOptions
 * line cache through parse, and get and key_exists read it, answering as if it were empty until a
 * Load has finished. In the Brackmoore mode each Load parses the cached lines again over the
 * existing map, so keys only gain or change values.
 */
#include "OverrideConfig.h"

#include <vector>

#include "StitchOptions.h"
#include "utils.h"

namespace {

// White space as the default C classification has it; no byte above 0x7F.
const char* const kBlanks = " \t\n\v\f\r";

std::string Trim(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::string::size_type last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

OverrideConfig* OverrideConfig::Instance() {
    static OverrideConfig* instance = new OverrideConfig();
    return instance;
}

OverrideConfig::OverrideConfig() : loaded(false) {}

OverrideConfig::~OverrideConfig() = default;

void OverrideConfig::ResetForTesting() {
    OverrideConfig* self = Instance();
    self->entries.clear();
    self->loaded = false;
    self->configPath.clear();
    self->baseDir.clear();
}

void OverrideConfig::Load(const std::string& path) {
    StitchOptions* options = StitchOptions::Instance();
    const bool rebasing = options->GetBrmOption();
    if (loaded && !rebasing) {
        return;
    }
    if (rebasing) {
        configPath = path;
    }
    // The file is read only once per process: a later Load with another path still parses the
    // first file's lines.
    if (!options->GetConfigFileCacheInit()) {
        Utilities::NormalizeAndCacheConfigFile(path);
        options->SetConfigFileCacheInit(true);
    }
    // A copy, so that the raw lines are what every re-parse starts from.
    const std::vector<std::string> lines = options->GetConfigFileCache();
    for (const std::string& line : lines) {
        parse(line);
    }
    loaded = true;
}

void OverrideConfig::parse(std::string line) {
    // A line starting with an apostrophe is a comment, and a line without '=' is skipped.
    if (line.empty() || line[0] == '\'') {
        return;
    }
    // Split at the first '=', so "A = x=y" gives key "A" and value "x=y". A repeated key keeps its
    // last value.
    const std::string::size_type equals = line.find('=');
    if (equals == std::string::npos) {
        return;
    }
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    // configPath is set only by a rebasing Load, and GetDirectoryPath keeps the trailing
    // separator, so cfg\a.txt with .\fw.bin gives cfg\.\fw.bin.
    if (!value.empty() && value[0] == '.' && StitchOptions::Instance()->GetBrmOption()) {
        baseDir = Utilities().GetDirectoryPath(configPath);
        entries[key] = baseDir + value;
        return;
    }
    entries[key] = value;
}

std::string OverrideConfig::get(std::string key) {
    if (!loaded) {
        return std::string();
    }
    return entries[key];
}

bool OverrideConfig::key_exists(std::string key) {
    return loaded && entries.count(key) != 0;
}
