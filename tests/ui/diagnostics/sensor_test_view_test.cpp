// The sensor test as the raw data view runs it, through the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "device/status_commands.h"
#include "diagnostics/line_analysis.h"
#include "diagnostics/sensor_test.h"
#include "diagnostics/sensor_test_steps.h"
#include "support/device_settle.h"
#include "support/environment.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/device/device_thread.h"
#include "ui/diagnostics/raw_graph.h"

namespace qv {
namespace {

using test::SimulatedController;

// Attaches as the main window would: status, identity, present.
void attach(SimulatedController& controller) {
    ASSERT_EQ(readStatus(controller.state()), 1);
    ASSERT_EQ(readIdentity(controller.state()), 1);
    controller.state().present = true;
}

// Ticks until the test is done or back to idle (at most 20 ticks).
void runTest(RawGraph& raw) {
    raw.refreshTimer->stop();
    raw.TP_Test();
    test::settle();
    for (int tick = 0; tick < 20 && raw.testPhase != 127 && raw.testPhase != 0; ++tick) {
        raw.rePaint();
        test::settle();
    }
}

struct ScanWrite {
    int code;
    int argument;
    bool operator==(const ScanWrite& other) const {
        return code == other.code && argument == other.argument;
    }
};

std::vector<ScanWrite> scanWrites(SimulatedController& controller) {
    std::vector<ScanWrite> writes;
    for (const sim::ReportRecord& record : controller.simulator().log()) {
        if (record.toDevice && (record.bytes[1] == 0x0A || record.bytes[1] == 0x3F)) {
            writes.push_back({record.bytes[1], record.bytes[2]});
        }
    }
    return writes;
}

bool hasLine(const std::string& text, const std::string& line) {
    std::istringstream lines(text);
    std::string each;
    while (std::getline(lines, each)) {
        if (!each.empty() && each.back() == '\r') each.pop_back();  // a text file of Windows
        if (each == line) return true;
    }
    return false;
}

struct ProfileCase {
    const char* profile;
    const char* result;
    const char* style;
    std::vector<std::string> logLines;  // lines "tp test.log" must hold
    bool linesOk;                       // the line analysis alone finds nothing
    const char* notes;                  // beside the result, before the hint: in words
    const char* tip;                    // each finding in words with the log's token
};

const char* const kAgainHint = "To test again, close this view and open Raw again.";

class SensorTestView : public ::testing::Test {
protected:
    test::TempWorkDir dir;
};

TEST_F(SensorTestView, EachPanelGivesItsResultAndLogLines) {
    const ProfileCase cases[] = {
        {"qvb-r3", "Pass", "color:green", {"sensor_test_line OK"}, true, "", ""},
        {"qvb-r3-broken-sensor", "Failed", "color:red", {"sensor_broken_recognize -1: 3"}, false,
         "sensor X 40 is broken: it reads low on the first three Y lines\n",
         "sensor X 40 is broken: it reads low on the first three Y lines  [sensor_broken_recognize -1: 3]\n"},
        {"qvb-r3-hot-corners", "Failed", "color:red", {"raw data corner 255"}, true,
         "4 corners read saturated (above 251)\n", "4 corners read saturated (above 251)  [raw data corner 255]\n"},
        {"qvb-r3-step", "Failed", "color:red", {"sensor_multi_recognize -5: 40"}, false,
         "a step of 30% between X lines 39 and 40\n",
         "a step of 30% between X lines 39 and 40  [sensor_multi_recognize -5: 40]\n"},
        {"qvb-r3-low-cell", "Failed", "color:red", {"raw data < 18"}, true,
         "X line 20, Y line 70 reads below 18: no signal\n",
         "X line 20, Y line 70 reads below 18: no signal  [raw data < 18]\n"},
    };
    for (const ProfileCase& c : cases) {
        SimulatedController controller(c.profile);
        attach(controller);
        RawGraph raw;
        runTest(raw);
        EXPECT_EQ(raw.testPhase, 127) << c.profile;
        EXPECT_EQ(raw.resultLabel->text(), QString::fromLatin1(c.result)) << c.profile;
        EXPECT_EQ(raw.resultLabel->styleSheet(), QString::fromLatin1(c.style)) << c.profile;
        EXPECT_FALSE(raw.testButton->isEnabled()) << c.profile;
        // The findings in words beside "Failed", then how to test again;
        // every finding in the tooltip, the log's token beside it.
        EXPECT_EQ(raw.notesLabel->text(), QString::fromLatin1(c.notes) + QLatin1String(kAgainHint)) << c.profile;
        EXPECT_EQ(raw.notesLabel->toolTip() + QLatin1Char('\n'),
                  *c.tip != '\0' ? QString::fromLatin1(c.tip) : QStringLiteral("\n"))
            << c.profile;
        const std::string log = dir.readFile("tp test.log");
        for (const std::string& line : c.logLines) {
            EXPECT_TRUE(hasLine(log, line)) << c.profile << " lacks " << line;
        }
        EXPECT_EQ(hasLine(log, "sensor_test_line OK"), c.linesOk) << c.profile;
        // Only the range check writes before the first table.
        EXPECT_EQ(log.find("raw data") == std::string::npos || log.find("raw data") < log.find("b : "),
                  true)
            << c.profile;
        // The data log holds the frame as read: X and Y first, then 142 lines.
        const std::string data = dir.readFile("test tp data.log");
        const std::string head = test::platformText("80 142\n");
        EXPECT_EQ(data.compare(0, head.size(), head), 0) << c.profile;
        EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 143) << c.profile;
    }
}

TEST_F(SensorTestView, SaturatedCornersShowInTheDataLogButAreClampedForTheAnalysis) {
    SimulatedController controller("qvb-r3-hot-corners");
    attach(controller);
    RawGraph raw;
    runTest(raw);
    const std::string data = dir.readFile("test tp data.log");
    const std::string head = test::platformText("80 142\n 255");
    EXPECT_EQ(data.compare(0, head.size(), head), 0) << data.substr(0, 40);
    const std::string finding = test::platformText("raw data corner 255\n");
    EXPECT_EQ(dir.readFile("tp test.log").compare(0, finding.size(), finding), 0);
    // The view shows the analysed frame: the data log's frame, clamped and balanced.
    std::istringstream in(data);
    int x = 0, y = 0;
    in >> x >> y;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(x) * y);
    for (int j = 0; j < y; ++j) {
        for (int i = 0; i < x; ++i) {
            int value = 0;
            in >> value;
            frame[static_cast<std::size_t>(i) * y + j] = static_cast<std::uint8_t>(value);
        }
    }
    EXPECT_EQ(frame.front(), 255);
    std::ostringstream log;
    sensor_raw_check(frame.data(), x, y, log);
    sensor_test_line(frame.data(), x, y, log);
    EXPECT_EQ(test::platformText(log.str()), dir.readFile("tp test.log"));
    EXPECT_EQ(raw.shown().frame, frame);
}

