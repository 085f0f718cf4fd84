#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "update/new_file.h"

namespace qv {

std::FILE* createNewTextFile(const std::string& path, bool& exists) {
    // _O_EXCL refuses whatever is there, a link included; text mode as the
    // notes were always written.
    const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "w");
    if (file == nullptr) {
        ::_close(fd);
    }
    return file;
}

}  // namespace qv
