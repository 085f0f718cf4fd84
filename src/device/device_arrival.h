#pragma once
// How long ago a HID interface appeared: one file per platform.

#include <chrono>
#include <string>

namespace qv {

// The time since the node at `path` was made (on Linux its change time,
// which udev's permissions set moments after the kernel made it); negative
// when the system does not tell, or tells a time still to come (a clock set
// back).
std::chrono::milliseconds interfaceAge(const std::string& path);

}  // namespace qv
