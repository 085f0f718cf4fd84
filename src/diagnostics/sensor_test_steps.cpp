#include "diagnostics/sensor_test_steps.h"

#include <sstream>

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
    return start;
}

TestPoll pollTestReady(ControllerState& state) {
    TestPoll poll;
    poll.statusRead = readStatus(state) > 0;
    poll.ready = poll.statusRead && state.testReady != 0;
    return poll;
}

LiveTick readTestFrame(ControllerState& state) {
    LiveTick tick;
    if (readFrame(state, 'U') != 1) {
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

namespace {

// "tp test.log" written whole, or false.
bool writeTestLog(const std::string& text) { return replaceFile(kTestLogName, text, LineEnds::Text).ok(); }

}  // namespace

SelfTestRun runSelfTest(ControllerState& state, const std::function<void()>& waitTick, int maxPolls) {
    SelfTestRun run;
    const TestStart start = requestTestFrame(state);
    if (!start.accepted) {
        return run;
    }
    bool ready = false;
    for (int poll = 0; poll < maxPolls && !ready; ++poll) {
        waitTick();
        const TestPoll result = pollTestReady(state);
        if (!result.statusRead) {
            run.outcome = SelfTestRun::Lost;
            return run;
        }
        ready = result.ready;
    }
    if (!ready) {
        giveBackTestScan(state, start);
        run.outcome = SelfTestRun::NeverReady;
        run.log = std::string(kTestNeverReadyLine) + "\n";
        run.logsWritten = writeTestLog(run.log);
        return run;
    }
    LiveTick tick = readTestFrame(state);
    if (!tick.ok) {
        run.outcome = SelfTestRun::Lost;
        return run;
    }
    std::ostringstream log;
    bool dataWritten = true;
    const SensorTestVerdict verdict =
        analyseSensorFrame(tick.data.frame.data(), tick.data.sensorCountX, tick.data.sensorCountY, log, &dataWritten,
                           &run.findings);
    run.log = log.str();
    run.logsWritten = writeTestLog(run.log) && dataWritten;
    if (takesTestScanSetting(state)) {
        restoreScanAfterTest(state, start.savedScanSetting);
    }
    run.outcome = verdict == SensorTestVerdict::Pass     ? SelfTestRun::Pass
                  : verdict == SensorTestVerdict::Failed ? SelfTestRun::Failed
                                                         : SelfTestRun::NotAnalysed;
    return run;
}

}  // namespace qv
