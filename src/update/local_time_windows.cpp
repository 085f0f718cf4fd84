/*
 * Converts the current time with localtime_s, which takes the result first.
 */
#include "update/local_time.h"

namespace qv {

std::tm localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    return local;
}

}  // namespace qv
