// The one way a run ends before its operation returns: a fatal error, the
// usage text, the version option, a key the signer cannot use. The stop
// carries the text the run ends with and its exit status up to main, which
// prints the text and returns the status, so every object on the way is
// destroyed (an unfinished output is removed) and nothing calls exit().
#pragma once

#include <string>

// Deliberately not a std::exception: operations turn the exceptions of their
// pieces into a failed operation (status 1), and a stop must pass them.
// Handlers that catch everything rethrow it first.
class FatalStop {
public:
    // `text` goes to standard output exactly as given (no line end added).
    FatalStop(std::string text, int status);
    FatalStop(const FatalStop& other);
    FatalStop& operator=(const FatalStop&) = delete;
    ~FatalStop();

    const std::string& Text() const { return text; }
    int Status() const { return status; }

    // What main does with a stop: the text on standard output, flushed, and
    // the status to return.
    int Finish() const;

    // True while a stop unwinds the stack. What a destructor prints on the
    // way (a progress bar's closing text, the stopwatch, diagnostics) was
    // never part of a stopped run's output, so it stays quiet then.
    static bool Unwinding();

private:
    std::string text;
    int status;
};
