#pragma once
// The single link to the controller's configuration collection: discovery,
// the one report buffer and the close-on-failure policy shared by every command.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/device_lock.h"
#include "device/hid_backend.h"
#include "device/platform_error.h"
#include "device/protocol.h"

namespace qv {

struct ControllerState;

// One exchange as the support trace keeps it: the command code and whether
// the transfer went through; never the report's contents.
struct LinkTraceEntry {
    std::uint8_t code = 0;
    bool toDevice = true;
    bool ok = true;
};

// What the last discovery saw, for telling the user why no controller opened.
struct DiscoveryReport {
    bool sawController = false;  // a supported id pair was listed
    OpenErrorKind openFailure = OpenErrorKind::None;
    std::string path;  // of the interface that could not be opened
    int error = 0;
    std::string holder;       // who holds it, when another program does
    std::string lockProblem;  // why its lock could not be taken, when not for a holder
    std::string listProblem;  // why there was no list at all, when the backend says
    bool wantedListed = false;  // the wanted device was listed (as another collection, say)
    // A loader that appeared moments ago, left to the update that switched
    // its controller (see ControllerLink::kFreshLoader).
    std::string freshLoader;
};

// Whether `info` is a supported controller's configuration collection, the
// one every command talks to.
bool isConfigurationCollection(const HidInterfaceInfo& info);

// Why the link wants the device it wants. A loader that appeared moments ago
// belongs to the update that switched it: only a device the user named, or
// the update following it, takes it then.
enum class WantedBy { First, Name, Update };

class ControllerLink {
public:
    explicit ControllerLink(std::unique_ptr<HidBackend> backend);
    ~ControllerLink();
    ControllerLink(const ControllerLink&) = delete;
    ControllerLink& operator=(const ControllerLink&) = delete;

    // The process-wide link. It has no backend until the program sets one
    // (backends/backend_selection.h chooses it from QVCTRL_DEVICE).
    static ControllerLink& instance();

    // Replaces the backend (closing the link first). Null leaves no backend:
    // every discovery then finds nothing.
    void setBackend(std::unique_ptr<HidBackend> backend);
    HidBackend* backend() const { return backend_.get(); }

    // Ensures the link is open, discovering the controller when it is not.
    // Writes the kind of the device found (or 0) into state.deviceKind.
    bool openLink(ControllerState& state);
    // Closes an open link; false when it was not open.
    bool closeLink();
    // Only the controller at `device` is taken: a path as the platform lists
    // it, or a location (which stays the same across the loader and a
    // replug); empty takes the first that qualifies. Another choice closes a
    // link open on what the last one chose, unless it is what the new one
    // names too. Programs change it through the guards of chosen_device.h.
    void setWantedDevice(const std::string& device, WantedBy by = WantedBy::Name);
    const std::string& wantedDevice() const { return wanted_; }
    WantedBy wantedBy() const { return wantedBy_; }
    // A program decides its controller once, at its start, and works on it
    // alone until it ends (or the user picks another): the one `named` (a
    // path listed as a controller is taken by its location, so that it is
    // followed into its loader and through a replug), or else the first
    // controller listed now. Discovery takes wantedDevice() from now on
    // (nothing named and no controller there yet: the first that comes).
    // Returns the interface decided on, as listed (an empty path when none).
    HidInterfaceInfo decideController(const std::string& named);
    // The controller the link has open is the one wanted from now on (a
    // window that found its first controller).
    void stayOnOpenController();
    // Whether `info` is what setWantedDevice asked for.
    bool wanted(const HidInterfaceInfo& info) const { return matches(info, wanted_); }
    // Whether `info` is what `device` names (anything, when empty).
    static bool matches(const HidInterfaceInfo& info, const std::string& device);
    // Between an update's switch and its lock on the loader, the loader is
    // nobody's: without a wanted device, discovery leaves a loader younger
    // than this alone (the update looks for it every few tens of
    // milliseconds and locks it at once), and goes no further, as it does
    // at a held controller.
    static constexpr std::chrono::milliseconds kFreshLoader{5000};
    bool leftToItsUpdate(const HidInterfaceInfo& info) const;
    // A window's step made for another controller than the one wanted now is
    // refused: while set, no discovery runs and every command fails before it
    // reaches any device.
    void refuseCommands(bool refuse) { refused_ = refuse; }
    bool commandsRefused() const { return refused_; }
    bool isOpen() const { return open_; }
    // The interface the link has open (empty when closed).
    const HidInterfaceInfo& openInterface() const { return openInfo_; }
    // Which appearance of the device the link has open (HidDevice::node());
    // empty when closed or when the platform cannot tell.
    std::string openNode() const { return open_ ? handle_->node() : std::string(); }
    // Open on a device other programs can reach, and locked for this one.
    bool holdsLock() const { return open_ && lock_ != nullptr && lock_->held(); }
    // How long a discovery waits for another program to let go of a
    // controller before it counts as held (none unless set).
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }
    // The window lends its controller between its steps: the lock is held
    // while a step runs (and while keepLockBetweenSteps says so), so that
    // qvctrl-cli in a second terminal can use the controller the window
    // shows. A command-line program holds it as long as the link is open.
    void setLendBetweenSteps(bool lend) { lend_ = lend; }
    // Before a step: takes the lock back; when another program holds it now,
    // the link closes and the step's first command rediscovers (and waits).
    void beginStep();
    // After a step: lends the lock again, unless it is kept.
    void endStep();
    // The controller is in a state another program must not disturb (a
    // calibration, the test scan, a firmware update): the lock stays until
    // this is undone, also while the link reconnects in between (a failed
    // transfer closes the link; the next command opens it again under the
    // same lock).
    void keepLockBetweenSteps(bool keep);
    bool keepsLockBetweenSteps() const { return keepLock_; }
    class Step {
    public:
        explicit Step(ControllerLink& link) : link_(link) { link_.beginStep(); }
        ~Step() { link_.endStep(); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        ControllerLink& link_;
    };

