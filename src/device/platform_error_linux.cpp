/*
 * Turns errno values from a failed open or lock into what discovery and the user need: a kind of
 * problem, whether the device went away, and a description of the node's rights. The caller clears
 * errno, opens, then captures it at once; the captured code goes through platformOpenError and on
 * to classifyOpenError.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/platform_error.h"

namespace qv {

int currentSystemError() { return errno; }

void clearSystemError() { errno = 0; }

// A captured errno wins. Otherwise a text ending in ": Permission denied" is cut after its last ":
// " and matched against strerror, which gives EACCES.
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
    // Not 0, which classifyOpenError would read as no error; -1 falls to Other.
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

std::string describeNodeAccess(const std::string& path) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        return std::string("not found (") + std::strerror(errno) + ")";
    }
    char mode[11] = "----------";
    mode[0] = S_ISCHR(node.st_mode) ? 'c' : S_ISDIR(node.st_mode) ? 'd' : '-';
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        // Bit 0 tests octal 0400, the owner's read right, and bit 8 tests 0001. A character device
        // with mode 0660 becomes "crw-rw----".
        if (node.st_mode & (1 << (8 - bit))) {
            mode[1 + bit] = letters[bit];
        }
    }
    const bool readable = ::access(path.c_str(), R_OK) == 0;
    const bool writable = ::access(path.c_str(), W_OK) == 0;
    return std::string(mode) + " uid " + std::to_string(node.st_uid) + " gid " + std::to_string(node.st_gid) +
           ", this user may " + (readable && writable ? "read and write" : readable ? "only read" : writable ? "only write" : "not open it");
}

int permissionDeniedError() { return EACCES; }

const char* platformName() { return "Linux"; }

// Covers missing rights and a vanished node; EBUSY is left out, since there another program holds
// the device.
bool lockRefusalIsOpenRefusal(int code) {
    return classifyOpenError(code) == OpenErrorKind::Permission || code == ENOENT || code == ENODEV || code == ENXIO;
}

int deviceBusyError() { return EBUSY; }

bool deviceWentAway(int code) { return code == ENOENT || code == ENODEV || code == ENXIO; }

const char* permissionAdvice() { return "Install the udev rule 70-qvctrl.rules (see \"Linux permissions\" in the README) and replug it"; }

}  // namespace qv
