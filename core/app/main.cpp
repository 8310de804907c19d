// kavru-stitcher: builds firmware and OS images by stitching separately
// built parts.
#include <exception>
#include <string>

#include "FatalStop.h"
#include "ProgressUtils.h"
#include "kavruStitchermain.h"

int main(int argc, char* argv[]) {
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
