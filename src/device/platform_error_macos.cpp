#include "device/platform_error.h"

#include <cerrno>

namespace qv {

// IOKit paths are registry entries, not files: errno says nothing about them,
// and hidapi's text is the only account of a failed open.
int currentSystemError() { return 0; }

void clearSystemError() {}

int platformOpenError(int captured, const std::string&) { return captured != 0 ? captured : -1; }

OpenErrorKind classifyOpenError(int code) { return code == 0 ? OpenErrorKind::None : OpenErrorKind::Other; }

std::string describeNodeAccess(const std::string&) { return std::string(); }

int permissionDeniedError() { return EACCES; }

const char* platformName() { return "macOS"; }

bool lockRefusalIsOpenRefusal(int code) { return code == EACCES || code == ENOENT; }

int deviceBusyError() { return EBUSY; }

bool deviceWentAway(int code) { return code == ENOENT || code == ENODEV || code == ENXIO; }

const char* permissionAdvice() { return "Allow this program Input Monitoring in the Privacy settings and replug it"; }

}  // namespace qv
