#include "device/controller_link.h"

#include "device/device_location.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/controller_state.h"
#include "device/device_table.h"
#include "device/log_console.h"
#include "device/platform_error.h"

namespace qv {

ControllerLink::ControllerLink(std::unique_ptr<HidBackend> backend) : backend_(std::move(backend)) {}

ControllerLink::~ControllerLink() { closeLink(); }

ControllerLink& ControllerLink::instance() {
    // Never freed: the update thread may still be inside a command at exit.
    // It starts without a backend: the program hands in the one it chose.
    static ControllerLink* link = new ControllerLink(nullptr);
    return *link;
}

void ControllerLink::setBackend(std::unique_ptr<HidBackend> backend) {
    closeLink();
    backend_ = std::move(backend);
}

bool isConfigurationCollection(const HidInterfaceInfo& info) {
    return deviceKindFor(info.vendorId, info.productId) != kNoDevice && info.usagePage == kVendorUsagePage &&
           info.usage == kVendorUsage;
}

void ControllerLink::setWantedDevice(const std::string& device, WantedBy by) {
    wantedBy_ = device.empty() ? WantedBy::First : by;
    if (device != wanted_) {
        if (!matches(openInfo_, device)) {
            closeLink();
        }
        wanted_ = device;
    }
}

HidInterfaceInfo ControllerLink::decideController(const std::string& named) {
    const WantedBy by = named.empty() ? WantedBy::First : WantedBy::Name;
    std::vector<HidInterfaceInfo> interfaces;
    if (backend_ != nullptr && backend_->enumerate(interfaces)) {
        for (const HidInterfaceInfo& info : interfaces) {
            if (isConfigurationCollection(info) && matches(info, named)) {
                setWantedDevice(deviceName(info), by);
                return info;
            }
        }
    }
    // Named but not there (yet): discovery waits for that one and says so.
    setWantedDevice(named, by);
    return HidInterfaceInfo();
}

void ControllerLink::stayOnOpenController() {
    if (open_) {
        setWantedDevice(deviceName(openInfo_), wantedBy_);
    }
}

bool ControllerLink::matches(const HidInterfaceInfo& info, const std::string& device) {
    return device.empty() || sameDeviceName(info.path, device) ||
           (!info.location.empty() && sameDeviceName(info.location, device));
}

bool ControllerLink::leftToItsUpdate(const HidInterfaceInfo& info) const {
    const std::uint8_t kind = deviceKindFor(info.vendorId, info.productId);
    return wantedBy_ == WantedBy::First && isLoader(kind) &&
           info.age >= std::chrono::milliseconds(0) && info.age < kFreshLoader;
}

bool ControllerLink::openLink(ControllerState& state) {
    if (refused_) {
        return false;
    }
    if (open_) {
        return true;
    }
    // A node that went between the listing and its open was re-enumerating
    // (a controller leaving its loader, a replug): what is there now is read
    // once more, rather than telling of a device that no longer exists.
    if (discoverAndOpen(state)) {
        return true;
    }
    if (discovery_.openFailure != OpenErrorKind::Other || !deviceWentAway(discovery_.error)) {
        return false;
    }
    return discoverAndOpen(state);
}

bool ControllerLink::discoverAndOpen(ControllerState& state) {
    discovery_ = DiscoveryReport();
    failureLines_.clear();
    std::vector<HidInterfaceInfo> interfaces;
    if (backend_ == nullptr || !backend_->enumerate(interfaces)) {
        discovery_.listProblem = backend_ != nullptr ? backend_->listProblem() : std::string();
        handle_.reset();
        state.deviceKind = kNoDevice;
        return false;
    }
    for (const HidInterfaceInfo& info : interfaces) {
        if (!wanted(info)) {
            continue;
        }
        if (leftToItsUpdate(info)) {
            discovery_.sawController = true;
            discovery_.freshLoader = info.path;
            break;
        }
        discovery_.wantedListed = discovery_.wantedListed || !wanted_.empty();
        std::unique_ptr<HidDevice> device = probeDevice(info, kVendorUsagePage, kVendorUsage, state);
        discovery_.sawController = discovery_.sawController ||
                                   deviceKindFor(info.vendorId, info.productId) != kNoDevice;
        if (device != nullptr) {
            discovery_.openFailure = OpenErrorKind::None;
            handle_ = std::move(device);
            open_ = true;
            openInfo_ = info;
            tellFailureLines();  // an interface before this one refused
            toldLines_.clear();
            return true;
        }
        // The first controller's configuration collection is the one meant:
        // held, not lockable, refused or gone, the next controller is not the
        // one the user meant (a write would reach another unit).
        if (discovery_.openFailure != OpenErrorKind::None) {
            break;
        }
    }
    if (!discovery_.sawController) {
        toldLines_.clear();  // unplugged: the next failure is news again
    }
    tellFailureLines();
    state.deviceKind = kNoDevice;
    return false;
}

void ControllerLink::failureLine(const std::string& line) { failureLines_.push_back(line); }

void ControllerLink::tellFailureLines() {
    if (failureLines_.empty() || failureLines_ == toldLines_) {
        return;
    }
    for (const std::string& line : failureLines_) {
        logConsole("%s", line.c_str());
    }
    toldLines_ = std::move(failureLines_);
    failureLines_.clear();
}

std::unique_ptr<HidDevice> ControllerLink::probeDevice(const HidInterfaceInfo& info,
                                                       std::uint16_t usagePage, std::uint16_t usage,
                                                       ControllerState& state) {
    const std::uint8_t kind = deviceKindFor(info.vendorId, info.productId);
    if (kind == kNoDevice) {
        return nullptr;
    }
    // Set before the collection test: a supported device's other collections
    // still tell what kind of device is attached.
    state.deviceKind = kind;
    if (info.usage != usage || info.usagePage != usagePage) {
        return nullptr;
    }
    // Another program on the same controller would mix its reports with
    // ours (a poll between the blocks of a firmware write).
    if (!lockForOpen(info)) {
        return nullptr;
    }
    std::unique_ptr<HidDevice> device = backend_->openPath(info.path);
    if (device == nullptr) {
        if (!keepLock_) {
            dropLock();
        }
        // A failed open always has an error: 0 would read as success.
        const int error = backend_->lastError();
        failureLine("error = " + std::to_string(error != 0 ? error : -1) + "\n");
        const std::string text = backend_->lastErrorText();
        if (!text.empty()) {
            failureLine(text + "\n");
        }
        noteOpenFailure(info.path, error != 0 ? error : -1);
    }
    return device;
}

void ControllerLink::noteOpenFailure(const std::string& path, int error) {
    // The first refused interface tells the story; later ones add nothing.
    if (discovery_.openFailure == OpenErrorKind::None) {
        discovery_.openFailure = classifyOpenError(error);
        discovery_.path = path;
        discovery_.error = error;
    }
}

bool ControllerLink::lockForOpen(const HidInterfaceInfo& info) {
    const std::string& path = info.path;
    // Kept across a reconnect, and still on this node in this place: after
    // a replug it would lock the node that went while another program may
    // hold the new one under the same name. Otherwise it is taken again
    // below, and another holder now is a refusal.
    if (lock_ != nullptr && lockPath_ == path && lock_->held() && lockLocation_ == info.location &&
        lock_->onCurrentNode()) {
        return true;
    }
    dropLock();
    lock_ = backend_->lockFor(path);
    if (lock_ == nullptr) {
        return true;  // a device of this process alone
    }
    lockPath_ = path;
    lockLocation_ = info.location;
    const DeviceLock::Result result = takeWaiting(*lock_, lockWait_);
    if (result == DeviceLock::Result::Taken) {
        return true;
    }
    if (result == DeviceLock::Result::Busy) {
        failureLine("error = " + std::to_string(deviceBusyError()) + "\n");
        failureLine(path + " is held by " + lock_->holder() + "\n");
        noteOpenFailure(path, deviceBusyError());
        discovery_.holder = lock_->holder();
    } else {
        const int error = lock_->error() != 0 ? lock_->error() : -1;
        failureLine("error = " + std::to_string(error) + "\n");
        failureLine(lock_->problem() + "\n");
        noteOpenFailure(path, error);
        // A node this user may not open, or one that went, is refused as its
        // open would be; anything else is a lock we cannot take.
        if (!lockRefusalIsOpenRefusal(error)) {
            discovery_.lockProblem = lock_->problem();
        }
    }
    dropLock();
    return false;
}

void ControllerLink::dropLock() {
    lock_.reset();  // gives it back
    lockPath_.clear();
    lockLocation_.clear();
}

bool ControllerLink::closeLink() {
    if (!open_) {
        return false;
    }
    const bool closed = handle_->close();
    handle_.reset();
    open_ = false;
    openInfo_ = HidInterfaceInfo();
    if (!keepLock_) {
        dropLock();
    }
    return closed;
}

void ControllerLink::keepLockBetweenSteps(bool keep) {
    keepLock_ = keep && (open_ || (lock_ != nullptr && lock_->held()));
    if (!keepLock_ && !open_) {
        dropLock();
    }
}

void ControllerLink::beginStep() {
    if (!lend_ || !open_ || lock_ == nullptr || lock_->held()) {
        return;
    }
    if (lock_->take() != DeviceLock::Result::Taken) {
        closeLink();  // the step's first command finds out how long it is held
    }
}

void ControllerLink::endStep() {
    if (lend_ && open_ && !keepLock_ && lock_ != nullptr) {
        lock_->give();
    }
}

void ControllerLink::beginRequest(std::uint8_t code) {
    std::memset(report, 0, sizeof report);
    report[0] = kReportId;
    report[1] = code;
}

bool ControllerLink::transferComplete(int count) {
    // A short transfer leaves stale bytes in the buffer: never decode them.
    return count >= static_cast<int>(kReportSize);
}

void ControllerLink::trace(std::uint8_t code, bool toDevice, bool ok) {
    trace_[traceCount_ % kTraceLength] = LinkTraceEntry{code, toDevice, ok};
    ++traceCount_;
}

std::vector<LinkTraceEntry> ControllerLink::recentTrace() const {
    std::vector<LinkTraceEntry> entries;
    const std::size_t first = traceCount_ > kTraceLength ? traceCount_ - kTraceLength : 0;
    for (std::size_t k = first; k < traceCount_; ++k) {
        entries.push_back(trace_[k % kTraceLength]);
    }
    return entries;
}

bool ControllerLink::sendReport(bool checked) {
    const bool sent = open_ && transferComplete(handle_->sendFeatureReport(report, kReportSize));
    trace(report[1], true, sent);
    if (!sent && checked) {
        closeLink();
    }
    return sent;
}

bool ControllerLink::readReply(std::uint8_t* destination, bool checked) {
    // A reply is traced under the code of the request it answers, taken
    // before the reply may overwrite the report buffer.
    const std::uint8_t code = report[1];
    destination[0] = kReportId;
    const bool read = open_ && transferComplete(handle_->getFeatureReport(destination, kReportSize));
    trace(code, false, read);
    if (!read && checked) {
        closeLink();
    }
    return read;
}

bool openLink() { return ControllerLink::instance().openLink(ControllerState::instance()); }

bool closeLink() { return ControllerLink::instance().closeLink(); }

}  // namespace qv
