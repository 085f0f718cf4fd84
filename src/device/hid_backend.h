#pragma once
// The one seam between the controller protocol and the operating system's HID
// stack. Discovery rules live above it (ControllerLink); a backend only lists
// interfaces and moves 64-byte feature reports.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_lock.h"

namespace qv {

// One top-level collection of a HID interface, as the platform lists it.
struct HidInterfaceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
    // Where the controller is plugged in (the USB port path on Linux, the
    // location path on Windows): it stays the same when the controller
    // re-enumerates as its loader under another path. Empty when unknown.
    std::string location;
    // How long ago it appeared, where the platform tells; negative when not.
    std::chrono::milliseconds age{-1};
};

// What a controller is known by for a whole run (--device, the backup note,
// a window's steps): its location, which stays the same through its loader
// and a replug; its path where the system gives no location.
inline std::string deviceName(const HidInterfaceInfo& info) {
    return info.location.empty() ? info.path : info.location;
}

class HidDevice {
public:
    virtual ~HidDevice() = default;
    // `data[0]` is the report id; `length` is always the full report size.
    // Both transfers return the number of bytes moved, report id included, or
    // -1; the link treats anything short of `length` as a failure.
    virtual int sendFeatureReport(const std::uint8_t* data, std::size_t length) = 0;
    // Reads into `data`, whose byte 0 holds the report id on entry.
    virtual int getFeatureReport(std::uint8_t* data, std::size_t length) = 0;
    // The platform's result of closing the handle.
    virtual bool close() = 0;
    // Which appearance of the device this handle reached: the same for two
    // handles on one appearance, another after the device left the bus and
    // came back (a replug, a restart), even under the same path. Empty when
    // the platform cannot tell.
    virtual std::string node() const = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // False when the platform cannot give a list at all.
    virtual bool enumerate(std::vector<HidInterfaceInfo>& interfaces) = 0;
    // Opens `path` for reading and writing; null on failure (see lastError).
    virtual std::unique_ptr<HidDevice> openPath(const std::string& path) = 0;
    // The platform error code of the last failed open (never 0 after a
    // failure; -1 when the platform gave no code).
    virtual int lastError() const = 0;
    // What the platform said about the last failed open, when it said more
    // than a code; may be empty.
    virtual std::string lastErrorText() const { return std::string(); }
    // Why the last enumerate() gave no list, when there is more to say than
    // "no controller" (a service that cannot be reached); may be empty.
    virtual std::string listProblem() const { return std::string(); }
    // The lock a program holds while it uses the device at `path`, which
    // every other program sees; null for a device that lives in this
    // process alone. Every backend says which it gives.
    virtual std::unique_ptr<DeviceLock> lockFor(const std::string& path) = 0;
    // Why this backend answers no more although nothing was unplugged (a
    // replay that has left its recording); empty while it answers.
    virtual std::string endedBecause() const { return std::string(); }
};

}  // namespace qv
