#pragma once
// The in-process simulated controller behind the HID seam.

#include <memory>

#include "controller_simulator.h"
#include "device/hid_backend.h"

namespace qv {

class SimulatedBackend : public HidBackend {
public:
    explicit SimulatedBackend(std::shared_ptr<sim::ControllerSimulator> simulator);

    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
    std::unique_ptr<HidDevice> openPath(const std::string& path) override;
    int lastError() const override { return lastError_; }
    // The simulated controller lives in this process: no lock, unless it is
    // given a name to stand for a shared one (tests of two programs).
    std::string lockName(const std::string&) const override {
        return lockName_.empty() ? std::string() : "simulated-" + lockName_;
    }
    void setLockName(std::string name) { lockName_ = std::move(name); }

    sim::ControllerSimulator& simulator() { return *simulator_; }

private:
    std::shared_ptr<sim::ControllerSimulator> simulator_;
    int lastError_ = 0;
    std::string lockName_;
};

}  // namespace qv
