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

Qt::ScreenOrientation nativeOrientation(Qt::ScreenOrientation reported, const QString& platformName) {
    if (reported != Qt::PrimaryOrientation) {
        return reported;
    }
    // Qt's X11 screen follows the RandR rotation (normal: landscape, left:
    // portrait, inverted, right) but names no native orientation.
    if (platformName == QLatin1String("xcb")) {
        return Qt::LandscapeOrientation;
    }
    return Qt::PrimaryOrientation;
}

int screenQuarterTurns(Qt::ScreenOrientation reportedNative, Qt::ScreenOrientation current,
                       const QString& platformName) {
    return quarterTurns(nativeOrientation(reportedNative, platformName), current);
}

int primaryScreenQuarterTurns() { return quarterTurnsOf(QGuiApplication::primaryScreen()); }

int quarterTurnsOf(const QScreen* screen) {
    if (screen == nullptr) {
        return 0;
    }
    return screenQuarterTurns(screen->nativeOrientation(), screen->orientation(), QGuiApplication::platformName());
}

}  // namespace qv
