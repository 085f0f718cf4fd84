#pragma once
// Discovery takes only the device an update follows (its loader, then the
// controller back at its place), and what the user chose again afterwards.

#include <string>

#include "device/controller_link.h"

namespace qv {

class FollowedDevice {
public:
    explicit FollowedDevice(ControllerLink& link) : link_(link), saved_(link.wantedDevice()) {}
    ~FollowedDevice() { link_.setWantedDevice(saved_); }
    FollowedDevice(const FollowedDevice&) = delete;
    FollowedDevice& operator=(const FollowedDevice&) = delete;
    void follow(const std::string& device) { link_.setWantedDevice(device); }

private:
    ControllerLink& link_;
    std::string saved_;
};

}  // namespace qv
