// kavru-stitcher: builds firmware and OS images by stitching separately
// built parts.
#include <exception>

#include "ProgressUtils.h"
#include "kavruStitchermain.h"
#include "utils.h"

int main(int argc, char* argv[]) {
    bool result = false;
    try {
        // The stopwatch reports only when the run returns here: every
        // exit() on the way (usage, version, fatal stops) skips it.
        KAVRU_Timer timer("Elapsed Stitching Time");
        {
            kavruStitchermain driver;
            result = driver.ParseCommandline(argc, argv);
        }
    } catch (const std::exception& e) {
        // Operations catch their own failures; one that still escapes is a
        // fatal stop, not a crash.
        Utilities::abort("Unexpected error: %s", e.what());
    }
    return result ? 0 : 1;
}
