#include "ui/calibration/display_orientation.h"

#include <QGuiApplication>
#include <QScreen>

namespace qv {

namespace {

// Qt orders the orientations a quarter turn apart: portrait, landscape,
// inverted portrait, inverted landscape (as QScreen::angleBetween counts).
int orientationIndex(Qt::ScreenOrientation orientation) {
    switch (orientation) {
    case Qt::PortraitOrientation:
        return 0;
    case Qt::LandscapeOrientation:
        return 1;
    case Qt::InvertedPortraitOrientation:
        return 2;
    case Qt::InvertedLandscapeOrientation:
        return 3;
    default:
        return -1;  // Qt::PrimaryOrientation: not known
    }
}

}  // namespace

int quarterTurns(Qt::ScreenOrientation native, Qt::ScreenOrientation current) {
    const int from = orientationIndex(native);
    const int to = orientationIndex(current);
    if (from < 0 || to < 0) {
        return 0;
    }
    return ((from - to) % 4 + 4) % 4;
}

int primaryScreenQuarterTurns() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return 0;
    }
    const int turns = quarterTurns(screen->nativeOrientation(), screen->orientation());
    // The same count as Qt's own angle, where the platform reports one.
    Q_ASSERT(turns * 90 == screen->angleBetween(screen->nativeOrientation(), screen->orientation()));
    return turns;
}

}  // namespace qv
