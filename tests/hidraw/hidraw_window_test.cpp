// What the window tells a technician whose controller the real HID path
// cannot open: a node this user may not open, and one another program holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <QTest>

#include "device/controller_link.h"
#include "device/device_lock.h"
#include "device/hidapi_backend.h"
#include "support/device_settle.h"
#include "support/hidraw_testbed.h"
#include "support/modal_answerer.h"
#include "support/temp_dir.h"
#include "ui/app/main_dialog.h"

namespace qv {
namespace {

using test::HidrawTestbed;

class HidrawWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::forgetChosenController();
        auto controller = std::make_shared<sim::ControllerSimulator>();
        controller->setMovingTouches(false);
        bed.add(controller);
        node = bed.nodeOf("sim:qvb-r3:config");
        ControllerLink::instance().setBackend(std::make_unique<HidapiBackend>());
    }
    void TearDown() override {
        test::settle();
        ControllerLink::instance().setBackend(nullptr);
    }
    // Runs the window's detection at construction and its polls as `user`;
    // waits for a box when one is `expected`.
    std::vector<test::SeenBox> boxesOfAWindow(uid_t user, int polls, bool expected) {
        test::ModalAnswerer answerer;
        {
            std::unique_ptr<test::AsUser> as;
            if (user != geteuid()) {
                as = std::make_unique<test::AsUser>(user);
                if (!as->ok()) {
                    ADD_FAILURE() << "cannot act as user " << user;
                    return {};
                }
            }
            MainDialog window;
            test::settle();
            window.pollTimer()->stop();
            for (int poll = 0; poll < polls; ++poll) {
                window.detectDriverStatus();
                test::settle();
            }
            present = window.shown().present;
            as.reset();
            if (expected) {
                test::ModalAnswerer::waitFor([&] { return !answerer.boxes.empty(); });
            } else {
                QTest::qWait(50);  // a box would have been shown from the event loop by now
            }
        }
        return answerer.boxes;
    }
    test::TempWorkDir dir;
    HidrawTestbed bed;
    std::string node;
    bool present = false;
};

TEST_F(HidrawWindow, ANodeThisUserMayNotOpenIsToldOnceWithTheRule) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    bed.restrictToRoot(node);
    const std::vector<test::SeenBox> boxes = boxesOfAWindow(test::kNobody, 3, true);
    EXPECT_FALSE(present);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Controller not accessible"));
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(node))) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("70-qvctrl.rules")));
    EXPECT_EQ(ControllerLink::instance().lastDiscovery().error, EACCES);
}

TEST_F(HidrawWindow, ANodeAnotherProgramHoldsIsToldWithItsName) {
    // The node itself locked, as another program's link locks it.
    const std::unique_ptr<DeviceLock> other = systemDeviceLock(node);
    ASSERT_EQ(other->take(), DeviceLock::Result::Taken);
    const std::vector<test::SeenBox> boxes = boxesOfAWindow(geteuid(), 3, true);
    EXPECT_FALSE(present);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Controller busy"));
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("A touch controller is connected (%1), but qvhidraw_window (process %2) holds it open")
                                           .arg(QString::fromStdString(node))
                                           .arg(getpid())))
        << boxes[0].text.toStdString();

    other->give();
    EXPECT_TRUE(boxesOfAWindow(geteuid(), 1, false).empty());
    EXPECT_TRUE(present);
}

}  // namespace
}  // namespace qv
