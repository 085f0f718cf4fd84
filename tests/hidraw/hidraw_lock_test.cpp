// A lock kept across a reconnect, and a sensor test cut short, over the real
// hidraw path: a replugged controller comes back under its old name as
// another node, which the kernel's numbering gives it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "controller_simulator.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/device_lock.h"
#include "device/hidapi_backend.h"
#include "device/status_commands.h"
#include "diagnostics/sensor_test_steps.h"
#include "simulator_profiles.h"
#include "support/hidraw_testbed.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::HidrawTestbed;

std::shared_ptr<sim::ControllerSimulator> quietController(const std::string& profile) {
    auto controller = std::make_shared<sim::ControllerSimulator>(*sim::findSimulatorProfile(profile));
    controller->setMovingTouches(false);
    return controller;
}

class HidrawReconnect : public ::testing::Test {
protected:
    void SetUp() override { link.setBackend(std::make_unique<HidapiBackend>()); }
    void TearDown() override {
        link.keepLockBetweenSteps(false);
        link.setBackend(nullptr);
    }
    std::unique_ptr<ControllerState> state = std::make_unique<ControllerState>();
    ControllerLink& link = ControllerLink::instance();
    const std::string me = "(process " + std::to_string(getpid()) + ")";
};

// Kept through a failed transfer (the same node); after a replug the kept
// lock is on the node that went: it is taken again on the new one, and
// another program holding that one is a refusal with nothing sent.
TEST_F(HidrawReconnect, AKeptLockIsKeptOnlyOnTheNodeItLocked) {
    const struct {
        const char* name;
        bool replug;
        bool heldBetween;  // another program locks the new node first
        bool opens;
    } cases[] = {
        {"a failed transfer: the same node", false, false, true},
        {"a replug: a new node under the same name", true, false, true},
        {"a replug, another program on the new node", true, true, false},
    };
    for (const auto& c : cases) {
        HidrawTestbed bed;
        bed.reuseFreedNumbers();
        auto controller = quietController("qvb-r3");
        bed.add(controller);
        ASSERT_EQ(readStatus(*state), 1) << c.name;
        const std::string node = bed.nodeOfController(*controller);
        link.keepLockBetweenSteps(true);  // a calibration, say
        if (c.replug) {
            controller->unplug();
            bed.sync();
            EXPECT_EQ(readStatus(*state), -1) << c.name;
            controller->plug();
            bed.sync();
            ASSERT_EQ(bed.nodeOfController(*controller), node) << c.name << ": back under its old name";
        } else {
            bed.shortTransferOnce(10, 1);  // the reply
            EXPECT_EQ(readStatus(*state), -1) << c.name;
        }
        ASSERT_FALSE(link.isOpen()) << c.name;
        const std::unique_ptr<DeviceLock> other = systemDeviceLock(node);
        EXPECT_EQ(other->take() == DeviceLock::Result::Taken, c.replug) << c.name << ": between the two opens";
        if (!c.heldBetween) {
            other->give();
        }
        controller->clearLog();
        EXPECT_EQ(readStatus(*state) == 1, c.opens) << c.name;
        if (c.opens) {
            EXPECT_EQ(systemDeviceLock(node)->take(), DeviceLock::Result::Busy)
                << c.name << ": the link holds the node it opened";
        } else {
            EXPECT_EQ(link.lastDiscovery().openFailure, OpenErrorKind::Busy) << c.name;
            EXPECT_NE(link.lastDiscovery().holder.find(me), std::string::npos) << link.lastDiscovery().holder;
            EXPECT_TRUE(controller->log().empty()) << c.name << ": reports reached a held controller";
        }
        link.keepLockBetweenSteps(false);
        link.closeLink();
    }
}

// A sensor test cut short: a controller that stayed on the bus still runs
// its test scan and gets it ended; one that was replugged restarted without
// it and is sent no scan control (which would start another). Either way
// the next test passes.
TEST_F(HidrawReconnect, ASelfTestCutShortLeavesTheNextOneWorking) {
    const struct {
        const char* name;
        bool replug;
        int scanControlsAfterTheLoss;
    } cases[] = {
        {"a failed transfer", false, 1},
        {"unplugged and plugged in again", true, 0},
    };
    for (const auto& c : cases) {
        test::TempWorkDir dir;
        HidrawTestbed bed;
        bed.reuseFreedNumbers();
        auto controller = quietController("qvb-r3");
        controller->setTestReadyAfter(5);
        bed.add(controller);
        ASSERT_EQ(readStatus(*state), 1) << c.name;
        ASSERT_EQ(readIdentity(*state), 1) << c.name;
        const int saved = state->scanSetting;
        int polls = 0;
        const SelfTestRun cut = runSelfTest(*state, [&] {
            if (++polls != 2) {
                return;
            }
            controller->clearLog();
            if (c.replug) {
                controller->unplug();
                bed.sync();
                controller->plug();
                bed.sync();
            } else {
                bed.shortTransferOnce(10, 1);
            }
        });
        EXPECT_EQ(cut.outcome, SelfTestRun::Lost) << c.name;
        int scanControls = 0;
        for (const sim::ReportRecord& record : controller->log()) {
            scanControls += record.toDevice && record.ok && record.bytes[1] == kScanControl ? 1 : 0;
        }
        EXPECT_EQ(scanControls, c.scanControlsAfterTheLoss) << c.name;
        EXPECT_FALSE(controller->inTestScan()) << c.name;
        EXPECT_EQ(controller->settings().scanSetting, saved) << c.name;
        const SelfTestRun next = runSelfTest(*state, [] {});
        EXPECT_EQ(next.outcome, SelfTestRun::Pass) << c.name;
        link.closeLink();
    }
}

}  // namespace
}  // namespace qv
