// Shared fixture of the configuration tests: fresh process-wide stores for
// every test, configuration files written into a scratch directory, and a
// way to run code that may stop the process and capture what it printed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "GrendavaleStitchOptions.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "TestSupport.h"
#include "utils.h"

namespace config_test {

struct ChildResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `body` in a forked child with standard output and standard error
// captured separately; a body that returns ends the child with status 0, a
// stop ends it as it ends the tool.
template <typename Body>
ChildResult RunInChild(Body body) {
    kavru_test::TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        kavru_test::RunAsMain(body);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    ChildResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = kavru_test::ReadText(outPath);
    result.err = kavru_test::ReadText(errPath);
    return result;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        StitchOptions::ResetForTesting();
        GrendavaleStitchOptions::ResetForTesting();
        OverrideConfig::ResetForTesting();
    }

    // Writes the configuration, caches it as the run driver does and loads
    // the key=value view. Returns the file's path.
    std::string UseConfig(const std::string& text, const std::string& name = "config.txt") {
        const std::string path = dir.write(name, text);
        Utilities::NormalizeAndCacheConfigFile(path);
        OverrideConfig::Instance()->Load(path);
        return path;
    }

    std::string Get(const std::string& key) { return OverrideConfig::Instance()->get(key); }

    // A file of `size` bytes, optionally followed by a "$ARB" trailer.
    std::string WriteSized(const std::string& name, size_t size, bool withTrailer = false) {
        kavru_test::Bytes bytes(size, 0x5A);
        if (withTrailer) {
            const kavru_test::Bytes trailer = kavru_test::ArbTrailer(1, 2, 3);
            bytes.insert(bytes.end(), trailer.begin(), trailer.end());
        }
        return dir.write(name, bytes);
    }

    kavru_test::TempDir dir;
};

}  // namespace config_test