TEST_F(SensorTestView, QvbTakesTheTestScanSettingAndGetsItsOwnBack) {
    SimulatedController controller;
    attach(controller);
    const int saved = controller.state().scanSetting;
    ASSERT_NE(saved, 28);
    controller.clearLog();
    RawGraph raw;
    runTest(raw);
    EXPECT_EQ(scanWrites(controller),
              (std::vector<ScanWrite>{{0x0A, 28}, {0x3F, 2}, {0x0A, saved}, {0x3F, 2}}));
    EXPECT_EQ(raw.savedScanSetting, saved);
    EXPECT_EQ(raw.qvbScanSetting, 28);
    EXPECT_EQ(controller.simulator().settings().scanSetting, saved);
}

TEST_F(SensorTestView, OtherProductLinesSendNoScanSetting) {
    for (const char* line : {"QVBX", "QVA", "QV", ""}) {
        SimulatedController controller;
        attach(controller);
        controller.state().productLine = line;
        controller.clearLog();
        RawGraph raw;
        runTest(raw);
        EXPECT_EQ(scanWrites(controller), (std::vector<ScanWrite>{{0x3F, 2}})) << line;
        EXPECT_EQ(raw.resultLabel->text(), QStringLiteral("Pass")) << line;
    }
}

TEST_F(SensorTestView, AFrameOfFourLinesIsNotAnalysed) {
    sim::SimulatorProfile profile = test::profileNamed("qvb-r3");
    profile.sensorCountX = 4;
    SimulatedController controller(profile);
    attach(controller);
    RawGraph raw;
    runTest(raw);
    EXPECT_EQ(raw.testPhase, 127);
    EXPECT_EQ(raw.resultLabel->text(), QString());
    EXPECT_EQ(dir.readFile("tp test.log"), "");
    EXPECT_FALSE(QFile::exists(QStringLiteral("test tp data.log")));
}

