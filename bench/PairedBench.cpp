// How far the signed Grendavale example IFWI is from its physical floor.
//
// kavru-stitcher on examples/grendavale/config-ifwi.txt and kavru_floor on the
// same configuration run in turn, tool then floor, pair after pair. Each
// process's CPU time (user + system, from wait4) is taken whole, start-up
// included; the figure is the median of the per-pair ratios tool / floor, so
// that a machine that speeds up or slows down between pairs moves both runs
// of a pair alike and cancels out. Also reported: the range of the ratios and
// the peak resident memory of a tool run, the goal and whether the median
// meets it, and the load average before and after the runs. Other processes
// slow the two runs of a pair unequally (the tool reads and writes more
// files, and loads more libraries); on a machine whose load average exceeds
// its processor count the figures do not hold, and the report says so
// instead of judging the goal. Exit status 1 when the goal is missed on a
// machine that was not busy.
//
//     kavru_bench [PAIRS]        PAIRS at least 15, 31 when not given
//
// Runs from any directory: it changes to the source root, where the example
// configuration's relative paths point. The tool writes its image to a scratch
// directory in the build tree through a copy of the configuration, so the
// committed configuration and examples/out stay untouched.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kConfig[] = "examples/grendavale/config-ifwi.txt";
const std::string kScratch = KAVRU_BENCH_SCRATCH;
const std::string kToolConfig = kScratch + "/config-ifwi.txt";
const std::string kToolImage = kScratch + "/grendavale-ifwi.bin";
const std::string kToolLog = kScratch + "/tool.log";
const std::string kFloorImage = kScratch + "/floor.bin";
const std::string kFloorLog = kScratch + "/floor.log";
constexpr int kMinimumPairs = 15;
constexpr int kDefaultPairs = 31;
constexpr int kWarmUpPairs = 2;
constexpr size_t kImageBytes = 0x400000;
// The tool may use at most this much more CPU time than the floor.
constexpr double kGoal = 1.15;

// The 1-, 5- and 15-minute load averages of /proc/loadavg.
struct Load {
    double minutes[3] = {-1, -1, -1};
    bool Known() const { return minutes[0] >= 0; }
    std::string Text() const {
        if (!Known()) {
            return "unknown";
        }
        char text[64];
        std::snprintf(text, sizeof text, "%.2f %.2f %.2f", minutes[0], minutes[1], minutes[2]);
        return text;
    }
};

Load ReadLoad() {
    Load load;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf %lf %lf", &load.minutes[0], &load.minutes[1], &load.minutes[2]) != 3) {
            load = Load();
        }
        std::fclose(file);
    }
    return load;
}

struct Run {
    bool ok = false;
    double cpuMillis = 0;  // user + system
    long peakKiB = 0;
};

// One whole process, standard output and error to `log`.
Run Spawn(const std::vector<std::string>& words, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return run;
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const auto millis = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    run.cpuMillis = millis(usage.ru_utime) + millis(usage.ru_stime);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

Run RunTool() { return Spawn({KAVRU_BINARY, "-c", kToolConfig}, kToolLog); }
Run RunFloor() { return Spawn({KAVRU_FLOOR, kConfig, kFloorImage}, kFloorLog); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The example configuration with the image sent to the scratch directory.
bool WriteToolConfig() {
    std::istringstream in(ReadFile(kConfig));
    std::ofstream out(kToolConfig, std::ios::trunc);
    bool named = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ImageName=", 0) == 0) {
            line = "ImageName=" + kToolImage;
            named = true;
        }
        out << line << '\n';
    }
    return named && static_cast<bool>(out);
}

uint32_t Word(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// Verification records in a Grendavale image: each has, 4 and 8 bytes after
// its magic, the component count n in the high half-word and the header
// length 78 + 5n in words in the low one, then the flags word 0x10202.
int CountVerificationRecords(const std::string& image) {
    int count = 0;
    for (size_t at = 0; at + 12 <= image.size(); ++at) {
        const uint32_t n = Word(image, at + 4) >> 16;
        if (Word(image, at + 8) == 0x10202u && n >= 1 && n <= 8 && (Word(image, at + 4) & 0xFFFFu) == 78 + 5 * n) {
            ++count;
        }
    }
    return count;
}

// The value a fraction `q` of the way through the sorted values, between
// neighbours where it falls between them; 0.5 is the median.
double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(at);
    if (below + 1 >= values.size()) {
        return values.back();
    }
    return values[below] + (at - static_cast<double>(below)) * (values[below + 1] - values[below]);
}

double Median(const std::vector<double>& values) { return Quantile(values, 0.5); }

