/*
 * Puts a simulated controller behind the process-wide link for as long as a SimulatedController
 * lives, and reads back what was sent to it. Swapping the backend, clearing the log and listing
 * request codes first run a hook that the test program may set, so that work still queued
 * elsewhere finishes against the old state. The backends share one simulator, so its log carries
 * on when lockAt() or recordTo() replaces the backend.
 */
#include "support/simulated_controller.h"

#include "backends/recorded_backend.h"

#include <algorithm>
#include <new>

#include "device/controller_link.h"
#include "simulated_backend.h"

namespace qv::test {

namespace {

void (*beforeControllerChange)() = nullptr;

// Without a hook this does nothing, so a program with no device thread needs none.
void quiesce() {
    if (beforeControllerChange != nullptr) {
        beforeControllerChange();
    }
}

// Rebuilds the singleton in place: its address stays the same, so references taken earlier reach
// the fresh record.
void resetProcessRecord() {
    ControllerState& record = ControllerState::instance();
    record.~ControllerState();
    new (&record) ControllerState();
}

}  // namespace

void setBeforeControllerChange(void (*hook)()) { beforeControllerChange = hook; }

namespace {

class LockedSimulatedBackend : public SimulatedBackend {
public:
    LockedSimulatedBackend(std::shared_ptr<sim::ControllerSimulator> simulator, std::string file)
        : SimulatedBackend(std::move(simulator)), file_(std::move(file)) {}
    // The argument is ignored: whichever path is asked for, the lock is on the one file given to
    // lockAt().
    std::unique_ptr<DeviceLock> lockFor(const std::string&) override { return systemDeviceLock(file_); }

private:
    std::string file_;
};

}  // namespace

void SimulatedController::lockAt(const std::string& file) {
    quiesce();
    ControllerLink::instance().setBackend(std::make_unique<LockedSimulatedBackend>(simulator_, file));
}

void SimulatedController::recordTo(std::FILE* file) {
    quiesce();
    ControllerLink::instance().setBackend(
        std::make_unique<RecordingBackend>(std::make_unique<SimulatedBackend>(simulator_), file));
}

sim::SimulatorProfile profileNamed(const std::string& name) { return *sim::findSimulatorProfile(name); }

SimulatedController::SimulatedController(const sim::SimulatorProfile& profile)
    : simulator_(std::make_shared<sim::ControllerSimulator>(profile)) {
    simulator_->setMovingTouches(false);
    quiesce();
    // Only after the hook, since a step still queued could otherwise write into the new record.
    resetProcessRecord();
    ControllerLink::instance().setBackend(std::make_unique<SimulatedBackend>(simulator_));
}

SimulatedController::SimulatedController(const std::string& profileName)
    : SimulatedController(profileNamed(profileName)) {}

SimulatedController::~SimulatedController() {
    quiesce();
    ControllerLink::instance().setBackend(nullptr);
}

void SimulatedController::clearLog() {
    quiesce();
    simulator_->clearLog();
}

std::vector<int> SimulatedController::requestCodes() {
    quiesce();  // what the windows posted has gone out
    std::vector<int> codes;
    for (const sim::ReportRecord& record : simulator_->log()) {
        if (record.toDevice) {
            codes.push_back(record.bytes[1]);
        }
    }
    return codes;
}

// Counts after the hook has run: codes 0x50, 0x51, 0x50 in the log give 2 for 0x50.
int SimulatedController::requestCount(int code) {
    const std::vector<int> codes = requestCodes();
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

// Runs no hook, unlike requestCodes(): it returns copies from the log as it stands at the call.
std::vector<sim::ReportRecord> SimulatedController::requests(int code) {
    std::vector<sim::ReportRecord> found;
    for (const sim::ReportRecord& record : simulator_->log()) {
        if (record.toDevice && record.bytes[1] == code) found.push_back(record);
    }
    return found;
}

}  // namespace qv::test
