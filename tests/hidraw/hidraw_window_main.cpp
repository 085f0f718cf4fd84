// The window over the real HID path: a QApplication on the offscreen
// platform and the device thread, inside umockdev's preload library (the
// program starts itself again under umockdev-wrapper when it is not there).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "device/controller_state.h"
#include "support/hidraw_testbed.h"
#include "ui/device/device_thread.h"

int main(int argc, char** argv) {
    qv::test::restartUnderUmockdevWrapper(argc, argv);
    if (!qv::test::HidrawTestbed::preloaded()) {
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    qv::DeviceThread device(qv::ControllerState::instance());
    return RUN_ALL_TESTS();
}
