#pragma once
// The display orientation of the primary screen, as quarter turns from the
// screen's natural orientation: 0 none, 1 a quarter turn, 2 half a turn,
// 3 three quarters.

#include <QString>
#include <Qt>

class QScreen;

namespace qv {

// 0 where either orientation is unknown (Qt::PrimaryOrientation).
int quarterTurns(Qt::ScreenOrientation native, Qt::ScreenOrientation current);

// The natural orientation to count from: what the platform reports, or, where
// it reports none, what an unrotated screen shows on that platform (X11 gives
// landscape for rotation 0); Qt::PrimaryOrientation where neither is known.
Qt::ScreenOrientation nativeOrientation(Qt::ScreenOrientation reported, const QString& platformName);

// The turns for a screen as the platform describes it.
int screenQuarterTurns(Qt::ScreenOrientation reportedNative, Qt::ScreenOrientation current,
                       const QString& platformName);

// What the platform reports for a screen through Qt; 0 without one.
int quarterTurnsOf(const QScreen* screen);
int primaryScreenQuarterTurns();

}  // namespace qv
