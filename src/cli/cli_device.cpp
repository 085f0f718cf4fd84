// The commands that read and set the controller: list, status, params,
// frame, touches and the support bundle.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/json.h"
#include "config/config_file.h"
#include "config/parameter_registry.h"
#include "config/parameter_rules.h"
#include "device/command_table.h"
#include "device/controller_link.h"
#include "device/customer_name.h"
#include "device/device_table.h"
#include "device/platform_error.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "diagnostics/startup_log.h"
#include "diagnostics/touch_test_log.h"

#ifndef QVCTRL_VERSION
#define QVCTRL_VERSION "unknown"
#endif

namespace qv::cli {

namespace {

std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The foil layout as the Advanced tab offers it: 'B' base, 'S' the other.
std::string layoutName(char layout) {
    return layout == 'B' ? "B" : layout == 'S' ? "S" : std::to_string(static_cast<int>(layout));
}

const char* permissionDeniedText() {
    static const std::string text = std::string("permission denied. ") + permissionAdvice();
    return text.c_str();
}

const char* openProblem(OpenErrorKind kind) {
    switch (kind) {
    case OpenErrorKind::Permission:
        return permissionDeniedText();
    case OpenErrorKind::Busy:
        return "another program holds it open";
    case OpenErrorKind::Other:
        return "it cannot be opened";
    default:
        return "";
    }
}

struct ListedController {
    HidInterfaceInfo info;
    int kind;
    bool configurationCollection;
    bool opens;
    int error;
    OpenErrorKind problem;
    std::string node;
    std::string holder;       // another program that has it now
    std::string lockProblem;  // its lock cannot be taken, for another reason
};

// `unlisted` (when given) gets why there is no listing at all: nothing
// listed is then no "no controller".
std::vector<ListedController> listControllers(std::string* unlisted = nullptr) {
    std::vector<ListedController> listed;
    HidBackend* backend = ControllerLink::instance().backend();
    std::vector<HidInterfaceInfo> interfaces;
    if (backend == nullptr || !backend->enumerate(interfaces)) {
        if (unlisted != nullptr) {
            *unlisted = listingFailure();
        }
        return listed;
    }
    for (const HidInterfaceInfo& info : interfaces) {
        const int kind = deviceKindFor(info.vendorId, info.productId);
        if (kind == kNoDevice) {
            continue;
        }
        ListedController entry{info, kind, info.usagePage == kVendorUsagePage && info.usage == kVendorUsage,
                               false, 0, OpenErrorKind::None,
                               info.path.rfind("/", 0) == 0 ? describeNodeAccess(info.path) : std::string(), {}, {}};
        // This program's own controller (a bundle lists while it holds it).
        const ControllerLink& link = ControllerLink::instance();
        if (entry.configurationCollection && link.isOpen() && link.openInterface().path == info.path) {
            entry.opens = true;
            listed.push_back(entry);
            continue;
        }
        // Opened only for a moment, but never under another program's hands.
        std::unique_ptr<DeviceLock> lock = entry.configurationCollection ? backend->lockFor(info.path) : nullptr;
        const DeviceLock::Result locked = lock != nullptr ? lock->take() : DeviceLock::Result::Taken;
        if (locked == DeviceLock::Result::Busy) {
            entry.error = deviceBusyError();
            entry.problem = OpenErrorKind::Busy;
            entry.holder = lock->holder();
        } else if (locked == DeviceLock::Result::Failed) {
            entry.error = lock->error() != 0 ? lock->error() : -1;
            entry.problem = classifyOpenError(entry.error);
            if (entry.problem == OpenErrorKind::None) {
                entry.problem = OpenErrorKind::Other;
            }
            entry.lockProblem = lock->problem();
        } else if (entry.configurationCollection) {
            std::unique_ptr<HidDevice> device = backend->openPath(info.path);
            entry.opens = device != nullptr;
            if (device != nullptr) {
                device->close();
            } else {
                entry.error = backend->lastError();
                entry.problem = classifyOpenError(entry.error);
                if (entry.problem == OpenErrorKind::None) {
                    entry.problem = OpenErrorKind::Other;
                }
            }
        }
        listed.push_back(entry);
    }
    return listed;
}

Json statusJson(const ControllerState& s) {
    return Json{{"productLine", s.productLine},
                {"productRelease", s.productRelease},
                {"deviceKind", static_cast<int>(s.deviceKind)},
                {"mode", inLoader(s) ? "loader" : "application"},
                {"userVersion", firmwareVersion(s.userVersionMajor, s.userVersionMinor)},
                {"coreVersion", firmwareVersion(s.coreVersionMajor, s.coreVersionMinor)},
                {"userPlusCore", s.userPlusCore},
                {"sensorCountX", s.sensorCountX},
                {"sensorCountY", s.sensorCountY},
                {"framesPerSecond", s.framesPerSecond},
                {"touchPoints", s.touchPointNum},
                {"noiseFilter", s.noiseFilter},
                {"touchOutput", s.touchOutputEnabled},
                {"foilSize", s.foilSize},
                {"foilLayout", layoutName(s.foilLayout)},
                {"customer", controllerText(customerDisplayName(s))},
                {"info", controllerText(infoText(s))}};
}

// The parameters as numbers, for a document.
Json parametersJson(ControllerState& state, const std::vector<std::string>& keys) {
    Json values = Json::object();
    for (const std::string& key : keys) {
        values[key] = std::atoll(state.parameterText(key).c_str());
    }
    return values;
}

// The value rules and the number rule of the parameter dialog, for one key.
bool acceptable(const std::string& key, const std::string& value, std::string& message) {
    if (findParameter(key) == nullptr) {
        message = "not a parameter";
        return false;
    }
    const ParameterCheck check = checkParameterValue(key, value);
    std::int32_t number = 0;
    if (!check.ok) {
        message = check.message;
        return false;
    }
    if (!readParameterNumber(value, number)) {
        message = "not a number";
        return false;
    }
    return true;
}

// Applies the pairs when every one passes, then one configuration write.
int applyParameters(ControllerState& state, const std::vector<std::pair<std::string, std::string>>& pairs,
                    Invocation& run) {
    bool allPass = true;
    for (const auto& [key, value] : pairs) {
        std::string message;
        if (!acceptable(key, value, message)) {
            run.err << "qvctrl-cli: " << key << "=" << value << ": " << message << "\n";
            allPass = false;
        }
    }
    if (!allPass) {
        run.err << "qvctrl-cli: nothing was sent.\n";
        return kBadValue;
    }
    // What differs from what the controller holds now, key by key.
    Json changes = Json::object();
    std::vector<std::string> keys;
    for (const auto& [key, value] : pairs) {
        std::int32_t after = 0;
        readParameterNumber(value, after);
        const long long before = std::atoll(state.parameterText(key).c_str());
        if (before != after) {
            changes[key] = {{"before", before}, {"after", after}};
        } else {
            changes.erase(key);  // a later pair for the same key undoes an earlier one
        }
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    if (run.dryRun) {
        if (run.json) {
            run.doc["dryRun"] = true;
            run.doc["changes"] = changes;
            Json would = parametersJson(state, keys);
            for (const auto& [key, change] : changes.items()) would[key] = change["after"];
            run.doc["parameters"] = would;
        } else if (changes.empty()) {
            run.out << "nothing would change\n";
        } else {
            for (const auto& [key, change] : changes.items()) {
                run.out << key << ": " << change["before"].get<long long>() << " -> "
                        << change["after"].get<long long>() << "\n";
            }
        }
        return kOk;
    }
    for (const auto& [key, value] : pairs) {
        state.setParameter(key, value);
    }
    if (writeConfiguration(state) != 1) {
        run.err << "qvctrl-cli: the parameters could not be sent.\n";
        return kTransferFailed;
    }
    if (run.json) {
        run.doc["changes"] = changes;
        // As the controller holds them now.
        run.doc["parameters"] = parametersJson(state, keys);
    }
    return kOk;
}

}  // namespace

void writeStatusText(const ControllerState& s, std::ostream& out) {
    if (inLoader(s)) {
        out << "mode           loader: the controller needs a firmware update (qvctrl-cli update)\n";
    }
    out << "product        " << s.productLine << s.productRelease << " (device kind " << int(s.deviceKind) << ")\n"
        << "firmware       user " << firmwareVersion(s.userVersionMajor, s.userVersionMinor) << ", core "
        << firmwareVersion(s.coreVersionMajor, s.coreVersionMinor) << (s.userPlusCore ? " (user and core image)" : "")
        << "\n"
        << "sensors        X " << s.sensorCountX << ", Y " << s.sensorCountY << "\n"
        << "frame rate     " << s.framesPerSecond << " FPS\n"
        << "touch points   " << s.touchPointNum << "\n"
        << "noise filter   " << s.noiseFilter << "\n"
        << "touch output   " << (s.touchOutputEnabled ? "on" : "off") << "\n"
        << "foil           size " << s.foilSize << ", layout " << layoutName(s.foilLayout) << "\n"
        << "customer       " << customerDisplayName(s) << "\n"
        << "info           " << infoText(s) << "\n";
}

int listCommand(Invocation& run) {
    std::string unlisted;
    const std::vector<ListedController> listed = listControllers(&unlisted);
    if (!unlisted.empty()) {
        run.err << "qvctrl-cli: " << unlisted << "\n";
        return kNoController;
    }
    if (run.json) {
        Json controllers = Json::array();
        for (const ListedController& c : listed) {
            // deviceKind as status names it; kind kept for scripts written before.
            Json entry = {{"path", c.info.path},
                          {"location", c.info.location},
                          {"vendorId", hex16(c.info.vendorId)},
                          {"productId", hex16(c.info.productId)},
                          {"deviceKind", c.kind},
                          {"kind", c.kind},
                          {"usagePage", hex16(c.info.usagePage)},
                          {"usage", hex16(c.info.usage)},
                          {"configurationCollection", c.configurationCollection}};
            if (c.configurationCollection) {
                entry["opens"] = c.opens;
                if (!c.opens) {
                    entry["error"] = c.error;
                    entry["problem"] = openProblem(c.problem);
                    if (!c.holder.empty()) entry["holder"] = c.holder;
                    if (!c.lockProblem.empty()) entry["lockProblem"] = c.lockProblem;
                }
            }
            entry["node"] = c.node;
            controllers.push_back(entry);
        }
        run.doc["controllers"] = controllers;
    } else {
        if (listed.empty()) {
            run.out << "no supported controller found\n";
        }
        for (const ListedController& c : listed) {
            run.out << c.info.path << (c.info.location.empty() ? std::string() : "  at " + c.info.location) << "  "
                    << hex16(c.info.vendorId) << ":" << hex16(c.info.productId) << "  kind "
                    << c.kind << "  usage " << hex16(c.info.usagePage) << "/" << hex16(c.info.usage);
            if (c.configurationCollection) {
                const std::string why = !c.holder.empty()        ? "held by " + c.holder
                                        : !c.lockProblem.empty() ? c.lockProblem
                                                                 : std::string(openProblem(c.problem));
                run.out << (c.opens ? std::string("  opens")
                                    : "  cannot be opened: " + why + " (error " + std::to_string(c.error) + ")");
            }
            if (!c.node.empty()) {
                run.out << "  [" << c.node << "]";
            }
            run.out << "\n";
        }
    }
    bool anyOpens = false;
    for (const ListedController& c : listed) {
        anyOpens = anyOpens || c.opens;
    }
    // Controllers there, none of which can be opened: as a command that needs one would end.
    return listed.empty() ? kNoController : anyOpens ? kOk : kPermissionDenied;
}

int statusCommand(Invocation& run) {
    ControllerState& state = ControllerState::instance();
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    readInfoText(state);
    if (run.json) {
        run.doc.update(statusJson(state));
    } else {
        writeStatusText(state, run.out);
    }
    return kOk;
}

int paramsCommand(Invocation& run) {
    const std::string action = run.words.size() > 1 ? run.words[1] : "";
    if (action != "get" && action != "set" && action != "export" && action != "import") {
        run.err << "qvctrl-cli: params get|set|export|import\n";
        return kUsage;
    }
    if (run.strict && action != "import") {
        run.err << "qvctrl-cli: --strict is for params import\n";
        return kUsage;
    }
    if (run.dryRun && action != "set" && action != "import") {
        run.err << "qvctrl-cli: --dry-run is for params set and params import\n";
        return kUsage;
    }
    if ((action == "export" || action == "import") && run.words.size() != 3) {
        run.err << "qvctrl-cli: params " << action << " FILE\n";
        return kUsage;
    }
    if (action == "import") {
        // Before the controller is taken: a pipe or a device in its place
        // would keep the controller held while the program waits on it.
        const std::string& path = run.words[2];
        std::error_code notThere;
        if (std::filesystem::is_directory(path, notThere)) {
            run.err << "qvctrl-cli: " << path << " is a folder, not a .conf file\n";
            return kFileError;
        }
        if (std::filesystem::exists(path, notThere) && !std::filesystem::is_regular_file(path, notThere)) {
            run.err << "qvctrl-cli: " << path << " is not a regular file, not a .conf file\n";
            return kFileError;
        }
        if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
            std::fclose(probe);
        } else {
            run.err << "qvctrl-cli: " << path << " cannot be read\n";
            return kFileError;
        }
    }
    ControllerState& state = ControllerState::instance();
    if (const int code = attachRunning(state, run); code != kOk) {
        return code;
    }
    if (action == "get") {
        std::vector<std::string> keys(run.words.begin() + 2, run.words.end());
        if (keys.empty()) {
            keys = parameterKeys();
        }
        for (const std::string& key : keys) {
            if (findParameter(key) == nullptr) {
                run.err << "qvctrl-cli: " << key << ": not a parameter\n";
                return kBadValue;
            }
        }
        if (run.json) {
            run.doc["parameters"] = parametersJson(state, keys);
        } else {
            for (const std::string& key : keys) {
                run.out << key << "=" << state.parameterText(key) << "\n";
            }
        }
        return kOk;
    }
    if (action == "set") {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (std::size_t k = 2; k < run.words.size(); ++k) {
            const std::size_t equals = run.words[k].find('=');
            if (equals == std::string::npos) {
                run.err << "qvctrl-cli: " << run.words[k] << ": expected KEY=VALUE\n";
                return kUsage;
            }
            pairs.emplace_back(run.words[k].substr(0, equals), run.words[k].substr(equals + 1));
            // Typed by hand: a whole number, or nothing is sent (a .conf file
            // keeps its own, more forgiving reading).
            const std::string& value = pairs.back().second;
            const std::size_t digits = value.rfind('-', 0) == 0 ? 1 : 0;
            if (value.size() == digits || value.find_first_not_of("0123456789", digits) != std::string::npos) {
                run.err << "qvctrl-cli: " << run.words[k] << ": " << pairs.back().first
                        << " takes a whole number; nothing was sent.\n";
                return kBadValue;
            }
        }
        if (pairs.empty()) {
            run.err << "qvctrl-cli: params set KEY=VALUE...\n";
            return kUsage;
        }
        return applyParameters(state, pairs, run);
    }
    const std::string& path = run.words[2];
    if (action == "export") {
        if (!state.writeConfigFile(path)) {
            run.err << "qvctrl-cli: " << path << " could not be written\n";
            return kFileError;
        }
        if (run.json) {
            run.doc["file"] = path;
            run.doc["parameters"] = parametersJson(state, parameterKeys());
        }
        return kOk;
    }
    const ConfigFile file(path);
    // A key the file holds that is no parameter (a typo) is named: it would
    // otherwise be dropped without a word.
    bool unknown = false;
    if (run.json) {
        run.doc["file"] = path;
        run.doc["leftOut"] = Json::array();
    }
    for (const auto& [key, value] : file.entries()) {
        if (findParameter(key) == nullptr) {
            if (run.json) run.doc["leftOut"].push_back(key);
            run.err << "qvctrl-cli: " << path << ": " << key << " is not a parameter"
                    << (run.strict ? "" : "; it is left out") << "\n";
            unknown = true;
        }
    }
    if (unknown && run.strict) {
        run.err << "qvctrl-cli: nothing was sent (--strict).\n";
        return kBadValue;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& key : parameterKeys()) {
        const std::string value = file.value(key);
        if (!value.empty()) {
            pairs.emplace_back(key, value);
        }
    }
    if (pairs.empty()) {
        run.err << "qvctrl-cli: " << path << " holds no parameter\n";
        return kBadValue;
    }
    return applyParameters(state, pairs, run);
}

int frameCommand(Invocation& run) {
    const std::string kind = run.words.size() == 2 ? run.words[1] : "";
    if (kind != "raw" && kind != "signed") {
        run.err << "qvctrl-cli: frame raw|signed [--count N]\n";
        return kUsage;
    }
    ControllerState& state = ControllerState::instance();
    if (const int code = attachRunning(state, run); code != kOk) {
        return code;
    }
    const bool raw = kind == "raw";
    const int x = state.sensorCountX;
    const int y = state.sensorCountY;
    if (run.json) {
        // Filled frame by frame: a stream cut short still ends as a document,
        // with the frames read and the error.
        run.doc["kind"] = kind;
        run.doc["sensorCountX"] = x;
        run.doc["sensorCountY"] = y;
        run.doc["frames"] = Json::array();
    }
    for (int n = 0; n < run.count; ++n) {
        if (readFrame(state, raw ? 'S' : 'R') != 1) {
            run.err << "qvctrl-cli: the frame could not be read"
                    << (n > 0 ? " (after " + std::to_string(n) + " of " + std::to_string(run.count) + ")" : "")
                    << "\n";
            return kTransferFailed;
        }
        Json rows = Json::array();
        if (!run.json && n > 0) {
            run.out << "\n";
        }
        // One row per Y line, the X lines across, as in the logs.
        for (int j = 0; j < y; ++j) {
            Json row = Json::array();
            for (int i = 0; i < x; ++i) {
                const int value = raw ? state.frame[static_cast<std::size_t>(i) * y + j]
                                      : static_cast<std::int8_t>(state.frame[static_cast<std::size_t>(i + 1) * (y + 2) + j + 1]);
                if (run.json) {
                    row.push_back(value);
                } else {
                    run.out << (i == 0 ? "" : ",") << value;
                }
            }
            if (run.json) {
                rows.push_back(std::move(row));
            } else {
                run.out << "\n";
            }
        }
        if (run.json) {
            run.doc["frames"].push_back(std::move(rows));
        }
    }
    return kOk;
}

int touchesCommand(Invocation& run) {
    ControllerState& state = ControllerState::instance();
    if (const int code = attachRunning(state, run); code != kOk) {
        return code;
    }
    if (readTouchPoints(state) != 1) {
        run.err << "qvctrl-cli: the touch points could not be read\n";
        return kTransferFailed;
    }
    if (run.json) {
        Json touches = Json::array();
        for (int k = 0; k < state.touchCount; ++k) {
            touches.push_back({{"x", state.touchPoints[k].x}, {"y", state.touchPoints[k].y}});
        }
        run.doc["touches"] = touches;
    } else {
        for (int k = 0; k < state.touchCount; ++k) {
            run.out << state.touchPoints[k].x << "," << state.touchPoints[k].y << "\n";
        }
    }
    return kOk;
}

int bundleCommand(Invocation& run) {
    if (run.words.size() != 2) {
        run.err << "qvctrl-cli: bundle FILE\n";
        return kUsage;
    }
    std::ostringstream bundle;
    const char* selection = std::getenv("QVCTRL_DEVICE");
    bundle << "qvctrl support bundle\ntool version  " << QVCTRL_VERSION << "\nQVCTRL_DEVICE "
           << (selection != nullptr ? selection : "(unset: hid)") << "\n\n== controller ==\n";
    ControllerState& state = ControllerState::instance();
    std::ostringstream attachErrors;
    Invocation quiet{{}, false, 1, {}, {}, bundle, attachErrors, false};
    const int attached = attach(state, quiet);
    // Taken before the start-up log, whose frame reads would fill the trace.
    std::vector<LinkTraceEntry> trace;
    if (attached == kOk) {
        readInfoText(state);
        writeStatusText(state, bundle);
        bundle << "\n== parameters ==\n";
        bundle << state.configFileText();
        trace = ControllerLink::instance().recentTrace();
        bundle << "\n== start-up log ==\n" << startupLogText(state);
    } else {
        trace = ControllerLink::instance().recentTrace();
        bundle << "not attached: " << attachErrors.str();
    }
    bundle << "\n== HID interfaces of supported controllers ==\n";
    for (const ListedController& c : listControllers()) {
        bundle << c.info.path << "  " << hex16(c.info.vendorId) << ":" << hex16(c.info.productId) << "  usage "
               << hex16(c.info.usagePage) << "/" << hex16(c.info.usage) << "  kind " << c.kind;
        if (c.configurationCollection) {
            bundle << (c.opens ? "  opens" : std::string("  cannot be opened: ") + openProblem(c.problem));
        }
        bundle << "  node: " << (c.node.empty() ? "(not a file)" : c.node) << "\n";
    }
    bundle << "\n== last reports on the link (command, direction, result) ==\n";
    for (const LinkTraceEntry& entry : trace) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", entry.code);
        bundle << code << " " << commandName(entry.code) << " " << (entry.toDevice ? "sent" : "reply")
               << (entry.ok ? "" : " FAILED") << "\n";
    }
    bundle << touchTestLogSection(kTouchTestLogName);
    if (!run.record.empty()) {
        // A recording made with QVCTRL_RECORD: support replays it at the desk.
        std::error_code error;
        if (std::filesystem::is_directory(run.record, error)) {
            run.err << "qvctrl-cli: " << run.record << " is a folder, not a recording\n";
            return kFileError;
        }
        std::ifstream recording(run.record, std::ios::binary);
        std::string first;
        if (!recording) {
            run.err << "qvctrl-cli: " << run.record << " cannot be read\n";
            return kFileError;
        }
        if (!std::getline(recording, first) || first.rfind("qvctrl-recording ", 0) != 0) {
            run.err << "qvctrl-cli: " << run.record << " is not a recording (QVCTRL_RECORD makes them)\n";
            return kFileError;
        }
        bundle << "\n== recording (replay with QVCTRL_DEVICE=replay:FILE) ==\n" << first << "\n"
               << recording.rdbuf();
    }
    // A text file as this platform writes text (line ends in CR LF on
    // Windows), whatever line ends its parts came with.
    std::string text = bundle.str();
    std::string::size_type at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        text.erase(at, 1);
    }
    std::ofstream out(run.words[1], std::ios::trunc);
    out << text;
    if (!out.good()) {
        run.err << "qvctrl-cli: " << run.words[1] << " could not be written\n";
        return kFileError;
    }
    if (run.json) {
        run.doc["bundle"] = run.words[1];
        run.doc["attached"] = attached == kOk;
    } else {
        run.out << "support bundle written to " << run.words[1] << "\n";
    }
    // Written either way (support wants it most when nothing attaches); a
    // controller asked for by --device and not found ends as any command's.
    if (attached != kOk && !ControllerLink::instance().wantedDevice().empty()) {
        run.err << attachErrors.str();
        return attached;
    }
    return kOk;
}

}  // namespace qv::cli
