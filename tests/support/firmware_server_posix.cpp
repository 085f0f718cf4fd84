// The server as a child process of the test (Linux): started, read for its
// port and CA, stopped with SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/firmware_server.h"

namespace qv::test {

// Blocks until the server has printed its first line or ended. On failure port_ stays 0, so
// ready() is false.
FirmwareServerProcess::FirmwareServerProcess(const std::string& password) {
    char pattern[] = "/tmp/qvctrl-server-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return;
    }
    folder_ = pattern;
    int output[2];
    if (pipe(output) != 0) {
        return;
    }
    const std::string script = std::string(QVCTRL_SOURCE_DIR) + "/tools/firmware-server/firmware_server.py";
    const std::string log = folder_ + "/requests.log";
    pid_ = fork();
    if (pid_ == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        execlp("python3", "python3", script.c_str(), "--dir", folder_.c_str(), "--password",
               password.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
        // Reached only when python3 could not be started; leaves without running the exit handlers
        // and buffers copied from the test.
        _exit(127);
    }
    // With this end still open here, the read below would never see the end of the pipe if the
    // child died without a line.
    close(output[1]);
    // The first line says where it listens.
    std::string line;
    char c = 0;
    while (read(output[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    close(output[0]);
    int port = 0;
    char ca[512] = {};
    // Both fields must be there; 511 characters leave room for the closing zero in `ca`.
    if (std::sscanf(line.c_str(), "READY port=%d ca=%511s", &port, ca) == 2) {
        port_ = port;
        caFile_ = ca;
    }
}

FirmwareServerProcess::~FirmwareServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits for the server's end, so that it no longer writes into the folder removed next.
        waitpid(pid_, &status, 0);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace qv::test
