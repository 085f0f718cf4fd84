#pragma once
// The device steps of the sensor test, one per phase: only device commands and
// plain results, so that the view applies them (and they can later run on a
// device thread).

#include <functional>
#include <string>

#include "device/controller_state.h"
#include "diagnostics/line_analysis.h"
#include "diagnostics/live_frame.h"

namespace qv {

// Only a product line of exactly "QVB" takes the test scan setting.
inline bool takesTestScanSetting(const ControllerState& state) { return state.productLine == "QVB"; }

struct TestStart {
    int savedScanSetting = 0;
    bool scanSettingSent = false;  // "QVB": 0x0A with 28 went out
    bool accepted = false;         // 0x3F with 2 succeeded
};
// Phase 1: keeps the scan setting, sets the test one on "QVB", asks for a test frame.
TestStart requestTestFrame(ControllerState& state);

struct TestPoll {
    bool statusRead = false;
    bool ready = false;
};
// Phase 2: one status read; the test-ready flag comes with it.
TestPoll pollTestReady(ControllerState& state);

// Phase 3: the 'U' test frame (no touches are read).
LiveTick readTestFrame(ControllerState& state);

// After the analysis on "QVB": the saved scan setting back, then 0x3F with 2.
void restoreScanAfterTest(ControllerState& state, int savedScanSetting);

// Leaving a test before its frame was read (a close, a test frame that never
// got ready): what the start changed goes back, the scan setting on "QVB",
// then 0x3F with 2. The success of the latter.
bool giveBackTestScan(ControllerState& state, const TestStart& start);

// What a test under way has changed on the controller, as the device steps
// know it: a step may still be running when the window goes, so only the
// device side can tell whether the test scan was asked for.
struct TestScanHold {
    // Unknown: no step of this window has asked for the test scan yet.
    enum class Scan { Unknown, Active, Ended };
    Scan scan = Scan::Unknown;
    TestStart start;
};

// Status reads while waiting for the test frame: 10 seconds at one read a tick.
constexpr int kTestReadyPolls = 125;
// What "tp test.log" says when the test frame never got ready.
constexpr const char* kTestNeverReadyLine = "test frame not ready";

// The whole test in one go, for the command line: the same steps and logs as
// the raw data view's phases, with `waitTick` between status polls.
struct SelfTestRun {
    enum Outcome { Refused, Lost, NeverReady, NotAnalysed, Pass, Failed };
    Outcome outcome = Refused;
    std::string log;  // what "tp test.log" received
    FindingWords findings;  // the log's findings in words, in its order
    // The logs the run wrote ("tp test.log", and the frame's log when a
    // frame was analysed) were written whole.
    bool logsWritten = true;
};
SelfTestRun runSelfTest(ControllerState& state, const std::function<void()>& waitTick, int maxPolls = kTestReadyPolls);

}  // namespace qv