TEST_F(SensorTestView, TheTestIsRequestedOnlyOnTheNextTickAndWaitsForTheReadyFlag) {
    SimulatedController controller;
    attach(controller);
    RawGraph raw;
    raw.refreshTimer->stop();
    controller.clearLog();
    raw.TP_Test();
    test::settle();
    EXPECT_EQ(raw.resultLabel->text(), QStringLiteral("Wait"));
    EXPECT_EQ(raw.resultLabel->styleSheet(), QStringLiteral("color:red"));
    EXPECT_FALSE(raw.testButton->isEnabled());
    EXPECT_EQ(controller.requestCodes(), std::vector<int>{});
    raw.rePaint();
    test::settle();
    EXPECT_EQ(raw.testPhase, 2);
    // The simulator raises its ready flag at the third status read.
    raw.rePaint();
    test::settle();
    raw.rePaint();
    test::settle();
    EXPECT_EQ(raw.testPhase, 2);
    raw.rePaint();
    test::settle();
    EXPECT_EQ(raw.testPhase, 3);
    raw.rePaint();
    test::settle();
    EXPECT_EQ(raw.testPhase, 127);
    // Frozen: nothing more is read while present.
    controller.clearLog();
    raw.rePaint();
    test::settle();
    raw.rePaint();
    test::settle();
    EXPECT_EQ(controller.requestCodes(), std::vector<int>{});
}

TEST_F(SensorTestView, ARefusedTestShowsNoDeviceAndLeavesTheButtonDisabled) {
    SimulatedController controller;
    attach(controller);
    const int saved = controller.state().scanSetting;
    controller.simulator().failCommand(0x3F);
    RawGraph raw;
    runTest(raw);
    EXPECT_EQ(raw.testPhase, 0);
    EXPECT_EQ(raw.resultLabel->text(), QStringLiteral("No device"));
    EXPECT_EQ(raw.resultLabel->styleSheet(), QStringLiteral("color:red"));
    EXPECT_FALSE(raw.testButton->isEnabled());
    EXPECT_FALSE(controller.state().present);
    // The test setting it was sent before the refusal is taken back.
    EXPECT_EQ(controller.simulator().settings().scanSetting, saved);
}

// Brings a fresh view's test to `phase` the way its ticks do: 1 is "Test TP"
// pressed with no tick yet, "1+" the first tick posted and not yet applied.
enum class Stop { Idle, Requested, RequestInFlight, Waiting, FrameNext, Done };

void driveTo(RawGraph& raw, Stop stop) {
    raw.refreshTimer->stop();
    if (stop == Stop::Idle) {
        return;
    }
    raw.TP_Test();
    if (stop == Stop::Requested) {
        return;
    }
    raw.rePaint();
    if (stop == Stop::RequestInFlight) {
        return;
    }
    test::settle();
    const int until = stop == Stop::Waiting ? 2 : stop == Stop::FrameNext ? 3 : 127;
    for (int tick = 0; tick < 20 && raw.testPhase != until; ++tick) {
        raw.rePaint();
        test::settle();
    }
    ASSERT_EQ(raw.testPhase, until);
}

const char* const kInterrupted = "The test was interrupted: the controller stopped answering.";
const char* const kNotStarted = "The test did not start: no controller answers.";
const char* const kWhenBack = "To test again, press Test TP once the controller is back.";

