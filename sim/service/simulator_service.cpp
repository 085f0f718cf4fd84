#include "service/simulator_service.h"

#include <cerrno>

namespace qv::sim {

namespace {

using wire::Status;

std::vector<std::uint8_t> frame(Status status, std::vector<std::uint8_t> payload = {}) {
    return wire::encodeMessage(static_cast<std::uint8_t>(status), payload);
}

constexpr char kPrefix[] = "sim";

}  // namespace

SimulatorService::SimulatorService(std::vector<std::shared_ptr<ControllerSimulator>> controllers)
    : controllers_(std::move(controllers)) {}

std::string SimulatorService::servicePath(std::size_t index, const std::string& simulatorPath) {
    const std::string rest = simulatorPath.rfind("sim:", 0) == 0 ? simulatorPath.substr(3) : ":" + simulatorPath;
    return kPrefix + std::to_string(index + 1) + rest;
}

bool SimulatorService::resolve(const std::string& path, std::size_t& index, std::string& simulatorPath) const {
    if (path.rfind(kPrefix, 0) != 0) {
        return false;
    }
    std::size_t at = sizeof kPrefix - 1;
    std::size_t number = 0;
    const std::size_t digitsFrom = at;
    while (at < path.size() && path[at] >= '0' && path[at] <= '9' && at - digitsFrom < 4) {
        number = number * 10 + static_cast<std::size_t>(path[at] - '0');
        ++at;
    }
    if (at == digitsFrom || at >= path.size() || path[at] != ':' || number == 0 || number > controllers_.size()) {
        return false;
    }
    index = number - 1;
    simulatorPath = "sim" + path.substr(at);
    return true;
}

std::vector<std::uint8_t> SimulatorService::reply(const wire::Message& request) {
    wire::Reader in(request.payload);
    switch (static_cast<wire::Op>(request.code)) {
    case wire::Op::List:
        return in.atEnd() ? list() : frame(Status::BadRequest);
    case wire::Op::Open:
        return open(in);
    case wire::Op::Set:
        return transfer(in, true);
    case wire::Op::Get:
        return transfer(in, false);
    case wire::Op::Plug:
        return plug(in, true);
    case wire::Op::Unplug:
        return plug(in, false);
    }
    return frame(Status::BadRequest);
}

std::vector<std::uint8_t> SimulatorService::list() {
    wire::Writer out;
    std::vector<std::pair<std::string, SimInterface>> all;
    for (std::size_t index = 0; index < controllers_.size(); ++index) {
        for (const SimInterface& interface : controllers_[index]->interfaces()) {
            all.emplace_back(servicePath(index, interface.path), interface);
        }
    }
    out.u16(static_cast<std::uint16_t>(all.size()));
    for (const auto& [path, interface] : all) {
        out.text(path).u16(interface.vendorId).u16(interface.productId).u16(interface.usagePage).u16(interface.usage);
    }
    return frame(Status::Ok, out.take());
}

std::vector<std::uint8_t> SimulatorService::open(wire::Reader& in) {
    std::string path;
    std::size_t index = 0;
    std::string simulatorPath;
    if (!in.text(path) || !in.atEnd()) {
        return frame(Status::BadRequest);
    }
    const auto refuse = [](int error) {
        return frame(Status::Failed, wire::Writer().u32(static_cast<std::uint32_t>(error)).take());
    };
    if (!resolve(path, index, simulatorPath)) {
        return refuse(ENOENT);
    }
    ControllerSimulator& controller = *controllers_[index];
    const std::uint64_t connection = controller.connection();
    bool listed = false;
    for (const SimInterface& interface : controller.interfaces()) {
        listed = listed || interface.path == simulatorPath;
    }
    if (!listed) {
        return refuse(ENOENT);
    }
    if (controller.openError() != 0) {
        return refuse(controller.openError());
    }
    return frame(Status::Ok, wire::Writer().u64(connection).take());
}

std::vector<std::uint8_t> SimulatorService::transfer(wire::Reader& in, bool set) {
    std::string path;
    std::uint64_t connection = 0;
    std::uint8_t report[wire::kFeatureReportSize] = {};
    if (!in.text(path) || !in.u64(connection) || (set && !in.bytes(report, sizeof report)) || !in.atEnd()) {
        return frame(Status::BadRequest);
    }
    std::size_t index = 0;
    std::string simulatorPath;
    if (!resolve(path, index, simulatorPath)) {
        return frame(Status::Failed);
    }
    ControllerSimulator& controller = *controllers_[index];
    if (set) {
        return frame(controller.setFeature(connection, simulatorPath, report, sizeof report) ? Status::Ok
                                                                                              : Status::Failed);
    }
    report[0] = 3;  // the report id the link asks with
    if (!controller.getFeature(connection, simulatorPath, report, sizeof report)) {
        return frame(Status::Failed);
    }
    return frame(Status::Ok, wire::Writer().bytes(report, sizeof report).take());
}

std::vector<std::uint8_t> SimulatorService::plug(wire::Reader& in, bool plugged) {
    std::uint8_t number = 0;
    if (!in.u8(number) || !in.atEnd()) {
        return frame(Status::BadRequest);
    }
    if (number == 0 || number > controllers_.size()) {
        return frame(Status::Failed);
    }
    ControllerSimulator& controller = *controllers_[number - 1];
    if (plugged) {
        controller.plug();
    } else {
        controller.unplug();
    }
    return frame(Status::Ok);
}

}  // namespace qv::sim
