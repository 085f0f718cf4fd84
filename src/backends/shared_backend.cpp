#include "backends/shared_backend.h"

#include <cerrno>

namespace qv {

namespace {

using sim::wire::Message;
using sim::wire::Op;
using sim::wire::Reader;
using sim::wire::Status;
using sim::wire::Writer;

bool succeeded(const Message& reply) { return reply.code == static_cast<std::uint8_t>(Status::Ok); }

class SharedDevice : public HidDevice {
public:
    SharedDevice(std::shared_ptr<sim::ServiceClient> client, std::string path, std::uint64_t connection)
        : client_(std::move(client)), path_(std::move(path)), connection_(connection) {}

    int sendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        if (closed_ || length != sim::wire::kFeatureReportSize) return -1;
        Message reply;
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
        return in.bytes(data, length) && in.atEnd() ? static_cast<int>(length) : -1;
    }

    bool close() override {
        const bool wasOpen = !closed_;
        closed_ = true;
        return wasOpen;
    }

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
    interfaces.clear();
    Message reply;
    if (!client_->exchange(Op::List, {}, reply) || !succeeded(reply)) {
        return false;
    }
    Reader in(reply.payload);
    std::uint16_t count = 0;
    if (!in.u16(count)) {
        return false;
    }
    for (std::uint16_t k = 0; k < count; ++k) {
        HidInterfaceInfo info;
        if (!in.text(info.path) || !in.u16(info.vendorId) || !in.u16(info.productId) || !in.u16(info.usagePage) ||
            !in.u16(info.usage) || !in.text(info.location)) {
            interfaces.clear();
            return false;
        }
        interfaces.push_back(info);
    }
    return in.atEnd();
}

std::unique_ptr<HidDevice> SharedBackend::openPath(const std::string& path) {
    Message reply;
    if (!client_->exchange(Op::Open, Writer().text(path).take(), reply)) {
        lastError_ = ECONNREFUSED;
        return nullptr;
    }
    Reader in(reply.payload);
    if (succeeded(reply)) {
        std::uint64_t connection = 0;
        if (in.u64(connection) && in.atEnd()) {
            return std::make_unique<SharedDevice>(client_, path, connection);
        }
        lastError_ = EPROTO;
        return nullptr;
    }
    std::uint32_t error = 0;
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
        if (held()) {
            return Result::Taken;
        }
        holder_.clear();
        problem_.clear();
        error_ = 0;
        Message reply;
        if (!client_->exchange(Op::Claim, Writer().text(path_).take(), reply)) {
            error_ = ECONNREFUSED;
            problem_ = "the controller service on " + client_->socketPath() + " does not answer";
            return Result::Failed;
        }
        if (succeeded(reply)) {
            generation_ = client_->generation();
            return Result::Taken;
        }
        Reader in(reply.payload);
        std::uint32_t error = 0;
        std::string holder;
        if (!in.u32(error) || !in.text(holder) || !in.atEnd()) {
            error_ = EPROTO;
            problem_ = "the controller service on " + client_->socketPath() + " answered nonsense";
            return Result::Failed;
        }
        error_ = static_cast<int>(error);
        if (error == EBUSY) {
            holder_ = holder.empty() ? std::string("another program") : holder;
            return Result::Busy;
        }
        problem_ = path_ + " cannot be claimed from the controller service";
        return Result::Failed;
    }

    void give() override {
        if (held()) {
            Message reply;
            client_->exchange(Op::Release, Writer().text(path_).take(), reply);
        }
        generation_ = 0;
    }

    bool held() const override { return generation_ != 0 && generation_ == client_->generation(); }

private:
    std::shared_ptr<sim::ServiceClient> client_;
    std::string path_;
    std::uint64_t generation_ = 0;  // the connection the claim was made on
};

}  // namespace

std::string SharedBackend::listProblem() const { return client_->lastProblem(); }

std::unique_ptr<DeviceLock> SharedBackend::lockFor(const std::string& path) {
    return std::make_unique<SharedLock>(client_, path);
}

}  // namespace qv