// A test cut short says so ("No device", and why beside it) instead of
// dropping its "Wait"; once the controller answers again it has left its
// test scan and has its scan setting back, and a test passes, in the same
// view and in a new one.
TEST_F(SensorTestView, AnInterruptedTestSaysSoAndTheNextOnePasses) {
    using Fault = std::function<void(sim::ControllerSimulator&)>;
    const struct {
        const char* name;
        Stop stop;    // where the fault comes
        Fault fault;
        const char* why;
    } cases[] = {
        {"unplugged while waiting", Stop::Waiting, [](sim::ControllerSimulator& s) { s.unplug(); }, kInterrupted},
        {"unplugged and plugged in again while waiting", Stop::Waiting,
         [](sim::ControllerSimulator& s) {
             s.unplug();
             s.plug();
         },
         kInterrupted},
        {"a failed transfer while waiting", Stop::Waiting, [](sim::ControllerSimulator& s) { s.failAfterReports(0); },
         kInterrupted},
        {"a failed transfer in the frame", Stop::FrameNext,
         [](sim::ControllerSimulator& s) { s.failAfterReports(1); }, kInterrupted},
        {"gone before the test request", Stop::Requested, [](sim::ControllerSimulator& s) { s.unplug(); },
         kNotStarted},
    };
    for (const auto& c : cases) {
        SimulatedController controller;
        attach(controller);
        const int saved = controller.state().scanSetting;
        {
            RawGraph raw;
            driveTo(raw, c.stop);
            c.fault(controller.simulator());
            if (c.stop == Stop::Requested) {
                controller.state().present = false;  // as the poll finds it
            }
            for (int tick = 0; tick < 3 && raw.testPhase != 0; ++tick) {
                raw.rePaint();
                test::settle();
            }
            EXPECT_EQ(raw.testPhase, 0) << c.name;
            EXPECT_EQ(raw.resultLabel->text(), QStringLiteral("No device")) << c.name;
            EXPECT_EQ(raw.resultLabel->styleSheet(), QStringLiteral("color:red")) << c.name;
            EXPECT_EQ(raw.notesLabel->text(), QString::fromLatin1(c.why) + QLatin1Char('\n') + QLatin1String(kWhenBack))
                << c.name;
            EXPECT_TRUE(raw.testButton->isEnabled()) << c.name;

            // Back, as the main window's poll finds it: the next tick gives
            // back what the test changed, then a test in this view passes.
            controller.simulator().plug();
            readStatus(controller.state());  // a handle from before the replug fails once
            attach(controller);
            raw.rePaint();
            test::settle();
            EXPECT_FALSE(controller.simulator().inTestScan()) << c.name;
            EXPECT_EQ(controller.simulator().settings().scanSetting, saved) << c.name;
            runTest(raw);
            EXPECT_EQ(raw.resultLabel->text(), QStringLiteral("Pass")) << c.name;
        }
        test::settle();
        RawGraph next;
        runTest(next);
        EXPECT_EQ(next.resultLabel->text(), QStringLiteral("Pass")) << c.name;
        EXPECT_FALSE(controller.simulator().inTestScan()) << c.name;
    }
}

// A finished test whose controller goes ends quietly: its result is no
// longer about the controller there, and the button is back.
TEST_F(SensorTestView, AFinishedTestIsClearedWhenTheControllerGoes) {
    SimulatedController controller;
    attach(controller);
    RawGraph raw;
    runTest(raw);
    ASSERT_EQ(raw.resultLabel->text(), QStringLiteral("Pass"));
    controller.state().present = false;
    raw.rePaint();
    test::settle();
    EXPECT_EQ(raw.testPhase, 0);
    EXPECT_TRUE(raw.testButton->isEnabled());
    EXPECT_EQ(raw.resultLabel->text(), QString());
    EXPECT_EQ(raw.resultLabel->styleSheet(), QStringLiteral("color:black"));
    EXPECT_EQ(raw.notesLabel->text(), QString());
}

// Every way out of the view during a test gives the controller back what the
// test changed (the scan setting on "QVB", the test scan ended), and a new
// view's test then passes.
TEST_F(SensorTestView, LeavingDuringEachPhaseGivesTheControllerBack) {
    const struct {
        const char* name;
        Stop stop;
        std::vector<ScanWrite> onLeaving;  // what leaving sends
    } phases[] = {
        {"idle", Stop::Idle, {}},
        {"requested, no tick yet", Stop::Requested, {}},
        {"request still in flight", Stop::RequestInFlight, {{0x0A, 28}, {0x3F, 2}, {0x0A, -1}, {0x3F, 2}}},
        {"waiting for the ready flag", Stop::Waiting, {{0x0A, -1}, {0x3F, 2}}},
        {"frame next", Stop::FrameNext, {{0x0A, -1}, {0x3F, 2}}},
        {"done", Stop::Done, {}},
    };
    const struct {
        const char* name;
        std::function<void(RawGraph&)> leave;
    } ways[] = {
        {"close", [](RawGraph& raw) { raw.close(); }},
        {"Escape", [](RawGraph& raw) { QTest::keyClick(&raw, Qt::Key_Escape); }},
        {"reject", [](RawGraph& raw) { raw.reject(); }},
    };
    for (const auto& way : ways) {
        for (const auto& phase : phases) {
            const std::string name = std::string(way.name) + " when " + phase.name;
            SimulatedController controller;
            attach(controller);
            const int saved = controller.state().scanSetting;
            ASSERT_NE(saved, 28);
            {
                auto raw = std::make_unique<RawGraph>();
                raw->show();
                driveTo(*raw, phase.stop);
                if (phase.stop != Stop::RequestInFlight) {
                    controller.clearLog();
                }
                way.leave(*raw);
                raw.reset();
            }
            test::settle();
            std::vector<ScanWrite> expected = phase.onLeaving;
            for (ScanWrite& write : expected) {
                write.argument = write.argument < 0 ? saved : write.argument;
            }
            EXPECT_EQ(scanWrites(controller), expected) << name;
            EXPECT_FALSE(controller.simulator().inTestScan()) << name;
            EXPECT_EQ(controller.simulator().settings().scanSetting, saved) << name;
            EXPECT_TRUE(controller.state().present) << name;

            RawGraph next;
            runTest(next);
            EXPECT_EQ(next.resultLabel->text(), QStringLiteral("Pass")) << name;
        }
    }
}

