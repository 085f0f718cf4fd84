// A self-test cut short (an unplug, a failed transfer, a refused request)
// leaves the controller as a finished one does: out of its test scan, its
// scan setting back; and the next selftest passes. In process, through the
// simulator.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/cli.h"
#include "device/protocol.h"
#include "device/status_commands.h"
#include "diagnostics/sensor_test_steps.h"
#include "support/cli_run.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::SimulatedController;

int scanControlsSent(sim::ControllerSimulator& controller) {
    int count = 0;
    for (const sim::ReportRecord& record : controller.log()) {
        count += record.toDevice && record.ok && record.bytes[1] == kScanControl ? 1 : 0;
    }
    return count;
}

TEST(SelfTestCutShort, LeavesTheControllerReadyForTheNextTest) {
    using Fault = std::function<void(sim::ControllerSimulator&)>;
    const Fault replug = [](sim::ControllerSimulator& s) {
        s.unplug();
        s.plug();
    };
    const struct {
        const char* name;
        const char* profile;
        int beforePoll;  // the fault comes before this status poll (0: before the test)
        Fault fault;
        SelfTestRun::Outcome outcome;
        int scanControls;  // sent after the fault: a test scan still running is ended
    } cases[] = {
        {"unplugged and plugged in again while waiting", "qvb-r3", 2, replug, SelfTestRun::Lost, 0},
        {"unplugged while waiting, back after the test", "qvb-r3", 2,
         [](sim::ControllerSimulator& s) { s.unplug(); }, SelfTestRun::Lost, 0},
        {"a failed transfer while waiting", "qvb-r3", 2, [](sim::ControllerSimulator& s) { s.failAfterReports(0); },
         SelfTestRun::Lost, 1},
        // The third poll (two reports) finds the frame ready; its request
        // goes, its first reply fails.
        {"a failed transfer in the frame", "qvb-r3", 3, [](sim::ControllerSimulator& s) { s.failAfterReports(3); },
         SelfTestRun::Lost, 1},
        {"a failed transfer in the frame, a controller the frame ends", "qva-r1", 3,
         [](sim::ControllerSimulator& s) { s.failAfterReports(3); }, SelfTestRun::Lost, 0},
        {"the frame's request fails, a controller the frame ends", "qva-r1", 3,
         [](sim::ControllerSimulator& s) { s.failAfterReports(2); }, SelfTestRun::Lost, 1},
        {"unplugged and plugged in again, a controller the frame ends", "qva-r1", 2, replug, SelfTestRun::Lost, 0},
        {"the test request refused", "qvb-r3", 0, [](sim::ControllerSimulator& s) { s.failCommand(kScanControl); },
         SelfTestRun::Refused, 0},
    };
    for (const auto& c : cases) {
        test::TempWorkDir dir;
        SimulatedController controller(c.profile);
        sim::ControllerSimulator& simulator = controller.simulator();
        ControllerState& state = controller.state();
        ASSERT_EQ(readStatus(state), 1) << c.name;
        ASSERT_EQ(readIdentity(state), 1) << c.name;
        const int saved = state.scanSetting;
        if (c.beforePoll == 0) {
            c.fault(simulator);
        }
        int polls = 0;
        const SelfTestRun cut = runSelfTest(state, [&] {
            if (++polls == c.beforePoll) {
                simulator.clearLog();
                c.fault(simulator);
            }
        });
        EXPECT_EQ(cut.outcome, c.outcome) << c.name;
        if (c.beforePoll > 0) {
            EXPECT_EQ(scanControlsSent(simulator), c.scanControls) << c.name;
        }
        simulator.failCommand(-1);
        simulator.plug();
        EXPECT_FALSE(simulator.inTestScan()) << c.name;
        EXPECT_EQ(simulator.settings().scanSetting, saved) << c.name;
        // The next test, as a technician runs it.
        const test::Result next = test::run({"selftest", "--json"});
        EXPECT_EQ(next.code, cli::kOk) << c.name << ": " << next.out << next.err;
        EXPECT_EQ(next.json()["result"].toString(), "pass") << c.name;
        EXPECT_FALSE(simulator.inTestScan()) << c.name;
    }
}

}  // namespace
}  // namespace qv
