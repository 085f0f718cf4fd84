#include "diagnostics/sensor_test_steps.h"

#include <sstream>

#include "device/controller_link.h"
#include "device/protocol.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "diagnostics/sensor_test.h"
#include "files/user_file.h"

namespace qv {

bool testScanLeftRunning(const ControllerState& state) {
    return state.testReady != 0 || (takesTestScanSetting(state) && state.scanSetting == kQvbTestScanSetting);
}

namespace {

// A scan left running has its test frame ready, or soon: a few status reads
// tell it from a record that is only out of date (a test that ended since,
// a scan setting that a killed test left behind without its scan).
bool leftScanRunsNow(ControllerState& state) {
    constexpr int kReads = 5;
    for (int read = 0; read < kReads; ++read) {
        if (readStatus(state) <= 0) {
            return false;
        }
        if (state.testReady != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

TestStart requestTestFrame(ControllerState& state) {
    TestStart start;
    if (testScanLeftRunning(state) && leftScanRunsNow(state)) {
        // Its scan setting was lost with the program that changed it: the
        // one found stays (the controller's own comes back at its restart).
        start.tookOver = true;
        start.accepted = true;
        start.savedScanSetting = state.scanSetting;
        start.node = ControllerLink::instance().openNode();
        return start;
    }
    start.savedScanSetting = state.scanSetting;
    if (takesTestScanSetting(state)) {
        writeScanSetting(kQvbTestScanSetting, state);  // its result is not looked at
        start.scanSettingSent = true;
    }
    start.accepted = scanControl(kScanPrepareTest, state);
    start.node = ControllerLink::instance().openNode();
    return start;
}

TestPoll pollTestReady(ControllerState& state) {
    TestPoll poll;
    poll.statusRead = readStatus(state) > 0;
    poll.ready = poll.statusRead && state.testReady != 0;
    return poll;
}

LiveTick readTestFrame(ControllerState& state, bool* requestSent) {
    LiveTick tick;
    if (readFrame(state, 'U', requestSent) != 1) {
        return tick;
    }
    tick.ok = true;
    tick.data = copyLiveFrame(state, 'U', false);
    return tick;
}

void restoreScanAfterTest(ControllerState& state, int savedScanSetting) {
    writeScanSetting(static_cast<std::uint8_t>(savedScanSetting), state);
    scanControl(kScanPrepareTest, state);
}

bool giveBackTestScan(ControllerState& state, const TestStart& start) {
    if (start.scanSettingSent) {
        writeScanSetting(static_cast<std::uint8_t>(start.savedScanSetting), state);
    }
    return scanControl(kScanPrepareTest, state);
}

void loseTest(ControllerState& state, TestScanHold& hold, bool scanMayRun) {
    hold.scanMayRun = scanMayRun;
    hold.scan = scanMayRun || hold.start.scanSettingSent ? TestScanHold::Scan::Lost : TestScanHold::Scan::Ended;
    settleLostTest(state, hold);
}

bool settleLostTest(ControllerState& state, TestScanHold& hold) {
    if (hold.scan != TestScanHold::Scan::Lost) {
        return true;
    }
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return false;  // still away
    }
    const TestStart& start = hold.start;
    const bool stayed = !start.node.empty() && link.openNode() == start.node;
    bool given = true;
    if (stayed && hold.scanMayRun) {
        given = giveBackTestScan(state, start);
    } else if (start.scanSettingSent) {
        given = writeScanSetting(static_cast<std::uint8_t>(start.savedScanSetting), state);
    }
    if (given) {
        hold.scan = TestScanHold::Scan::Ended;
    }
    return given;
}

namespace {

// "tp test.log" written whole, or false with why in the run.
bool writeTestLog(const std::string& text, SelfTestRun& run) {
    const FileWrite written = replaceFile(kTestLogName, text, LineEnds::Text);
    if (!written.ok()) run.logProblem = written.problem;
    return written.ok();
}

// The analysis of the test frame read, into both logs.
void analyse(LiveTick& tick, SelfTestRun& run) {
    std::ostringstream log;
    bool dataWritten = true;
    std::string dataProblem;
    const SensorTestVerdict verdict =
        analyseSensorFrame(tick.data.frame.data(), tick.data.sensorCountX, tick.data.sensorCountY, log, &dataWritten,
                           &run.findings, &dataProblem);
    run.log = log.str();
    const bool testLogWritten = writeTestLog(run.log, run);
    run.logsWritten = testLogWritten && dataWritten;
    // Which was written too, so that nobody looks for what is not there.
    if (!dataWritten) {
        run.logProblem = testLogWritten ? dataProblem + " (" + kTestLogName + " was written)"
                                        : run.logProblem + "; " + dataProblem;
    } else if (!testLogWritten) {
        run.logProblem += std::string(" (") + kTestDataLogName + " was written)";
    }
    run.outcome = verdict == SensorTestVerdict::Pass     ? SelfTestRun::Pass
                  : verdict == SensorTestVerdict::Failed ? SelfTestRun::Failed
                                                         : SelfTestRun::NotAnalysed;
}

}  // namespace

void SensorTestProcedure::keepWhileScanning() {
    // No other program while the controller is in its test scan, nor while
    // a lost one is not yet given back.
    const bool scanning = hold_.scan == TestScanHold::Scan::Active || hold_.scan == TestScanHold::Scan::Lost;
    if (scanning && !kept_) {
        kept_.emplace(link_);
    } else if (!scanning) {
        kept_.reset();
    }
}

void SensorTestProcedure::end(Step& step, SelfTestRun::Outcome outcome) {
    step.run.outcome = outcome;
    step.outcome = outcome;
}

SensorTestProcedure::Step SensorTestProcedure::run(int phase, ControllerState& state) {
    Step step;
    switch (phase) {
    case kTestStart:
        // A loader has no sensor test: said before anything is sent.
        if (link_.openLink(state) && isLoader(state)) {
            end(step, SelfTestRun::InLoader);
            break;
        }
        polls_ = 0;
        step.start = requestTestFrame(state);
        hold_.start = step.start;
        hold_.scan = TestScanHold::Scan::Active;
        if (step.start.accepted) {
            step.next = kTestWaiting;
        } else {
            step.answered = false;
            loseTest(state, hold_, false);  // the scan setting back, where it was sent
            end(step, SelfTestRun::Refused);
        }
        break;
    case kTestWaiting:
        step.poll = pollTestReady(state);
        if (!step.poll.statusRead) {
            step.answered = false;
            loseTest(state, hold_, true);
            end(step, SelfTestRun::Lost);
        } else if (step.poll.ready) {
            step.next = kTestReadFrame;
        } else if (++polls_ >= maxPolls_) {
            giveBackTestScan(state, hold_.start);
            hold_.scan = TestScanHold::Scan::Ended;
            step.run.log = std::string(kTestNeverReadyLine) + "\n";
            step.run.logsWritten = writeTestLog(step.run.log, step.run);
            step.next = kTestDone;
            end(step, SelfTestRun::NeverReady);
        } else {
            step.next = kTestWaiting;
        }
        break;
    case kTestReadFrame: {
        bool requestSent = false;
        step.frame = readTestFrame(state, &requestSent);
        step.next = kTestDone;
        if (!step.frame.ok) {
            // A controller other than "QVB" ends its scan with the frame's request.
            step.answered = false;
            loseTest(state, hold_, takesTestScanSetting(state) || !requestSent);
            end(step, SelfTestRun::Lost);
            break;
        }
        hold_.scan = TestScanHold::Scan::Ended;
        // Straight after the frame, as the analysis needs nothing more from
        // the controller.
        if (takesTestScanSetting(state)) {
            restoreScanAfterTest(state, hold_.start.savedScanSetting);
        }
        analyse(step.frame, step.run);
        step.outcome = step.run.outcome;
        break;
    }
    default:
        break;
    }
    keepWhileScanning();
    return step;
}

bool SensorTestProcedure::settle(ControllerState& state) {
    const bool settled = settleLostTest(state, hold_);
    keepWhileScanning();
    return settled;
}

void SensorTestProcedure::giveBack(ControllerState& state, bool saidToRun) {
    if (state.present && hold_.scan == TestScanHold::Scan::Active) {
        state.present = giveBackTestScan(state, hold_.start);
    } else if (state.present && hold_.scan == TestScanHold::Scan::Unknown && saidToRun) {
        state.present = giveBackTestScan(state, TestStart{});
    } else if (state.present && hold_.scan == TestScanHold::Scan::Lost) {
        settleLostTest(state, hold_);
    }
    hold_.scan = TestScanHold::Scan::Ended;
    keepWhileScanning();
}

SelfTestRun runSelfTest(ControllerState& state, const std::function<void()>& waitTick, int maxPolls) {
    SensorTestProcedure test(ControllerLink::instance(), maxPolls);
    SensorTestProcedure::Step step;
    for (int phase = kTestStart; !step.outcome; phase = step.next) {
        if (phase == kTestWaiting) {
            waitTick();
        }
        step = test.run(phase, state);
    }
    // Lost while the controller was away: what it was given is given back
    // when it returns (a replug, a reset), for a short while.
    for (int tick = 0; tick < kLostSettleTicks && test.lost(); ++tick) {
        waitTick();
        test.settle(state);
    }
    return step.run;
}

}  // namespace qv
