// The run's temporary files, removed when a signal ends the run: every
// signal whose default action ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1, SIGALRM, the real-time signals, ...).
// The handler may only call what is safe in a signal handler, so each file
// is registered, when it is created, as a directory descriptor and a name in
// that directory, kept in static storage; it unlinks those, writes the
// notice line if one is set, puts the signal's default action back and
// raises it again, so the run still ends by that signal. A signal the run
// was started with ignored, or that something else (a sanitizer's runtime)
// already handles, is left as it is. SIGKILL cannot be caught: it, or a
// power loss, can leave a file behind.
#pragma once

#include <signal.h>

#include <string>

class TemporaryFiles {
public:
    // Creates a new file named `prefix` and six random characters in the
    // directory open as `directory` (which stays open until the file is
    // forgotten) and registers it; `leaf` receives its name, `slot`
    // identifies it afterwards. The descriptor, or -1 with errno set.
    static int Create(int directory, const std::string& prefix, std::string& leaf, int& slot);
    // The file of `slot` was renamed or removed: the handler leaves it be.
    // Call it under a Hold, together with the rename or unlink.
    static void Forget(int& slot);

    // A line the handler writes to standard error before the run ends, for
    // a write that a signal leaves half done; an empty `line` clears it.
    static void SetNotice(const std::string& line);

    // Holds the signals off for a scope, so that a rename or unlink and the
    // slot's release happen together, or a write into place (from the
    // reservation of its room on, and the undoing of a failed one) is not
    // cut short. A signal that comes meanwhile is taken when the scope ends.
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
