#pragma once
// The device steps of the sensor test, one per phase: only device commands and
// plain results, so that the view applies them (and they can later run on a
// device thread).

#include <functional>
#include <optional>
#include <string>

#include "device/link_guards.h"
#include "device/controller_state.h"
#include "diagnostics/line_analysis.h"
#include "diagnostics/live_frame.h"

namespace qv {

// Only a product line of exactly "QVB" takes the test scan setting.
inline bool takesTestScanSetting(const ControllerState& state) { return state.productLine == "QVB"; }

struct TestStart {
    // A test scan that another test left running (a program killed in its
    // middle) was taken over: nothing was sent to start it, since a second
    // request would end it.
    bool tookOver = false;
    int savedScanSetting = 0;
    bool scanSettingSent = false;  // "QVB": 0x0A with 28 went out
    bool accepted = false;         // 0x3F with 2 succeeded
    // The appearance of the controller that took the request
    // (ControllerLink::openNode()); empty when the platform cannot tell.
    std::string node;
};
// Phase 1: keeps the scan setting, sets the test one on "QVB", asks for a test
// frame; or takes over a test scan that the last status shows running.
TestStart requestTestFrame(ControllerState& state);
// Whether the last status hints at a test scan nobody here asked for: a test
// frame ready, or "QVB" on the test's scan setting (a few fresh status reads
// then decide).
bool testScanLeftRunning(const ControllerState& state);

struct TestPoll {
    bool statusRead = false;
    bool ready = false;
};
// Phase 2: one status read; the test-ready flag comes with it.
TestPoll pollTestReady(ControllerState& state);

// Phase 3: the 'U' test frame (no touches are read). `requestSent`, when
// given, says whether the frame's request reached the controller.
LiveTick readTestFrame(ControllerState& state, bool* requestSent = nullptr);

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
    // Lost: the controller stopped answering in the middle of the test;
    // what the test changed goes back when it answers again.
    enum class Scan { Unknown, Active, Lost, Ended };
    Scan scan = Scan::Unknown;
    TestStart start;
    // Lost: whether the test scan may still run on a controller that did
    // not restart (it was asked for, and no frame request ended it).
    bool scanMayRun = false;
};

// The controller stopped answering with the test under way (`scanMayRun`
// as above): the hold becomes Lost, and what the test changed is given
// back at once if the controller answers (a failed transfer leaves it on
// the bus). Nothing is left when the test changed nothing.
void loseTest(ControllerState& state, TestScanHold& hold, bool scanMayRun);

// Gives back what a lost test changed, once the controller answers. The
// test scan lives in the controller's memory: a controller that left the
// bus (another node now) came back without it, one that stayed still runs
// it and gets 0x3F with 2 as a close gives it; where the link cannot tell
// (no node), the scan is taken as gone with the power. The scan setting
// goes back on "QVB" either way. True when nothing is left to give back.
bool settleLostTest(ControllerState& state, TestScanHold& hold);

// Status reads while waiting for the test frame: 10 seconds at one read a tick.
constexpr int kTestReadyPolls = 125;
// Ticks a lost test waits for its controller to come back and be given back
// its scan setting (2 seconds at the command line's tick).
constexpr int kLostSettleTicks = 25;
// What "tp test.log" says when the test frame never got ready.
constexpr const char* kTestNeverReadyLine = "test frame not ready";

// How a sensor test ended.
struct SelfTestRun {
    enum Outcome { Refused, Lost, NeverReady, NotAnalysed, Pass, Failed, InLoader };
    Outcome outcome = Refused;
    std::string log;  // what "tp test.log" received
    FindingWords findings;  // the log's findings in words, in its order
    // The logs the run wrote ("tp test.log", and the frame's log when a
    // frame was analysed) were written whole.
    bool logsWritten = true;
    std::string logProblem;  // which log and why, when one was not
};

// The sensor test's phases, as the raw data view counts them.
enum TestPhase : int { kTestIdle = 0, kTestStart = 1, kTestWaiting = 2, kTestReadFrame = 3, kTestDone = 127 };

// The sensor test as named steps: the one procedure that the command line
// runs in one go and the raw data view one phase per tick. It lives on the
// device side (one thread at a time): it keeps the controller from other
// programs while the test scan runs, and gives back what the test changed
// on every way out.
class SensorTestProcedure {
public:
    explicit SensorTestProcedure(ControllerLink& link, int maxPolls = kTestReadyPolls)
        : link_(link), maxPolls_(maxPolls) {}

    // What one step did and the phase that comes next.
    struct Step {
        int next = kTestIdle;
        // Set once the test has ended (next is kTestDone or kTestIdle).
        std::optional<SelfTestRun::Outcome> outcome;
        bool answered = true;  // false: the controller stopped answering
        TestStart start;       // of the start step
        TestPoll poll;         // of a waiting step
        LiveTick frame;        // the test frame, when read
        SelfTestRun run;       // the logs and findings, once ended
    };
    // Runs the step of `phase`: the start (a controller in its loader is
    // refused before anything is sent), one status poll while waiting (the
    // frame never ready after maxPolls ends the test, logged), the frame
    // read with its analysis and logs.
    Step run(int phase, ControllerState& state);
    // A test lost earlier gives back what it changed once the controller
    // answers; true when nothing is left to give back.
    bool settle(ControllerState& state);
    // The way out (a close, Escape, a signal): gives back what the test
    // changed. `saidToRun`: a test whose phase says it runs though no step
    // started it ends as a close does, with the scan control.
    void giveBack(ControllerState& state, bool saidToRun);
    bool lost() const { return hold_.scan == TestScanHold::Scan::Lost; }

private:
    void keepWhileScanning();
    void end(Step& step, SelfTestRun::Outcome outcome);

    ControllerLink& link_;
    int maxPolls_;
    int polls_ = 0;
    TestScanHold hold_;
    std::optional<KeptLock> kept_;
};

// The whole test in one go, for the command line: the procedure's steps
// with `waitTick` before each status poll; a test that ends Lost waits a
// short while for the controller to give back what it can.
SelfTestRun runSelfTest(ControllerState& state, const std::function<void()>& waitTick, int maxPolls = kTestReadyPolls);

}  // namespace qv
