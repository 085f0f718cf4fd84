// LockFileEx on a lock file: released by the system when the process ends.
#include <windows.h>

#include <string>

#include "device/controller_lock.h"
#include "device/log_console.h"

namespace qv {

// Drops any earlier hold first, so one object has at most one lock file open. A return of 0 does
// not prove a lock is held: held() stays false when the program goes on without one.
int ControllerLock::acquire(const std::string& name) {
    release();
    holder_.clear();
    const std::string path = controllerLockPath(name);
    // Sharing is left open so that other programs can open the same file; exclusion comes from the
    // byte lock alone.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        logConsole("lock file %s cannot be opened (%lu): going on without it\n", path.c_str(), GetLastError());
        return 0;
    }
    // The lock covers a byte far past the holder's text, so that the text
    // stays readable to the program that is refused.
    OVERLAPPED at{};
    // Windows enforces byte locks against reads by other handles, and allows them past the end of
    // the file without growing it.
    at.Offset = 0x7FFFFFF0;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        // Saved at once, because the read and the close below may replace the thread's last error.
        const DWORD error = GetLastError();
        char text[128] = {};
        DWORD got = 0;
        ReadFile(file, text, sizeof text - 1, &got, nullptr);
        CloseHandle(file);
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            logConsole("lock file %s cannot be locked (%lu): going on without it\n", path.c_str(), error);
            return 0;
        }
        // A failed or empty read leaves got at 0, and the empty text becomes "another program".
        holder_ = describeLockHolder(std::string(text, got));
        return lockBusyError();
    }
    const std::string owner = lockOwnerName() + " " + std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    // Cut to nothing before writing, or a shorter name would leave the tail of a longer one behind
    // it.
    SetEndOfFile(file);
    WriteFile(file, owner.data(), static_cast<DWORD>(owner.size()), &written, nullptr);
    // The open handle is the lock: closing it is what lets the next program in.
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return 0;
}

int lockBusyError() { return ERROR_SHARING_VIOLATION; }

// Without the exclusive flag the lock is shared, so several updaters can hold byte 0 together. A
// result of -1 means no hold, and dropShared ignores it.
std::intptr_t holdShared(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        CloseHandle(file);
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

void dropShared(std::intptr_t handle) {
    if (handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
}

// Probes the same byte 0 that holdShared locks. OPEN_EXISTING creates nothing, so a file that was
// never made means no update is running.
bool exclusiveRefused(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED at{};
    const bool refused = !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    // Closing also gives back the lock if the probe got it, so updaters are blocked only for a
    // moment.
    CloseHandle(file);
    return refused;
}

void ControllerLock::release() {
    if (handle_ == kNone) {
        return;
    }
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    // The text is emptied while the lock is still held; after the close it could wipe the name the
    // next holder has just written.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);
    // Makes a second release, such as the destructor's, do nothing.
    handle_ = kNone;
}

}  // namespace qv
