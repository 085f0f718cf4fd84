#pragma once
// The start-up frame log: the raw frame, then the signal frame, as text.

#include <string>

#include "device/controller_state.h"

namespace qv {

// Reads both frames from the controller and returns the log's text. Counts
// whose frames would not fit the buffer print only the header line.
std::string startupLogText(ControllerState& state);

// Writes startupLogText to `path`; false when the file cannot be written.
bool writeStartupLog(ControllerState& state, const std::string& path);

}  // namespace qv
