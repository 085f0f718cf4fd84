#pragma once
// A simulated controller as a user names it: PROFILE[,OPTION...], the same
// for QVCTRL_DEVICE=simulator:... and for qvctrl-sim's arguments.

#include <memory>
#include <string>

#include "controller_simulator.h"
#include "device/platform_error.h"

namespace qv::sim {

struct SimulatorOptions {
    std::string profile;                // a known profile's name
    long latencyMicroseconds = 0;       // ",latency=1ms" or "250us": per report
    long loaderDelayMilliseconds = -1;  // ",loader-delay=500ms"; -1: the simulator's own
    // ",calibration-step=N": how far a calibration target's touch gets per
    // progress read (1 to 200); 0: the simulator's own (10). Small steps walk
    // a calibration at a pace a person can follow.
    long calibrationStep = 0;
    enum class OpenError { None, Permission, Busy };
    OpenError openError = OpenError::None;  // ",open-error=permission|busy"
    // ",after-update=stays-in-loader|old-version": an update's firmware that
    // does not start, or one that starts with the version from before.
    ControllerSimulator::AfterUpdate afterUpdate = ControllerSimulator::AfterUpdate::Starts;
};

// Reads "PROFILE[,OPTION...]"; false when the profile is unknown (or
// missing) or an option is not understood.
bool parseSimulatorOptions(const std::string& text, SimulatorOptions& chosen);

// "qvb-r3, qvb-r2, ...": every profile's name, for messages.
std::string profileNames();

// The platform's code for a simulated refused open (0 for none). Inline: the
// platform's codes live in the core, which the simulator does not link.
inline int openErrorCode(SimulatorOptions::OpenError error) {
    switch (error) {
    case SimulatorOptions::OpenError::Permission:
        return permissionDeniedError();
    case SimulatorOptions::OpenError::Busy:
        return deviceBusyError();
    default:
        return 0;
    }
}

// A simulator with these options; its refused open gives `openError` (the
// platform's code, from openErrorCode).
std::shared_ptr<ControllerSimulator> createSimulator(const SimulatorOptions& chosen, int openError);

}  // namespace qv::sim
