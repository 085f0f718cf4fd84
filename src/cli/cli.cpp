#include "cli/cli.h"

#include <cstdlib>
#include <map>

#include "cli/cli_support.h"
#include "device/controller_link.h"
#include "device/status_commands.h"

namespace qv::cli {

std::string usageText() {
    return "usage: qvctrl-cli [--device PATH] COMMAND [--json]\n"
           "  list                       supported controllers and whether they can be opened\n"
           "  status                     identity, versions, sensors, settings\n"
           "  params get [KEY...]        parameters\n"
           "  params set KEY=VALUE...    change parameters (all or none)\n"
           "  params export FILE         write the parameters to a .conf file\n"
           "  params import FILE         send the parameters of a .conf file\n"
           "  frame raw|signed [--count N]  sensor frames (CSV, or JSON with --json)\n"
           "  touches                    current touch points\n"
           "  selftest                   the sensor test (exit 0 pass, 1 fail)\n"
           "  check                      ask the firmware server for newer firmware\n"
           "  update [--force] [--image FILE [--core-image FILE]]  update the firmware\n"
           "  bundle FILE [--record REC] write a support bundle (with a recording)\n"
           "The controllers are found with QVCTRL_DEVICE as for the window; --device PATH\n"
           "takes the one at PATH (as list shows it) instead of the first.\n";
}

int attach(ControllerState& state, Invocation& run) {
    if (readStatus(state) > 0 && readIdentity(state) > 0) {
        state.present = true;
        return kOk;
    }
    state.present = false;
    const DiscoveryReport& discovery = ControllerLink::instance().lastDiscovery();
    if (discovery.openFailure == OpenErrorKind::Permission) {
        run.err << "qvctrl-cli: a controller is connected (" << discovery.path
                << "), but this user may not open it. Install the udev rule 70-qvctrl.rules "
                   "(see \"Linux permissions\" in the README) and replug it.\n";
        return kPermissionDenied;
    }
    if (discovery.openFailure == OpenErrorKind::Busy) {
        run.err << "qvctrl-cli: a controller is connected (" << discovery.path << "), but "
                << (discovery.holder.empty() ? std::string("another program") : discovery.holder)
                << " holds it open.\n";
        return kPermissionDenied;
    }
    if (ControllerLink::instance().isOpen()) {
        run.err << "qvctrl-cli: the controller did not identify itself.\n";
        return kTransferFailed;
    }
    const std::string& wanted = ControllerLink::instance().wantedPath();
    if (!wanted.empty()) {
        run.err << "qvctrl-cli: no supported controller at " << wanted << " (list shows what there is).\n";
    } else {
        run.err << "qvctrl-cli: no supported controller found.\n";
    }
    return kNoController;
}

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal) {
    Invocation run{{}, false, 1, {}, {}, out, err, terminal};
    std::string device;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& word = args[k];
        const bool hasValue = k + 1 < args.size();
        if (word == "--json") {
            run.json = true;
        } else if (word == "--count" && hasValue) {
            run.count = std::atoi(args[++k].c_str());
        } else if (word == "--image" && hasValue) {
            run.image = args[++k];
        } else if (word == "--core-image" && hasValue) {
            run.coreImage = args[++k];
        } else if (word == "--device" && hasValue) {
            device = args[++k];
        } else if (word == "--record" && hasValue) {
            run.record = args[++k];
        } else if (word == "--force") {
            run.force = true;
        } else if (word == "--help" || word == "-h") {
            out << usageText();
            return kOk;
        } else if (word.size() > 1 && word[0] == '-' && word[1] == '-') {
            err << "qvctrl-cli: unknown option " << word << "\n" << usageText();
            return kUsage;
        } else {
            run.words.push_back(word);
        }
    }
    if (run.words.empty()) {
        err << usageText();
        return kUsage;
    }
    ControllerLink::instance().setWantedPath(device);
    if (run.count < 1 || run.count > 1000) {
        err << "qvctrl-cli: --count takes 1 to 1000\n";
        return kUsage;
    }
    static const std::map<std::string, int (*)(Invocation&)> commands = {
        {"list", listCommand},       {"status", statusCommand}, {"params", paramsCommand},
        {"frame", frameCommand},     {"touches", touchesCommand}, {"selftest", selftestCommand},
        {"check", checkCommand},     {"update", updateCommand}, {"bundle", bundleCommand},
    };
    const auto found = commands.find(run.words[0]);
    if (found == commands.end()) {
        err << "qvctrl-cli: unknown command " << run.words[0] << "\n" << usageText();
        return kUsage;
    }
    return found->second(run);
}

}  // namespace qv::cli
