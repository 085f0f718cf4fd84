#pragma once
// The main window on a fresh simulated controller, shown and read once, its
// poll left to the test; and what window tests ask of the exchange.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <string>
#include <vector>

#include "device/command_table.h"
#include "support/device_settle.h"
#include "support/simulated_controller.h"
#include "ui/app/main_dialog.h"

namespace qv::test {

struct ShownWindow {
    SimulatedController controller;
    MainDialog window;

    ShownWindow() {
        settle();
        window.pollTimer()->stop();
        window.show();
        window.detectDriverStatus();
        settle();
    }
};

// A command that only reads from the controller.
inline bool isReadCommand(int code) {
    for (const CommandInfo& command : kCommandTable) {
        if (command.code == code) {
            return command.kind == CommandKind::Read || command.kind == CommandKind::ReadSeveral;
        }
    }
    return false;
}

// A left-button mouse event at `at`, as a finger's would arrive.
inline void sendMouse(QWidget& widget, QEvent::Type type, QPoint at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

}  // namespace qv::test
