#include "TemporaryFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// Those whose default action ends the process, but SIGKILL and SIGSTOP,
// which no handler can catch; the real-time signals are added when the
// handler is installed (their range is known only then).
constexpr int kFatalSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// A run has an output, a copy of an OS image and a patch file at most at
// once; the rest is room.
constexpr int kSlots = 16;

// Written only with the signals held; read by the handler.
int slotDirectories[kSlots];
char slotNames[kSlots][NAME_MAX + 1];
volatile sig_atomic_t slotInUse[kSlots];
char notice[2 * PATH_MAX + 256];
volatile sig_atomic_t noticeLength;

extern "C" void RemoveAndRaise(int signal) {
    for (int i = 0; i < kSlots; ++i) {
        if (slotInUse[i] != 0) {
            unlinkat(slotDirectories[i], slotNames[i], 0);
        }
    }
    if (noticeLength > 0) {
        const ssize_t ignored = write(STDERR_FILENO, notice, static_cast<size_t>(noticeLength));
        static_cast<void>(ignored);
    }
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked until the handler returns, then taken with the default action.
    raise(signal);
}

std::vector<int> FatalSignals() {
    std::vector<int> signals(std::begin(kFatalSignals), std::end(kFatalSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back(signal);
    }
    return signals;
}

sigset_t FatalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : FatalSignals()) {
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
    for (const int signal : FatalSignals()) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            (current.sa_flags & SA_SIGINFO) == 0) {
            sigaction(signal, &action, nullptr);
        }
    }
}

// Six characters no other run is likely to pick; O_EXCL settles the rest.
std::string RandomSuffix() {
    static uint64_t state = 0;
    if (state == 0) {
        if (getrandom(&state, sizeof state, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof state)) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                    (static_cast<uint64_t>(getpid()) << 40);
        }
        state |= 1;
    }
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    uint64_t bits = state * 0x2545F4914F6CDD1DULL;
    std::string suffix;
    for (int i = 0; i < 6; ++i, bits /= sizeof kAlphabet - 1) {
        suffix += kAlphabet[bits % (sizeof kAlphabet - 1)];
    }
    return suffix;
}

}  // namespace

TemporaryFiles::Hold::Hold() {
    const sigset_t set = FatalSet();
    sigprocmask(SIG_BLOCK, &set, &previous);
}

TemporaryFiles::Hold::~Hold() {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int TemporaryFiles::Create(int directory, const std::string& prefix, std::string& leaf, int& slot) {
    InstallOnce();
    slot = -1;
    Hold hold;
    int vacant = -1;
    for (int i = 0; i < kSlots && vacant < 0; ++i) {
        vacant = slotInUse[i] == 0 ? i : -1;
    }
    // No room to promise its removal: refuse rather than leave it behind.
    if (vacant < 0 || prefix.size() + 6 > NAME_MAX) {
        errno = vacant < 0 ? EMFILE : ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        leaf = prefix + RandomSuffix();
        const int fd = openat(directory, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            slotDirectories[vacant] = directory;
            std::memcpy(slotNames[vacant], leaf.c_str(), leaf.size() + 1);
            slotInUse[vacant] = 1;
            slot = vacant;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

void TemporaryFiles::Forget(int& slot) {
    if (slot >= 0 && slot < kSlots) {
        slotInUse[slot] = 0;
    }
    slot = -1;
}

void TemporaryFiles::SetNotice(const std::string& line) {
    Hold hold;
    const size_t length = std::min(line.size(), sizeof notice);
    std::memcpy(notice, line.data(), length);
    if (length == sizeof notice) {
        notice[length - 1] = '\n';
    }
    noticeLength = static_cast<sig_atomic_t>(length);
}
