/*
 * Turns a text such as "qvb-r3,latency=1ms" into SimulatorOptions and builds a simulator from
 * them. parseSimulatorOptions looks up the profile first, then passes each comma-separated piece
 * to applyOption, which checks and stores it. createSimulator applies the stored values, leaving
 * the simulator's own setting wherever an option still has its "not given" value.
 */
#include "simulator_options.h"

namespace qv::sim {

namespace {

// "123" followed by one of `units`: the number and the unit; false else.
bool numberWithUnit(const std::string& value, std::size_t maxDigits, long& number, std::string& unit) {
    // "250us" gives 250 and "us". The unit is whatever follows the digits, so the caller must
    // check it: "1.5ms" gives 1 and ".5ms". A sign counts as no digits and fails. The digit limit
    // also keeps std::stol from throwing on a number out of range.
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits > maxDigits) {
        return false;
    }
    number = std::stol(value.substr(0, digits));
    unit = value.substr(digits);
    return true;
}

// One option; false when it is not understood.
bool applyOption(const std::string& option, SimulatorOptions& chosen) {
    const std::size_t equals = option.find('=');
    // Also refuses the empty option left by a doubled or trailing comma.
    if (equals == std::string::npos) {
        return false;
    }
    const std::string name = option.substr(0, equals);
    const std::string value = option.substr(equals + 1);
    long number = 0;
    std::string unit;
    if (name == "latency") {
        if (!numberWithUnit(value, 6, number, unit) || (unit != "ms" && unit != "us")) {
            return false;
        }
        // Six digits at most, so the largest product is 999,999,000, which fits even a 32-bit
        // long.
        chosen.latencyMicroseconds = unit == "ms" ? number * 1000 : number;
        return true;
    }
    if (name == "loader-delay") {
        // How long the controller is off the bus between its firmware and
        // its loader (and back): 0 to 60000 ms.
        if (!numberWithUnit(value, 5, number, unit) || unit != "ms" || number > 60000) {
            return false;
        }
        chosen.loaderDelayMilliseconds = number;
        return true;
    }
    if (name == "calibration-step") {
        // 0 is refused because in SimulatorOptions it stands for "not given".
        if (!numberWithUnit(value, 3, number, unit) || !unit.empty() || number < 1 || number > 200) {
            return false;
        }
        chosen.calibrationStep = number;
        return true;
    }
    if (name == "after-update") {
        if (value == "stays-in-loader") {
            chosen.afterUpdate = ControllerSimulator::AfterUpdate::StaysInLoader;
        } else if (value == "old-version") {
            chosen.afterUpdate = ControllerSimulator::AfterUpdate::OldVersion;
        } else {
            return false;
        }
        return true;
    }
    if (name == "open-error") {
        if (value == "permission") {
            chosen.openError = SimulatorOptions::OpenError::Permission;
        } else if (value == "busy") {
            chosen.openError = SimulatorOptions::OpenError::Busy;
        } else {
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace

// Options not named in the text keep the values chosen already had, and a repeated option takes
// its last value. On false, chosen may hold the options applied before the bad one.
bool parseSimulatorOptions(const std::string& text, SimulatorOptions& chosen) {
    const std::size_t comma = text.find(',');
    chosen.profile = text.substr(0, comma);
    if (findSimulatorProfile(chosen.profile) == nullptr) {
        return false;
    }
    // rest keeps its leading comma, which is why the search starts at 1. For
    // ",latency=1ms,open-error=busy" next is 12, the 11 characters from 1 are applied, and rest
    // becomes ",open-error=busy".
    std::string rest = comma == std::string::npos ? std::string() : text.substr(comma);
    while (!rest.empty()) {
        const std::size_t next = rest.find(',', 1);
        if (!applyOption(rest.substr(1, next == std::string::npos ? std::string::npos : next - 1), chosen)) {
            return false;
        }
        rest = next == std::string::npos ? std::string() : rest.substr(next);
    }
    return true;
}

std::string profileNames() {
    std::string names;
    for (const SimulatorProfile& profile : simulatorProfiles()) {
        names += names.empty() ? profile.name : ", " + profile.name;
    }
    return names;
}

// The profile name must be a known one, as after a successful parse, because the lookup is
// dereferenced unchecked. The refused open comes from openError alone; chosen.openError is not
// read here.
std::shared_ptr<ControllerSimulator> createSimulator(const SimulatorOptions& chosen, int openError) {
    auto simulator = std::make_shared<ControllerSimulator>(*findSimulatorProfile(chosen.profile));
    simulator->setLatency(std::chrono::microseconds(chosen.latencyMicroseconds));
    simulator->setOpenError(openError);
    // 0 is a real delay and is passed on; only a negative value keeps the simulator's own.
    if (chosen.loaderDelayMilliseconds >= 0) {
        simulator->setLoaderDelay(std::chrono::milliseconds(chosen.loaderDelayMilliseconds));
    }
    simulator->setAfterUpdate(chosen.afterUpdate);
    if (chosen.calibrationStep > 0) {
        simulator->setCalibrationStep(static_cast<int>(chosen.calibrationStep));
    }
    return simulator;
}

}  // namespace qv::sim
