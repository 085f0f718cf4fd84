#include "support/child_process.h"

#include <algorithm>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, Options options) {
    // Everything the child needs is made before the fork: the test that
    // starts it may run other threads, and after a fork only the calling
    // thread exists, so a lock one of them held (the allocator's) stays
    // held for good in the child. The child makes no allocation at all.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        const bool replaced = std::any_of(environment.begin(), environment.end(), [&name](const std::string& given) {
            return given.compare(0, given.find('='), name) == 0 && given.find('=') == name.size();
        });
        if (!replaced) variables.push_back(variable);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // No core files from a test that ends a program by SIGQUIT.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    if (options.closeOut) {
        close(outFd_);
        outFd_ = -1;
    }
    if (options.closeErr) {
        close(errFd_);
        errFd_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !finished_) {
        kill(pid_, SIGKILL);
        finish();
    }
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) close(fd);
    }
}

bool ChildProcess::running() const {
    if (finished_ || pid_ <= 0) {
        return false;
    }
    // WNOWAIT: an ended child stays to be reaped by finish(), with its status.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool ChildProcess::readSome() {
    pollfd fds[2];
    int count = 0;
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            fds[count++] = {fd, POLLIN, 0};
        }
    }
    if (count == 0) {
        return false;
    }
    if (poll(fds, count, -1) < 0) {
        return true;  // interrupted: try again
    }
    for (int k = 0; k < count; ++k) {
        if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
        int& fd = fds[k].fd == outFd_ ? outFd_ : errFd_;
        std::string& text = fds[k].fd == outFd_ ? outcome_.out : outcome_.err;
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else {
            close(fd);
            fd = -1;
        }
    }
    return true;
}

ChildOutcome ChildProcess::finish() {
    while (readSome()) {
    }
    if (!finished_ && pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        outcome_.exited = WIFEXITED(status);
        outcome_.code = outcome_.exited ? WEXITSTATUS(status) : -1;
        outcome_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        finished_ = true;
    }
    return outcome_;
}

}  // namespace qv::test
