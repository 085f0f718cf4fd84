/*
 * Makes, opens, syncs and renames a user's files with POSIX calls and hands the opened ones back
 * as stdio streams. replaceFile uses them in a fixed order: whatIsAt and mayWrite on the old file,
 * createNew beside it, copyMode, syncToDisk, then renameOver, with removeFile when a later step
 * fails. openStream judges the open descriptor and not just the name, since a name can come to
 * mean something else between two calls. Failures are told through errno, which is read before a
 * close can change it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/user_file_platform.h"

namespace qv::user_file_platform {

const char* const kSeparators = "/";

Found whatIsAt(const std::string& path) {
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0) {
        // A path that cannot be looked at for another reason also ends here; the call that then
        // makes or opens it reports why.
        return Found::Nothing;
    }
    if (S_ISLNK(there.st_mode)) return Found::Link;
    if (S_ISDIR(there.st_mode)) return Found::Folder;
    if (S_ISREG(there.st_mode)) return Found::File;
    return Found::Other;
}

// AT_EACCESS asks with the effective ids, as an open would. The question is needed because a
// rename takes rights on the folder only, and would replace a read-only file.
bool mayWrite(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

std::FILE* createNew(const std::string& folder, const std::string& name, LineEnds, bool folderMayBeLink,
                     bool& exists, bool& folderIsLink, std::string& why) {
    exists = false;
    folderIsLink = false;
    // The file is made relative to the folder opened here, so the folder
    // cannot be swapped for a link between a check and the open.
    int at = AT_FDCWD;
    if (!folder.empty()) {
        at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folderMayBeLink ? 0 : O_NOFOLLOW));
        if (at < 0) {
            const int error = errno;
            // A plain file in the folder's place gives ENOTDIR too, so whatIsAt has to confirm the
            // link.
            folderIsLink = !folderMayBeLink && (error == ELOOP || error == ENOTDIR) &&
                           whatIsAt(folder) == Found::Link;
            why = std::strerror(error);
            return nullptr;
        }
    }
    const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const int error = errno;
    if (at != AT_FDCWD) ::close(at);
    if (fd < 0) {
        // Only this error lets replaceFile go on to its next temporary name; any other ends its
        // tries.
        exists = error == EEXIST;
        why = std::strerror(error);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

std::FILE* openStream(const std::string& path, Found& found, std::string& why, bool append, LineEnds) {
    found = whatIsAt(path);
    // Not blocking: a pipe in its place must not hold the program until a
    // reader comes; it is refused below as no regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) found = Found::Link;
        if (error == EISDIR) found = Found::Folder;
        // ENXIO is what a pipe without a reader gives to a non-blocking open for writing.
        if (error == ENXIO) found = Found::Other;
        why = std::strerror(error);
        return nullptr;
    }
    struct stat opened {};
    // A pipe that has a reader, or a device, opens without an error and is caught here.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        found = Found::Other;
        ::close(fd);
        return nullptr;
    }
    found = Found::File;
    // Emptied only now that it is known to be a regular file.
    if ((!append && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // fdopen does not truncate, so "wb" keeps the old content when appending.
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

bool copyMode(const std::string& from, const std::string& to) {
    struct stat old {};
    // The mask drops the file type: a mode of 0100640 gives 0640.
    return ::stat(from.c_str(), &old) == 0 && ::chmod(to.c_str(), old.st_mode & 07777) == 0;
}

bool makeOneFolder(const std::string& path, bool& exists, std::string& why) {
    // mkdir never follows a link in its place.
    if (::mkdir(path.c_str(), 0777) == 0) {
        return true;
    }
    exists = errno == EEXIST;
    why = std::strerror(errno);
    return false;
}

bool syncToDisk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

bool renameOver(const std::string& from, const std::string& to, std::string& why) {
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    why = std::strerror(errno);
    return false;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

std::string libraryError() { return std::strerror(errno); }

long processId() { return static_cast<long>(::getpid()); }

}  // namespace qv::user_file_platform
