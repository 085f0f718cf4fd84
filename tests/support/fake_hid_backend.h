#pragma once
// A scripted HID backend that records every report. Protocol tests use it
// instead of the simulator, so that a misunderstanding shared by the link and
// the simulator cannot hide.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "device/protocol.h"

namespace qv::test {

using Report = std::array<std::uint8_t, kReportSize>;

struct FakeBus {
    std::vector<HidInterfaceInfo> interfaces;
    // Each listing after the next one takes the front of these in turn (a
    // device re-enumerating between a listing and its open).
    std::deque<std::vector<HidInterfaceInfo>> laterListings;
    bool enumerateFails = false;
    std::map<std::string, int> openErrors;  // path -> platform error of a refused open
    std::string openErrorText;              // the platform's text for such an open

    // Every exchange in order: set-feature requests and get-feature replies.
    struct Exchange {
        bool toDevice;
        Report bytes;  // for get-feature: the buffer as the host handed it in
    };
    std::vector<Exchange> exchanges;
    std::deque<Report> replies;     // served in order; zeros when empty
    int failExchangeAt = -1;        // index into `exchanges` whose call fails
    std::map<int, int> shortTransfers;  // index into `exchanges` -> bytes that call moves
    std::set<int> failSendCodes;    // set-feature of these codes fails
    bool failAllReads = false;

    // The appearance a device opened now reaches (HidDevice::node()): a
    // test changes it where the device would be replugged.
    std::string node = "node 1";

    // Where each device's lock lives: a file per path in this folder, locked
    // with the system's real device lock (none when empty).
    std::string lockFolder;

    int enumerations = 0;
    int opens = 0;
    int closes = 0;
    std::vector<std::string> openedPaths;

    std::vector<Report> sent() const;  // just the set-feature requests
    int readCount() const;
};

class FakeHidBackend : public HidBackend {
public:
    explicit FakeHidBackend(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)) {}

    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
    std::unique_ptr<HidDevice> openPath(const std::string& path) override;
    int lastError() const override { return lastError_; }
    std::string lastErrorText() const override { return lastErrorText_; }
    std::unique_ptr<DeviceLock> lockFor(const std::string& path) override;

private:
    std::shared_ptr<FakeBus> bus_;
    int lastError_ = 0;
    std::string lastErrorText_;
};

// The file that stands for the device at `path` in a lock folder (made
// when missing, as a device node is there while the device is).
std::string lockFileFor(const std::string& folder, const std::string& path);

HidInterfaceInfo interfaceInfo(const std::string& path, std::uint16_t vendorId,
                               std::uint16_t productId, std::uint16_t usagePage = kVendorUsagePage,
                               std::uint16_t usage = kVendorUsage);

}  // namespace qv::test
