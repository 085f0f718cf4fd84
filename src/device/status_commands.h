#pragma once
// Identity, status and configuration commands. Each returns 1 on success and
// -1 on failure and exchanges its values with the given record.

#include <functional>
#include <cstdint>
#include <string>

#include "device/controller_state.h"

namespace qv {

int readStatus(ControllerState& state);
int readIdentity(ControllerState& state);
int readLoaderIdentity(ControllerState& state);
int readInfoText(ControllerState& state);
// The information text of the last read, up to its first NUL.
std::string infoText(const ControllerState& state);
int writeThreshold(ControllerState& state);
int writeCalibrationArea(ControllerState& state);
int writeConfiguration(ControllerState& state);
// Reads the controller's configuration afresh, applies `change` to it and
// writes it: a change another program made since this one last read stays.
// When the read fails, `change` is applied to the record only and -1 returned.
int changeConfiguration(ControllerState& state, const std::function<void(ControllerState&)>& change);

// Internal to the identity commands; exposed for tests. `reply` is one 64-byte report.
int identifyProduct(ControllerState& state, const std::uint8_t* reply);
// False (both product texts cleared) when the text names no line and release.
bool parseVersionText(ControllerState& state, const std::uint8_t* reply);
// Stores every field of a status reply (the area edges scaled to the screen).
void decodeStatusReply(ControllerState& state, const std::uint8_t* reply);

}  // namespace qv
