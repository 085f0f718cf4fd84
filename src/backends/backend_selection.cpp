#include "backends/backend_selection.h"

#include <cstdio>
#include <cstdlib>

#include "device/hidapi_backend.h"
#include "simulated_backend.h"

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

std::string displayableValue(const std::string& text) {
    constexpr std::size_t kShown = 40;
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7F || byte == '\\' || byte == '"') {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0x0F];
        } else {
            shown += static_cast<char>(byte);
        }
    }
    if (text.size() > kShown) {
        shown += "...";
    }
    return shown;
}

DeviceSelection parseDeviceSelection(const char* value) {
    DeviceSelection selection;
    const std::string text = value != nullptr ? value : "";
    const std::string prefix = "simulator:";
    if (text.empty() || text == "hid") {
        return selection;
    }
    if (text == "simulator") {
        selection.kind = DeviceSelection::Simulator;
        selection.profile = sim::defaultSimulatorProfile().name;
        return selection;
    }
    if (text.compare(0, prefix.size(), prefix) == 0 &&
        sim::findSimulatorProfile(text.substr(prefix.size())) != nullptr) {
        selection.kind = DeviceSelection::Simulator;
        selection.profile = text.substr(prefix.size());
        return selection;
    }
    selection.kind = DeviceSelection::Invalid;
    selection.error = std::string(kDeviceVariable) + "=\"" + displayableValue(text) +
                      "\" is not understood. Accepted values: hid (real controllers, the default), "
                      "simulator, or simulator:PROFILE with PROFILE one of: " +
                      profileNames() + ".";
    return selection;
}

std::unique_ptr<HidBackend> createBackend(const DeviceSelection& selection) {
    switch (selection.kind) {
    case DeviceSelection::Hardware:
        return std::make_unique<HidapiBackend>();
    case DeviceSelection::Simulator:
        return std::make_unique<SimulatedBackend>(std::make_shared<sim::ControllerSimulator>(
            *sim::findSimulatorProfile(selection.profile)));
    case DeviceSelection::Invalid:
        break;
    }
    return nullptr;
}

DeviceSelection deviceSelectionFromEnvironment() {
    const DeviceSelection selection = parseDeviceSelection(std::getenv(kDeviceVariable));
    if (selection.kind == DeviceSelection::Invalid) {
        std::fprintf(stderr, "qvctrl: %s\n", selection.error.c_str());
    }
    return selection;
}

std::unique_ptr<HidBackend> createBackendFromEnvironment() {
    return createBackend(deviceSelectionFromEnvironment());
}

}  // namespace qv
