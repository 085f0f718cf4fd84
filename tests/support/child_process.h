#pragma once
// Runs a built program of ours as its own process for a test: standard output
// and standard error through pipes (either may be closed early, as a reader
// that goes away does), the environment with some variables set.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::test {

struct ChildOutcome {
    bool exited = false;  // ended by exit(); else by `signal`
    int code = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    struct Options {
        bool closeOut = false;  // the reader of standard output goes at once
        bool closeErr = false;
    };
    // `environment`: NAME=VALUE entries set on top of this process's.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment, Options options);
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment)
        : ChildProcess(program, args, environment, Options{}) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Not ended yet.
    bool running() const;
    // Reads until standard error holds `text`; false if it ends first.
    bool waitForError(const std::string& text);
    // The same for standard output.
    bool waitForOutput(const std::string& text);
    // Reads both streams to their end and waits for the process.
    ChildOutcome finish();

private:
    // One read from whichever stream has data; false when both have ended.
    bool readSome();
    pid_t pid_ = -1;
    void* process_ = nullptr;  // Windows: the child's process handle
    int outFd_ = -1;
    int errFd_ = -1;
    ChildOutcome outcome_;
    bool finished_ = false;
};

inline bool ChildProcess::waitForError(const std::string& text) {
    while (outcome_.err.find(text) == std::string::npos) {
        if (!readSome()) {
            return false;
        }
    }
    return true;
}

inline bool ChildProcess::waitForOutput(const std::string& text) {
    while (outcome_.out.find(text) == std::string::npos) {
        if (!readSome()) {
            return false;
        }
    }
    return true;
}

}  // namespace qv::test
