#include "device/platform_error.h"

namespace qv {

// IOKit paths are registry entries, not files: errno says nothing about them,
// and hidapi's text is the only account of a failed open.
int currentSystemError() { return 0; }

void clearSystemError() {}

int platformOpenError(int captured, const std::string&) { return captured != 0 ? captured : -1; }

OpenErrorKind classifyOpenError(int code) { return code == 0 ? OpenErrorKind::None : OpenErrorKind::Other; }

std::string describeNodeAccess(const std::string&) { return std::string(); }

}  // namespace qv
