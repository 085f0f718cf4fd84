#pragma once

#include <cstdio>
// Puts a fresh simulator behind the process-wide link and a fresh record in
// place of the process-wide one, for tests of windows that use both.

#include <memory>
#include <string>
#include <vector>

#include "controller_simulator.h"
#include "device/controller_state.h"

namespace qv::test {

class SimulatedController {
public:
    explicit SimulatedController(const sim::SimulatorProfile& profile);
    explicit SimulatedController(const std::string& profileName = "qvb-r3");
    ~SimulatedController();

    sim::ControllerSimulator& simulator() { return *simulator_; }
    // From now on the link reaches this controller through a recording
    // written to `file` (which the recording closes).
    void recordTo(std::FILE* file);
    ControllerState& state() { return ControllerState::instance(); }
    // Clears the report log once what the windows posted has gone out.
    void clearLog();
    // Codes of the requests the controller received since the last clear.
    std::vector<int> requestCodes();
    int requestCount(int code);
    // The requests with `code` the controller received, in order.
    std::vector<sim::ReportRecord> requests(int code);
    // The controller is locked as a device of the system is, with the
    // system's own lock on `file` (which stands for its node).
    void lockAt(const std::string& file);

private:
    std::shared_ptr<sim::ControllerSimulator> simulator_;
};

// Called before the controller or the record is replaced and when a test's
// controller goes: window tests make their device thread idle there.
void setBeforeControllerChange(void (*hook)());

// A copy of a named profile, for tests that change a detail of it.
sim::SimulatorProfile profileNamed(const std::string& name);

}  // namespace qv::test
