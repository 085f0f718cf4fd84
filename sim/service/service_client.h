#pragma once
// A program's end of the qvctrl-sim socket: one request, one reply.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim_protocol.h"

namespace qv::sim {

// $XDG_RUNTIME_DIR/qvctrl-sim.sock, or /tmp/qvctrl-sim-UID.sock without one.
std::string defaultServiceSocket();

class ServiceClient {
public:
    explicit ServiceClient(std::string socketPath) : path_(std::move(socketPath)) {}
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // Sends one request and reads its reply. False when the service cannot
    // be reached or answers with no valid frame: the connection is dropped
    // then, and the next exchange connects again.
    bool exchange(wire::Op op, const std::vector<std::uint8_t>& payload, wire::Message& reply);
    const std::string& socketPath() const { return path_; }
    // Counts the connections made: the service gives back what a client
    // held when its connection goes, so a claim lasts only as long as the
    // connection it was made on.
    std::uint64_t generation();
    // Why the last connection could not be made (or was not trusted), for
    // the user; empty after a good one.
    std::string lastProblem();

private:
    bool connectLocked();
    void dropLocked();
    std::string path_;
    std::mutex mutex_;
    int fd_ = -1;
    std::uint64_t generation_ = 0;
    std::string problem_;
};

}  // namespace qv::sim
