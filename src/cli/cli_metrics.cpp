// metrics: the controllers' state for a monitoring system, in the
// Prometheus text exposition format (the node exporter's textfile collector
// reads it from a file that --output replaces whole).
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/json.h"
#include "device/controller_link.h"
#include "device/link_guards.h"
#include "device/device_table.h"
#include "device/protocol.h"
#include "device/status_commands.h"
#include "files/user_file.h"

namespace qv::cli {

namespace {

// What one controller came to.
struct Reading {
    HidInterfaceInfo info;
    bool connected = true;
    bool readable = false;  // its status was read
    bool held = false;      // another program has it (not gone)
    std::string holder;
    bool loader = false;
    std::string productName;
    std::string userVersion;
    std::string coreVersion;
    int framesPerSecond = 0;
    bool touchOutput = false;
    std::string problem;  // why it could not be read, for people
};

std::string idPair(const HidInterfaceInfo& info) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", info.vendorId, info.productId);
    return text;
}

// Reads one controller as any command would: its lock (waiting for a
// window's step to end), its status, and the link closed again, so that the
// window takes it back at its next step.
Reading readController(const HidInterfaceInfo& info) {
    Reading reading;
    reading.info = info;
    ControllerLink& link = ControllerLink::instance();
    // By where it is plugged in: one leaving its loader as it is read is
    // read as what it came back as, not lost with the loader's path.
    const ChosenDevice chosen(link, deviceName(info));
    auto state = std::make_unique<ControllerState>();
    std::ostringstream unused;
    std::ostringstream said;
    Invocation quiet{{}, false, 1, {}, {}, unused, said, false};
    if (attach(*state, quiet) == kOk) {
        reading.info = link.openInterface();
        reading.readable = true;
        reading.loader = isLoader(*state);
        reading.productName = productName(*state);
        reading.userVersion = firmwareVersion(state->userVersionMajor, state->userVersionMinor);
        reading.coreVersion = firmwareVersion(state->coreVersionMajor, state->coreVersionMinor);
        reading.framesPerSecond = state->framesPerSecond;
        reading.touchOutput = state->touchOutputEnabled;
    } else {
        const DiscoveryReport& discovery = link.lastDiscovery();
        if (discovery.openFailure == OpenErrorKind::Busy) {
            reading.held = true;
            reading.holder = holderFound();
        } else if (discovery.openFailure == OpenErrorKind::None && !discovery.sawController) {
            // Listed, then gone by the time it was read (a replug, a restart
            // between a firmware update's steps): not there now.
            reading.connected = false;
        }
        reading.problem = quiet.failed.message;
        if (!reading.connected) reading.problem = "it went away while it was read (unplugged, or restarting)";
    }
    link.closeLink();
    return reading;
}

// A label value as the exposition format writes it.
std::string labelValue(const std::string& text) {
    std::string escaped;
    for (const char c : controllerText(text)) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '"') escaped += "\\\"";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return escaped;
}

