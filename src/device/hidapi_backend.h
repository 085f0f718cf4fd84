#pragma once
// Real controllers through hidapi (hidraw on Linux, the native HID stacks on
// Windows and macOS).

#include <mutex>

#include "device/hid_backend.h"

namespace qv {

// hid_init and hid_exit act on the whole process: the library is set up by
// the first user and shut down by the last, never under another user's feet.
class HidapiLibraryUsers {
public:
    using Call = int (*)();
    HidapiLibraryUsers(Call init, Call exit) : init_(init), exit_(exit) {}

    // True when the library is ready for this user; a failed set-up is tried
    // again by the next acquire.
    bool acquire();
    void release();
    int users() const;

    static HidapiLibraryUsers& process();

private:
    Call init_;
    Call exit_;
    mutable std::mutex mutex_;
    int users_ = 0;
};

class HidapiBackend : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
    std::unique_ptr<HidDevice> openPath(const std::string& path) override;
    int lastError() const override { return lastError_; }
    std::string lastErrorText() const override { return lastErrorText_; }
    // Why nothing can be listed: hidapi did not start (Windows without the
    // calls it needs), in its own words.
    std::string listProblem() const override { return startProblem_; }
    // A device of the system: every program locks it on the device itself.
    std::unique_ptr<DeviceLock> lockFor(const std::string& path) override { return systemDeviceLock(path); }

private:
    bool initialised_ = false;
    std::string startProblem_;
    int lastError_ = 0;
    std::string lastErrorText_;
};

}  // namespace qv
