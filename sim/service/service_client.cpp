/*
 * Keeps one Unix-socket connection to the controller service and runs requests over it, connecting
 * on first need and again after a drop. The request methods build a payload and hand it to
 * exchange, which holds mutex_ for the whole round trip; connectLocked and dropLocked expect that
 * lock to be held already. A send, receive or framing failure closes the socket, and the claims
 * made on that connection go with it. The generation number tells one connection from the next.
 */
#include "service/service_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv::sim {

namespace {

// Applies to each send or receive by itself, so a reply that arrives in several pieces may take
// longer than this in total.
constexpr long kServiceTimeoutSeconds = 15;

}  // namespace

std::string defaultServiceSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset, or the socket would land in the root directory. The user
    // id in the fallback name keeps users apart in the shared /tmp.
    if (runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/qvctrl-sim.sock";
    }
    return "/tmp/qvctrl-sim-" + std::to_string(::getuid()) + ".sock";
}

ServiceClient::~ServiceClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropLocked();
}

bool ServiceClient::connectLocked() {
    if (fd_ >= 0) {
        return true;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a place too: where sun_path holds 108 bytes, a path of 107 is the
    // longest that passes, and the copy below then fills the array exactly.
    if (path_.size() >= sizeof address.sun_path) {
        problem_ = "the controller service's socket path is too long: " + path_;
        return false;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, because building the message and closing the socket can both change
        // errno.
        const int error = errno;
        problem_ = "the controller service on " + path_ + " cannot be reached: " + std::strerror(error) +
                   (error == ENOENT || error == ECONNREFUSED ? " (is qvctrl-sim running there?)" : "");
        dropLocked();
        return false;
    }
    // Only a service of this user's (or root's) is trusted: a socket another
    // user planted under the name could say anything about the controllers.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        problem_ = "the controller service on " + path_ + " runs as another user (uid " + std::to_string(peer.uid) +
                   "): not trusted";
        dropLocked();
        return false;
    }
    problem_.clear();
    // A service that stops answering must not hold a program for ever.
    timeval limit{};
    limit.tv_sec = kServiceTimeoutSeconds;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Raised only for a connection that passed the checks above, so the first usable one is number
    // 1 and 0 stays free to mean "not connected".
    ++generation_;
    return true;
}

std::string ServiceClient::lastProblem() {
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}

std::uint64_t ServiceClient::generation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ >= 0 ? generation_ : 0;
}

void ServiceClient::dropLocked() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Other threads wait here until the round trip ends, so requests never interleave and the next
// bytes to arrive belong to this request. A request too long to encode fails without touching the
// connection.
bool ServiceClient::exchange(wire::Op op, const std::vector<std::uint8_t>& payload, wire::Message& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connectLocked()) {
        return false;
    }
    const std::vector<std::uint8_t> request = wire::encodeMessage(static_cast<std::uint8_t>(op), payload);
    if (request.empty()) {
        return false;  // too long for a frame
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // A send may take only part of the request, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE that would end the
        // program.
        const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            dropLocked();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::vector<std::uint8_t> received;
    std::uint8_t buffer[4096];
    for (;;) {
        std::size_t used = 0;
        const wire::Decoded decoded = wire::decodeMessage(received.data(), received.size(), reply, used);
        // The whole buffer is decoded again after each receive, and the frame must use up every
        // byte: 12 bytes received with a 10-byte frame in front is refused.
        if (decoded == wire::Decoded::Complete && used == received.size()) {
            return true;
        }
        if (decoded != wire::Decoded::NeedMore) {
            dropLocked();  // more than one reply, or a frame too long: not our service
            return false;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the service closed the connection, and a timeout arrives as an error. The
        // socket can't be kept after a timeout, since a late reply would be taken for the answer
        // to the next request.
        if (n <= 0) {
            dropLocked();
            return false;
        }
        received.insert(received.end(), buffer, buffer + n);
    }
}

namespace {

bool succeeded(const wire::Message& reply) { return reply.code == static_cast<std::uint8_t>(wire::Status::Ok); }

}  // namespace

bool ServiceClient::list(std::vector<ServiceInterface>& interfaces) {
    interfaces.clear();
    wire::Message reply;
    if (!exchange(wire::Op::List, {}, reply) || !succeeded(reply)) {
        return false;
    }
    wire::Reader in(reply.payload);
    std::uint16_t count = 0;
    if (!in.u16(count)) {
        return false;
    }
    for (std::uint16_t k = 0; k < count; ++k) {
        ServiceInterface entry;
        // The order of the fields must match what SimulatorService::list writes. A record cut
        // short empties the result, so the caller never sees half a listing.
        if (!in.text(entry.path) || !in.u16(entry.vendorId) || !in.u16(entry.productId) || !in.u16(entry.usagePage) ||
            !in.u16(entry.usage) || !in.text(entry.location)) {
            interfaces.clear();
            return false;
        }
        interfaces.push_back(entry);
    }
    if (!in.atEnd()) {
        interfaces.clear();
        return false;
    }
    return true;
}

ClaimOutcome ServiceClient::claim(const std::string& path) {
    ClaimOutcome outcome;
    wire::Message reply;
    if (!exchange(wire::Op::Claim, wire::Writer().text(path).take(), reply)) {
        outcome.error = ECONNREFUSED;
        outcome.problem = "the controller service on " + path_ + " does not answer";
        return outcome;
    }
    if (succeeded(reply)) {
        outcome.result = ClaimOutcome::Result::Claimed;
        return outcome;
    }
    wire::Reader in(reply.payload);
    std::uint32_t error = 0;
    std::string holder;
    // A refusal carries an error code and a holder name, both required. A BadRequest answer has no
    // payload, so it ends here as EPROTO.
    if (!in.u32(error) || !in.text(holder) || !in.atEnd()) {
        outcome.error = EPROTO;
        outcome.problem = "the controller service on " + path_ + " answered nonsense";
        return outcome;
    }
    outcome.error = static_cast<int>(error);
    if (error == EBUSY) {
        outcome.result = ClaimOutcome::Result::Busy;
        outcome.holder = holder.empty() ? std::string("another program") : holder;
        return outcome;
    }
    outcome.problem = path + " cannot be claimed from the controller service";
    return outcome;
}

void ServiceClient::release(const std::string& path) {
    wire::Message reply;
    // The reply is ignored: if the connection is lost, the service frees the controller anyway.
    exchange(wire::Op::Release, wire::Writer().text(path).take(), reply);
}

ClaimStanding ServiceClient::claimStanding(const std::string& path) {
    wire::Message reply;
    // Kept apart from Gone because nothing was learned about the claim. A later call connects
    // anew, and a claim made on the old connection is not carried over.
    if (!exchange(wire::Op::Claimed, wire::Writer().text(path).take(), reply)) {
        return ClaimStanding::NoAnswer;
    }
    return succeeded(reply) ? ClaimStanding::Ours : ClaimStanding::Gone;
}

}  // namespace qv::sim
