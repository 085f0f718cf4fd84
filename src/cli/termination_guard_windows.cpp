#include <windows.h>

#include <atomic>
#include <cstdio>

#include "cli/termination_guard.h"

namespace qv::cli {

namespace {

std::atomic<bool> writingFirmware{false};
std::atomic<bool> held{false};
std::atomic<bool> toldHeld{false};
std::atomic<bool> jsonMessages{false};
std::atomic<bool> testingPanel{false};

// Runs on a thread of its own. Ctrl-C and Ctrl-Break can be held; closing the
// console, logging off and shutting down cannot be refused for long, so the
// update is told about them the same way and gets the time Windows gives.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (!writingFirmware.load()) {
        return FALSE;  // the default: the process ends
    }
    held = true;
    if (!toldHeld.exchange(true)) {
#define QVCTRL_HELD_TEXT                                                                                  \
    "the controller's firmware is being written; interrupting now can leave it in its loader. The " \
    "interruption takes effect when the update has ended."
#define QVCTRL_TEST_TEXT                                                                                \
    "the sensor test has the controller in its test scan; it is given back first. The interruption " \
    "takes effect when the test has ended."
        if (testingPanel.load()) {
            std::fputs(jsonMessages.load() ? "{\"message\":\"" QVCTRL_TEST_TEXT "\"}\n"
                                           : "\nqvctrl-cli: " QVCTRL_TEST_TEXT "\n",
                       stderr);
        } else {
            std::fputs(jsonMessages.load() ? "{\"message\":\"" QVCTRL_HELD_TEXT "\"}\n"
                                           : "\nqvctrl-cli: " QVCTRL_HELD_TEXT "\n",
                       stderr);
        }
#undef QVCTRL_TEST_TEXT
#undef QVCTRL_HELD_TEXT
        std::fflush(stderr);
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;
    }
    while (writingFirmware.load()) {
        Sleep(50);
    }
    return FALSE;
}

}  // namespace

TerminationGuard::TerminationGuard() {
    held = false;
    toldHeld = false;
    writingFirmware = false;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationGuard::~TerminationGuard() {
    writingFirmware = false;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void TerminationGuard::setWriting(bool writing) { writingFirmware = writing; }

void TerminationGuard::setTesting(bool testing) {
    testingPanel = testing;
    writingFirmware = testing;
}

void TerminationGuard::deliverHeld() {
    if (held.exchange(false)) {
        // As a process ended by Ctrl-C ends.
        std::fflush(stdout);
        std::fflush(stderr);
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
}

void TerminationGuard::setJsonMessages(bool json) { jsonMessages = json; }

// Windows ends no process for a reader that went: its writes just fail.
void TerminationGuard::ignoreBrokenPipes() {}

}  // namespace qv::cli
