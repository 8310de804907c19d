// The run's temporary files, removed when a signal ends the run (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ). The handler may only call
// what is safe in a signal handler, so every path it removes is copied into
// static storage when the file is created; it unlinks those, puts the
// signal's default action back and raises it again, so the run still ends
// by that signal. A signal the run was started with ignored stays ignored.
#pragma once

#include <signal.h>

#include <string>

class TemporaryFiles {
public:
    // Creates a file from the mkstemp() `pattern` (completed in place) and
    // registers it; `slot` identifies it afterwards. The descriptor, or -1
    // with errno set.
    static int Create(std::string& pattern, int& slot);
    // The file of `slot` was renamed or removed: the handler leaves it be.
    // Call it under a Hold, together with the rename or unlink.
    static void Forget(int& slot);

    // Holds the signals off for a scope, so that a rename or unlink and the
    // slot's release happen together.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        sigset_t previous;
    };
};