int Fail(const std::string& message, const std::string& log = "") {
    if (!log.empty()) {
        std::fputs(ReadFile(log).c_str(), stderr);
    }
    std::fprintf(stderr, "kavru_bench: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : kDefaultPairs;
    if (argc > 2 || pairs < kMinimumPairs) {
        return Fail("usage: kavru_bench [PAIRS], PAIRS at least " + std::to_string(kMinimumPairs));
    }
    if (chdir(KAVRU_SOURCE_DIR) != 0) {
        std::perror(KAVRU_SOURCE_DIR);
        return 1;
    }
    mkdir(kScratch.c_str(), 0755);
    if (!WriteToolConfig()) {
        return Fail("cannot copy " + std::string(kConfig) + " with its ImageName to " + kToolConfig);
    }

    const Load loadBefore = ReadLoad();
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("Goal: the tool's CPU time at most %.2f times its floor's (median of %d pairs).\n"
                "Load average before the runs: %s (1, 5, 15 minutes); %ld CPUs.\n",
                kGoal, pairs, loadBefore.Text().c_str(), processors);
    std::fflush(stdout);

    // The warm-up pairs fill the page cache and check that both runs do what
    // they should: the floor makes one signature per record of the image.
    for (int i = 0; i < kWarmUpPairs; ++i) {
        if (!RunTool().ok) {
            return Fail("kavru-stitcher -c " + kToolConfig + " failed", kToolLog);
        }
        if (!RunFloor().ok) {
            return Fail("kavru_floor failed", kFloorLog);
        }
    }
    const std::string image = ReadFile(kToolImage);
    const int records = CountVerificationRecords(image);
    size_t keys = 0;
    int signatures = -1;
    if (std::sscanf(ReadFile(kFloorLog).c_str(), "%zu keys, %d signatures", &keys, &signatures) != 2 ||
        signatures != records || image.size() < kImageBytes) {
        return Fail("the floor makes " + std::to_string(signatures) + " signatures, the image (" +
                    std::to_string(image.size()) + " bytes) has " + std::to_string(records) +
                    " verification records");
    }

    std::vector<double> ratios;
    std::vector<double> toolMillis;
    std::vector<double> floorMillis;
    long toolPeak = 0;
    long floorPeak = 0;
    for (int i = 0; i < pairs; ++i) {
        const Run tool = RunTool();
        const Run floor = RunFloor();
        if (!tool.ok || !floor.ok || floor.cpuMillis <= 0) {
            return Fail(tool.ok ? "kavru_floor failed" : "kavru-stitcher failed", tool.ok ? kFloorLog : kToolLog);
        }
        ratios.push_back(tool.cpuMillis / floor.cpuMillis);
        toolMillis.push_back(tool.cpuMillis);
        floorMillis.push_back(floor.cpuMillis);
        toolPeak = std::max(toolPeak, tool.peakKiB);
        floorPeak = std::max(floorPeak, floor.peakKiB);
    }

    const Load loadAfter = ReadLoad();
    // The last minute's load average before and after the runs: either one
    // above the processor count means other work competed for the CPUs.
    const bool busy = !loadBefore.Known() || !loadAfter.Known() || processors < 1 ||
                      std::max(loadBefore.minutes[0], loadAfter.minutes[0]) > static_cast<double>(processors);
    const double median = Median(ratios);

    std::printf("Signed Grendavale IFWI, `kavru-stitcher -c %s`, against its physical floor:\n", kConfig);
    std::printf("  floor: %zu keys decoded, SHA-256 over 4 MiB, %d RSA-2048 signatures (the image's %d\n"
                "  verification records), 4 MiB written; one process on the same OpenSSL\n",
                keys, signatures, records);
    std::printf("  %d pairs after %d warm-up pairs, tool and floor in turn\n", pairs, kWarmUpPairs);
    std::printf("  CPU time tool / floor: median %.2f, range %.2f-%.2f (middle half %.2f-%.2f)\n", median,
                Quantile(ratios, 0), Quantile(ratios, 1), Quantile(ratios, 0.25), Quantile(ratios, 0.75));
    std::printf("  CPU time per run (median): tool %.1f ms, floor %.1f ms\n", Median(toolMillis),
                Median(floorMillis));
    std::printf("  peak resident memory: tool %.1f MiB, floor %.1f MiB\n", toolPeak / 1024.0, floorPeak / 1024.0);
    std::printf("  load average (1, 5, 15 minutes): %s before, %s after; %ld CPUs\n", loadBefore.Text().c_str(),
                loadAfter.Text().c_str(), processors);
    if (busy) {
        std::printf("  goal: median at most %.2f; not judged: the machine was busy (load average above its CPU\n"
                    "  count, or unknown), so the figures above do not hold. Run again on an idle machine.\n",
                    kGoal);
        return 0;
    }
    const bool met = median <= kGoal;
    std::printf("  goal: median at most %.2f: %s\n", kGoal, met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
