// flock(2) on a lock file: released by the system when the process ends,
// however it ends, so a crash never leaves a controller locked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "device/controller_lock.h"
#include "device/log_console.h"

namespace qv {

int ControllerLock::acquire(const std::string& name) {
    release();
    holder_.clear();
    const std::string path = controllerLockPath(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        logConsole("lock file %s cannot be opened (%d): going on without it\n", path.c_str(), errno);
        return 0;
    }
    // Another user's program must be able to take the lock after us.
    ::fchmod(fd, 0666);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char text[128] = {};
        const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        if (error != EWOULDBLOCK) {
            logConsole("lock file %s cannot be locked (%d): going on without it\n", path.c_str(), error);
            return 0;
        }
        holder_ = describeLockHolder(got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string());
        return lockBusyError();
    }
    const std::string owner = lockOwnerName() + " " + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, owner.data(), owner.size(), 0) < 0) {
        logConsole("lock file %s: who holds it could not be written\n", path.c_str());
    }
    handle_ = fd;
    return 0;
}

int lockBusyError() { return EBUSY; }

std::intptr_t holdShared(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    ::fchmod(fd, 0666);
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void dropShared(std::intptr_t handle) {
    if (handle >= 0) {
        ::close(static_cast<int>(handle));
    }
}

bool exclusiveRefused(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;  // nobody has ever updated here
    }
    const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // drops the probe's own lock, if it got one
    return refused;
}

void ControllerLock::release() {
    if (handle_ == kNone) {
        return;
    }
    const int fd = static_cast<int>(handle_);
    // The next holder writes its own name; none stays behind meanwhile.
    if (::ftruncate(fd, 0) != 0) {
        logConsole("lock file could not be emptied\n");
    }
    ::close(fd);
    handle_ = kNone;
}

}  // namespace qv
