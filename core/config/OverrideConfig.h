// Process-wide key=value view of the configuration file's cached lines.
#pragma once

#include <map>
#include <string>

class OverrideConfig {
public:
    static OverrideConfig* Instance();

    // Parses the cached configuration lines (reading the file into the cache
    // first if nobody has). Once loaded, later calls change nothing unless the
    // Brackmoore relative-path mode is on, in which case the lines are parsed
    // again and values beginning with "." are rebased on this path's directory.
    void Load(const std::string& path);

    // Stores one line's key and value, or ignores the line.
    void parse(std::string line);

    // The value of a key, or the empty string. An absent key is entered with
    // the empty value, so that key_exists reports it from then on.
    std::string get(std::string key);

    bool key_exists(std::string key);

    // Restores the state of a fresh instance; for tests, which share the one
    // instance within a test program.
    static void ResetForTesting();

private:
    OverrideConfig();
    ~OverrideConfig();
    OverrideConfig(const OverrideConfig&) = delete;
    OverrideConfig& operator=(const OverrideConfig&) = delete;

    std::map<std::string, std::string> entries;
    bool loaded;
    std::string configPath;
    std::string baseDir;
};
