#include "device/device_lock.h"

#include <thread>

namespace qv {

DeviceLock::Result takeWaiting(DeviceLock& lock, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string lastHolder;
    int lastBusyError = 0;
    for (;;) {
        const DeviceLock::Result result = lock.take();
        if (result == DeviceLock::Result::Failed && !lastHolder.empty()) {
            // The holder moved the controller on while we waited (to its
            // loader and back, a reset): its path went with it. What is known
            // is that another program had it, not that there is nothing.
            lock.holder_ = lastHolder;
            lock.error_ = lastBusyError;
            lock.problem_.clear();
            return DeviceLock::Result::Busy;
        }
        if (result != DeviceLock::Result::Busy || std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        lastHolder = lock.holder();
        lastBusyError = lock.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qv
