#include "update/update_procedure.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "device/controller_link.h"
#include "device/controller_lock.h"
#include "device/device_table.h"
#include "device/log_console.h"
#include "device/protocol.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "update/server_request.h"

namespace qv {

namespace {

constexpr int kLoaderTries = 4;
constexpr auto kLoaderWait = std::chrono::milliseconds(2000);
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
        [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
        [] {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
#ifdef _WIN32
            localtime_s(&local, &now);
#else
            localtime_r(&now, &local);
#endif
            return local;
        }};
    return *clock;
}

std::string backupTimestamp(const std::tm& time) {
    return std::to_string(time.tm_year + 1900) + std::to_string(time.tm_mon + 1) +
           std::to_string(time.tm_mday) + std::to_string(time.tm_hour) + std::to_string(time.tm_min) +
           std::to_string(time.tm_sec);
}

std::string backupNote(const ControllerState& state) {
    return "customer = " + state.customerName + "\nUSER_VER = " + std::to_string(state.userVersionMajor) +
           "." + std::to_string(state.userVersionMinor) + "\nCORE_VER = " +
           std::to_string(state.coreVersionMajor) + "." + std::to_string(state.coreVersionMinor);
}

std::string backupNotePath(const std::tm& time) { return "confback/qvctrl" + backupTimestamp(time) + ".conf"; }

bool writeBackupNote(const ControllerState& state, const std::tm& time) {
    std::error_code error;
    std::filesystem::create_directory("confback", error);
    const std::string path = backupNotePath(time);
    std::FILE* file = std::fopen(path.c_str(), "w");
    const std::string note = backupNote(state);
    const bool written = file != nullptr && std::fwrite(note.data(), 1, note.size(), file) == note.size();
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) {
        // The update goes on: the note is a courtesy copy, not a condition.
        logConsole("backup note %s could not be written\n", path.c_str());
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

UpdateOutcome updateOutcome(const ControllerState& state) {
    const std::string stage = std::to_string(state.updateStage);
    switch (state.updateState.load()) {
    case 5:
        return {"Firmware download failed - network error. ", stage, "Error"};
    case 6:
        return {"USB communication error. ", stage, "Error"};
    case 7:
    case 8:
        return {"Firmware download failed - firmware data format error. ", stage, "Error"};
    case 9:
        return {"Product error . ", state.firmwareImageName("user"), "Error"};
    case 64:
        return {"", "", "Update successfully"};
    default:
        return {"Firmware download failed - unkown error. ", "", "Unkown error"};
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

}  // namespace

bool runUpdate(ControllerState& state, const ImageFetcher& fetch) {
    // Other programs leave loaders alone until the controller is back; a
    // controller no other program can reach needs no such care.
    std::optional<FirmwareUpdateLock> updating;
    if (ControllerLink::instance().holdsLock()) {
        updating.emplace();
    }
    WritingPhase writing;
    report("backup note", 0);
    const std::tm now = updateClock().localTime();
    const bool noted = writeBackupNote(state, now);
    if (updateObserver().backupNote) {
        updateObserver().backupNote(backupNotePath(now), noted);
    }
    fail(state, 6, 0);

    ControllerLink& link = ControllerLink::instance();
    const auto inLoader = [&] {
        return state.deviceKind == kLoaderDevice || state.deviceKind == kOldLoaderDevice;
    };
    if (state.deviceKind == kApplicationDevice) {
        report("switching to the loader", 5);
        writing.begin();
        if (enterLoader(state) < 1) {
            state.updateStage = 2;
            return false;
        }
        bool found = false;
        for (int attempt = 0; attempt < kLoaderTries && !found; ++attempt) {
            updateClock().sleep(kLoaderWait);
            if (link.isOpen()) {
                link.closeLink();
            }
            link.openLink(state);
            found = inLoader();
        }
        if (!found) {
            state.updateStage = 3;
            return false;
        }
    } else if (!inLoader()) {
        fail(state, 8, 4);
        return false;
    }

    writing.begin();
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
    if (flashImage(state, state.userImage, kCommitUserImage, {"user", 40, 50, 55}) < 0) {
        return false;
    }
    if (state.userPlusCore) {
        if (flashImage(state, state.coreImage, kCommitCoreImage, {"core", 65, 80, 85}) < 0) {
            return false;
        }
    }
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

}  // namespace qv
