/*
 * Plays a HID device from a test's script. The backend and the devices it opens share one FakeBus,
 * which holds the listings, replies and failures the test has set up and takes the record of what
 * was done. Each feature report in either direction joins one list of exchanges, and the list's
 * length before that is the index by which scripted failures and short transfers are picked. Lock
 * files are real files, one per device path, in the folder the test names.
 */
#include "support/fake_hid_backend.h"

#include <cctype>
#include <fstream>

#include <cstring>

namespace qv::test {

namespace {

class FakeDevice : public HidDevice {
public:
    // The node is copied at opening, so a later change of the bus's node reaches only devices
    // opened after it.
    explicit FakeDevice(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)), node_(bus_->node) {}

    int sendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        Report report{};
        std::memcpy(report.data(), data, std::min(length, report.size()));
        // Both scripted outcomes are looked up before the exchange is recorded, as its index is
        // the list's present size. The code is the byte after the report id.
        const bool fail = failsNow() || bus_->failSendCodes.count(data[1]) != 0;
        const int shortCount = shortCountNow();
        bus_->exchanges.push_back({true, report});
        if (length != kReportSize || fail) {
            return -1;
        }
        return shortCount >= 0 ? shortCount : static_cast<int>(length);
    }

    int getFeatureReport(std::uint8_t* data, std::size_t length) override {
        Report handedIn{};
        std::memcpy(handedIn.data(), data, std::min(length, handedIn.size()));
        const bool fail = failsNow() || bus_->failAllReads;
        const int shortCount = shortCountNow();
        bus_->exchanges.push_back({false, handedIn});
        // A failed read leaves the queue alone, so the next read that works gets the reply this
        // one would have had.
        if (fail || length != kReportSize) {
            return -1;
        }
        Report reply{};
        if (!bus_->replies.empty()) {
            reply = bus_->replies.front();
            bus_->replies.pop_front();
        }
        if (shortCount >= 0) {
            // A short transfer moves only its first bytes; the rest stays stale.
            std::memcpy(data, reply.data(), std::min<std::size_t>(shortCount, kReportSize));
            return shortCount;
        }
        std::memcpy(data, reply.data(), kReportSize);
        return static_cast<int>(length);
    }

    bool close() override {
        ++bus_->closes;
        return true;
    }

    std::string node() const override { return node_; }

private:
    // Gives -1 for a full transfer, since 0 is itself a valid short count.
    int shortCountNow() const {
        auto found = bus_->shortTransfers.find(static_cast<int>(bus_->exchanges.size()));
        return found != bus_->shortTransfers.end() ? found->second : -1;
    }

    bool failsNow() const {
        return bus_->failExchangeAt >= 0 &&
               static_cast<int>(bus_->exchanges.size()) == bus_->failExchangeAt;
    }

    std::shared_ptr<FakeBus> bus_;
    std::string node_;
};

}  // namespace

std::vector<Report> FakeBus::sent() const {
    std::vector<Report> requests;
    for (const Exchange& exchange : exchanges) {
        if (exchange.toDevice) {
            requests.push_back(exchange.bytes);
        }
    }
    return requests;
}

int FakeBus::readCount() const {
    int count = 0;
    for (const Exchange& exchange : exchanges) {
        count += exchange.toDevice ? 0 : 1;
    }
    return count;
}

bool FakeHidBackend::enumerate(std::vector<HidInterfaceInfo>& interfaces) {
    ++bus_->enumerations;
    if (bus_->enumerateFails) {
        return false;
    }
    interfaces = bus_->interfaces;
    // Moved up only after this listing was handed out: the first call gives `interfaces`, the
    // second the front of `laterListings`. Once those run out, the last listing repeats.
    if (!bus_->laterListings.empty()) {
        bus_->interfaces = std::move(bus_->laterListings.front());
        bus_->laterListings.pop_front();
    }
    return true;
}

std::unique_ptr<HidDevice> FakeHidBackend::openPath(const std::string& path) {
    ++bus_->opens;
    auto refused = bus_->openErrors.find(path);
    if (refused != bus_->openErrors.end()) {
        // Set by a refused open alone; a later open that works does not clear it.
        lastError_ = refused->second;
        lastErrorText_ = bus_->openErrorText;
        return nullptr;
    }
    bus_->openedPaths.push_back(path);
    return std::make_unique<FakeDevice>(bus_);
}

namespace {

std::string lockFilePath(const std::string& folder, const std::string& path) {
    std::string name;
    for (const char c : path) {
        // "/dev/hidraw0" becomes "_dev_hidraw0", a plain file name without folders.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return folder + "/" + name;
}

}  // namespace

std::string lockFileFor(const std::string& folder, const std::string& path) {
    const std::string file = lockFilePath(folder, path);
    // Append mode makes a missing file and leaves the content of an existing one as it is.
    std::ofstream(file, std::ios::app).flush();
    return file;
}

std::unique_ptr<DeviceLock> FakeHidBackend::lockFor(const std::string& path) {
    return bus_->lockFolder.empty() ? nullptr : systemDeviceLock(lockFilePath(bus_->lockFolder, path));
}

HidInterfaceInfo interfaceInfo(const std::string& path, std::uint16_t vendorId,
                               std::uint16_t productId, std::uint16_t usagePage,
                               std::uint16_t usage) {
    return HidInterfaceInfo{path, vendorId, productId, usagePage, usage, {}};
}

}  // namespace qv::test
