/*
 * Converts the current time with localtime_r into storage of its own.
 */
#include "update/local_time.h"

namespace qv {

std::tm localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace qv
