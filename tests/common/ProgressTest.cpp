// Stopwatch line and progress bar output.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "FatalStop.h"
#include "ProgressUtils.h"

namespace {

const std::string kScale =
    "0%   10   20   30   40   50   60   70   80   90   100%\n"
    "|----|----|----|----|----|----|----|----|----|----|\n";

struct BarCase {
    const char* name;
    unsigned long expected;
    std::vector<unsigned long> steps;
    std::string marks;  // what the steps print after the scale
};

TEST(ProgressBar, PrintsTitleScaleMarksAndClosingText) {
    const BarCase cases[] = {
        {"CompletesInThreeSteps", 1000, {400, 400, 200}, std::string(51, '*') + "\n"},
        {"NeverCompletes", 1000, {100}, std::string(5, '*')},
        {"ZeroExpectedCountsAsOne", 0, {1}, std::string(51, '*') + "\n"},
        {"NoSteps", 10, {}, ""},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        {
            KAVRU_CliProgressBar bar(c.expected, "\nStitching...", "Done");
            for (unsigned long step : c.steps) {
                bar += step;
            }
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "\nStitching...\n" + kScale + c.marks + "\nDone\n\n");
    }
}

TEST(Stopwatch, PrintsNameAndCpuSecondsWhenDestroyed) {
    ::testing::internal::CaptureStdout();
    {
        KAVRU_Timer timer("Elapsed Stitching Time");
        // Sleeping uses no processor time: the stopwatch must not count it.
        usleep(300 * 1000);
        EXPECT_LT(timer.Elapsed(), 0.15);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex("Elapsed Stitching Time: 0\\.[01][0-9] s\n\n")))
        << out;
}

}  // namespace

// A stopped run printed neither the closing text nor the stopwatch line
// before the stop unwound; it still prints neither. Another exception (an
// operation that fails) unwinds past both as before.
TEST(StopUnwinding, QuietensTheBarAndTheStopwatchOnlyForAStop) {
    const auto unwind = [](auto thrown) {
        ::testing::internal::CaptureStdout();
        try {
            KAVRU_Timer timer("Elapsed Stitching Time");
            KAVRU_CliProgressBar bar(10, "\nStitching...", "Done");
            throw thrown;
        } catch (...) {
        }
        return ::testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(unwind(FatalStop("ABORT: x\n", 255)), "\nStitching...\n" + kScale);
    const std::string failed = unwind(std::runtime_error("failed"));
    EXPECT_TRUE(std::regex_match(
        failed, std::regex("\nStitching...\n" + std::regex_replace(kScale, std::regex("[|%]"), "\\$&") +
                           "\nDone\n\nElapsed Stitching Time: [0-9.]+ s\n\n")))
        << failed;
}
