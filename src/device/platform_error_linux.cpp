#include <cerrno>
#include <cstring>

#include "device/platform_error.h"

namespace qv {

int currentSystemError() { return errno; }

void clearSystemError() { errno = 0; }

int platformOpenError(int captured, const std::string& libraryText) {
    if (captured != 0) {
        return captured;
    }
    // hidapi's hidraw open is one open(2), and its text ends with strerror of
    // that call's errno: read the code back from it.
    const std::size_t colon = libraryText.rfind(": ");
    if (colon != std::string::npos) {
        const std::string reason = libraryText.substr(colon + 2);
        for (int code = 1; code < 200; ++code) {
            if (reason == std::strerror(code)) {
                return code;
            }
        }
    }
    return -1;
}

OpenErrorKind classifyOpenError(int code) {
    switch (code) {
    case 0:
        return OpenErrorKind::None;
    case EACCES:
    case EPERM:
        return OpenErrorKind::Permission;
    case EBUSY:
        return OpenErrorKind::Busy;
    default:
        return OpenErrorKind::Other;
    }
}

}  // namespace qv
