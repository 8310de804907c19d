/*
 * Turns settings flags into operation rows and runs the first row that is selected, else the
 * fallback.
 */
#include "Operations.h"

#include <utility>

#include "StitchOptions.h"

OperationRow FlagRow(bool (StitchOptions::*flag)() const, std::function<bool()> run) {
    // Captures only the member pointer, so the flag is read each time the row is tested, not when
    // it is built.
    return {[flag] { return (StitchOptions::Instance()->*flag)(); }, std::move(run)};
}

bool RunFirstSelected(const std::vector<OperationRow>& rows, const std::function<bool()>& otherwise) {
    for (const OperationRow& row : rows) {
        if (row.selected()) {
            return row.run();
        }
    }
    return otherwise();
}
