// One run = one operation. Every family describes the operations a flag can
// select as rows, in the order the flags are tested; the first selected row
// runs, and a run that selects none goes on by "ImageType".
#pragma once

#include <functional>
#include <vector>

class StitchOptions;

struct OperationRow {
    // Whether the run's settings select it.
    std::function<bool()> selected;
    // The operation; its result is the run's.
    std::function<bool()> run;
};

// A row selected by one flag of the settings store.
OperationRow FlagRow(bool (StitchOptions::*flag)() const, std::function<bool()> run);

// Runs the first row of `rows` that is selected, else `otherwise`.
bool RunFirstSelected(const std::vector<OperationRow>& rows, const std::function<bool()>& otherwise);
