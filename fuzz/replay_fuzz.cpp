// A recording from a customer, replayed: any text as a recording, and when
// it loads, the commands a session sends (listing, open, status, identity,
// a frame, a block read, the listing again) answered from it. Besides no
// crash: a transfer never reports more bytes than a report holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backends/recorded_backend.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/log_console.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<qv::ControllerState> state = [] {
        qv::setLogConsoleStream(nullptr);
        return std::make_unique<qv::ControllerState>();
    }();
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    std::string problem;
    std::unique_ptr<qv::ReplayBackend> replay = qv::ReplayBackend::parse(text, false, "fuzz.rec", problem);
    if (replay == nullptr) {
        if (problem.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    qv::ReplayBackend* backend = replay.get();
    // Straight through the seam: every listed interface opened, reports moved.
    std::vector<qv::HidInterfaceInfo> interfaces;
    backend->enumerate(interfaces);
    std::uint8_t report[64] = {3, 0x50};
    for (const qv::HidInterfaceInfo& info : interfaces) {
        if (std::unique_ptr<qv::HidDevice> device = backend->openPath(info.path)) {
            for (int k = 0; k < 4; ++k) {
                const int sent = device->sendFeatureReport(report, sizeof report);
                const int got = device->getFeatureReport(report, sizeof report);
                if (sent > 64 || got > 64) std::abort();
            }
            device->close();
        }
    }
    // And through the link, as the commands use it.
    qv::ControllerLink& link = qv::ControllerLink::instance();
    link.setBackend(std::move(replay));
    qv::readStatus(*state);
    qv::readIdentity(*state);
    qv::readInfoText(*state);
    qv::readFrame(*state, 'R');
    static std::vector<std::uint8_t> block(4096);
    qv::blockRead(block.data(), 300, 1, *state);
    qv::readStatus(*state);
    link.setBackend(nullptr);
    return 0;
}
