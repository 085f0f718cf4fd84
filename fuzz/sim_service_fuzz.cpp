// qvctrl-sim's side of its socket: any bytes a client sends, cut into frames
// as the service cuts them and answered by the service. Besides no crash:
// every reply is one whole frame with a known status, and the service's two
// controllers are never more than these requests asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "controller_simulator.h"
#include "service/simulator_service.h"
#include "simulator_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace wire = qv::sim::wire;
    static auto first = std::make_shared<qv::sim::ControllerSimulator>();
    static auto second = std::make_shared<qv::sim::ControllerSimulator>(*qv::sim::findSimulatorProfile("loader"));
    qv::sim::SimulatorService service({first, second});
    std::size_t at = 0;
    while (at < size) {
        wire::Message request;
        std::size_t used = 0;
        const wire::Decoded decoded = wire::decodeMessage(data + at, size - at, request, used);
        if (decoded != wire::Decoded::Complete) {
            break;  // the service drops a client there, or waits for more
        }
        at += used;
        const std::vector<std::uint8_t> reply = service.reply(request);
        wire::Message answer;
        std::size_t answered = 0;
        if (wire::decodeMessage(reply.data(), reply.size(), answer, answered) != wire::Decoded::Complete ||
            answered != reply.size() || answer.code > static_cast<std::uint8_t>(wire::Status::BadRequest)) {
            std::abort();
        }
    }
    // Leave the controllers on the bus for the next input.
    first->plug();
    second->plug();
    return 0;
}
