// How long one signed Grendavale IFWI of the example set takes, measured in
// process, against what it cannot avoid: one RSA-2048 PKCS#1 v1.5 signature
// per signed piece and one SHA-256 pass over the 4 MiB image. After the
// benchmarks, the image time is reported as a ratio to that sum, and the peak
// resident memory of a whole kavru-stitcher run on the example.
//
// Runs from any directory: it changes to the source root, where the example
// configuration's relative paths point, and writes examples/out/.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "GrendavaleStitchOptions.h"
#include "OverrideConfig.h"
#include "StitchOptions.h"
#include "kavruStitchermain.h"

extern char** environ;

namespace {

const char kConfig[] = "examples/grendavale/config-ifwi.txt";
const char kImage[] = "examples/out/grendavale-ifwi.bin";
const char kSigningKey[] = "examples/grendavale/keys/key0.pem";
const char kSigningPassPhrase[] = "grendavale-example-key0";
// The VRLs of the example image: both SMIP pieces, SCU, QV, mQV, token,
// FW00, both video pieces, SPAT, nine SPCT tables, ten applets, ROM patch.
constexpr int kSignaturesPerImage = 30;
constexpr size_t kImageBytes = 0x400000;

// Standard output off while the tool talks, so the benchmark table stays
// readable.
class QuietStdout {
public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// One whole run of the tool's driver, as `kavru-stitcher -c <config>`.
bool RunExampleIfwi() {
    StitchOptions::ResetForTesting();
    GrendavaleStitchOptions::ResetForTesting();
    OverrideConfig::ResetForTesting();
    std::vector<std::string> words{"kavru-stitcher", "-c", kConfig};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    optind = 0;  // getopt starts afresh
    QuietStdout quiet;
    kavruStitchermain driver;
    return driver.ParseCommandline(static_cast<int>(words.size()), argv.data());
}

void BM_SignedIfwiExample(benchmark::State& state) {
    for (auto _ : state) {
        if (!RunExampleIfwi()) {
            state.SkipWithError("the example IFWI was not built");
            return;
        }
    }
}
BENCHMARK(BM_SignedIfwiExample)->Unit(benchmark::kMillisecond)->MinTime(2.0);

EVP_PKEY* LoadKey() {
    FILE* in = std::fopen(kSigningKey, "r");
    if (in == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, const_cast<char*>(kSigningPassPhrase));
    std::fclose(in);
    return key;
}

void BM_RsaSign2048(benchmark::State& state) {
    EVP_PKEY* key = LoadKey();
    if (key == nullptr) {
        state.SkipWithError("cannot load the example key");
        return;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    unsigned char digest[32] = {1, 2, 3};
    unsigned char signature[256];
    for (auto _ : state) {
        size_t length = sizeof signature;
        if (EVP_PKEY_sign(ctx, signature, &length, digest, sizeof digest) != 1) {
            state.SkipWithError("signing failed");
            break;
        }
        benchmark::DoNotOptimize(signature);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}
BENCHMARK(BM_RsaSign2048)->Unit(benchmark::kMillisecond);

void BM_Sha256Of4MiB(benchmark::State& state) {
    const std::vector<unsigned char> image(kImageBytes, 0x5A);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(image.data(), image.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_Sha256Of4MiB)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's time per iteration in milliseconds.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                millis[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> millis;
};

struct ToolRun {
    long peakKiB = -1;  // peak resident set
    double millis = 0;  // wall time, process start to exit
};

// One whole tool run on the example, as a build pipeline starts it.
ToolRun RunTool() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(KAVRU_BINARY), const_cast<char*>("-c"), const_cast<char*>(kConfig), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KAVRU_BINARY, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun run;
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.peakKiB = usage.ru_maxrss;
        run.millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (chdir(KAVRU_SOURCE_DIR) != 0) {
        std::perror(KAVRU_SOURCE_DIR);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.millis;
    if (t.count("BM_SignedIfwiExample") && t.count("BM_RsaSign2048") && t.count("BM_Sha256Of4MiB")) {
        const double image = t.at("BM_SignedIfwiExample");
        const double floor = kSignaturesPerImage * t.at("BM_RsaSign2048") + t.at("BM_Sha256Of4MiB");
        std::printf("\nSigned IFWI: %.2f ms; %d signatures + one 4 MiB hash: %.2f ms; ratio %.2f (goal <= 3)\n",
                    image, kSignaturesPerImage, floor, image / floor);
    }
    // Decoded keys stay in the process between the iterations above; a run
    // of its own pays for them, and for starting up, every time.
    std::vector<ToolRun> runs(5);
    for (ToolRun& run : runs) {
        run = RunTool();
        if (run.peakKiB < 0) {
            std::printf("The tool run on %s failed\n", kConfig);
            return 1;
        }
    }
    std::sort(runs.begin(), runs.end(), [](const ToolRun& a, const ToolRun& b) { return a.millis < b.millis; });
    const long peak = std::max_element(runs.begin(), runs.end(), [](const ToolRun& a, const ToolRun& b) {
                          return a.peakKiB < b.peakKiB;
                      })->peakKiB;
    std::printf("Whole `kavru-stitcher -c %s` run: median %.1f ms of %zu; peak RSS %.1f MiB (goal < 32 MiB)\n",
                kConfig, runs[runs.size() / 2].millis, runs.size(), peak / 1024.0);
    std::printf("Image written to %s\n", kImage);
    return 0;
}
