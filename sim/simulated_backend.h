#pragma once
// The in-process simulated controller behind the HID seam.

#include <memory>

#include "controller_simulator.h"
#include "device/hid_backend.h"

namespace qv {

// The one port the in-process controller is plugged into.
inline constexpr const char* kSimulatedLocation = "sim-port:1";

class SimulatedBackend : public HidBackend {
public:
    explicit SimulatedBackend(std::shared_ptr<sim::ControllerSimulator> simulator);

    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
    std::unique_ptr<HidDevice> openPath(const std::string& path) override;
    int lastError() const override { return lastError_; }
    // The simulated controller lives in this process: no other program can
    // reach it, so it needs no lock.
    std::unique_ptr<DeviceLock> lockFor(const std::string&) override { return nullptr; }

    sim::ControllerSimulator& simulator() { return *simulator_; }

private:
    std::shared_ptr<sim::ControllerSimulator> simulator_;
    int lastError_ = 0;
};

}  // namespace qv
