// The window over the real HID path: a QApplication on the offscreen
// platform and the device thread, inside umockdev's preload library (the
// program starts itself again under umockdev-wrapper when it is not there).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/controller_state.h"
#include "support/hidraw_testbed.h"
#include "ui/device/device_thread.h"

int main(int argc, char** argv) {
    if (!qv::test::HidrawTestbed::preloaded()) {
        std::vector<char*> args = {const_cast<char*>("umockdev-wrapper")};
        for (int k = 0; k < argc; ++k) args.push_back(argv[k]);
        args.push_back(nullptr);
        execvp("umockdev-wrapper", args.data());
        std::perror("umockdev-wrapper");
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
