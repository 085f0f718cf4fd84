#pragma once
// Runs tools/firmware-server for a test: a real HTTPS server on 127.0.0.1
// with its own throwaway CA, stopped when the object goes.

#include <string>
#include <sys/types.h>

namespace qv::test {

class FirmwareServerProcess {
public:
    explicit FirmwareServerProcess(const std::string& password);
    ~FirmwareServerProcess();
    FirmwareServerProcess(const FirmwareServerProcess&) = delete;
    FirmwareServerProcess& operator=(const FirmwareServerProcess&) = delete;

    bool ready() const { return port_ > 0; }
    std::string baseAddress() const { return "https://" + host_ + ":" + std::to_string(port_); }
    const std::string& caFile() const { return caFile_; }
    // One JSON line per request received (the password left out).
    std::string requestLog() const;
    // How many requests of this kind ("VERSION", "FIRMWARE") have come.
    int requestCount(const std::string& kind) const;
    // Lets the replies to user "hold" go (those waiting and all later ones);
    // hold() makes them wait again.
    void release() const;
    void hold() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string host_ = "127.0.0.1";
    std::string caFile_;
    std::string folder_;
};

}  // namespace qv::test
