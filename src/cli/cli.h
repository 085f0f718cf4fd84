#pragma once
// qvctrl-cli: the tool's operations for scripts, production lines and
// support, on the same core as the window and without any display.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qv::cli {

// Exit codes (documented in the README).
enum ExitCode {
    kOk = 0,
    kTestFailed = 1,         // selftest: the panel failed
    kUsage = 2,              // unknown command or option
    kNoController = 3,       // no supported controller found
    kPermissionDenied = 4,   // found, but it cannot be opened (permission, busy)
    kBadValue = 5,           // a value breaks a rule; nothing was sent
    kTransferFailed = 6,     // the controller did not answer as it should
    kServerError = 7,        // the firmware server or the image failed
    kFileError = 8,          // a file could not be read or written
    kNotRunning = 9,         // update: written, but the controller does not run it
};

// What a program does around the command, within its outcome (with --json,
// within its one document): `prepare` before the command (kOk to go on, else
// the exit code), `conclude` after it (the exit code from the command's;
// `failure`, when it sets it, is the error's message). Both say why on the
// stream they are given.
// What went wrong, made where it happens: its kind is the exit code (which
// one table maps to the JSON error's kind), its message is for people.
struct Failure {
    int code = kOk;
    std::string message;
    bool failed() const { return code != kOk; }
};

struct Surroundings {
    // Before the command (the backend chosen): a failure ends the command.
    std::function<Failure()> prepare;
    std::function<int(int code, std::ostream& err, std::string& failure)> conclude;
};

// Runs one command line (without the program name) on the process-wide
// controller link and record. `terminal`: standard error is a terminal
// (progress on one line instead of plain lines).
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal = false,
           const Surroundings& around = {});

std::string usageText();
// Every command qvctrl-cli knows, as typed.
std::vector<std::string> commandNames();
std::string versionText();
// --help or --version among `args`: answered on `out` (as a document with
// --json), before anything else (QVCTRL_DEVICE is not looked at).
bool answersWithoutController(const std::vector<std::string>& args, std::ostream& out);

}  // namespace qv::cli
