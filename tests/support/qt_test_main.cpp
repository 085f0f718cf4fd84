// GoogleTest main for window tests: a QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <string>

#include "device/controller_state.h"
#include "support/device_settle.h"
#include "support/simulated_controller.h"
#include "ui/device/device_thread.h"

namespace {

// Each test starts and ends with the device thread idle: a window closed at
// the end of one test may still have a step queued.
class SettleBetweenTests : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { qv::test::forgetChosenController(); }
    void OnTestEnd(const ::testing::TestInfo&) override { qv::test::settle(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display and must not start one.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // --scale-factor=N: the same tests at device pixel ratio N.
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        if (word.rfind("--scale-factor=", 0) == 0) {
            qputenv("QT_SCALE_FACTOR", QByteArray::fromStdString(word.substr(15)));
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // Qt's own file dialogs, which the tests answer, where the platform
    // would show its native one (Windows).
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    qv::ControllerState::setDesktopGeometry(desktop.left(), desktop.top(), desktop.right(),
                                            desktop.bottom());
    qv::DeviceThread device(qv::ControllerState::instance());
    qv::test::setBeforeControllerChange(qv::test::settle);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SettleBetweenTests);
    return RUN_ALL_TESTS();
}
