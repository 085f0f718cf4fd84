#pragma once
// The error codes an open fails with on this platform (errno on Linux, the
// Windows call's own codes on Windows), for tests that play a refused open.

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace qv::test {

#ifdef _WIN32
constexpr int kDeniedCode = ERROR_ACCESS_DENIED;
constexpr int kBusyCode = ERROR_SHARING_VIOLATION;
constexpr int kMissingCode = ERROR_FILE_NOT_FOUND;
#else
constexpr int kDeniedCode = EACCES;
constexpr int kBusyCode = EBUSY;
constexpr int kMissingCode = ENOENT;
#endif

}  // namespace qv::test
