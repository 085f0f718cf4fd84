#pragma once
// The touch test's limits and grid, from the [touchTest] keys of the user's
// qvctrl.ini (the file the firmware server's settings live in). A missing or
// unreadable value keeps its default.

#include <QSettings>

#include "diagnostics/touch_accuracy.h"

namespace qv {

// The user's qvctrl.ini, where the window keeps its own settings.
QSettings userSettingsFile();

// maxDistancePercent, maxJitterPercent, maxDeviationPercent (shares of the
// screen's diagonal, above 0 and at most 100), gapsFail, jumpsFail (true or false).
TouchTestLimits loadTouchTestLimits();

// targets: 3 or 5 per side; 3 otherwise.
int loadTouchTestGrid();

// lines: false for a test of the targets alone (3 per side); true otherwise.
bool loadTouchTestLines();

}  // namespace qv
