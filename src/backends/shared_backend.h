#pragma once
// Controllers served by qvctrl-sim: every program that uses the same socket
// talks to the same simulated controllers, whose state lasts as long as the
// service runs.

#include <memory>
#include <string>

#include "device/hid_backend.h"
#include "service/service_client.h"

namespace qv {

class SharedBackend : public HidBackend {
public:
    explicit SharedBackend(const std::string& socketPath);

    // False when the service cannot be reached: no controller is there then.
    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
    std::unique_ptr<HidDevice> openPath(const std::string& path) override;
    int lastError() const override { return lastError_; }
    std::string listProblem() const override;
    // One controller of the service, shared by every program: the service
    // itself gives it to one program at a time.
    std::unique_ptr<DeviceLock> lockFor(const std::string& path) override;

private:
    std::shared_ptr<sim::ServiceClient> client_;
    int lastError_ = 0;
};

}  // namespace qv
