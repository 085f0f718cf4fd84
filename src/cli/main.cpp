// qvctrl-cli: the command-line companion. No window and no display.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "backends/backend_selection.h"
#include "backends/recorded_backend.h"
#include "cli/cli.h"
#include "update/server_settings.h"
#include "config/config_file.h"
#include "device/controller_link.h"
#include "device/log_console.h"
#include "update/server_request.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The C runtime leaves a character device's stream unbuffered, and NUL is a
// character device: output thrown away there went out a byte at a time,
// thousands of times slower than into a file. A console stays as it is.
void bufferOutputThrownAway() {
#ifdef _WIN32
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR &&
        !GetConsoleMode(out, &mode)) {
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    bufferOutputThrownAway();
    // Standard output is the command's result: the diagnostic lines (the
    // link's and curl's trace) go to standard error with --verbose, else nowhere.
    std::vector<std::string> args;
    bool verbose = false;
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        // The first is taken here; one given again is the command line's
        // to refuse, as any option given twice.
        if (word == "--verbose" && !verbose) {
            verbose = true;
        } else {
            args.push_back(word);
        }
    }
    verbose = verbose || qv::verboseWanted();

    qv::cli::Surroundings around;
    // Everything the environment decides happens within the command's
    // outcome: with --json, a refused QVCTRL_DEVICE is a document too.
    around.prepare = [verbose]() -> qv::cli::Failure {
        const qv::DeviceSelection selection = qv::parseDeviceSelection(std::getenv(qv::kDeviceVariable));
        if (selection.kind == qv::DeviceSelection::Invalid) {
            return {qv::cli::kUsage, selection.error};
        }
        // A window that shows the controller lends it between its steps.
        qv::ControllerLink::instance().setLockWait(std::chrono::milliseconds(2000));
        // A recording to replay that cannot be read, or one asked for that
        // cannot be made, ends the command before it starts: the user asked
        // for a file.
        std::string problem;
        std::unique_ptr<qv::HidBackend> backend = qv::createBackend(selection, &problem);
        if (backend == nullptr) {
            return {qv::cli::kFileError, problem};
        }
        std::string recordProblem;
        qv::ControllerLink::instance().setBackend(qv::recordingFromEnvironment(std::move(backend), &recordProblem));
        if (!recordProblem.empty()) {
            return {qv::cli::kFileError, recordProblem};
        }
        qv::applyStartupFile();
        qv::FirmwareServerSettings server = qv::readServerSettings().settings;
        server.traceTransfers = verbose;
        qv::setFirmwareServerSettings(server);
        qv::setLogConsoleStream(verbose ? stderr : nullptr);
        return {};
    };
    around.conclude = [](int code, std::ostream& err, std::string& failure) {
        // A replay that left its recording ends the same way on every
        // command, whatever the command made of the missing answers.
        const qv::HidBackend* backend = qv::ControllerLink::instance().backend();
        if (backend != nullptr && !backend->endedBecause().empty()) {
            // What the command made of the missing answers is no news.
            failure = backend->endedBecause();
            err << "qvctrl-cli: " << failure << "\n";
            return static_cast<int>(qv::cli::kTransferFailed);
        }
        const auto* recording = dynamic_cast<const qv::RecordingBackend*>(qv::ControllerLink::instance().backend());
        if (recording != nullptr && !recording->healthy()) {
            const std::string said = "the recording asked for with QVCTRL_RECORD could not be written in full";
            err << "qvctrl-cli: " << said << "\n";
            if (code != qv::cli::kOk) {
                return code;  // the command's own failure is the story
            }
            failure = said;
            return static_cast<int>(qv::cli::kFileError);
        }
        return code;
    };
    return qv::cli::runCli(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0, around);
}
