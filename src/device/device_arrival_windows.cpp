// Windows lists device interfaces without a time of arrival that a program
// can read as plainly as a node's: the age is not known there.
#include "device/device_arrival.h"

namespace qv {

std::chrono::milliseconds interfaceAge(const std::string&) { return std::chrono::milliseconds(-1); }

}  // namespace qv
