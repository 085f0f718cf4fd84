#pragma once
// The simulated controllers of qvctrl-sim, answering requests as they come
// from any program: list the interfaces, open one, move feature reports,
// plug and unplug. Paths name the controller by its number on the service
// ("sim2:qvb-r3:config" for the second one; "sim2:qvb-r3:loader" while it
// runs its loader, a new path as the kernel gives one).
//
// A controller belongs to one client at a time: a client claims it and
// gives it back, and a client that goes gives back what it held. While a
// controller is claimed, nobody else opens it or moves its reports.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_simulator.h"
#include "sim_protocol.h"

namespace qv::sim {

class SimulatorService {
public:
    explicit SimulatorService(std::vector<std::shared_ptr<ControllerSimulator>> controllers);

    // The whole reply frame to one request. A request that is malformed or
    // unknown gets BadRequest; nothing a client sends can change another
    // controller than the one it names.
    std::vector<std::uint8_t> reply(const wire::Message& request, std::uint64_t client = 1);

    // A client came: `name` is what the refused are told ("qvctrl-cli
    // (process 1234)"); and one went, giving back its controllers.
    void clientCame(std::uint64_t client, const std::string& name);
    void clientWent(std::uint64_t client);

    // Every claim, give-back and report moved, one line each
    // ("client 3 controller 1 set 0x50"), for a report log.
    void setReportLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

    // "sim:qvb-r3:config" of controller `index` (from 0) as the service names it.
    static std::string servicePath(std::size_t index, const std::string& simulatorPath);
    // "sim-port:2": where controller `index` is plugged in; it stays through
    // its loader.
    static std::string servicePort(std::size_t index);

private:
    bool resolve(const std::string& path, std::size_t& index, std::string& simulatorPath) const;
    std::vector<std::uint8_t> list();
    std::vector<std::uint8_t> open(wire::Reader& in, std::uint64_t client);
    std::vector<std::uint8_t> transfer(wire::Reader& in, bool set, std::uint64_t client);
    std::vector<std::uint8_t> claim(wire::Reader& in, bool take, std::uint64_t client);
    // Whether `client` holds the controller it names.
    std::vector<std::uint8_t> claimed(wire::Reader& in, std::uint64_t client);
    // Another client holds controller `index`.
    bool heldByAnother(std::size_t index, std::uint64_t client) const;
    void note(const std::string& line);
    std::vector<std::uint8_t> plug(wire::Reader& in, bool plugged);
    std::vector<std::uint8_t> touch(wire::Reader& in);

    std::vector<std::shared_ptr<ControllerSimulator>> controllers_;
    std::vector<std::uint64_t> holders_;  // per controller, 0 when free
    std::map<std::uint64_t, std::string> names_;
    std::function<void(const std::string&)> log_;
};

}  // namespace qv::sim
