/*
 * Chooses which backend the program talks through, from one text value. parseDeviceSelection turns
 * the text into a kind, a profile name or an error without creating anything, and createBackend
 * builds the object from that result. createBackendFromEnvironment joins the two for the variable
 * named by kDeviceVariable and returns null after printing the error when the value is not
 * understood.
 */
#include "device/backend_selection.h"

#include <cstdio>
#include <cstdlib>

#include "device/hidapi_backend.h"
#include "device/simulated_backend.h"

namespace qv {

namespace {

std::string profileNames() {
    std::string names;
    for (const sim::SimulatorProfile& profile : sim::simulatorProfiles()) {
        names += names.empty() ? profile.name : ", " + profile.name;
    }
    return names;
}

}  // namespace

DeviceSelection parseDeviceSelection(const char* value) {
    DeviceSelection selection;
    const std::string text = value != nullptr ? value : "";
    const std::string prefix = "simulator:";
    // An unset variable and an empty one both mean real hardware, which relies on a new
    // DeviceSelection starting out as Hardware.
    if (text.empty() || text == "hid") {
        return selection;
    }
    if (text == "simulator") {
        selection.kind = DeviceSelection::Simulator;
        selection.profile = sim::defaultSimulatorProfile().name;
        return selection;
    }
    // The name is looked up here, so a misspelt profile falls through to the error that lists the
    // valid ones.
    if (text.compare(0, prefix.size(), prefix) == 0 &&
        sim::findSimulatorProfile(text.substr(prefix.size())) != nullptr) {
        selection.kind = DeviceSelection::Simulator;
        selection.profile = text.substr(prefix.size());
        return selection;
    }
    selection.kind = DeviceSelection::Invalid;
    selection.error = std::string(kDeviceVariable) + "=\"" + text +
                      "\" is not understood. Accepted values: hid (real controllers, the default), "
                      "simulator, or simulator:PROFILE with PROFILE one of: " +
                      profileNames() + ".";
    return selection;
}

std::unique_ptr<HidBackend> createBackend(const DeviceSelection& selection) {
    switch (selection.kind) {
    case DeviceSelection::Hardware:
        return std::make_unique<HidapiBackend>();
    // The lookup result is dereferenced unchecked, so selection.profile must name an existing
    // profile, as parseDeviceSelection ensures.
    case DeviceSelection::Simulator:
        return std::make_unique<SimulatedBackend>(std::make_shared<sim::ControllerSimulator>(
            *sim::findSimulatorProfile(selection.profile)));
    case DeviceSelection::Invalid:
        break;
    }
    return nullptr;
}

std::unique_ptr<HidBackend> createBackendFromEnvironment() {
    const DeviceSelection selection = parseDeviceSelection(std::getenv(kDeviceVariable));
    if (selection.kind == DeviceSelection::Invalid) {
        std::fprintf(stderr, "qvctrl: %s\n", selection.error.c_str());
    }
    return createBackend(selection);
}

}  // namespace qv
