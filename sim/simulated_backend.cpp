/*
 * Presents one in-process ControllerSimulator through the HID backend interface. enumerate lists
 * its current interfaces, and openPath checks a path against that same list before handing out a
 * device. The backend and its devices share ownership of the simulator, so a device stays usable
 * after the backend is gone.
 */
#include "simulated_backend.h"

#include <cerrno>

namespace qv {

namespace {

// An open handle, tied to the path and connection number it was opened with. Both go along with
// every report, so the simulator can tell which connection a request belongs to. After close()
// reports return -1 without reaching the simulator, and a second close() returns false.
class SimulatedDevice : public HidDevice {
public:
    SimulatedDevice(std::shared_ptr<sim::ControllerSimulator> simulator, std::string path,
                    std::uint64_t connection)
        : simulator_(std::move(simulator)), path_(std::move(path)), connection_(connection) {}

    int sendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        return !closed_ && simulator_->setFeature(connection_, path_, data, length)
                   ? static_cast<int>(length)
                   : -1;
    }

    int getFeatureReport(std::uint8_t* data, std::size_t length) override {
        return !closed_ && simulator_->getFeature(connection_, path_, data, length)
                   ? static_cast<int>(length)
                   : -1;
    }

    bool close() override {
        const bool wasOpen = !closed_;
        closed_ = true;
        return wasOpen;
    }

    // The controller's connection changes whenever it leaves the bus.
    std::string node() const override { return "connection " + std::to_string(connection_); }

private:
    std::shared_ptr<sim::ControllerSimulator> simulator_;
    std::string path_;
    std::uint64_t connection_;
    bool closed_ = false;
};

}  // namespace

SimulatedBackend::SimulatedBackend(std::shared_ptr<sim::ControllerSimulator> simulator)
    : simulator_(std::move(simulator)) {}

bool SimulatedBackend::enumerate(std::vector<HidInterfaceInfo>& interfaces) {
    interfaces.clear();
    for (const sim::SimInterface& entry : simulator_->interfaces()) {
        interfaces.push_back(
            {entry.path, entry.vendorId, entry.productId, entry.usagePage, entry.usage, kSimulatedLocation});
    }
    return true;
}

std::unique_ptr<HidDevice> SimulatedBackend::openPath(const std::string& path) {
    // Read before the listing: if the controller is replugged in between, the handle carries the
    // older number, not one newer than the list it was checked against.
    const std::uint64_t connection = simulator_->connection();
    bool listed = false;
    for (const sim::SimInterface& entry : simulator_->interfaces()) {
        listed = listed || entry.path == path;
    }
    // An unlisted path gives ENOENT even when an open error is set. lastError_ is not reset by a
    // successful open, so it is meaningful only after a null result.
    if (!listed) {
        lastError_ = ENOENT;
        return nullptr;
    }
    if (simulator_->openError() != 0) {
        lastError_ = simulator_->openError();
        return nullptr;
    }
    return std::make_unique<SimulatedDevice>(simulator_, path, connection);
}

}  // namespace qv
