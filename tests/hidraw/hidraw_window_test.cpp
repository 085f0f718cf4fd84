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
#include "simulator_profiles.h"
#include "support/device_settle.h"
#include "support/hidraw_testbed.h"
#include "support/modal_answerer.h"
#include "support/temp_dir.h"
#include "ui/app/command_line.h"
#include "ui/app/main_dialog.h"
#include "ui/diagnostics/graph.h"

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
        first = controller;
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
    std::shared_ptr<sim::ControllerSimulator> first;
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

// The window on the second of two controllers: a replug gives it a new
// hidraw node at the same place, and the window is on it again, its identity
// read afresh; the first controller never hears from it.
enum class SeenBy { Poll, LiveView };

void replugUnderANewNode(HidrawTestbed& bed, sim::ControllerSimulator& first, SeenBy seenBy) {
    auto second = std::make_shared<sim::ControllerSimulator>(*sim::findSimulatorProfile("qvb-r2"));
    bed.add(second);
    const std::string place = bed.locationOf(*second);
    const std::string oldNode = bed.nodeOfController(*second);
    ASSERT_FALSE(place.empty());
    startOnController(place);
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    ASSERT_TRUE(window.shown().present);
    ASSERT_EQ(window.shown().openPath, oldNode);
    Graph graph(30);
    graph.refreshTimer->stop();

    second->unplug();
    bed.sync();
    if (seenBy == SeenBy::Poll) {
        window.detectDriverStatus();
        test::settle();
        EXPECT_FALSE(window.shown().present);
    }
    second->plug();
    bed.sync();
    second->clearLog();
    const std::string newNode = bed.nodeOfController(*second);
    ASSERT_NE(newNode, oldNode);
    if (seenBy == SeenBy::LiveView) {
        // Its first tick finds the old node dead, the next one opens the new.
        for (int tick = 0; tick < 2; ++tick) {
            graph.rePaint();
            test::settle();
        }
        EXPECT_GT(graph.framesShown(), 0);
    }
    window.detectDriverStatus();
    test::settle();

    EXPECT_TRUE(window.shown().present);
    EXPECT_EQ(window.shown().openPath, newNode);
    EXPECT_EQ(window.shown().controller, place);
    EXPECT_EQ(window.shown().productLine + window.shown().productRelease, "QVBR2");
    bool identityRead = false;
    for (const sim::ReportRecord& record : second->log()) {
        identityRead = identityRead || (record.toDevice && record.bytes[1] == 0x5D);
    }
    EXPECT_TRUE(identityRead) << "what is shown is read from the controller now there";
    EXPECT_TRUE(first.log().empty()) << "the first controller was never reached";
}

TEST_F(HidrawWindow, AReplugUnderANewNodeAtItsPlaceKeepsTheWindowOnIt) {
    replugUnderANewNode(bed, *first, SeenBy::Poll);
}

TEST_F(HidrawWindow, AReplugOnlyALiveViewSawIsReadAfreshUnderItsNewNode) {
    replugUnderANewNode(bed, *first, SeenBy::LiveView);
}

}  // namespace
}  // namespace qv
