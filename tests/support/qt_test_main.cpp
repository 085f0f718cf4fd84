// GoogleTest main for window tests: a QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

#include "device/controller_state.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display and must not start one.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    qv::ControllerState::setDesktopGeometry(desktop.left(), desktop.top(), desktop.right(),
                                            desktop.bottom());
    return RUN_ALL_TESTS();
}
