// Entry point: one instance at a time, the main window centred on the desktop.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSharedMemory>

#include "app/centre_on_desktop.h"
#include "app/main_dialog.h"
#include "device/controller_state.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication application(argc, argv);

    // The segment exists exactly as long as a first instance holds it.
    QSharedMemory guard(QStringLiteral("windows dravix driver"));
    // Drops only this process's own attachment; on some systems the last
    // detach also removes a segment left behind by a killed instance.
    if (guard.attach(QSharedMemory::ReadOnly)) {
        guard.detach();
    }
    if (guard.create(1, QSharedMemory::ReadWrite)) {
        // The touch area refers to the screen the frame is mounted on: the primary one.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect desktop = screen->geometry();
            qv::ControllerState::setDesktopGeometry(desktop.left(), desktop.top(), desktop.right(),
                                                    desktop.bottom());
        }
        qv::MainDialog window;
        qv::centreOnDesktop(&window);
        window.show();
        application.exec();
    }
    guard.detach();
    return 0;
}
