#pragma once
// Window tests: waits until the device thread has run every step posted so
// far and the windows have applied the results (a condition wait, no sleep).

#include <string>

#include "device/controller_link.h"
#include "ui/device/device_thread.h"

namespace qv::test {

inline void settle() {
    if (DeviceThread::exists()) {
        DeviceThread::current().settle();
    }
    // Ordered after whoever held the record last (an update worker, too).
    DeviceThread::Borrow record;
}

// No controller chosen: the windows take the first they find, as at a start
// without --device. Each window test starts so.
inline void forgetChosenController() {
    settle();
    if (DeviceThread::exists()) {
        DeviceThread::current().noteWindowController(std::string());
    }
    ControllerLink::instance().setWantedDevice(std::string());
}

}  // namespace qv::test
