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

// One interface of the service's listing.
struct ServiceInterface {
    std::string path;  // "sim2:qvb-r3:config"
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    std::string location;  // "sim-port:2"
};

// What a claim came to.
struct ClaimOutcome {
    enum class Result { Claimed, Busy, Failed };
    Result result = Result::Failed;
    std::string holder;   // Busy: who holds it, as the service names it
    int error = 0;        // Busy, Failed: the error code
    std::string problem;  // Failed: why, for the user
};

// Whether a claim stands, as the service says.
enum class ClaimStanding { Ours, Gone, NoAnswer };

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

    // The requests every user of the service makes, on this connection.
    // The listing; false when the service cannot be reached or answers
    // nonsense.
    bool list(std::vector<ServiceInterface>& interfaces);
    // Claims the controller at `path` for this connection.
    ClaimOutcome claim(const std::string& path);
    void release(const std::string& path);
    // Whether this connection's claim on `path` still stands (the service
    // lets go of a controller that was unplugged).
    ClaimStanding claimStanding(const std::string& path);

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
