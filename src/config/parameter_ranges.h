#pragma once
// What each parameter's field carries to the controller and back, and what a
// value given on the command line may be.

#include <cstdint>
#include <string>

namespace qv {

struct ControllerState;

struct ParameterRange {
    std::int32_t low = 0;
    std::int32_t high = 0;
    std::string reason;  // where the bounds come from, in words

    bool contains(std::int32_t value) const { return value >= low && value <= high; }
};

// The values that `key`'s field carries to the controller and that read back
// as they were sent. The touch-area edges go by the screen size the record
// holds. False for a text that is no parameter.
bool fieldRange(const ControllerState& state, const std::string& key, ParameterRange& range);

// What the command line and the Ansible module accept for `key`: the field,
// narrowed by the parameter dialog's value rules and by what the value means
// (touch points, the calibration mode). False for a text that is no parameter.
bool acceptedRange(const ControllerState& state, const std::string& key, ParameterRange& range);

// "0 to 255 (one byte)".
std::string rangeText(const ParameterRange& range);

}  // namespace qv
