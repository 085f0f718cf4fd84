/*
 * Passes listings, opens, feature reports and claims on to a service over a socket. The backend,
 * its devices and its locks share one ServiceClient through a shared pointer, so a device or lock
 * may outlive the backend that made it. An open returns a connection number, which the device
 * sends back with each report. A lock remembers the client's generation instead, and counts as
 * lost as soon as that number changes.
 */
#include "backends/shared_backend.h"

#include <cerrno>

namespace qv {

namespace {

using sim::wire::Message;
using sim::wire::Op;
using sim::wire::Reader;
using sim::wire::Status;
using sim::wire::Writer;

// An exchange can succeed and still bring a refusal, so callers check both the exchange and this.
bool succeeded(const Message& reply) { return reply.code == static_cast<std::uint8_t>(Status::Ok); }

class SharedDevice : public HidDevice {
public:
    SharedDevice(std::shared_ptr<sim::ServiceClient> client, std::string path, std::uint64_t connection)
        : client_(std::move(client)), path_(std::move(path)), connection_(connection) {}

    int sendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        // A closed device or a wrong size fails here, without a request to the service.
        if (closed_ || length != sim::wire::kFeatureReportSize) return -1;
        Message reply;
        // The payload's order is path, connection number, then the report bytes; a get sends the
        // first two.
        const bool ok = client_->exchange(Op::Set, Writer().text(path_).u64(connection_).bytes(data, length).take(),
                                          reply) &&
                        succeeded(reply);
        return ok ? static_cast<int>(length) : -1;
    }

    int getFeatureReport(std::uint8_t* data, std::size_t length) override {
        if (closed_ || length != sim::wire::kFeatureReportSize) return -1;
        Message reply;
        if (!client_->exchange(Op::Get, Writer().text(path_).u64(connection_).take(), reply) || !succeeded(reply)) {
            return -1;
        }
        Reader in(reply.payload);
        // The reply must hold exactly `length` bytes: a shorter one fails the read, a longer one
        // fails atEnd.
        return in.bytes(data, length) && in.atEnd() ? static_cast<int>(length) : -1;
    }

    bool close() override {
        const bool wasOpen = !closed_;
        // Closing is local and sends nothing to the service. A second close returns false.
        closed_ = true;
        return wasOpen;
    }

    // The service's controller changes its connection whenever it leaves the bus.
    std::string node() const override { return "connection " + std::to_string(connection_); }

private:
    std::shared_ptr<sim::ServiceClient> client_;
    std::string path_;
    std::uint64_t connection_;
    bool closed_ = false;
};

}  // namespace

SharedBackend::SharedBackend(const std::string& socketPath)
    : client_(std::make_shared<sim::ServiceClient>(socketPath)) {}

bool SharedBackend::enumerate(std::vector<HidInterfaceInfo>& interfaces) {
    // Cleared first, so a failed listing leaves no entries from an earlier one.
    interfaces.clear();
    std::vector<sim::ServiceInterface> listed;
    if (!client_->list(listed)) {
        return false;
    }
    for (const sim::ServiceInterface& entry : listed) {
        interfaces.push_back(
            {entry.path, entry.vendorId, entry.productId, entry.usagePage, entry.usage, entry.location});
    }
    return true;
}

std::unique_ptr<HidDevice> SharedBackend::openPath(const std::string& path) {
    Message reply;
    if (!client_->exchange(Op::Open, Writer().text(path).take(), reply)) {
        // The exchange itself failed, so there is no error code from the service to pass on.
        lastError_ = ECONNREFUSED;
        return nullptr;
    }
    Reader in(reply.payload);
    if (succeeded(reply)) {
        std::uint64_t connection = 0;
        // Both a missing number and surplus bytes count as a broken reply, reported as EPROTO.
        if (in.u64(connection) && in.atEnd()) {
            return std::make_unique<SharedDevice>(client_, path, connection);
        }
        lastError_ = EPROTO;
        return nullptr;
    }
    std::uint32_t error = 0;
    // A refusal carries the service's own error code. A missing code or 0 becomes EPROTO, because
    // 0 would read as no error.
    lastError_ = in.u32(error) && error != 0 ? static_cast<int>(error) : EPROTO;
    return nullptr;
}

namespace {

// The service's claim on one controller, made on this program's connection.
class SharedLock : public DeviceLock {
public:
    SharedLock(std::shared_ptr<sim::ServiceClient> client, std::string path)
        : client_(std::move(client)), path_(std::move(path)) {}
    ~SharedLock() override { give(); }

    Result take() override {
        // Taking a lock already held changes nothing and sends nothing. After a change of
        // generation held() is false, and the claim is made anew.
        if (held()) {
            return Result::Taken;
        }
        // Results of an earlier attempt are wiped, so a holder or problem left behind belongs to
        // the latest one.
        holder_.clear();
        problem_.clear();
        error_ = 0;
        const sim::ClaimOutcome outcome = client_->claim(path_);
        switch (outcome.result) {
        case sim::ClaimOutcome::Result::Claimed:
            // Read after the claim has been answered; from now on held() compares against this
            // number.
            generation_ = client_->generation();
            return Result::Taken;
        case sim::ClaimOutcome::Result::Busy:
            error_ = outcome.error;
            holder_ = outcome.holder;
            return Result::Busy;
        case sim::ClaimOutcome::Result::Failed:
            break;
        }
        error_ = outcome.error;
        problem_ = outcome.problem;
        return Result::Failed;
    }

    void give() override {
        // After a reconnect the old claim is not this connection's to release, so the service is
        // not asked.
        if (held()) {
            client_->release(path_);
        }
        generation_ = 0;
    }

    // 0 stands for no claim, which is why it is ruled out before the comparison.
    bool held() const override { return generation_ != 0 && generation_ == client_->generation(); }

    // The service lets go of a controller that is unplugged: only it can
    // say whether the claim outlived a reconnect.
    bool onCurrentNode() const override {
        // The local check comes first and spares a request when the claim is already known to be
        // gone.
        return held() && client_->claimStanding(path_) == sim::ClaimStanding::Ours;
    }

private:
    std::shared_ptr<sim::ServiceClient> client_;
    std::string path_;
    std::uint64_t generation_ = 0;  // the connection the claim was made on
};

}  // namespace

std::string SharedBackend::listProblem() const { return client_->lastProblem(); }

std::unique_ptr<DeviceLock> SharedBackend::lockFor(const std::string& path) {
    // The new lock holds nothing until take() is called on it.
    return std::make_unique<SharedLock>(client_, path);
}

}  // namespace qv
