#include "diagnostics/sensor_test_steps.h"

#include <sstream>

#include "device/controller_link.h"
#include "device/protocol.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "diagnostics/sensor_test.h"
#include "files/user_file.h"

namespace qv {

TestStart requestTestFrame(ControllerState& state) {
    TestStart start;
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

}  // namespace

namespace {

enum class Wait { Ready, NeverReady, Lost };

// Status polls until the test frame is ready, at most `maxPolls`.
Wait waitForTestFrame(ControllerState& state, const std::function<void()>& waitTick, int maxPolls) {
    for (int poll = 0; poll < maxPolls; ++poll) {
        waitTick();
        const TestPoll result = pollTestReady(state);
        if (!result.statusRead) {
            return Wait::Lost;
        }
        if (result.ready) {
            return Wait::Ready;
        }
    }
    return Wait::NeverReady;
}

// The test scan under way (hold Active): the wait, the frame, the logs.
void runTestScan(ControllerState& state, TestScanHold& hold, const std::function<void()>& waitTick, int maxPolls,
                 SelfTestRun& run) {
    const Wait wait = waitForTestFrame(state, waitTick, maxPolls);
    if (wait == Wait::Lost) {
        loseTest(state, hold, true);
        run.outcome = SelfTestRun::Lost;
        return;
    }
    if (wait == Wait::NeverReady) {
        giveBackTestScan(state, hold.start);
        hold.scan = TestScanHold::Scan::Ended;
        run.outcome = SelfTestRun::NeverReady;
        run.log = std::string(kTestNeverReadyLine) + "\n";
        run.logsWritten = writeTestLog(run.log, run);
        return;
    }
    bool requestSent = false;
    LiveTick tick = readTestFrame(state, &requestSent);
    if (!tick.ok) {
        // A controller other than "QVB" ends its scan with the frame's request.
        loseTest(state, hold, takesTestScanSetting(state) || !requestSent);
        run.outcome = SelfTestRun::Lost;
        return;
    }
    hold.scan = TestScanHold::Scan::Ended;
    if (takesTestScanSetting(state)) {
        restoreScanAfterTest(state, hold.start.savedScanSetting);
    }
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

SelfTestRun runSelfTest(ControllerState& state, const std::function<void()>& waitTick, int maxPolls) {
    SelfTestRun run;
    TestScanHold hold;
    hold.start = requestTestFrame(state);
    if (!hold.start.accepted) {
        loseTest(state, hold, false);  // the scan setting back, where it was sent
        return run;
    }
    hold.scan = TestScanHold::Scan::Active;
    // No other program while the controller is in its test scan.
    ControllerLink& link = ControllerLink::instance();
    link.keepLockBetweenSteps(true);
    runTestScan(state, hold, waitTick, maxPolls, run);
    // Lost while the controller was away: what it was given is given back
    // when it returns (a replug, a reset), for a short while.
    for (int tick = 0; tick < kLostSettleTicks && hold.scan == TestScanHold::Scan::Lost; ++tick) {
        waitTick();
        settleLostTest(state, hold);
    }
    link.keepLockBetweenSteps(false);
    return run;
}

}  // namespace qv
