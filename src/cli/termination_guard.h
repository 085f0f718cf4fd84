#pragma once
// While firmware is written, the ways a user or the system ends a program
// (Ctrl-C, a termination signal, the console window closing) are held: the
// update ends first, its outcome is printed, then the held request takes
// effect. Before the loader switch they act as usual. One file per platform
// implements it (termination_guard_posix.cpp, _windows.cpp).

namespace qv::cli {

class TerminationGuard {
public:
    TerminationGuard();
    ~TerminationGuard();
    TerminationGuard(const TerminationGuard&) = delete;
    TerminationGuard& operator=(const TerminationGuard&) = delete;

    // From the loader switch to the update's end.
    void setWriting(bool writing);
    // While the self-test has the controller in its test scan: ended there,
    // the controller would stay in it and fail every later test.
    void setTesting(bool testing);
    // The request held during the update takes effect now.
    static void deliverHeld();
    // A reader that goes away never ends this process: from now on a write
    // to it fails instead (the update's outcome goes to standard error then).
    static void ignoreBrokenPipes();
    // With --json, the message that says a request is held is a JSON line.
    static void setJsonMessages(bool json);
};

}  // namespace qv::cli
