#pragma once
// The background check: does the firmware server have newer firmware for the
// attached product?

#include "device/controller_state.h"

namespace qv {

constexpr std::int32_t kUpdateNotChecked = 0;
constexpr std::int32_t kUpdateCheckStarted = 1;
constexpr std::int32_t kUpdateAvailable = 3;
// The server names a version that is not newer than the controller's own.
constexpr std::int32_t kUpdateUpToDate = 4;
constexpr std::int32_t kUpdateNetworkError = 5;
constexpr std::int32_t kUpdateCompleted = 64;

// Asks for the version, compares it with the controller's user version (a
// copy taken when the check started, since the polling goes on meanwhile)
// and sets updateState (3, 4 or 5).
void checkForUpdate(ControllerState& state, std::int32_t userMajor, std::int32_t userMinor);

}  // namespace qv
