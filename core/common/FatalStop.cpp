#include "FatalStop.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace {

// Stops alive: the thrown object and any copy a handler holds.
int liveStops = 0;

}  // namespace

FatalStop::FatalStop(std::string text, int status) : text(std::move(text)), status(status) {
    ++liveStops;
}

FatalStop::FatalStop(const FatalStop& other) : text(other.text), status(other.status) {
    ++liveStops;
}

FatalStop::~FatalStop() {
    --liveStops;
}

int FatalStop::Finish() const {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return status;
}

bool FatalStop::Unwinding() {
    return liveStops > 0 && std::uncaught_exceptions() > 0;
}
