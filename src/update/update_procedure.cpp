#include "update/update_procedure.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "device/controller_link.h"
#include "device/device_table.h"
#include "device/log_console.h"
#include "device/protocol.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "device/link_guards.h"
#include "update/local_time.h"
#include "files/user_file.h"
#include "update/server_request.h"

namespace qv {

namespace {

// The loader is looked for often, so that the update locks it moments after
// it appears (another program's discovery leaves a loader that new alone),
// for as long in all as the four waits of two seconds it always had.
constexpr auto kLoaderPoll = std::chrono::milliseconds(50);
constexpr auto kLoaderPatience = std::chrono::milliseconds(8000);
constexpr int kCopyStatusTries = 3;
constexpr auto kCopyStatusWait = std::chrono::milliseconds(1000);

void fail(ControllerState& state, std::int32_t result, std::int32_t stage) {
    state.updateState.store(result);
    state.updateStage = stage;
}

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

UpdateClock& updateClock() {
    static UpdateClock* clock = new UpdateClock{
        [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }, localTimeNow};
    return *clock;
}

std::string backupTimestamp(const std::tm& time) {
    return std::to_string(time.tm_year + 1900) + std::to_string(time.tm_mon + 1) +
           std::to_string(time.tm_mday) + std::to_string(time.tm_hour) + std::to_string(time.tm_min) +
           std::to_string(time.tm_sec);
}

std::string backupNote(const ControllerState& state, const std::string& controller) {
    return "customer = " + state.customerName + "\nUSER_VER = " + std::to_string(state.userVersionMajor) +
           "." + std::to_string(state.userVersionMinor) + "\nCORE_VER = " +
           std::to_string(state.coreVersionMajor) + "." + std::to_string(state.coreVersionMinor) +
           (controller.empty() ? std::string() : "\nCONTROLLER = " + controller);
}

std::string backupNotePath(const std::tm& time) { return "confback/qvctrl" + backupTimestamp(time) + ".conf"; }

bool writeBackupNote(const ControllerState& state, const std::tm& time, const std::string& controller,
                     std::string* writtenPath) {
    // The folder is made when missing and never taken through a link: a
    // planted one would put the note wherever it points.
    const std::string folder = "confback";
    const std::string stem = "qvctrl" + backupTimestamp(time);
    const std::string note = backupNote(state, controller);
    std::string path = backupNotePath(time);
    FileWrite written = makeFolder(folder);
    // A note is never overwritten: updates in the same second (several
    // controllers at once) each get their own, "-2", "-3" ... before ".conf".
    constexpr int kMaxSuffix = 99;
    for (int suffix = 1; written.ok() && suffix <= kMaxSuffix; ++suffix) {
        const std::string name = stem + (suffix > 1 ? "-" + std::to_string(suffix) : std::string()) + ".conf";
        path = folder + "/" + name;
        written = writeNewFile(folder, name, note, LineEnds::Text);
        if (written.fault == FileFault::Exists && suffix < kMaxSuffix) {
            written = FileWrite{};  // the next name
        } else {
            break;
        }
    }
    if (writtenPath != nullptr) {
        *writtenPath = path;
    }
    if (!written.ok()) {
        // The window's update goes on: the note is a courtesy copy there.
        logConsole("backup note %s could not be written\n", path.c_str());
        if (updateObserver().problem) {
            updateObserver().problem(written.problem);
        }
        return false;
    }
    return true;
}

std::int32_t convertImageText(FirmwareImageSlot& slot) {
    slot.imageLength = 0;
    const std::int32_t length = slot.textLength;
    std::int32_t p = 0;
    while (p < length && slot.imageLength < static_cast<std::int32_t>(FirmwareImageSlot::kImageCapacity)) {
        std::int32_t q = p;
        while (q < length && slot.text[q] == ' ') {
            ++q;
        }
        std::uint32_t value = 0;
        while (q < length && hexValue(slot.text[q]) >= 0) {
            value = (value << 4) | static_cast<std::uint32_t>(hexValue(slot.text[q]));
            ++q;
        }
        slot.image()[slot.imageLength++] = static_cast<std::uint8_t>(value & 0xFF);
        p += 3;
        while (p < length && hexValue(slot.text[p]) < 0) {
            ++p;
        }
    }
    return slot.imageLength;
}

bool imageTrailerValid(const FirmwareImageSlot& slot) {
    const std::int32_t n = slot.imageLength;
    if (n < kImageTrailer) {
        return false;
    }
    const std::uint8_t* image = slot.image();
    std::uint8_t checksum[16] = {};
    for (std::int32_t i = 0; i <= n - 17; ++i) {
        checksum[i % 16] ^= image[i];
    }
    return std::memcmp(image + n - 32, kImageMarker, 16) == 0 && std::memcmp(image + n - 16, checksum, 16) == 0;
}

UpdateObserver& updateObserver() {
    static UpdateObserver* observer = new UpdateObserver();
    return *observer;
}

int fetchFirmwareImage(ControllerState& state, FirmwareImageSlot& slot, const std::string& kind,
                       const std::string& versionText) {
    slot.textLength = 0;
    const std::string name = state.firmwareImageName(kind);
    if (serverRequest(slot, "FIRMWARE", state.productLine, state.productRelease, name, kind, versionText,
                      state) != 0) {
        fail(state, 5, 10);
        return -1;
    }
    return checkImageText(state, slot);
}

int loadImageFile(ControllerState& state, FirmwareImageSlot& slot, const std::string& path) {
    slot.textLength = 0;
    slot.collectMode = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        logConsole("image file %s cannot be read\n", path.c_str());
        fail(state, 5, 10);
        return -1;
    }
    // The text part of the slot holds what a server reply may hold; the hex
    // characters and spaces are kept as the scanner keeps them.
    int c = 0;
    bool tooLong = false;
    while ((c = std::fgetc(file)) != EOF) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ' ';
        if (!hex) {
            continue;
        }
        if (slot.textLength >= kMaxImageText + 1) {
            tooLong = true;
            break;
        }
        slot.text[slot.textLength++] = static_cast<std::uint8_t>(c);
    }
    std::fclose(file);
    if (tooLong) {
        fail(state, 7, 1);
        return -3;
    }
    return checkImageText(state, slot);
}

