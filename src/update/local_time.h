#pragma once
// The local date and time now, as the platform's C library gives it: one
// file per platform.

#include <ctime>

namespace qv {

std::tm localTimeNow();

}  // namespace qv
