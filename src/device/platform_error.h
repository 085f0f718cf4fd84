#pragma once

#include <string>

namespace qv {

// The operating system's error code for a read/write open of `path` that has
// just failed. hidapi keeps only a text, so POSIX systems repeat the open to
// learn errno; Windows reports GetLastError().
int platformOpenError(const std::string& path);

}  // namespace qv
