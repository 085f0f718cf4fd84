#pragma once
// Window tests: waits until the device thread has run every step posted so
// far and the windows have applied the results (a condition wait, no sleep).

#include "ui/device/device_thread.h"

namespace qv::test {

inline void settle() {
    if (DeviceThread::exists()) {
        DeviceThread::current().settle();
    }
    // Ordered after whoever held the record last (an update worker, too).
    DeviceThread::Borrow record;
}

}  // namespace qv::test
