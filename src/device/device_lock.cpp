#include "device/device_lock.h"

#include <thread>

namespace qv {

DeviceLock::Result takeWaiting(DeviceLock& lock, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const DeviceLock::Result result = lock.take();
        if (result != DeviceLock::Result::Busy || std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qv