int checkImageText(ControllerState& state, FirmwareImageSlot& slot) {
    convertImageText(slot);
    if (!imageTrailerValid(slot)) {
        fail(state, 5, 11);
        return -2;
    }
    slot.imageLength -= kImageTrailer;
    if (slot.textLength < kMinImageText || slot.textLength > kMaxImageText) {
        fail(state, 7, 1);
        return -3;
    }
    return 0;
}

namespace {

void report(const std::string& step, int percent) {
    if (updateObserver().progress) {
        updateObserver().progress(step, percent);
    }
}

}  // namespace

int flashImage(ControllerState& state, FirmwareImageSlot& slot, std::uint8_t commitCode) {
    return flashImage(state, slot, commitCode, {});
}

int flashImage(ControllerState& state, FirmwareImageSlot& slot, std::uint8_t commitCode,
               const FlashSteps& steps) {
    const auto step = [&steps](const char* what, int percent) {
        if (!steps.image.empty()) {
            report(std::string(what) + " the " + steps.image + " image", percent);
        }
    };
    step("writing", steps.writePercent);
    if (blockWrite(slot.image(), slot.imageLength, state) != 1) {
        state.updateStage = 5;
        return -1;
    }
    step("reading back", steps.readBackPercent);
    std::uint8_t* readBack = ControllerLink::instance().readBack;
    if (blockRead(readBack, slot.imageLength, 0, state) != 1) {
        state.updateStage = 6;
        return -2;
    }
    for (std::int32_t i = 0; i < slot.imageLength; ++i) {
        if (readBack[i] != slot.image()[i]) {
            logConsole("i=%d , %d %d\n", i, readBack[i], slot.image()[i]);
            state.updateStage = 9;
            return -4;
        }
    }
    step("committing", steps.commitPercent);
    if (firmwareControl(commitCode, state) != 1) {
        state.updateStage = 7;
        return -3;
    }
    for (int attempt = 0; attempt < kCopyStatusTries; ++attempt) {
        updateClock().sleep(kCopyStatusWait);
        char status = 0;
        if (readFlashStatus(status, state) == 1 && status == kFlashCopied) {
            logConsole("copy tmp bin OK\n");
            return 0;
        }
    }
    return 0;  // the copy status is awaited, not required
}

namespace {

// Whether the last update sent the controller to its loader, or found it
// there.
std::atomic<bool>& wentToLoader() {
    static std::atomic<bool> went{false};
    return went;
}

}  // namespace

bool lastUpdateLeftInLoader(const ControllerState& state) {
    return state.updateState.load() != 64 && wentToLoader().load();
}

namespace {

UpdateOutcome saying(const char* text, const std::string& suffix, const char* button) {
    UpdateOutcome outcome;
    outcome.text = text;
    outcome.suffix = suffix;
    outcome.button = button;
    return outcome;
}

}  // namespace

UpdateOutcome updateOutcome(const ControllerState& state) {
    const std::string stage = std::to_string(state.updateStage);
    switch (state.updateState.load()) {
    case 5:
        return saying("Firmware download failed - network error. ", stage, "Error");
    case 6:
        return saying("USB communication error. ", stage, "Error");
    case 7:
    case 8:
        return saying("Firmware download failed - firmware data format error. ", stage, "Error");
    case 9:
        return saying("Product error . ", state.firmwareImageName("user"), "Error");
    case 64:
        return saying("", "", "Update successfully");
    default:
        return saying("Firmware download failed - unkown error. ", "", "Unkown error");
    }
}

