// The simulator's test and demo controls: plugging, faults, scene, readings.
#include <algorithm>

#include "controller_simulator.h"

namespace qv::sim {

// The connection number moves here too, not only in plug(), so a handle dies as soon as the
// controller goes. From 1, an unplug and a plug lead to 3. A repeated unplug() raises it again.
void ControllerSimulator::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = false;
    ++connection_;
    powerOffLocked();
}

// Does nothing when already plugged in: a new connection number would kill handles that are still
// good.
void ControllerSimulator::plug() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_) {
        plugged_ = true;
        ++connection_;
    }
}

bool ControllerSimulator::pluggedIn() {
    std::lock_guard<std::mutex> lock(mutex_);
    updateBusLocked();
    // A controller that is restarting counts as absent, though plugged_ stays true.
    return plugged_ && !restarting_;
}

void ControllerSimulator::setOpenError(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    openError_ = error;
}

void ControllerSimulator::failAfterReports(int count, bool unplug) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Overwrites a countdown still running. With 0 the very next exchange fails; with 2, two pass
    // and the third fails.
    failCountdown_ = count;
    failByUnplug_ = unplug;
}

void ControllerSimulator::failCommand(int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    failCode_ = code;
    // Without this, an argument left by failCommandWithArgument() would still narrow the failure
    // to some requests of the code.
    failArgument_ = -1;
}

void ControllerSimulator::failCommandWithArgument(int code, int argument) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shares failCode_ with failCommand(), so one code at a time can be set to fail and the later
    // call wins.
    failCode_ = code;
    failArgument_ = argument;
}

void ControllerSimulator::corruptReadBackAt(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    corruptReadBack_ = index;
}

void ControllerSimulator::setLatency(std::chrono::microseconds perReport) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_ = perReport;
}

void ControllerSimulator::setFramesPerSecond(int framesPerSecond) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Changes the simulator's own copy of the profile, so profile() shows the new rate as well.
    profile_.framesPerSecond = framesPerSecond;
}

void ControllerSimulator::holdAfterReports(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdCountdown_ = count;
}

bool ControllerSimulator::holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
}

void ControllerSimulator::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // holdCountdown_ is left alone: a hold not yet reached still comes.
        holding_ = false;
    }
    // Notified after the lock is dropped, so that the woken thread can take the mutex at once.
    holdChanged_.notify_all();
}

void ControllerSimulator::setLoaderDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    loaderDelay_ = delay;
}

void ControllerSimulator::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
}

void ControllerSimulator::setTouches(std::vector<Touch> touches) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves movingTouches_ as it is, which starts out true; setMovingTouches() is the switch for
    // it.
    fixedTouches_ = std::move(touches);
}

void ControllerSimulator::holdFinger(Touch at, std::chrono::milliseconds duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    finger_ = at;
    // An end time on the simulator's clock: at 5000 ms, a duration of 1000 gives 6000. A later
    // setClock() does not convert it. now() runs with mutex_ held, so it must not lock it.
    fingerUntil_ = now() + duration;
}

void ControllerSimulator::setMovingTouches(bool moving) {
    std::lock_guard<std::mutex> lock(mutex_);
    movingTouches_ = moving;
}

void ControllerSimulator::setTestFrameFaults(const TestFrameFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

void ControllerSimulator::setCalibrationStep(int progressPerRead) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero or less becomes 1, so the step can neither stall the calibration nor run it backwards.
    calibrationStep_ = std::max(1, progressPerRead);
}

void ControllerSimulator::setVersions(int userMajor, int userMinor, int coreMajor, int coreMinor) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The connection number stays, so handles already open remain valid across the change.
    userMajor_ = userMajor;
    userMinor_ = userMinor;
    coreMajor_ = coreMajor;
    coreMinor_ = coreMinor;
}

void ControllerSimulator::setAfterUpdate(AfterUpdate after) {
    std::lock_guard<std::mutex> lock(mutex_);
    afterUpdate_ = after;
}

void ControllerSimulator::setTestReadyAfter(int statusReads) {
    std::lock_guard<std::mutex> lock(mutex_);
    testReadyAfter_ = statusReads;
}

void ControllerSimulator::setFlashCopyReads(int reads) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative count is taken as 0.
    flashCopyReads_ = std::max(0, reads);
}

std::vector<ReportRecord> ControllerSimulator::log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<ReportRecord>(log_.begin(), log_.end());
}

void ControllerSimulator::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

SimSettings ControllerSimulator::settings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

void ControllerSimulator::setSettings(const SimSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    // Kept in step with the settings, or the next power-on would bring back the earlier scan
    // setting.
    powerOnScanSetting_ = settings.scanSetting;
}

bool ControllerSimulator::inLoader() {
    std::lock_guard<std::mutex> lock(mutex_);
    updateBusLocked();
    return loader_;
}

bool ControllerSimulator::calibrating() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibrating_;
}

bool ControllerSimulator::inTestScan() {
    std::lock_guard<std::mutex> lock(mutex_);
    return testMode_;
}

int ControllerSimulator::userVersionMajor() {
    std::lock_guard<std::mutex> lock(mutex_);
    return userMajor_;
}

int ControllerSimulator::userVersionMinor() {
    std::lock_guard<std::mutex> lock(mutex_);
    return userMinor_;
}

int ControllerSimulator::coreVersionMajor() {
    std::lock_guard<std::mutex> lock(mutex_);
    return coreMajor_;
}

int ControllerSimulator::coreVersionMinor() {
    std::lock_guard<std::mutex> lock(mutex_);
    return coreMinor_;
}

std::vector<std::uint8_t> ControllerSimulator::committedImage(bool core) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made before the lock is released, so a later update cannot change what the
    // caller holds.
    return core ? committedCore_ : committedUser_;
}

}  // namespace qv::sim
