#pragma once
// A simulated controller as a user names it: PROFILE[,OPTION...], the same
// for QVCTRL_DEVICE=simulator:... and for qvctrl-sim's arguments.

#include <memory>
#include <string>

#include "controller_simulator.h"

namespace qv::sim {

struct SimulatorSpec {
    std::string profile;                // a known profile's name
    long latencyMicroseconds = 0;       // ",latency=1ms" or "250us": per report
    long loaderDelayMilliseconds = -1;  // ",loader-delay=500ms"; -1: the simulator's own
    // ",calibration-step=N": how far a calibration target's touch gets per
    // progress read (1 to 200); 0: the simulator's own (10). Small steps walk
    // a calibration at a pace a person can follow.
    long calibrationStep = 0;
    enum class OpenError { None, Permission, Busy };
    OpenError openError = OpenError::None;  // ",open-error=permission|busy"
};

// Reads "PROFILE[,OPTION...]"; false when the profile is unknown (or
// missing) or an option is not understood.
bool parseSimulatorSpec(const std::string& text, SimulatorSpec& spec);

// "qvb-r3, qvb-r2, ...": every profile's name, for messages.
std::string profileNames();

// A simulator as the spec says; `openErrorCode` is the platform's code for
// the spec's refused open (0 for none).
std::shared_ptr<ControllerSimulator> createSimulator(const SimulatorSpec& spec, int openErrorCode);

}  // namespace qv::sim
