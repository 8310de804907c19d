#include "TemporaryFiles.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// A run has an output, a copy of an OS image and a patch file at most at
// once; the rest is room.
constexpr int kSlots = 16;

// Written only with the signals held; read by the handler.
char slotPaths[kSlots][PATH_MAX];
volatile sig_atomic_t slotInUse[kSlots];

extern "C" void RemoveAndRaise(int signal) {
    for (int i = 0; i < kSlots; ++i) {
        if (slotInUse[i] != 0) {
            unlink(slotPaths[i]);
        }
    }
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked until the handler returns, then taken with the default action.
    raise(signal);
}

sigset_t FatalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kFatalSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

void InstallOnce() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveAndRaise;
    action.sa_mask = FatalSet();
    for (const int signal : kFatalSignals) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

}  // namespace

TemporaryFiles::Hold::Hold() {
    const sigset_t set = FatalSet();
    sigprocmask(SIG_BLOCK, &set, &previous);
}

TemporaryFiles::Hold::~Hold() {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int TemporaryFiles::Create(std::string& pattern, int& slot) {
    InstallOnce();
    slot = -1;
    Hold hold;
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        return -1;
    }
    char absolute[PATH_MAX];
    const char* registered = realpath(pattern.c_str(), absolute) != nullptr ? absolute : pattern.c_str();
    const size_t length = std::strlen(registered);
    for (int i = 0; i < kSlots && length < PATH_MAX; ++i) {
        if (slotInUse[i] == 0) {
            std::memcpy(slotPaths[i], registered, length + 1);
            slotInUse[i] = 1;
            slot = i;
            return fd;
        }
    }
    // No room to promise its removal: refuse rather than leave it behind.
    unlink(pattern.c_str());
    close(fd);
    errno = EMFILE;
    return -1;
}

void TemporaryFiles::Forget(int& slot) {
    if (slot >= 0 && slot < kSlots) {
        slotInUse[slot] = 0;
    }
    slot = -1;
}
