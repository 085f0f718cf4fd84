#include "backends/backend_selection.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "device/hidapi_backend.h"
#include "device/platform_error.h"
#include "backends/recorded_backend.h"
#include "backends/shared_backend.h"
#include "service/service_client.h"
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

namespace {

// One simulator option; false when it is not understood.
bool applySimulatorOption(const std::string& option, DeviceSelection& selection) {
    const std::size_t equals = option.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    const std::string name = option.substr(0, equals);
    const std::string value = option.substr(equals + 1);
    if (name == "latency") {
        std::size_t digits = 0;
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
            ++digits;
        }
        const std::string unit = value.substr(digits);
        if (digits == 0 || digits > 6 || (unit != "ms" && unit != "us")) {
            return false;
        }
        const long number = std::stol(value.substr(0, digits));
        selection.latencyMicroseconds = unit == "ms" ? number * 1000 : number;
        return true;
    }
    if (name == "loader-delay") {
        // How long the controller is off the bus between its firmware and
        // its loader (and back): 0 to 60000 ms.
        std::size_t digits = 0;
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
            ++digits;
        }
        if (digits == 0 || digits > 5 || value.substr(digits) != "ms" || std::stol(value.substr(0, digits)) > 60000) {
            return false;
        }
        selection.loaderDelayMilliseconds = std::stol(value.substr(0, digits));
        return true;
    }
    if (name == "open-error") {
        if (value == "permission") {
            selection.openError = permissionDeniedError();
        } else if (value == "busy") {
            selection.openError = deviceBusyError();
        } else {
            return false;
        }
        return true;
    }
    return false;
}

bool parseSimulator(const std::string& text, DeviceSelection& selection) {
    const std::string word = "simulator";
    if (text.compare(0, word.size(), word) != 0) {
        return false;
    }
    std::string rest = text.substr(word.size());
    std::string profile = sim::defaultSimulatorProfile().name;
    if (!rest.empty() && rest[0] == ':') {
        const std::size_t comma = rest.find(',');
        profile = rest.substr(1, comma == std::string::npos ? std::string::npos : comma - 1);
        rest = comma == std::string::npos ? std::string() : rest.substr(comma);
    }
    if (sim::findSimulatorProfile(profile) == nullptr) {
        return false;
    }
    selection.profile = profile;
    while (!rest.empty()) {
        if (rest[0] != ',') {
            return false;
        }
        const std::size_t next = rest.find(',', 1);
        if (!applySimulatorOption(rest.substr(1, next == std::string::npos ? std::string::npos : next - 1),
                                  selection)) {
            return false;
        }
        rest = next == std::string::npos ? std::string() : rest.substr(next);
    }
    selection.kind = DeviceSelection::Simulator;
    return true;
}

}  // namespace

DeviceSelection parseDeviceSelection(const char* value) {
    DeviceSelection selection;
    const std::string text = value != nullptr ? value : "";
    if (text.empty() || text == "hid") {
        return selection;
    }
    DeviceSelection simulator;
    if (parseSimulator(text, simulator)) {
        return simulator;
    }
    // A recording played back (QVCTRL_RECORD makes them).
    if (text.rfind("replay:", 0) == 0) {
        std::string file = text.substr(7);
        const std::string timing = ",timing";
        if (file.size() > timing.size() && file.compare(file.size() - timing.size(), timing.size(), timing) == 0) {
            file.resize(file.size() - timing.size());
            selection.replayTiming = true;
        }
        if (!file.empty()) {
            selection.kind = DeviceSelection::Replay;
            selection.recordingPath = file;
            return selection;
        }
    }
    // The simulated controllers of a running qvctrl-sim, on its socket.
    if (text == "shared" || text.rfind("shared:", 0) == 0) {
        selection.kind = DeviceSelection::Shared;
        selection.socketPath = text == "shared" ? sim::defaultServiceSocket() : text.substr(7);
        if (!selection.socketPath.empty()) {
            return selection;
        }
    }
    selection.kind = DeviceSelection::Invalid;
    selection.error = std::string(kDeviceVariable) + "=\"" + displayableValue(text) +
                      "\" is not understood. Accepted values: hid (real controllers, the default), "
                      "shared or shared:SOCKET (the controllers of qvctrl-sim), replay:FILE[,timing], "
                      "simulator, or simulator:PROFILE with PROFILE one of: " +
                      profileNames() + "; simulator options: ,latency=N(ms|us) ,loader-delay=Nms ,open-error=permission|busy.";
    return selection;
}

std::unique_ptr<HidBackend> createBackend(const DeviceSelection& selection, std::string* problem) {
    switch (selection.kind) {
    case DeviceSelection::Hardware:
        return std::make_unique<HidapiBackend>();
    case DeviceSelection::Simulator:
        return std::make_unique<SimulatedBackend>(createSimulator(selection));
    case DeviceSelection::Shared:
        return std::make_unique<SharedBackend>(selection.socketPath);
    case DeviceSelection::Replay: {
        std::string unreadable;
        std::unique_ptr<ReplayBackend> replay =
            ReplayBackend::load(selection.recordingPath, selection.replayTiming, unreadable);
        if (replay == nullptr && problem != nullptr) {
            *problem = unreadable;
        } else if (replay == nullptr) {
            std::fprintf(stderr, "qvctrl: %s\n", unreadable.c_str());
        }
        return replay;
    }
    case DeviceSelection::Invalid:
        break;
    }
    return nullptr;
}

std::shared_ptr<sim::ControllerSimulator> createSimulator(const DeviceSelection& selection) {
    auto simulator = std::make_shared<sim::ControllerSimulator>(*sim::findSimulatorProfile(selection.profile));
    simulator->setLatency(std::chrono::microseconds(selection.latencyMicroseconds));
    simulator->setOpenError(selection.openError);
    if (selection.loaderDelayMilliseconds >= 0) {
        simulator->setLoaderDelay(std::chrono::milliseconds(selection.loaderDelayMilliseconds));
    }
    return simulator;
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
