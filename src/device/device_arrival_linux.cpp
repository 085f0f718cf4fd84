// A hidraw node's age from its change time: devtmpfs makes the node when the
// kernel adds the device, and udev's rule sets its owner and mode at once;
// nothing changes it later but a new owner or mode.
#include <sys/stat.h>
#include <time.h>

#include "device/device_arrival.h"

namespace qv {

std::chrono::milliseconds interfaceAge(const std::string& path) {
    struct stat node {};
    timespec now{};
    if (path.empty() || ::stat(path.c_str(), &node) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return std::chrono::milliseconds(-1);
    }
    const auto since = std::chrono::seconds(now.tv_sec - node.st_ctim.tv_sec) +
                       std::chrono::nanoseconds(now.tv_nsec - node.st_ctim.tv_nsec);
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(since);
    return age.count() >= 0 ? age : std::chrono::milliseconds(-1);
}

}  // namespace qv