    // The last discovery's account; unchanged while the link stays open.
    const DiscoveryReport& lastDiscovery() const { return discovery_; }

    // Checks one listed interface: a supported id pair sets state.deviceKind,
    // and the wanted collection is opened for reading and writing.
    std::unique_ptr<HidDevice> probeDevice(const HidInterfaceInfo& info, std::uint16_t usagePage,
                                           std::uint16_t usage, ControllerState& state);

    // Command skeleton pieces. A failed call that the command checks closes
    // the link; the next command rediscovers.
    void beginRequest(std::uint8_t code);  // clear, report id, code
    bool sendReport(bool checked);
    bool readReply(std::uint8_t* destination, bool checked);  // presets destination[0] to the id

    // The last exchanges, oldest first (at most kTraceLength).
    static constexpr std::size_t kTraceLength = 256;
    std::vector<LinkTraceEntry> recentTrace() const;

    // Whether a transfer's byte count covers the whole report.
    static bool transferComplete(int count);

    std::uint8_t report[kReportSize] = {};
    std::uint8_t readBack[kMaxBlockLength] = {};

private:
    // One listing and the open of the wanted controller in it.
    bool discoverAndOpen(ControllerState& state);
    void noteOpenFailure(const std::string& path, int error);
    // Takes the lock of the interface for an open (reusing a kept one that
    // still covers its node); false when another program holds it or it
    // cannot be taken.
    bool lockForOpen(const HidInterfaceInfo& info);
    void dropLock();
    // The lines of a failed open, said once per run of failed discoveries
    // (the poll retries every second), again when the error changes.
    void failureLine(const std::string& line);
    void tellFailureLines();

    void trace(std::uint8_t code, bool toDevice, bool ok);

    std::unique_ptr<HidBackend> backend_;
    DiscoveryReport discovery_;
    LinkTraceEntry trace_[kTraceLength];
    std::size_t traceCount_ = 0;  // total ever recorded
    std::unique_ptr<HidDevice> handle_;
    // The lock of the open device (null for one in this process); kept past
    // a close while keepLock_ says so.
    std::unique_ptr<DeviceLock> lock_;
    std::string lockPath_;
    std::string lockLocation_;  // where the locked device was plugged in
    std::string wanted_;
    WantedBy wantedBy_ = WantedBy::First;
    bool open_ = false;
    HidInterfaceInfo openInfo_;
    std::chrono::milliseconds lockWait_{0};
    bool lend_ = false;
    bool keepLock_ = false;
    bool refused_ = false;
    std::vector<std::string> failureLines_;  // of the discovery under way
    std::vector<std::string> toldLines_;     // of the run of failures so far
};

// The process-wide link on the process-wide record.
bool openLink();
bool closeLink();

// (int8(b) + add key) ^ mask in 32-bit arithmetic; byte-wide uses keep the low 8 bits.
inline std::int32_t descramble(std::uint8_t byte, std::int32_t mask) {
    return (static_cast<std::int32_t>(static_cast<std::int8_t>(byte)) + kScrambleAddKey) ^ mask;
}

}  // namespace qv
