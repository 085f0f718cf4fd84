// Entry point: one instance at a time, the main window centred on the desktop.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSharedMemory>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ui/app/centre_on_desktop.h"
#include "ui/app/command_line.h"
#include "ui/calibration/frame_screen.h"
#include "ui/app/main_dialog.h"
#include "backends/backend_selection.h"
#include "config/config_file.h"
#include "backends/recorded_backend.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "ui/app/startup_warning.h"
#include "ui/calibration/touch_test_screen.h"
#include "ui/device/device_thread.h"
#include "ui/update/server_settings.h"

int main(int argc, char* argv[]) {
    // Before the toolkit: --help and --version need no display.
    const qv::WindowOptions options = qv::parseWindowOptions(argc, argv);
    if (!options.error.empty()) {
        std::fprintf(stderr, "qvctrl: %s\n%s", options.error.c_str(), qv::windowUsageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(qv::windowUsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(qv::windowVersionText().c_str(), stdout);
        return 0;
    }
#ifndef _WIN32
    const std::string noDisplay = qv::missingDisplay(argc, argv, std::getenv("QT_QPA_PLATFORM"),
                                                     std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "qvctrl: %s\n", noDisplay.c_str());
        return 2;
    }
#endif
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Always on from Qt 6.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
#endif
    QApplication application(argc, argv);
    // The touch test alone: the tool ends with it (0 passed, 1 failed, 2 no
    // verdict, also when another instance runs and no test could start).
    const bool touchTestOnly = QCoreApplication::arguments().contains(QStringLiteral("--touch-test"));
    int exitCode = touchTestOnly ? qv::TouchTestScreen::NotFinished : 0;

    // The segment exists exactly as long as a first instance holds it.
    QSharedMemory guard(QStringLiteral("windows dravix driver"));
    // Drops only this process's own attachment; on some systems the last
    // detach also removes a segment left behind by a killed instance.
    if (guard.attach(QSharedMemory::ReadOnly)) {
        guard.detach();
    }
    if (guard.create(1, QSharedMemory::ReadWrite)) {
        const qv::DeviceSelection selection = qv::deviceSelectionFromEnvironment();
        // The controller is lent between the window's steps: qvctrl-cli in a
        // second terminal can use it; a poll waits a moment for such a command.
        qv::ControllerLink::instance().setLendBetweenSteps(true);
        qv::ControllerLink::instance().setLockWait(std::chrono::milliseconds(500));
        // A windowed tool's standard error is seen by nobody: what is wrong
        // with the choice, the recording to replay or the one to make is shown.
        std::string problem = selection.kind == qv::DeviceSelection::Invalid ? selection.error : std::string();
        std::string recordProblem;
        qv::ControllerLink::instance().setBackend(
            qv::recordingFromEnvironment(qv::createBackend(selection, &problem), &recordProblem));
        problem += (problem.empty() || recordProblem.empty() ? "" : "\n") + recordProblem;
        qv::applyStartupFile();
        qv::setFirmwareServerSettings(qv::loadServerSettings());
        if (!problem.empty()) {
            qv::showDeviceSelectionWarning(QString::fromStdString(problem));
        }
        // The touch area refers to the screen the frame is mounted on: the one
        // named, else the primary one (a calibration stores its own screen's).
        const QScreen* named = options.screen.empty() ? nullptr : qv::findScreen(QString::fromStdString(options.screen));
        if (const QScreen* screen = named != nullptr ? named : QGuiApplication::primaryScreen()) {
            const QRect desktop = screen->geometry();
            qv::ControllerState::setDesktopGeometry(desktop.left(), desktop.top(), desktop.right(),
                                                    desktop.bottom());
        }
        // Declared before the window: it outlives every window's last step.
        qv::DeviceThread device(qv::ControllerState::instance());
        // That controller and no other, from the first step on.
        qv::startOnController(options.device);
        qv::MainDialog window;
        window.setScreenOption(QString::fromStdString(options.screen));
        if (touchTestOnly) {
            // Only the test's end ends the tool, with its outcome.
            QApplication::setQuitOnLastWindowClosed(false);
            QObject::connect(&window, &qv::MainDialog::touchTestEnded, &application,
                             [](int outcome) { QCoreApplication::exit(outcome); });
            window.openTouchTest(true);
        } else {
            qv::centreOnDesktop(&window);
            window.show();
        }
        exitCode = application.exec();
    }
    guard.detach();
    return touchTestOnly ? exitCode : 0;
}
