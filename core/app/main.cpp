// kavru-stitcher: builds firmware and OS images by stitching separately
// built parts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>

#include "FatalStop.h"
#include "ProgressUtils.h"
#include "kavruStitchermain.h"

namespace {

// A standard stream closed by whoever started the run would be the first
// descriptor a later open returns: the image's temporary file could become
// standard output, and every message after that would land inside the
// image. Each closed one gets /dev/null, before anything is opened.
bool OpenClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one: the streams below it are open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) {
                close(opened);
            }
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!OpenClosedStandardStreams()) {
        // Nowhere safe is left to say so.
        return 255;
    }
    bool result = false;
    try {
        try {
            // The stopwatch reports only when the run returns here: a stop
            // (usage, version, fatal errors) unwinds past it quietly.
            KAVRU_Timer timer("Elapsed Stitching Time");
            kavruStitchermain driver;
            result = driver.ParseCommandline(argc, argv);
        } catch (const std::exception& e) {
            // Operations catch their own failures; one that still escapes is a
            // fatal stop, not a crash.
            throw FatalStop(std::string("ABORT: Unexpected error: ") + e.what() + "\n", 255);
        }
    } catch (const FatalStop& stop) {
        return stop.Finish();
    }
    return result ? 0 : 1;
}
