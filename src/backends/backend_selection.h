#pragma once
// Chooses the HID backend from the environment variable QVCTRL_DEVICE:
// unset or "hid" for real controllers, "simulator" or "simulator:PROFILE" for
// the built-in simulated controller.

#include <memory>
#include <string>

#include "controller_simulator.h"
#include "simulator_options.h"
#include "device/hid_backend.h"

namespace qv {

struct DeviceSelection {
    enum Kind { Hardware, Simulator, Shared, Replay, Invalid };
    Kind kind = Hardware;
    std::string profile;  // simulator profile name
    // Simulator options after the profile: ",latency=1ms", ",open-error=permission|busy".
    long latencyMicroseconds = 0;
    int openError = 0;
    long loaderDelayMilliseconds = -1;  // ",loader-delay=Nms"; -1: the simulator's own
    long calibrationStep = 0;           // ",calibration-step=N"; 0: the simulator's own
    // ",after-update=stays-in-loader|old-version"
    sim::ControllerSimulator::AfterUpdate afterUpdate = sim::ControllerSimulator::AfterUpdate::Starts;
    std::string socketPath;  // Shared: the qvctrl-sim socket
    std::string recordingPath;  // Replay: the recording
    bool replayTiming = false;  // Replay: ",timing", the recorded pauses too
    std::string error;    // for Invalid: what to tell the user
};

constexpr const char* kDeviceVariable = "QVCTRL_DEVICE";

// A value from outside as it may be shown or logged: at most 40 characters,
// control and non-ASCII bytes, quotes and backslashes as \xNN, "..." when cut.
std::string displayableValue(const std::string& text);

// `value` is the variable's text, or null when it is unset. The simulator
// takes options after its profile, comma-separated: latency=N(ms|us) per
// report, open-error=permission|busy (the node refuses to open).
DeviceSelection parseDeviceSelection(const char* value);

// The backend for a selection; null for Invalid, and for a recording to
// replay that cannot be read: what is wrong goes to `problem` when given,
// else to standard error.
std::unique_ptr<HidBackend> createBackend(const DeviceSelection& selection, std::string* problem = nullptr);
// The simulated controller a Simulator selection describes (profile and options).
std::shared_ptr<sim::ControllerSimulator> createSimulator(const DeviceSelection& selection);

// Reads QVCTRL_DEVICE. An invalid value is reported on standard error and
// gives no backend at all: the tool then finds no controller rather than
// quietly talking to a different one.
std::unique_ptr<HidBackend> createBackendFromEnvironment();
// The same reading of QVCTRL_DEVICE (an invalid value reported the same way),
// for programs that also tell the user in a window.
DeviceSelection deviceSelectionFromEnvironment();

}  // namespace qv
