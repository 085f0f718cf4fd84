#pragma once
// A bench of several controllers served by qvctrl-sim, with its report log,
// behind the process-wide link as the window uses it (lending between its
// steps); and what the log says each program's reports reached.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backends/shared_backend.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "support/child_process.h"
#include "support/device_settle.h"

namespace qv::test {

inline std::string makeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    return path;
}

// What one report log line says: "client 3 controller 2 set 0x50".
struct ReportLine {
    int client = 0;
    int controller = 0;
    std::string what;  // set, get, claim, release, refused
    std::string rest;
};

class ServiceBench {
public:
    // `profiles`: one controller each, sim-port:1 onwards.
    ServiceBench(const std::string& folder, const std::vector<std::string>& profiles)
        : socket_(folder + "/qvctrl-sim.sock"), log_(folder + "/reports.log") {
        std::vector<std::string> args = {"--socket", socket_, "--report-log", log_};
        args.insert(args.end(), profiles.begin(), profiles.end());
        service_ = std::make_unique<ChildProcess>(QVCTRL_SIM_EXECUTABLE, args, std::vector<std::string>{});
        ready_ = service_->waitForOutput("READY socket=" + socket_ + " controllers=" +
                                         std::to_string(profiles.size()) + "\n");
        settle();
        {
            DeviceThread::Borrow record;
            ControllerState& state = ControllerState::instance();
            state.present = false;
            state.deviceKind = 0;
        }
        ControllerLink& link = ControllerLink::instance();
        link.setBackend(std::make_unique<SharedBackend>(socket_));
        link.setLendBetweenSteps(true);
        link.setLockWait(std::chrono::milliseconds(500));
    }
    ~ServiceBench() {
        if (std::getenv("QVCTRL_KEEP_REPORT_LOG") != nullptr) {
            std::ifstream in(log_);
            std::cerr << in.rdbuf();
        }
        settle();
        ControllerLink& link = ControllerLink::instance();
        link.keepLockBetweenSteps(false);  // a failed test may have left a calibration
        link.setLendBetweenSteps(false);
        link.setLockWait(std::chrono::milliseconds(0));
        link.setBackend(nullptr);
        forgetChosenController();
    }
    ServiceBench(const ServiceBench&) = delete;
    ServiceBench& operator=(const ServiceBench&) = delete;

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    std::vector<std::string> environment() const { return {"QVCTRL_DEVICE=shared:" + socket_}; }

    // qvctrl-sim plug N / unplug N, as a technician types them.
    bool plug(int controller) { return control("plug", controller); }
    bool unplug(int controller) { return control("unplug", controller); }
    // qvctrl-cli on this bench.
    ChildOutcome cli(const std::vector<std::string>& args) const {
        return ChildProcess(QVCTRL_CLI_EXECUTABLE, args, environment()).finish();
    }

    std::vector<ReportLine> lines() const {
        std::vector<ReportLine> read;
        std::ifstream in(log_);
        std::string text;
        while (std::getline(in, text)) {
            std::istringstream words(text);
            ReportLine line;
            std::string clientWord, controllerWord;
            if (words >> clientWord >> line.client >> controllerWord >> line.controller >> line.what) {
                std::getline(words, line.rest);
                read.push_back(line);
            }
        }
        return read;
    }
    // The clients a process made, known by the name its claims carry
    // ("qvwidgets_tests (process 42)").
    std::set<int> clientsOf(const std::string& process) const {
        std::set<int> clients;
        for (const ReportLine& line : lines()) {
            if (line.what == "claim" && line.rest.find("(" + process + ")") != std::string::npos) {
                clients.insert(line.client);
            }
        }
        return clients;
    }
    // The controllers a process's reports reached (set and get), counted.
    std::map<int, int> reportsOf(const std::string& process) const {
        const std::set<int> clients = clientsOf(process);
        std::map<int, int> reached;
        for (const ReportLine& line : lines()) {
            if ((line.what == "set" || line.what == "get") && clients.count(line.client) != 0) {
                ++reached[line.controller];
            }
        }
        return reached;
    }
    // The command codes a process set on one controller, in order.
    std::vector<std::string> setsOf(const std::string& process, int controller) const {
        const std::set<int> clients = clientsOf(process);
        std::vector<std::string> codes;
        for (const ReportLine& line : lines()) {
            if (line.what == "set" && line.controller == controller && clients.count(line.client) != 0) {
                std::istringstream words(line.rest);
                std::string code;
                words >> code;  // then when: "0x50 at 1.250s"
                codes.push_back(code);
            }
        }
        return codes;
    }
    // This test program, as the service names it.
    static std::string thisProgram() { return "qvwidgets_tests (process " + std::to_string(getpid()) + ")"; }

private:
    bool control(const char* verb, int controller) {
        return ChildProcess(QVCTRL_SIM_EXECUTABLE, {"--socket", socket_, verb, std::to_string(controller)}, {})
                   .finish()
                   .code == 0;
    }

    std::string socket_;
    std::string log_;
    std::unique_ptr<ChildProcess> service_;
    bool ready_ = false;
};

}  // namespace qv::test
