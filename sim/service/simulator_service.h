#pragma once
// The simulated controllers of qvctrl-sim, answering requests as they come
// from any program: list the interfaces, open one, move feature reports,
// plug and unplug. Paths name the controller by its number on the service
// ("sim2:qvb-r3:config" for the second one).

#include <cstddef>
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
    std::vector<std::uint8_t> reply(const wire::Message& request);

    // "sim:qvb-r3:config" of controller `index` (from 0) as the service names it.
    static std::string servicePath(std::size_t index, const std::string& simulatorPath);

private:
    bool resolve(const std::string& path, std::size_t& index, std::string& simulatorPath) const;
    std::vector<std::uint8_t> list();
    std::vector<std::uint8_t> open(wire::Reader& in);
    std::vector<std::uint8_t> transfer(wire::Reader& in, bool set);
    std::vector<std::uint8_t> plug(wire::Reader& in, bool plugged);

    std::vector<std::shared_ptr<ControllerSimulator>> controllers_;
};

}  // namespace qv::sim
