/*
 * Maps the thread's last Windows error to the kinds of open failure and to the advice shown to the
 * user. The error must be captured directly after the open, as later system calls may replace it.
 */
#include <windows.h>

#include "device/platform_error.h"

namespace qv {

int currentSystemError() { return static_cast<int>(GetLastError()); }

void clearSystemError() { SetLastError(0); }

// The library's text is not searched here: without a captured code the result is -1, which
// classifyOpenError reads as Other.
int platformOpenError(int captured, const std::string&) { return captured != 0 ? captured : -1; }

OpenErrorKind classifyOpenError(int code) {
    switch (code) {
    case 0:
        return OpenErrorKind::None;
    case ERROR_ACCESS_DENIED:
        return OpenErrorKind::Permission;
    case ERROR_SHARING_VIOLATION:
        return OpenErrorKind::Busy;
    default:
        return OpenErrorKind::Other;
    }
}

std::string describeNodeAccess(const std::string&) { return std::string(); }

int permissionDeniedError() { return ERROR_ACCESS_DENIED; }

const char* platformName() { return "Windows"; }

bool lockRefusalIsOpenRefusal(int code) { return code == ERROR_ACCESS_DENIED || code == ERROR_FILE_NOT_FOUND; }

int deviceBusyError() { return ERROR_SHARING_VIOLATION; }

// Wider than lockRefusalIsOpenRefusal on vanished devices: a missing path or a disconnected device
// counts here too.
bool deviceWentAway(int code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DEVICE_NOT_CONNECTED;
}

const char* permissionAdvice() { return "Close the programs that use the controller, or ask an administrator for access, and replug it"; }

}  // namespace qv
