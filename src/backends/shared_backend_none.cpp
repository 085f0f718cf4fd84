// Where the simulated controllers' service cannot be reached (it speaks over
// a Unix socket, which this build has none of): a shared backend lists no
// controller and opens none.
#include <cerrno>

#include "backends/shared_backend.h"
#include "service/service_client.h"

namespace qv {

namespace sim {
// A name, so that "shared" still reads as a choice: it finds nothing here.
std::string defaultServiceSocket() { return "qvctrl-sim.sock"; }
}  // namespace sim

SharedBackend::SharedBackend(const std::string&) {}

bool SharedBackend::enumerate(std::vector<HidInterfaceInfo>& interfaces) {
    interfaces.clear();
    lastError_ = ENOSYS;
    return false;
}

std::unique_ptr<HidDevice> SharedBackend::openPath(const std::string&) {
    lastError_ = ENOSYS;
    return nullptr;
}

// Nothing opens here, so there is nothing to lock.
std::unique_ptr<DeviceLock> SharedBackend::lockFor(const std::string&) { return nullptr; }

std::string SharedBackend::listProblem() const {
    return "the controllers of qvctrl-sim are served over a Unix socket, which this system has none of";
}

}  // namespace qv
