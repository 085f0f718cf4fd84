#pragma once
// Data transfer and service commands. Unless noted, each returns 1 on success
// and -1 on failure.

#include <cstdint>

#include "device/controller_state.h"

namespace qv {

int setTouchOutput(ControllerState& state);
int startCalibration(ControllerState& state = ControllerState::instance());
int selectCalibrationMode(std::uint8_t argument, ControllerState& state = ControllerState::instance());
int firmwareControl(std::uint8_t code, ControllerState& state = ControllerState::instance());
// The report is not cleared: bytes 3..63 keep what the previous command left.
bool writeScanSetting(std::uint8_t argument, ControllerState& state = ControllerState::instance());
bool scanControl(std::uint8_t argument, ControllerState& state = ControllerState::instance());

// Selector 'R' (signal frame, (X + 1) x (Y + 2)), 'S' (raw) or 'U' (test), X x Y.
// A frame that would not fit `frame` is refused before anything is sent.
// `requestSent`, when given, says whether the request reached the
// controller (a frame read can fail in its replies after it did).
int readFrame(ControllerState& state, char selector, bool* requestSent = nullptr);
// Reply bytes the frame read writes into `frame` (a whole number of reports),
// or -1 for a frame that does not fit.
long frameTransferSize(int sensorCountX, int sensorCountY, char selector);
int readTouchPoints(ControllerState& state);
int readCalibrationProgress(ControllerState& state);
int readFlashStatus(char& status, ControllerState& state = ControllerState::instance());
// Always leaves the link closed: the controller restarts into its loader.
int enterLoader(ControllerState& state = ControllerState::instance());
int blockWrite(const std::uint8_t* data, std::int32_t length,
               ControllerState& state = ControllerState::instance());
// `destination` must hold ceil(length / 64) * 64 bytes.
int blockRead(std::uint8_t* destination, std::int32_t length, std::uint8_t selector,
              ControllerState& state = ControllerState::instance());

}  // namespace qv
