/*
 * Holds back four termination signals while a flag is set and lets them act afterwards. The
 * constructor saves the old signal actions and installs the handler, setWriting and setTesting
 * move the flag it reads, and deliverHeld raises the kept signal with its default action. The
 * state is file-wide, so one guard may live at a time: a second would save the first one's handler
 * as the action to restore. The destructor leaves the held signal alone, so deliverHeld still
 * works after it.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <iterator>

#include "cli/termination_guard.h"

namespace qv::cli {

namespace {

const int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The one flag the handler asks before it holds a signal; a sensor test sets it too.
std::atomic<bool> writingFirmware{false};
std::atomic<bool> testingPanel{false};
std::atomic<int> heldSignal{0};
std::atomic<bool> toldHeld{false};
std::atomic<bool> jsonMessages{false};
struct sigaction saved[std::size(kHeldSignals)] {};
struct sigaction savedPipe {};

void onTerminationSignal(int signal) {
    if (!writingFirmware.load()) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // The signal is blocked while its own handler runs, so the raised one takes effect as this
        // returns.
        return;
    }
    int none = 0;
    // Swaps only from 0, so the first signal wins: SIGINT followed by SIGTERM is delivered as
    // SIGINT.
    heldSignal.compare_exchange_strong(none, signal);
    if (!toldHeld.exchange(true)) {
#define QVCTRL_HELD_TEXT                                                                                   \
    "the controller's firmware is being written; interrupting now can leave it in its loader. The signal " \
    "takes effect when the update has ended."
#define QVCTRL_TEST_TEXT                                                                                \
    "the sensor test has the controller in its test scan; it is given back first. The signal takes " \
    "effect when the test has ended."
        // Whole texts joined at compile time: a signal handler may call write(), but not format or
        // use stdio.
        static const char message[] = "\nqvctrl-cli: " QVCTRL_HELD_TEXT "\n";
        static const char line[] = "{\"message\":\"" QVCTRL_HELD_TEXT "\"}\n";
        static const char testMessage[] = "\nqvctrl-cli: " QVCTRL_TEST_TEXT "\n";
        static const char testLine[] = "{\"message\":\"" QVCTRL_TEST_TEXT "\"}\n";
#undef QVCTRL_TEST_TEXT
#undef QVCTRL_HELD_TEXT
        const bool json = jsonMessages.load();
        const bool test = testingPanel.load();
        const char* text = test ? (json ? testLine : testMessage) : (json ? line : message);
        const std::size_t length = test ? (json ? sizeof testLine : sizeof testMessage) - 1
                                        : (json ? sizeof line : sizeof message) - 1;
        const ssize_t ignored = ::write(STDERR_FILENO, text, length);
        (void)ignored;
    }
}

}  // namespace

TerminationGuard::TerminationGuard() {
    heldSignal = 0;
    toldHeld = false;
    writingFirmware = false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    // Lets system calls that can be restarted go on after a held signal instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t k = 0; k < std::size(kHeldSignals); ++k) {
        sigaction(kHeldSignals[k], nullptr, &saved[k]);
        // A signal ignored when the program started stays ignored (nohup).
        if (saved[k].sa_handler != SIG_IGN) {
            sigaction(kHeldSignals[k], &action, nullptr);
        }
    }
    // A reader that goes away must not end the process mid-write: the write
    // fails instead, and the update goes on.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &savedPipe);
}

TerminationGuard::~TerminationGuard() {
    writingFirmware = false;
    for (std::size_t k = 0; k < std::size(kHeldSignals); ++k) {
        sigaction(kHeldSignals[k], &saved[k], nullptr);
    }
    sigaction(SIGPIPE, &savedPipe, nullptr);
}

void TerminationGuard::setWriting(bool writing) { writingFirmware = writing; }

void TerminationGuard::setTesting(bool testing) {
    // Picks the message only; the holding itself is done by writingFirmware.
    testingPanel = testing;
    writingFirmware = testing;
}

void TerminationGuard::setJsonMessages(bool json) { jsonMessages = json; }

void TerminationGuard::ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void TerminationGuard::deliverHeld() {
    // Takes and clears in one step, so a second call finds 0 and does nothing.
    const int signal = heldSignal.exchange(0);
    if (signal != 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

}  // namespace qv::cli
