// Console stopwatch and progress bar.
#pragma once

#include <ctime>
#include <string>

#include <boost/timer/progress_display.hpp>

// Run stopwatch: measures the processor time the process uses (clock()), not
// wall time, and prints "<name>: <seconds with two decimals> s" and an empty
// line on standard output when destroyed, except while a fatal stop unwinds:
// a stopped run prints no stopwatch line.
class KAVRU_Timer {
public:
    explicit KAVRU_Timer(const std::string& name);
    virtual ~KAVRU_Timer();
    KAVRU_Timer(const KAVRU_Timer&) = delete;
    KAVRU_Timer& operator=(const KAVRU_Timer&) = delete;

    // Processor seconds used since construction.
    double Elapsed() const;

private:
    std::clock_t start;
    std::string name;
};

// Titled text progress bar on standard output: the title, the percentage
// scale and a 51-character ruler at construction, one '*' per 2% of the
// expected count while advancing (operator+=), and the closing text between
// line ends at destruction (not while a fatal stop unwinds).
class KAVRU_CliProgressBar : public boost::timer::progress_display {
public:
    KAVRU_CliProgressBar(unsigned long expectedCount, const std::string& title,
                         const std::string& closingText);
    virtual ~KAVRU_CliProgressBar();

private:
    std::string closingText;
};
