#include "update/update_return.h"

#include <chrono>

#include "device/controller_link.h"
#include "device/device_table.h"
#include "device/status_commands.h"
#include "device/link_guards.h"
#include "update/update_procedure.h"

namespace qv {

namespace {

constexpr auto kReturnWait = std::chrono::milliseconds(500);
constexpr int kMaxVersionPart = 255;  // one byte on the wire

// Digits only, 1 to 3 of them, at most kMaxVersionPart; -1 for anything else.
int versionPart(const std::string& text) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const int value = std::stoi(text);
    return value <= kMaxVersionPart ? value : -1;
}

}  // namespace

std::string versionText(const FirmwareVersion& version) {
    return version.known() ? std::to_string(version.major) + "." + std::to_string(version.minor) : std::string();
}

bool parseFirmwareVersion(const std::string& text, FirmwareVersion& version) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    const int major = versionPart(text.substr(0, dot));
    const int minor = versionPart(text.substr(dot + 1));
    if (major < 0 || minor < 0) {
        return false;
    }
    version = {major, minor};
    return true;
}

bool isReturnStage(std::int32_t stage) {
    return stage == kStageNotAnswering || stage == kStageBackInLoader || stage == kStageOtherVersion;
}

UpdateReturn awaitUpdatedController(ControllerState& state, const std::string& location, int tries,
                                    FirmwareVersion expected) {
    ControllerLink& link = ControllerLink::instance();
    FollowedDevice followed(link);
    if (!location.empty()) {
        followed.follow(location);
    }
    UpdateReturn back;
    back.expected = expected;
    for (int attempt = 0; attempt < tries; ++attempt) {
        // No location to find it by (a system that gives none): the one
        // application controller that was not there beside it at the start,
        // under whatever path it came back.
        if (location.empty()) {
            const std::string back = freshApplication(link.backend(), lastUpdateOthers());
            if (!back.empty()) {
                followed.follow(back);
            }
        }
        // The last answer counts: a loader seen just after the finish command
        // may still be on its way out.
        const bool answered = readStatus(state) > 0;
        if (answered && state.deviceKind == kApplicationDevice) {
            back.running = {state.userVersionMajor, state.userVersionMinor};
            back.how = !expected.known() || back.running == expected ? UpdateReturn::Running
                                                                     : UpdateReturn::OtherVersion;
            return back;
        }
        back.how = answered ? UpdateReturn::InLoader : UpdateReturn::NotAnswering;
        updateClock().sleep(kReturnWait);
    }
    return back;
}

void recordUpdateReturn(ControllerState& state, const UpdateReturn& back) {
    switch (back.how) {
    case UpdateReturn::Running:
        return;
    case UpdateReturn::NotAnswering:
        state.updateStage = kStageNotAnswering;
        break;
    case UpdateReturn::InLoader:
        state.updateStage = kStageBackInLoader;
        break;
    case UpdateReturn::OtherVersion:
        state.updateStage = kStageOtherVersion;
        break;
    }
    state.updateState.store(6);
}

std::string updateReturnFact(const UpdateReturn& back) {
    const std::string written = "The firmware was written, but the controller ";
    switch (back.how) {
    case UpdateReturn::NotAnswering:
        return written + "has not answered since.";
    case UpdateReturn::InLoader:
        return written + "came back in its loader: the firmware did not start.";
    case UpdateReturn::OtherVersion:
        return written + "came back running " + versionText(back.running) + ", not " + versionText(back.expected) +
               ".";
    default:
        return std::string();
    }
}

UpdateRun updateAndAwaitReturn(ControllerState& state, const ImageFetcher& fetch, FirmwareVersion expected) {
    UpdateRun done;
    done.written = runUpdate(state, fetch);
    if (!done.written) {
        done.outcome = updateOutcome(state);
        done.outcome.leftInLoader = lastUpdateLeftInLoader(state);
        return done;
    }
    // The next command finds the restarted controller: the update ends when
    // it answers again (or after a bounded wait).
    done.back = awaitUpdatedController(state, lastUpdateLocation(), kReturnTries, expected);
    recordUpdateReturn(state, done.back);
    done.outcome = updateOutcome(state);
    done.outcome.fact = updateReturnFact(done.back);
    done.outcome.leftInLoader = done.back.how == UpdateReturn::InLoader;
    return done;
}

}  // namespace qv