bool runUpdate(ControllerState& state) { return runUpdate(state, fetchFirmwareImage); }

namespace {

// Marks the phase in which the controller must not be interrupted.
class WritingPhase {
public:
    void begin() {
        if (!active_ && updateObserver().writing) {
            updateObserver().writing(true);
        }
        active_ = true;
    }
    ~WritingPhase() {
        if (active_ && updateObserver().writing) {
            updateObserver().writing(false);
        }
    }

private:
    bool active_ = false;
};

bool isLoaderCollection(const HidInterfaceInfo& info) {
    return isLoader(deviceKindFor(info.vendorId, info.productId)) && info.usagePage == kVendorUsagePage &&
           info.usage == kVendorUsage;
}

std::vector<std::string> loaderPaths(HidBackend* backend) {
    std::vector<std::string> paths;
    std::vector<HidInterfaceInfo> interfaces;
    if (backend != nullptr && backend->enumerate(interfaces)) {
        for (const HidInterfaceInfo& info : interfaces) {
            if (isLoaderCollection(info)) paths.push_back(info.path);
        }
    }
    return paths;
}

}  // namespace

LoaderSearch findOwnLoader(HidBackend* backend, const std::string& location,
                           const std::vector<std::string>& loadersBefore) {
    LoaderSearch search;
    std::vector<HidInterfaceInfo> interfaces;
    if (backend == nullptr || !backend->enumerate(interfaces)) {
        return search;
    }
    std::vector<std::string> fresh;  // loaders of no known place that were not there before
    for (const HidInterfaceInfo& info : interfaces) {
        if (!isLoaderCollection(info)) {
            continue;
        }
        if (!location.empty() && info.location == location) {
            search.path = info.path;
            return search;  // its own port: nothing else can be there
        }
        const bool before = std::find(loadersBefore.begin(), loadersBefore.end(), info.path) != loadersBefore.end();
        if (!before && (location.empty() || info.location.empty())) {
            fresh.push_back(info.path);
        }
    }
    if (fresh.size() == 1) {
        search.path = fresh.front();
    } else if (fresh.size() > 1) {
        search.ambiguous = fresh;
    }
    return search;
}

