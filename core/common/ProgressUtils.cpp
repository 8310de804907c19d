/*
 * Implements the console stopwatch and progress bar. Both report from their destructors, and both
 * print nothing while a fatal stop unwinds, so a stopped run shows no timing or closing line.
 */
#include "ProgressUtils.h"

#include <cstdio>
#include <iostream>

#include "FatalStop.h"

KAVRU_Timer::KAVRU_Timer(const std::string& name) : start(std::clock()), name(name) {}

KAVRU_Timer::~KAVRU_Timer() {
    if (FatalStop::Unwinding()) {
        return;
    }
    // Nothing may escape a destructor; a failed print is simply lost.
    std::printf("%s: %.2f s\n\n", name.c_str(), Elapsed());
    std::fflush(stdout);
}

double KAVRU_Timer::Elapsed() const {
    // clock() counts processor-time ticks, so 250000 ticks with CLOCKS_PER_SEC at 1000000 gives
    // 0.25 s.
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

KAVRU_CliProgressBar::KAVRU_CliProgressBar(unsigned long expectedCount, const std::string& title,
                                           const std::string& closingText)
    : boost::timer::progress_display(expectedCount, std::cout, title + "\n"),
      closingText(closingText) {}

KAVRU_CliProgressBar::~KAVRU_CliProgressBar() {
    if (FatalStop::Unwinding()) {
        return;
    }
    std::cout << "\n" << closingText << "\n\n" << std::flush;
}
