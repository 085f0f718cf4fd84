/*
 * Answers the requests of numbered clients about a set of simulated controllers and keeps track of
 * which client holds each one. A decoded message enters through reply, which picks a handler by
 * its code; the handler reads the payload to its end, finds the controller and returns an encoded
 * frame. holders_ runs parallel to controllers_ and has 0 for a free controller, so client numbers
 * must not be 0. Neither it nor names_ is guarded by a lock here, so calls must not overlap.
 * clientCame belongs before a client's requests and clientWent after the last.
 */
#include "service/simulator_service.h"

#include <cerrno>
#include <cstdio>

namespace qv::sim {

namespace {

using wire::Status;

// The status travels in the same code byte that carries the operation in a request.
std::vector<std::uint8_t> frame(Status status, std::vector<std::uint8_t> payload = {}) {
    return wire::encodeMessage(static_cast<std::uint8_t>(status), payload);
}

// An array rather than a pointer, because resolve takes the prefix length from its sizeof.
constexpr char kPrefix[] = "sim";

}  // namespace

SimulatorService::SimulatorService(std::vector<std::shared_ptr<ControllerSimulator>> controllers)
    : controllers_(std::move(controllers)), holders_(controllers_.size(), 0) {}

void SimulatorService::clientCame(std::uint64_t client, const std::string& name) { names_[client] = name; }

// One client may hold several controllers, so the whole table is searched. Without this, they
// would stay busy for a client that no longer exists.
void SimulatorService::clientWent(std::uint64_t client) {
    for (std::size_t index = 0; index < holders_.size(); ++index) {
        if (holders_[index] == client) {
            holders_[index] = 0;
            note("client " + std::to_string(client) + " controller " + std::to_string(index + 1) + " release");
        }
    }
    names_.erase(client);
}

// A free controller blocks nobody, so open and transfer work without a claim as long as no other
// client has one.
bool SimulatorService::heldByAnother(std::size_t index, std::uint64_t client) const {
    return holders_[index] != 0 && holders_[index] != client;
}

void SimulatorService::note(const std::string& line) {
    if (log_) {
        log_(line);
    }
}

// Puts the 1-based controller number into the simulator's own path, so equal models stay distinct:
// index 1 with "sim:qvb-r3:config" gives "sim2:qvb-r3:config".
std::string SimulatorService::servicePath(std::size_t index, const std::string& simulatorPath) {
    const std::string rest = simulatorPath.rfind("sim:", 0) == 0 ? simulatorPath.substr(3) : ":" + simulatorPath;
    return kPrefix + std::to_string(index + 1) + rest;
}

// Undoes servicePath: "sim2:qvb-r3:config" gives index 1 and "sim:qvb-r3:config". The outputs are
// written only on success, so callers must not use them after false.
bool SimulatorService::resolve(const std::string& path, std::size_t& index, std::string& simulatorPath) const {
    if (path.rfind(kPrefix, 0) != 0) {
        return false;
    }
    std::size_t at = sizeof kPrefix - 1;
    std::size_t number = 0;
    const std::size_t digitsFrom = at;
    // Reading at most four digits keeps the number from overflowing. With five, as in
    // "sim12345:x", the loop stops at the 5, which is not the colon required below.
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

// A code that matches no operation passes through the switch to the BadRequest at the end.
std::vector<std::uint8_t> SimulatorService::reply(const wire::Message& request, std::uint64_t client) {
    wire::Reader in(request.payload);
    switch (static_cast<wire::Op>(request.code)) {
    case wire::Op::List:
        return in.atEnd() ? list() : frame(Status::BadRequest);
    case wire::Op::Open:
        return open(in, client);
    case wire::Op::Set:
        return transfer(in, true, client);
    case wire::Op::Get:
        return transfer(in, false, client);
    case wire::Op::Claim:
        return claim(in, true, client);
    case wire::Op::Release:
        return claim(in, false, client);
    case wire::Op::Claimed:
        return claimed(in, client);
    case wire::Op::Plug:
        return plug(in, true);
    case wire::Op::Unplug:
        return plug(in, false);
    case wire::Op::Touch:
        return touch(in);
    }
    return frame(Status::BadRequest);
}

std::vector<std::uint8_t> SimulatorService::list() {
    wire::Writer out;
    struct Listed {
        std::string path;
        SimInterface interface;
        std::string location;
    };
    // Collected first because the number of entries goes in front of them, and one controller can
    // add several interfaces.
    std::vector<Listed> all;
    for (std::size_t index = 0; index < controllers_.size(); ++index) {
        for (const SimInterface& interface : controllers_[index]->interfaces()) {
            all.push_back({servicePath(index, interface.path), interface, servicePort(index)});
        }
    }
    out.u16(static_cast<std::uint16_t>(all.size()));
    for (const Listed& entry : all) {
        const SimInterface& interface = entry.interface;
        out.text(entry.path).u16(interface.vendorId).u16(interface.productId).u16(interface.usagePage);
        out.u16(interface.usage).text(entry.location);
    }
    return frame(Status::Ok, out.take());
}

std::string SimulatorService::servicePort(std::size_t index) { return "sim-port:" + std::to_string(index + 1); }

// Handles both Claim and Release. A claim covers the whole controller, whichever of its interfaces
// the path names.
std::vector<std::uint8_t> SimulatorService::claim(wire::Reader& in, bool take, std::uint64_t client) {
    std::string path;
    std::size_t index = 0;
    std::string simulatorPath;
    if (!in.text(path) || !in.atEnd()) {
        return frame(Status::BadRequest);
    }
    if (!resolve(path, index, simulatorPath)) {
        // The empty holder name has to be sent, since ServiceClient::claim rejects a refusal
        // without both fields.
        return frame(Status::Failed, wire::Writer().u32(ENOENT).text("").take());
    }
    const std::string said = "client " + std::to_string(client) + " controller " + std::to_string(index + 1);
    if (!take) {
        // Releasing a controller the client doesn't hold changes nothing and still gets Ok, so a
        // repeated release, or one after an unplug, does no harm to another holder.
        if (holders_[index] == client) {
            holders_[index] = 0;
            note(said + " release");
        }
        return frame(Status::Ok);
    }
    if (heldByAnother(index, client)) {
        const auto name = names_.find(holders_[index]);
        const std::string holder = name != names_.end() ? name->second : std::string("another program");
        note(said + " refused (held by client " + std::to_string(holders_[index]) + ")");
        return frame(Status::Failed, wire::Writer().u32(EBUSY).text(holder.substr(0, 200)).take());
    }
    // Claiming again what the client already holds gets Ok too, but is not logged a second time.
    if (holders_[index] != client) {
        holders_[index] = client;
        const auto name = names_.find(client);
        note(said + " claim" + (name != names_.end() ? " (" + name->second + ")" : std::string()));
    }
    return frame(Status::Ok);
}

std::vector<std::uint8_t> SimulatorService::claimed(wire::Reader& in, std::uint64_t client) {
    std::string path;
    std::size_t index = 0;
    std::string simulatorPath;
    if (!in.text(path) || !in.atEnd()) {
        return frame(Status::BadRequest);
    }
    // The order matters: index is meaningful only once resolve has succeeded. An unknown path and
    // a lost claim give the same Failed, which the client reads as Gone.
    const bool stands = resolve(path, index, simulatorPath) && holders_[index] == client;
    return frame(stands ? Status::Ok : Status::Failed);
}

// Checks whether the client may use an interface and returns the connection number it must send
// with each Set and Get. Nothing is claimed by this. A refusal carries an error code alone,
// without the holder name that claim adds.
std::vector<std::uint8_t> SimulatorService::open(wire::Reader& in, std::uint64_t client) {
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
    // Read before the interface check, so the number handed out is no later than the listing it
    // was checked against.
    const std::uint64_t connection = controller.connection();
    bool listed = false;
    for (const SimInterface& interface : controller.interfaces()) {
        listed = listed || interface.path == simulatorPath;
    }
    if (!listed) {
        return refuse(ENOENT);
    }
    if (heldByAnother(index, client)) {
        return refuse(EBUSY);
    }
    if (controller.openError() != 0) {
        return refuse(controller.openError());
    }
    return frame(Status::Ok, wire::Writer().u64(connection).take());
}

std::vector<std::uint8_t> SimulatorService::transfer(wire::Reader& in, bool set, std::uint64_t client) {
    std::string path;
    std::uint64_t connection = 0;
    std::uint8_t report[wire::kFeatureReportSize] = {};
    // Only a Set carries a report after the connection number. For a Get that part is skipped, and
    // atEnd then refuses any bytes that follow.
    if (!in.text(path) || !in.u64(connection) || (set && !in.bytes(report, sizeof report)) || !in.atEnd()) {
        return frame(Status::BadRequest);
    }
    std::size_t index = 0;
    std::string simulatorPath;
    if (!resolve(path, index, simulatorPath)) {
        return frame(Status::Failed);
    }
    if (heldByAnother(index, client)) {
        return frame(Status::Failed);  // its reports would mix with the holder's
    }
    ControllerSimulator& controller = *controllers_[index];
    if (set) {
        // The connection number comes from the client, as open handed it out, and is passed on for
        // the controller to judge.
        const bool sent = controller.setFeature(connection, simulatorPath, report, sizeof report);
        if (sent) {
            char code[8];
            // "0x", two digits and the terminating zero take 5 of the 8 bytes. The byte shown is
            // the one after the report id, so 0x1F would be logged for a report starting 3, 31.
            std::snprintf(code, sizeof code, "0x%02X", report[1]);
            note("client " + std::to_string(client) + " controller " + std::to_string(index + 1) + " set " + code);
        }
        return frame(sent ? Status::Ok : Status::Failed);
    }
    report[0] = 3;  // the report id the link asks with
    if (!controller.getFeature(connection, simulatorPath, report, sizeof report)) {
        return frame(Status::Failed);
    }
    note("client " + std::to_string(client) + " controller " + std::to_string(index + 1) + " get");
    return frame(Status::Ok, wire::Writer().bytes(report, sizeof report).take());
}

std::vector<std::uint8_t> SimulatorService::touch(wire::Reader& in) {
    std::uint8_t number = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint32_t milliseconds = 0;
    if (!in.u8(number) || !in.u16(x) || !in.u16(y) || !in.u32(milliseconds) || !in.atEnd()) {
        return frame(Status::BadRequest);
    }
    // Controllers are numbered from 1 here, as in the paths: 2 means controllers_[1], and 0 is
    // refused before the subtraction could wrap.
    if (number == 0 || number > controllers_.size()) {
        return frame(Status::Failed);
    }
    controllers_[number - 1]->holdFinger(Touch{x, y}, std::chrono::milliseconds(milliseconds));
    note("controller " + std::to_string(number) + " touched at " + std::to_string(x) + "," + std::to_string(y) +
         " for " + std::to_string(milliseconds) + " ms");
    return frame(Status::Ok);
}

// Plugging in leaves holders_ alone, while unplugging also ends the claim, so the former holder's
// next Claimed request gets Failed.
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
        // A pulled controller is free when it comes back, as a replugged
        // device's new node is.
        if (holders_[number - 1] != 0) {
            // Logged before the entry is cleared, because the line takes the client number from
            // it.
            note("client " + std::to_string(holders_[number - 1]) + " controller " + std::to_string(number) +
                 " release (unplugged)");
            holders_[number - 1] = 0;
        }
    }
    return frame(Status::Ok);
}

}  // namespace qv::sim