namespace {

// The backup note, before anything is sent to the controller; false when the
// update is to stop because it could not be written.
bool noteBeforeTouching(ControllerState& state, ControllerLink& link) {
    report("backup note", 0);
    const std::tm now = updateClock().localTime();
    const HidInterfaceInfo& opened = link.openInterface();
    std::string notePath;
    const bool noted =
        writeBackupNote(state, now, deviceName(opened), &notePath);
    if (updateObserver().backupNote) {
        updateObserver().backupNote(notePath, noted);
    }
    fail(state, 6, 0);
    return noted || !updateObserver().stopWithoutBackupNote;
}

void tellLoadersLeftAlone(const std::vector<std::string>& loaders) {
    std::string seen;
    for (const std::string& path : loaders) seen += " " + path;
    const std::string said = "several new loaders, none known to be this controller's:" + seen + "; they are left alone";
    logConsole("%s\n", said.c_str());
    if (updateObserver().problem) {
        updateObserver().problem(said);
    }
}

// After the switch: looks for the controller's loader until it appears and
// opens it (under its lock), or the patience is spent; false then.
bool followIntoLoader(ControllerState& state, ControllerLink& link, FollowedDevice& followed,
                      const std::string& location, const std::vector<std::string>& loadersBefore) {
    for (auto waited = std::chrono::milliseconds(0); waited < kLoaderPatience; waited += kLoaderPoll) {
        updateClock().sleep(kLoaderPoll);
        if (link.isOpen()) {
            link.closeLink();
        }
        const LoaderSearch search = findOwnLoader(link.backend(), location, loadersBefore);
        if (!search.ambiguous.empty()) {
            tellLoadersLeftAlone(search.ambiguous);
            return false;
        }
        if (search.path.empty()) {
            continue;
        }
        followed.follow(search.path);
        if (link.openLink(state) && isLoader(state)) {
            return true;
        }
    }
    return false;
}

// The controller in its loader: switched there (and followed), or found
// there already.
bool bringIntoLoader(ControllerState& state, ControllerLink& link, FollowedDevice& followed, WritingPhase& writing) {
    wentToLoader() = isLoader(state);
    if (isLoader(state)) {
        return true;
    }
    if (state.deviceKind != kApplicationDevice) {
        fail(state, 8, 4);
        return false;
    }
    report("switching to the loader", 5);
    writing.begin();
    // The controller comes back as its loader under another path: it is
    // known by where it is plugged in, or else as the one loader that was
    // not there before.
    const std::string location = link.openInterface().location;
    const std::vector<std::string> loadersBefore = loaderPaths(link.backend());
    if (enterLoader(state) < 1) {
        state.updateStage = 2;
        return false;
    }
    wentToLoader() = true;
    if (!followIntoLoader(state, link, followed, location, loadersBefore)) {
        state.updateStage = 3;
        return false;
    }
    return true;
}

// The images the loader names, from `fetch`: the user image, and the core
// image where the controller takes one.
bool fetchImages(ControllerState& state, const ImageFetcher& fetch) {
    report("reading the loader identity", 15);
    if (readLoaderIdentity(state) <= 0) {
        state.updateState.store(9);
        return false;
    }
    report("getting the user image", 20);
    if (fetch(state, state.userImage, "user", state.userVersionText) < 0) {
        return false;
    }
    if (state.userPlusCore) {
        report("getting the core image", 30);
        if (fetch(state, state.coreImage, "core", state.coreVersionText) < 0) {
            return false;
        }
    }
    return true;
}

bool flashImages(ControllerState& state) {
    if (flashImage(state, state.userImage, kCommitUserImage, {"user", 40, 50, 55}) < 0) {
        return false;
    }
    return !state.userPlusCore || flashImage(state, state.coreImage, kCommitCoreImage, {"core", 65, 80, 85}) >= 0;
}

// The finish command; the controller restarts, and the next discovery finds
// it afresh.
bool finishUpdate(ControllerState& state, ControllerLink& link) {
    report("finishing", 95);
    if (firmwareControl(kFinishUpdate, state) != 1) {
        state.updateStage = 8;
        return false;
    }
    state.updateState.store(64);
    link.closeLink();
    state.present = false;
    report("done", 100);
    return true;
}

bool runUpdateLocked(ControllerState& state, const ImageFetcher& fetch, ControllerLink& link,
                     FollowedDevice& followed) {
    WritingPhase writing;
    if (!noteBeforeTouching(state, link) || !bringIntoLoader(state, link, followed, writing)) {
        return false;
    }
    writing.begin();
    return fetchImages(state, fetch) && flashImages(state) && finishUpdate(state, link);
}

std::string& followedLocation() {
    static std::string* location = new std::string();
    return *location;
}

}  // namespace

const std::string& lastUpdateLocation() { return followedLocation(); }

std::string freshApplication(HidBackend* backend, const std::vector<std::string>& others) {
    std::vector<HidInterfaceInfo> interfaces;
    if (backend == nullptr || !backend->enumerate(interfaces)) {
        return std::string();
    }
    std::string found;
    for (const HidInterfaceInfo& info : interfaces) {
        if (!isConfigurationCollection(info) || isLoaderCollection(info) ||
            std::find(others.begin(), others.end(), info.path) != others.end()) {
            continue;
        }
        if (!found.empty()) {
            return std::string();  // several: none is known to be this one
        }
        found = info.path;
    }
    return found;
}

std::vector<std::string>& otherApplicationsAtStart() {
    static std::vector<std::string>* paths = new std::vector<std::string>();
    return *paths;
}

const std::vector<std::string>& lastUpdateOthers() { return otherApplicationsAtStart(); }

bool runUpdate(ControllerState& state, const ImageFetcher& fetch) {
    ControllerLink& link = ControllerLink::instance();
    wentToLoader() = false;
    // The controller's lock before anything of the update runs: another
    // program's poll must never come between its steps. (No controller at
    // all goes on, and ends as the procedure always ended there.)
    if (!link.openLink(state) &&
        (!link.lastDiscovery().holder.empty() || !link.lastDiscovery().lockProblem.empty())) {
        fail(state, 6, 2);
        return false;
    }
    followedLocation() = link.openInterface().location;
    // Where no location is known, the controller comes back as the one
    // application controller that is not one of these.
    otherApplicationsAtStart().clear();
    std::vector<HidInterfaceInfo> interfaces;
    if (link.backend() != nullptr && link.backend()->enumerate(interfaces)) {
        for (const HidInterfaceInfo& info : interfaces) {
            if (isConfigurationCollection(info) && !isLoaderCollection(info) && info.path != link.openInterface().path) {
                otherApplicationsAtStart().push_back(info.path);
            }
        }
    }
    // The controller stays this program's from the first step of the update to
    // the last, also while the link reconnects to its loader and back.
    const KeptLock kept(link);
    FollowedDevice followed(link);
    return runUpdateLocked(state, fetch, link, followed);
}

}  // namespace qv