// A phase set from outside, with no step of the view behind it: a close in
// the waiting and reading phases sends 0x3F with 2, as any close there does; the
// other phases send nothing.
TEST_F(SensorTestView, APhaseSetFromOutsideEndsAsACloseAlwaysDid) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {127, 0}};
    for (const auto& [phase, sent] : cases) {
        SimulatedController controller;
        attach(controller);
        RawGraph raw;
        raw.refreshTimer->stop();
        raw.testPhase = phase;
        controller.clearLog();
        raw.close();
        test::settle();
        const std::vector<ScanWrite> expected = sent ? std::vector<ScanWrite>{{0x3F, 2}} : std::vector<ScanWrite>{};
        EXPECT_EQ(scanWrites(controller), expected) << phase;
        EXPECT_TRUE(controller.state().present) << phase;
    }
}

TEST_F(SensorTestView, LeavingSendsNothingWithoutAController) {
    SimulatedController controller;
    attach(controller);
    RawGraph raw;
    driveTo(raw, Stop::Waiting);
    controller.state().present = false;
    controller.clearLog();
    raw.close();
    test::settle();
    EXPECT_EQ(controller.requestCount(0x3F), 0);
}

TEST_F(SensorTestView, ATestFrameThatNeverGetsReadyEndsInFailed) {
    SimulatedController controller;
    attach(controller);
    const int saved = controller.state().scanSetting;
    controller.simulator().setTestReadyAfter(-1);
    RawGraph raw;
    driveTo(raw, Stop::Waiting);
    int ticks = 0;
    while (raw.testPhase == 2 && ticks < 1000) {
        raw.rePaint();
        test::settle();
        ++ticks;
    }
    EXPECT_EQ(ticks, kTestReadyPolls);
    EXPECT_EQ(raw.testPhase, 127);
    EXPECT_EQ(raw.resultLabel->text(), QStringLiteral("Failed"));
    EXPECT_EQ(raw.resultLabel->styleSheet(), QStringLiteral("color:red"));
    EXPECT_EQ(dir.readFile("tp test.log"), test::platformText(std::string(kTestNeverReadyLine) + "\n"));
    EXPECT_EQ(raw.notesLabel->text(), QStringLiteral("test frame not ready\n") + QLatin1String(kAgainHint));
    EXPECT_FALSE(controller.simulator().inTestScan());
    EXPECT_EQ(controller.simulator().settings().scanSetting, saved);
    // Done: closing now sends nothing more.
    controller.clearLog();
    raw.close();
    test::settle();
    EXPECT_EQ(scanWrites(controller), std::vector<ScanWrite>{});
}

// "Test TP" pressed while a live frame is still being read: that frame is not
// shown, and the test's first phase is the next tick.
TEST_F(SensorTestView, ATestStartedDuringALiveTickBeginsWithTheNextOne) {
    SimulatedController controller;
    attach(controller);
    RawGraph raw;
    raw.refreshTimer->stop();
    controller.clearLog();
    {
        DeviceThread::Borrow hold;
        raw.rePaint();  // a live tick, still waiting for the device thread
        raw.TP_Test();
    }
    test::settle();
    EXPECT_TRUE(raw.shown().frame.empty());
    EXPECT_EQ(raw.testPhase, 1);
    EXPECT_EQ(raw.resultLabel->text(), QStringLiteral("Wait"));
    raw.rePaint();
    test::settle();
    EXPECT_EQ(raw.testPhase, 2);
    // The live frame was read all the same, then the test scan was asked for.
    const std::vector<int> codes = controller.requestCodes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 2), (std::vector<int>{0x53, 0x51}));
    EXPECT_EQ(scanWrites(controller), (std::vector<ScanWrite>{{0x0A, 28}, {0x3F, 2}}));
}

}  // namespace
}  // namespace qv
