/*
 * Turns the text of one environment variable into a DeviceSelection and then into the HID backend
 * that serves it. Parsing opens nothing: it fills in a plain struct, and createBackend later acts
 * on its kind, so a program can look at the selection, or show its error, before a backend exists.
 * Text that fits no accepted form ends as Invalid with a message for the user, and Invalid yields
 * a null backend, so callers have to check the pointer.
 */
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
#include "simulator_options.h"

namespace qv {

std::string displayableValue(const std::string& text) {
    // Counts bytes of the input, not characters shown: an escaped byte takes four, so forty
    // control bytes come out as 160 characters plus the dots.
    constexpr std::size_t kShown = 40;
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, so a \x in the result stands for an escaped byte and not
        // for text that happened to contain one. A newline, 0x0A, comes out as \x0a.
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

// "simulator" or "simulator:PROFILE[,OPTION...]".
bool parseSimulator(const std::string& text, DeviceSelection& selection) {
    // Fills `selection` after the whole text has been accepted; on false it is left untouched.
    // "simulator,latency=1ms" becomes the default profile's name followed by ",latency=1ms", while
    // "simulator:" and "simulatorX" both give an empty name and are refused.
    const std::string word = "simulator";
    if (text.compare(0, word.size(), word) != 0) {
        return false;
    }
    const std::string rest = text.substr(word.size());
    // "simulator" and "simulator,OPTION..." take the default profile.
    const std::string named = rest.empty() || rest[0] == ','   ? sim::defaultSimulatorProfile().name + rest
                              : rest[0] == ':'                 ? rest.substr(1)
                                                               : std::string();
    sim::SimulatorOptions chosen;
    if (named.empty() || !sim::parseSimulatorOptions(named, chosen)) {
        return false;
    }
    selection.kind = DeviceSelection::Simulator;
    selection.profile = chosen.profile;
    selection.latencyMicroseconds = chosen.latencyMicroseconds;
    selection.loaderDelayMilliseconds = chosen.loaderDelayMilliseconds;
    selection.calibrationStep = chosen.calibrationStep;
    selection.afterUpdate = chosen.afterUpdate;
    // From here on the selection carries the numeric error code, not the option's own form;
    // createSimulator hands that number on separately.
    selection.openError = sim::openErrorCode(chosen.openError);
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
        // Skips the seven characters of "replay:"; "shared:" below has the same length.
        std::string file = text.substr(7);
        const std::string timing = ",timing";
        // The suffix is cut when something stands before it: "replay:a.rec,timing" gives the file
        // a.rec with timing, while "replay:,timing" names a file called ",timing".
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
        // Set before the path is known to be usable; "shared:" with nothing after it falls
        // through, and the kind is overwritten with Invalid below.
        selection.kind = DeviceSelection::Shared;
        selection.socketPath = text == "shared" ? sim::defaultServiceSocket() : text.substr(7);
        if (!selection.socketPath.empty()) {
            return selection;
        }
    }
    // Each refused form arrives here, a simulator with a bad option included, so the message lists
    // the whole syntax.
    selection.kind = DeviceSelection::Invalid;
    selection.error = std::string(kDeviceVariable) + "=\"" + displayableValue(text) +
                      "\" is not understood. Accepted values: hid (real controllers, the default), "
#ifndef _WIN32
                      "shared or shared:SOCKET (the controllers of qvctrl-sim), "
#endif
                      "replay:FILE[,timing], "
                      "simulator, or simulator:PROFILE with PROFILE one of: " +
                      sim::profileNames() + "; simulator options: ,latency=N(ms|us) ,loader-delay=Nms ,calibration-step=N ,open-error=permission|busy"
                      " ,after-update=stays-in-loader|old-version.";
    return selection;
}

// `problem` is written for an unreadable recording and in no other case. For Invalid the
// explanation is already in selection.error, which the caller has to read there.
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
    sim::SimulatorOptions chosen;
    chosen.profile = selection.profile;
    chosen.latencyMicroseconds = selection.latencyMicroseconds;
    chosen.loaderDelayMilliseconds = selection.loaderDelayMilliseconds;
    chosen.calibrationStep = selection.calibrationStep;
    chosen.afterUpdate = selection.afterUpdate;
    // chosen.openError keeps its default, since the selection holds the code already converted.
    return sim::createSimulator(chosen, selection.openError);
}

DeviceSelection deviceSelectionFromEnvironment() {
    const DeviceSelection selection = parseDeviceSelection(std::getenv(kDeviceVariable));
    if (selection.kind == DeviceSelection::Invalid) {
        std::fprintf(stderr, "qvctrl: %s\n", selection.error.c_str());
    }
    return selection;
}

std::unique_ptr<HidBackend> createBackendFromEnvironment() {
    // No `problem` is passed, so an unreadable recording is reported on standard error, as an
    // invalid value is.
    return createBackend(deviceSelectionFromEnvironment());
}

}  // namespace qv
