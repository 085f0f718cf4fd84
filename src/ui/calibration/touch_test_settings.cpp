/*
 * Turns texts from the user's INI file into checked values for the touch test. Each loader opens
 * the file anew through userSettingsFile, so no settings object is kept between calls. A text that
 * fails its check gives way to a default, which for the limits is the value a fresh
 * TouchTestLimits already carries.
 */
#include "ui/calibration/touch_test_settings.h"

#include <QSettings>

namespace qv {

QSettings userSettingsFile() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl"));
}

namespace {

double percent(const QSettings& file, const char* key, double fallback) {
    bool ok = false;
    const double value = file.value(QLatin1String(key)).toString().toDouble(&ok);
    return ok && value > 0 && value <= 100 ? value : fallback;
}

bool yesNo(const QSettings& file, const char* key, bool fallback) {
    const QString text = file.value(QLatin1String(key)).toString().trimmed().toLower();
    if (text == QLatin1String("true")) {
        return true;
    }
    if (text == QLatin1String("false")) {
        return false;
    }
    return fallback;
}

}  // namespace

TouchTestLimits loadTouchTestLimits() {
    const QSettings file = userSettingsFile();
    TouchTestLimits limits;
    limits.maxDistancePercent = percent(file, "touchTest/maxDistancePercent", limits.maxDistancePercent);
    limits.maxJitterPercent = percent(file, "touchTest/maxJitterPercent", limits.maxJitterPercent);
    limits.maxDeviationPercent = percent(file, "touchTest/maxDeviationPercent", limits.maxDeviationPercent);
    limits.gapsFail = yesNo(file, "touchTest/gapsFail", limits.gapsFail);
    limits.jumpsFail = yesNo(file, "touchTest/jumpsFail", limits.jumpsFail);
    return limits;
}

bool loadTouchTestLines() { return yesNo(userSettingsFile(), "touchTest/lines", true); }

int loadTouchTestGrid() {
    const QSettings file = userSettingsFile();
    return file.value(QStringLiteral("touchTest/targets")).toString().trimmed() == QLatin1String("5") ? 5 : 3;
}

}  // namespace qv
