#pragma once
// A controller belongs to one program at a time. The lock lives on the
// controller itself: its hidraw node (flock), its kernel object on Windows,
// or the simulator service that serves it. Whoever may open the controller
// may lock it, and there is no shared folder where a file could be planted.
// A lock that cannot be taken for any reason but another holder is a
// failure, never a reason to go on without it.

#include <chrono>
#include <memory>
#include <string>

namespace qv {

class DeviceLock {
public:
    enum class Result { Taken, Busy, Failed };

    virtual ~DeviceLock() = default;
    // Takes the lock without waiting (Taken at once when this one holds it).
    virtual Result take() = 0;
    virtual void give() = 0;
    virtual bool held() const = 0;
    // Held, and on the device its path names now: a replug leaves the lock
    // on the device that went while a new one appears under the same name,
    // which another program can lock. A kept lock is trusted across a
    // reconnect only while this says so.
    virtual bool onCurrentNode() const = 0;

    // After Busy: who holds it, as the system names it ("qvctrl-cli
    // (process 1234)", "another program" when the system does not say).
    // After Failed: what went wrong, for the user.
    const std::string& holder() const { return holder_; }
    const std::string& problem() const { return problem_; }
    // The platform error of the last Failed or Busy (0 after Taken).
    int error() const { return error_; }

protected:
    friend Result takeWaiting(DeviceLock& lock, std::chrono::milliseconds wait);
    std::string holder_;
    std::string problem_;
    int error_ = 0;
};

// take(), tried again for up to `wait` while another program holds it (it
// may be between two of its steps, or finishing a short command). A device
// that went while its holder had it stays Busy, named by that holder.
DeviceLock::Result takeWaiting(DeviceLock& lock, std::chrono::milliseconds wait);

// The lock of the system device at `path` (a hidraw node on Linux, a device
// interface on Windows); one file per platform implements it.
std::unique_ptr<DeviceLock> systemDeviceLock(const std::string& path);

// "qvctrl-cli (process 1234)" for a process, from what the system says about
// it (its command name); "process 1234" when it says nothing.
std::string describeProcess(long pid);

}  // namespace qv
