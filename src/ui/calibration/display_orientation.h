#pragma once
// The display orientation of the primary screen, as quarter turns from the
// screen's natural orientation: 0 none, 1 a quarter turn, 2 half a turn,
// 3 three quarters.

#include <Qt>

namespace qv {

// 0 where either orientation is unknown (Qt::PrimaryOrientation).
int quarterTurns(Qt::ScreenOrientation native, Qt::ScreenOrientation current);

// What the platform reports for the primary screen through Qt; 0 without one.
int primaryScreenQuarterTurns();

}  // namespace qv
