#pragma once
// A controller belongs to one program at a time: an exclusive lock across
// processes, named from the device path, held while the link is open. One
// file per platform implements it (controller_lock_posix.cpp, _windows.cpp).

#include <chrono>
#include <cstdint>
#include <string>

namespace qv {

class ControllerLock {
public:
    ControllerLock() = default;
    ~ControllerLock() { release(); }
    ControllerLock(const ControllerLock&) = delete;
    ControllerLock& operator=(const ControllerLock&) = delete;

    // Takes the lock for `name`: 0 when this program may go on (also when no
    // lock file can be made at all: a lock must never lock a user out), else
    // the platform's "busy" error code, with holder() telling who has it.
    int acquire(const std::string& name);
    void release();
    bool held() const { return handle_ != kNone; }
    // Who held the lock at the last refusal: "qvctrl-cli (process 1234)", or
    // "another program" when it did not say.
    const std::string& holder() const { return holder_; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    std::string holder_;
};

// While firmware is written the controller leaves the bus and comes back as
// its loader under another path, which no device lock covers yet. The program
// that updates holds this lock (shared: several programs may update several
// controllers at once), and the others leave loaders alone meanwhile.
class FirmwareUpdateLock {
public:
    FirmwareUpdateLock();  // never stops the update: without a lock file it goes on
    ~FirmwareUpdateLock();
    FirmwareUpdateLock(const FirmwareUpdateLock&) = delete;
    FirmwareUpdateLock& operator=(const FirmwareUpdateLock&) = delete;

private:
    std::intptr_t handle_ = -1;
};

// acquire(), tried again for up to `wait` while another program holds it (it
// may be between two of its steps, or finishing a short command).
int acquireWaiting(ControllerLock& lock, const std::string& name, std::chrono::milliseconds wait);

// The platform's error code for a controller another program holds.
int lockBusyError();

// Whether another program holds a FirmwareUpdateLock (this one's own do not
// count: its update is the one that looks for the loader).
bool anotherProgramUpdatesFirmware();

// What this program calls itself in the lock it holds ("qvctrl"); set at start.
void setLockOwnerName(const std::string& name);
const std::string& lockOwnerName();

// The lock file for `name`: in $QVCTRL_LOCK_DIR when set, else the system's
// runtime lock folder (/run/lock, shared by every user of the machine), else
// $XDG_RUNTIME_DIR, else the temporary folder. The name is made safe for a
// file name: every character but letters and digits becomes '_'.
std::string controllerLockPath(const std::string& name);

// "qvctrl-cli (process 1234)" from the text a holder leaves in its lock file
// ("qvctrl-cli 1234"); "another program" when that says nothing usable.
std::string describeLockHolder(const std::string& text);

}  // namespace qv
