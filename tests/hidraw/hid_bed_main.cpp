// qvhid_bed: one simulated controller behind an emulated hidraw node (the
// hidraw test bed), for programs that are not ours to link: Wine's HID bus
// reads the node as it reads a kernel's. Runs a command inside the bed and
// exits with its exit code; scripts/wine-hid-bed sets Wine up around it.
//
//   qvhid_bed [--profile PROFILE[,OPTIONS]] --control FIFO --state FILE -- CMD...
//
// The controller is driven through the FIFO, one word a line:
//   unplug | plug     takes it off the bus / puts it back (it starts afresh)
//   loader            switches it to its loader, as the enter-loader request does
//   hold N            the report exchange after N more ones waits until release
//   release
// FILE always holds the controller's state ("plugged yes", "loader no",
// "holding no", "opened N": how many descriptors of its nodes are open, so
// that a program can wait for Wine's HID bus to take the node up), one a
// line, rewritten whole on each change.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "simulator_options.h"
#include "support/hidraw_testbed.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: qvhid_bed [--profile PROFILE[,OPTIONS]] --control FIFO --state FILE -- CMD...\n"
                 "profiles: %s\n",
                 qv::sim::profileNames().c_str());
    return 2;
}

void writeState(const std::string& path, const std::string& state) {
    const std::string partial = path + ".new";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << state;
    }
    std::rename(partial.c_str(), path.c_str());
}

// The controller's own enter-loader request, sent on its configuration
// collection as the host would.
bool enterLoader(qv::sim::ControllerSimulator& controller) {
    for (const qv::sim::SimInterface& interface : controller.interfaces()) {
        if (interface.usagePage != qv::kVendorUsagePage) continue;
        std::uint8_t report[qv::kReportSize] = {};
        report[0] = qv::kReportId;
        report[1] = qv::kEnterLoader;
        std::memset(report + 2, qv::kLoaderGuardByte, qv::kReportSize - 2);
        return controller.setFeature(controller.connection(), interface.path, report, sizeof report);
    }
    return false;
}

void obey(const std::string& line, qv::sim::ControllerSimulator& controller) {
    if (line == "unplug") {
        controller.unplug();
    } else if (line == "plug") {
        controller.plug();
    } else if (line == "loader") {
        if (!enterLoader(controller)) std::fprintf(stderr, "qvhid_bed: the controller is not on the bus\n");
    } else if (line.rfind("hold ", 0) == 0) {
        controller.holdAfterReports(std::atoi(line.c_str() + 5));
    } else if (line == "release") {
        controller.release();
    } else if (!line.empty()) {
        std::fprintf(stderr, "qvhid_bed: \"%s\" is not a control (unplug, plug, loader, hold N, release)\n",
                     line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    qv::test::restartUnderUmockdevWrapper(argc, argv);
    if (!qv::test::HidrawTestbed::preloaded()) {
        return 1;
    }
    std::string profile = "qvb-r3";
    std::string controlPath;
    std::string statePath;
    int first = argc;
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        if (word == "--") {
            first = k + 1;
            break;
        }
        if (k + 1 >= argc) return usage();
        if (word == "--profile") {
            profile = argv[++k];
        } else if (word == "--control") {
            controlPath = argv[++k];
        } else if (word == "--state") {
            statePath = argv[++k];
        } else {
            return usage();
        }
    }
    qv::sim::SimulatorOptions options;
    if (first >= argc || controlPath.empty() || statePath.empty()) return usage();
    if (!qv::sim::parseSimulatorOptions(profile, options)) {
        std::fprintf(stderr, "qvhid_bed: \"%s\" is not a profile with options\n", profile.c_str());
        return usage();
    }
    if (mkfifo(controlPath.c_str(), 0600) != 0 && errno != EEXIST) {
        std::perror(controlPath.c_str());
        return 1;
    }
    // Read and write: the FIFO never reads end-of-file between two writers.
    const int control = open(controlPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (control < 0) {
        std::perror(controlPath.c_str());
        return 1;
    }

    auto controller = qv::sim::createSimulator(options, 0);
    qv::test::HidrawTestbed bed;
    bed.nodesForWine();
    bed.add(controller);

    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        std::perror(argv[first]);
        _exit(127);
    }
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    std::string pending;
    std::string shown;
    long rounds = 0;
    for (;;) {
        pollfd wait{control, POLLIN, 0};
        if (poll(&wait, 1, 20) > 0) {
            char buffer[256];
            const ssize_t got = read(control, buffer, sizeof buffer);
            if (got > 0) pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                obey(pending.substr(0, end), *controller);
                pending.erase(0, end + 1);
            }
        }
        bed.sync();  // follows the simulator: unplugs, loader switches, restarts
        // Now and then once more: Wine's bus, busy with a removal, can miss
        // an addition (the device would stay away until the next one).
        if (++rounds % 25 == 0) bed.announceAgain();
        const std::string state = std::string("plugged ") + (controller->pluggedIn() ? "yes" : "no") +
                                  "\nloader " + (controller->inLoader() ? "yes" : "no") + "\nholding " +
                                  (controller->holding() ? "yes" : "no") + "\nopened " +
                                  std::to_string(bed.openDescriptors()) + "\n";
        if (state != shown) {
            writeState(statePath, state);
            shown = state;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            controller->release();
            close(control);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
}
