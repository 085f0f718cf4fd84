// The commands that test the panel and the firmware: selftest, check, update.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <thread>

#include "cli/cli_support.h"
#include "cli/json.h"
#include "device/controller_link.h"
#include "diagnostics/sensor_test_steps.h"
#include "update/update_check.h"
#include "update/update_procedure.h"

namespace qv::cli {

namespace {

constexpr auto kTestTick = std::chrono::milliseconds(80);

std::atomic<bool> writingFirmware{false};

void onInterrupt(int) {
    if (writingFirmware.load()) {
        static const char message[] =
            "\nqvctrl-cli: the controller's firmware is being written; interrupting now can leave it in "
            "its loader. Please wait until the update has finished.\n";
        const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        return;
    }
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
}

// Ctrl-C is refused while firmware is written, and works as usual otherwise.
void guardInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// The findings of the test log: its lines that name one.
std::vector<std::string> findings(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("raw data", 0) == 0 || line.rfind("sensor_", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

int updateExitCode(int state) {
    switch (state) {
    case kUpdateCompleted:
        return kOk;
    case 6:
    case 9:
        return kTransferFailed;
    case 8:
        return kNoController;
    default:
        return kServerError;
    }
}


}  // namespace

int selftestCommand(Invocation& run) {
    ControllerState& state = ControllerState::instance();
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    const SelfTestRun test = runSelfTest(state, [] { std::this_thread::sleep_for(kTestTick); });
    static const char* const names[] = {"refused", "lost", "never ready", "not analysed", "Pass", "Failed"};
    const std::vector<std::string> found = findings(test.log);
    if (run.json) {
        JsonWriter json(run.out);
        json.open('{').key("result").value(names[test.outcome]).key("findings").open('[');
        for (const std::string& line : found) {
            json.value(line);
        }
        json.close(']').close('}');
        run.out << "\n";
    } else {
        run.out << names[test.outcome] << "\n";
        for (const std::string& line : found) {
            run.out << "  " << line << "\n";
        }
    }
    switch (test.outcome) {
    case SelfTestRun::Pass:
        return kOk;
    case SelfTestRun::Failed:
    case SelfTestRun::NotAnalysed:
        return kTestFailed;
    default:
        run.err << "qvctrl-cli: the controller did not deliver a test frame\n";
        return kTransferFailed;
    }
}

int checkCommand(Invocation& run) {
    ControllerState& state = ControllerState::instance();
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    checkForUpdate(state, state.userVersionMajor, state.userVersionMinor);
    const int result = state.updateState.load();
    const std::string server = std::to_string(state.serverVersionMajor) + "." + std::to_string(state.serverVersionMinor);
    const std::string own = std::to_string(state.userVersionMajor) + "." + std::to_string(state.userVersionMinor);
    const char* verdict = result == kUpdateAvailable ? "newer firmware available"
                          : result == kUpdateUpToDate ? "up to date"
                                                      : "network error";
    if (run.json) {
        JsonWriter json(run.out);
        json.open('{').key("result").value(verdict).key("controllerVersion").value(own);
        if (result != kUpdateNetworkError) {
            json.key("serverVersion").value(server);
        }
        json.close('}');
        run.out << "\n";
    } else if (result == kUpdateNetworkError) {
        run.out << verdict << "\n";
    } else {
        run.out << verdict << ": server " << server << ", controller " << own << "\n";
    }
    return result == kUpdateNetworkError ? kServerError : kOk;
}

int updateCommand(Invocation& run) {
    ControllerState& state = ControllerState::instance();
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    if (!run.coreImage.empty() && run.image.empty()) {
        run.err << "qvctrl-cli: --core-image needs --image\n";
        return kUsage;
    }
    guardInterrupts();
    UpdateObserver saved = updateObserver();
    updateObserver().writing = [](bool writing) { writingFirmware = writing; };
    updateObserver().progress = [&run](const std::string& step, int percent) {
        if (run.terminal) {
            run.out << "\r[" << std::setw(3) << percent << "%] " << std::left << std::setw(32) << step << std::right
                    << std::flush;
        } else {
            run.out << percent << "% " << step << "\n";
        }
    };
    bool done = false;
    if (run.image.empty()) {
        done = runUpdate(state);
    } else {
        done = runUpdate(state, [&run](ControllerState& s, FirmwareImageSlot& slot, const std::string& kind,
                                       const std::string&) {
            if (kind == "core" && run.coreImage.empty()) {
                run.err << "qvctrl-cli: this controller takes a core image too: give --core-image FILE\n";
                s.updateState.store(5);
                s.updateStage = 10;
                return -1;
            }
            return loadImageFile(s, slot, kind == "core" ? run.coreImage : run.image);
        });
    }
    updateObserver() = saved;
    writingFirmware = false;
    if (run.terminal) {
        run.out << "\n";
    }
    const UpdateOutcome outcome = updateOutcome(state);
    (done ? run.out : run.err) << (*outcome.text != '\0' ? outcome.text + outcome.suffix : outcome.button) << "\n";
    return updateExitCode(state.updateState.load());
}

}  // namespace qv::cli
