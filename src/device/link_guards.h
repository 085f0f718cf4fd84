#pragma once
// The only ways a program changes which controller the link talks to and
// whether its lock is kept: each is set on entry and put back on every way
// out, so that no early return leaves the link on another controller or
// holding a controller nobody uses.

#include <string>

#include "device/controller_link.h"

namespace qv {

// Discovery takes `device` alone while this lives (a window's step for its
// controller, one controller of a listing read in turn).
class ChosenDevice {
public:
    ChosenDevice(ControllerLink& link, const std::string& device)
        : link_(link), saved_(link.wantedDevice()), savedBy_(link.wantedBy()) {
        link_.setWantedDevice(device, device == saved_ ? savedBy_ : WantedBy::Name);
    }
    ~ChosenDevice() { link_.setWantedDevice(saved_, savedBy_); }
    ChosenDevice(const ChosenDevice&) = delete;
    ChosenDevice& operator=(const ChosenDevice&) = delete;

private:
    ControllerLink& link_;
    std::string saved_;
    WantedBy savedBy_;
};

// Discovery takes only the device an update follows (its loader, then the
// controller back at its place), and what was wanted before afterwards.
class FollowedDevice {
public:
    explicit FollowedDevice(ControllerLink& link)
        : link_(link), saved_(link.wantedDevice()), savedBy_(link.wantedBy()) {}
    ~FollowedDevice() { link_.setWantedDevice(saved_, savedBy_); }
    FollowedDevice(const FollowedDevice&) = delete;
    FollowedDevice& operator=(const FollowedDevice&) = delete;
    void follow(const std::string& device) { link_.setWantedDevice(device, WantedBy::Update); }

private:
    ControllerLink& link_;
    std::string saved_;
    WantedBy savedBy_;
};

// The controller stays this program's while this lives, also while the link
// reconnects in between (a calibration, the test scan, a firmware update).
// Where that spans several window steps, the window holds one in a
// std::optional made and reset on the device thread.
class KeptLock {
public:
    explicit KeptLock(ControllerLink& link) : link_(link), saved_(link.keepsLockBetweenSteps()) {
        link_.keepLockBetweenSteps(true);
    }
    ~KeptLock() { link_.keepLockBetweenSteps(saved_); }
    KeptLock(const KeptLock&) = delete;
    KeptLock& operator=(const KeptLock&) = delete;

private:
    ControllerLink& link_;
    bool saved_;
};

}  // namespace qv
