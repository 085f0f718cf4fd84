#include "ui/calibration/frame_screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <QWindow>
#include <sstream>

#include "ui/calibration/display_orientation.h"
#include "ui/calibration/touch_test_settings.h"

namespace qv {

namespace {

// A location as one key of the [frameScreen] section: QSettings takes '/'
// and '\' for groups, which no location needs.
QString locationKey(const std::string& location) {
    QString key = QString::fromStdString(location);
    key.replace(QLatin1Char('/'), QLatin1Char('|')).replace(QLatin1Char('\\'), QLatin1Char('|'));
    return QStringLiteral("frameScreen/") + key;
}

}  // namespace

QList<QScreen*> frameScreenCandidates() { return QGuiApplication::screens(); }

int screenNumber(const QScreen* screen) {
    const int index = frameScreenCandidates().indexOf(const_cast<QScreen*>(screen));
    return index < 0 ? 0 : index + 1;
}

QString screenWords(const QScreen* screen) {
    if (screen == nullptr) {
        return QString();
    }
    const QString model = screen->model().trimmed();
    return QStringLiteral("screen %1, %2").arg(screenNumber(screen)).arg(model.isEmpty() ? screen->name() : model);
}

std::string screenDescription(const QScreen* screen) {
    if (screen == nullptr) {
        return "none";
    }
    const QRect g = screen->geometry();
    std::ostringstream text;
    text << screenNumber(screen) << " name=\"" << screen->name().toStdString() << "\" model=\""
         << screen->model().trimmed().toStdString() << "\" geometry=" << g.width() << "x" << g.height() << "+"
         << g.x() << "+" << g.y() << " ratio=" << screen->devicePixelRatio()
         << " rotation=" << quarterTurnsOf(screen);
    return text.str();
}

QScreen* findScreen(const QString& nameOrNumber) {
    const QList<QScreen*> screens = frameScreenCandidates();
    bool isNumber = false;
    const int number = nameOrNumber.trimmed().toInt(&isNumber);
    if (isNumber) {
        return number >= 1 && number <= screens.size() ? screens[number - 1] : nullptr;
    }
    // A name two screens share names neither.
    QScreen* found = nullptr;
    for (QScreen* screen : screens) {
        if (screen->name() == nameOrNumber) {
            if (found != nullptr) return nullptr;
            found = screen;
        }
    }
    return found;
}

QScreen* rememberedFrameScreen(const std::string& location) {
    if (location.empty()) {
        return nullptr;
    }
    const QString kept = userSettingsFile().value(locationKey(location)).toString();
    // Its name, or its number where the system gives two screens one name
    // (the X screens of one display); none when that screen is gone.
    return kept.isEmpty() ? nullptr : findScreen(kept);
}

namespace {

// What identifies a screen in the settings: its name where no other has it.
QString screenKey(const QScreen* screen) {
    int same = 0;
    for (const QScreen* each : frameScreenCandidates()) {
        same += each->name() == screen->name() ? 1 : 0;
    }
    return same == 1 && !screen->name().isEmpty() ? screen->name() : QString::number(screenNumber(screen));
}

}  // namespace

void rememberFrameScreen(const std::string& location, const QScreen* screen) {
    if (location.empty() || screen == nullptr) {
        return;
    }
    QSettings file = userSettingsFile();
    file.setValue(locationKey(location), screenKey(screen));
    // The layout the choice was made on, for the support bundle.
    file.remove(QStringLiteral("screens"));
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* each : frameScreenCandidates()) {
        std::string line = screenDescription(each);
        line = line.substr(line.find(' ') + 1) + (each == primary ? " primary" : "");
        file.setValue(QStringLiteral("screens/%1").arg(screenNumber(each)), QString::fromStdString(line));
    }
    file.sync();
}

std::vector<ScreenArea> screenAreas() {
    std::vector<ScreenArea> areas;
    for (const QScreen* screen : frameScreenCandidates()) {
        const QRect g = screen->geometry();
        areas.push_back({double(g.x()), double(g.y()), double(g.width()), double(g.height())});
    }
    return areas;
}

int screenIndex(const QScreen* screen) { return screenNumber(screen) - 1; }

void placeOnScreen(QWidget* window, QScreen* screen) {
    if (screen == nullptr) {
        return;
    }
    window->setGeometry(screen->geometry());
    window->winId();  // the native window, so that it can be given its screen
    if (QWindow* handle = window->windowHandle()) {
        handle->setScreen(screen);
    }
}

}  // namespace qv
