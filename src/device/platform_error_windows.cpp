#include <windows.h>

#include "device/platform_error.h"

namespace qv {

int platformOpenError(const std::string&) { return static_cast<int>(GetLastError()); }

}  // namespace qv