// The families in the order they are written, each with its samples.
class Exposition {
public:
    void family(const std::string& name, const std::string& help) {
        order_.push_back(name);
        help_[name] = help;
    }
    void sample(const std::string& name, const std::vector<std::pair<std::string, std::string>>& labels, long value) {
        std::string line = name;
        if (!labels.empty()) {
            line += "{";
            for (std::size_t k = 0; k < labels.size(); ++k) {
                line += (k == 0 ? "" : ",") + labels[k].first + "=\"" + labelValue(labels[k].second) + "\"";
            }
            line += "}";
        }
        samples_[name].push_back(line + " " + std::to_string(value) + "\n");
    }
    std::string text() const {
        std::string all;
        for (const std::string& name : order_) {
            const auto found = samples_.find(name);
            if (found == samples_.end()) continue;  // no sample: no family
            all += "# HELP " + name + " " + help_.at(name) + "\n# TYPE " + name + " gauge\n";
            for (const std::string& line : found->second) all += line;
        }
        return all;
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::string> help_;
    std::map<std::string, std::vector<std::string>> samples_;
};

const char* const kUpHelp = "1 when the controllers could be listed (0: nothing else is known).";

std::string unlistedExposition() {
    Exposition out;
    out.family("qvctrl_up", kUpHelp);
    out.sample("qvctrl_up", {}, 0);
    return out.text();
}

using Labels = std::vector<std::pair<std::string, std::string>>;

// What names a controller in each of its own series: where it is plugged in,
// which stays through its loader, a replug and whoever holds it. One whose
// place the system does not tell is named by its path.
Labels identity(const HidInterfaceInfo& info) {
    if (!info.location.empty()) return {{"location", info.location}};
    return {{"path", info.path}};
}

// A --device that is not there, named as it would be if it were: by its
// path when it is one of the system's file paths or a simulated controller's
// ("sim3:qvb-r3:config"), else by its location.
Labels identityOfWanted(const std::string& wanted) {
    std::size_t digits = 3;
    while (digits < wanted.size() && wanted[digits] >= '0' && wanted[digits] <= '9') ++digits;
    const bool simulated = wanted.rfind("sim", 0) == 0 && digits > 3 && digits < wanted.size() && wanted[digits] == ':';
    const bool path = wanted.front() == '/' || wanted.front() == '\\' || simulated;
    return {{path ? "path" : "location", wanted}};
}

// A loader says what it is by its product id, read or not (held by the
// update that runs it).
bool loaderByItsId(const HidInterfaceInfo& info) {
    return isLoader(deviceKindFor(info.vendorId, info.productId));
}

std::string exposition(const std::vector<Reading>& readings, const std::string& missing) {
    Exposition out;
    out.family("qvctrl_up", kUpHelp);
    out.family("qvctrl_controllers", "Supported touch controllers found.");
    out.family("qvctrl_controller_connected", "1 when the controller is plugged in.");
    out.family("qvctrl_controller_info",
               "The controller's path and USB product id now (both change in its loader, the path on a replug).");
    out.family("qvctrl_controller_held", "1 when another program holds the controller (it is there, not gone).");
    out.family("qvctrl_controller_holder_info", "The program that holds the controller.");
    out.family("qvctrl_controller_readable", "1 when the controller's status could be read.");
    out.family("qvctrl_controller_in_loader", "1 when the controller runs its loader and needs a firmware update.");
    out.family("qvctrl_controller_firmware_info", "The controller's product and firmware versions.");
    out.family("qvctrl_controller_frames_per_second", "The controller's scan rate in frames per second.");
    out.family("qvctrl_controller_touch_output", "1 when the controller reports touches to the system.");
    out.sample("qvctrl_up", {}, 1);
    out.sample("qvctrl_controllers", {},
               static_cast<long>(std::count_if(readings.begin(), readings.end(),
                                               [](const Reading& r) { return r.connected; })));
    if (!missing.empty()) {
        // The controller asked for by --device is not there: gone, said as such.
        out.sample("qvctrl_controller_connected", identityOfWanted(missing), 0);
    }
    for (const Reading& r : readings) {
        const Labels labels = identity(r.info);
        const auto with = [&labels](Labels more) {
            more.insert(more.begin(), labels.begin(), labels.end());
            return more;
        };
        out.sample("qvctrl_controller_connected", labels, r.connected ? 1 : 0);
        if (!r.connected) continue;
        // What changes (the loader's path and product id, a replug's path)
        // in a series of its own, so that the others stay one series.
        out.sample("qvctrl_controller_info",
                   with(r.info.location.empty() ? Labels{{"product", idPair(r.info)}}
                                                : Labels{{"path", r.info.path}, {"product", idPair(r.info)}}),
                   1);
        out.sample("qvctrl_controller_held", labels, r.held ? 1 : 0);
        if (r.held) {
            // Its own series too: the holder (a process number) changes.
            out.sample("qvctrl_controller_holder_info", with({{"holder", r.holder}}), 1);
        }
        out.sample("qvctrl_controller_readable", labels, r.readable ? 1 : 0);
        const bool loader = r.readable ? r.loader : loaderByItsId(r.info);
        out.sample("qvctrl_controller_in_loader", labels, loader ? 1 : 0);
        if (!r.readable || loader) continue;  // a loader runs no firmware to describe
        out.sample("qvctrl_controller_firmware_info",
                   with({{"name", r.productName}, {"user_version", r.userVersion}, {"core_version", r.coreVersion}}),
                   1);
        out.sample("qvctrl_controller_frames_per_second", labels, r.framesPerSecond);
        out.sample("qvctrl_controller_touch_output", labels, r.touchOutput ? 1 : 0);
    }
    return out.text();
}

Json readingsJson(const std::vector<Reading>& readings) {
    Json controllers = Json::array();
    for (const Reading& r : readings) {
        Json entry = {{"path", r.info.path},
                      {"location", r.info.location},
                      {"product", idPair(r.info)},
                      {"connected", r.connected},
                      {"held", r.held},
                      {"readable", r.readable}};
        if (r.held) entry["holder"] = r.holder;
        if (!r.readable) {
            entry["problem"] = r.problem;
        } else {
            entry["mode"] = r.loader ? "loader" : "application";
            if (!r.loader) {
                entry["name"] = controllerText(r.productName);
                entry["userVersion"] = r.userVersion;
                entry["coreVersion"] = r.coreVersion;
                entry["framesPerSecond"] = r.framesPerSecond;
                entry["touchOutput"] = r.touchOutput;
            }
        }
        controllers.push_back(entry);
    }
    return controllers;
}

// The text where it goes (the file, or standard output), with --json the
// document's members.
int writeMetrics(Invocation& run, const std::string& text, const Json& controllers, const std::string& missing) {
    if (run.json) {
        run.doc["controllers"] = controllers;
        if (!missing.empty()) run.doc["missing"] = missing;
    }
    if (!run.output.empty()) {
        // Replaced whole: the collector reads the old file or the new one,
        // never a part; the exposition's lines end in LF alone everywhere.
        if (const FileWrite written = replaceFile(run.output, text, LineEnds::Bytes); !written.ok()) {
            return fail(run, kFileError) << written.problem;
        }
        if (run.json) run.doc["file"] = run.output;
    } else if (!run.json) {
        run.out << text;
    }
    return kOk;
}

}  // namespace

