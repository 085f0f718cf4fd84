/*
 * Opens the path for reading and writing, closes it again and returns 0 or the errno.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "device/platform_error.h"

namespace qv {

int platformOpenError(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno;
}

}  // namespace qv
