/*
 * Lets open() do the existence check and the creation in one step.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "update/new_file.h"

namespace qv {

std::FILE* createNewTextFile(const std::string& path, bool& exists) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    // fdopen() owns the descriptor only on success; otherwise it must be closed here.
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

}  // namespace qv