int metricsCommand(Invocation& run) {
    ControllerLink& link = ControllerLink::instance();
    const std::string& wanted = run.device;
    std::vector<HidInterfaceInfo> interfaces;
    HidBackend* backend = link.backend();
    if (backend == nullptr || !backend->enumerate(interfaces)) {
        // Not knowing is said as such: a file from before would tell of
        // controllers nobody has looked at since.
        const int code = writeMetrics(run, unlistedExposition(), Json::array(), std::string());
        return code == kOk ? fail(run, kNoController) << listingFailure() : code;
    }
    std::vector<Reading> readings;
    for (const HidInterfaceInfo& info : interfaces) {
        if (!isConfigurationCollection(info) || !ControllerLink::matches(info, wanted)) {
            continue;
        }
        readings.push_back(readController(info));
        if (!readings.back().readable && !readings.back().held) {
            run.err << "qvctrl-cli: " << info.path << ": " << readings.back().problem << "\n";
        }
    }
    const std::string missing = !wanted.empty() && readings.empty() ? wanted : std::string();
    if (!missing.empty()) {
        run.err << "qvctrl-cli: no supported controller at " << wanted << "; reported as not connected\n";
    }
    if (const int code = writeMetrics(run, exposition(readings, missing), readingsJson(readings), missing);
        code != kOk) {
        return code;
    }
    // The state, whatever it is, was described: a monitoring system reads
    // "not connected" from the metrics, not from the exit code.
    return kOk;
}

}  // namespace qv::cli
