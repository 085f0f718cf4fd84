// A named kernel object per device interface, in the global namespace so
// that the window, qvctrl-cli and an administrator's programs all see it.
// The lock is the object's existence: the holder keeps the one handle, the
// system destroys the object when that process ends, however it ends. The
// holder's process id sits in a small named section beside it; its name
// comes from the system.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/device_lock.h"

namespace qv {

namespace {

std::wstring objectName(const char* prefix, const std::string& path) {
    // Interface paths are case-insensitive: one device, one name.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : path) {
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        hash = (hash ^ static_cast<unsigned char>(lower)) * 1099511628211ull;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%sqvctrl-device-%016llx", prefix, static_cast<unsigned long long>(hash));
    return std::wstring(text, text + std::strlen(text));
}

class NamedObjectLock : public DeviceLock {
public:
    explicit NamedObjectLock(std::string path)
        : path_(std::move(path)), lockName_(objectName("Global\\", path_)),
          holderName_(objectName("Local\\holder-", path_)) {}
    ~NamedObjectLock() override { give(); }

    Result take() override {
        if (lock_ != nullptr) {
            return Result::Taken;
        }
        holder_.clear();
        problem_.clear();
        error_ = 0;
        HANDLE lock = CreateMutexW(nullptr, FALSE, lockName_.c_str());
        const DWORD error = GetLastError();
        if (lock != nullptr && error != ERROR_ALREADY_EXISTS) {
            lock_ = lock;
            noteHolder();
            return Result::Taken;
        }
        if (lock != nullptr) {
            CloseHandle(lock);
        }
        error_ = static_cast<int>(error);
        // Access denied: it exists, made by another user (an administrator's
        // program) whose object this user may not open.
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
            holder_ = readHolder();
            return Result::Busy;
        }
        problem_ = "the lock of " + path_ + " cannot be taken (error " + std::to_string(error) + ")";
        return Result::Failed;
    }

    void give() override {
        if (holderSection_ != nullptr) {
            CloseHandle(holderSection_);
            holderSection_ = nullptr;
        }
        if (lock_ != nullptr) {
            CloseHandle(lock_);
            lock_ = nullptr;
        }
    }

    bool held() const override { return lock_ != nullptr; }

    // The object is named after the interface path, not made on a device:
    // whatever appears under that path is locked for as long as it is held.
    bool onCurrentNode() const override { return lock_ != nullptr; }

private:
    void noteHolder() {
        holderSection_ =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), holderName_.c_str());
        if (holderSection_ == nullptr) {
            return;  // the lock holds without it; the refused are told "another program"
        }
        if (void* view = MapViewOfFile(holderSection_, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
            *static_cast<volatile DWORD*>(view) = GetCurrentProcessId();
            UnmapViewOfFile(view);
        }
    }

    std::string readHolder() const {
        HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, holderName_.c_str());
        DWORD pid = 0;
        if (section != nullptr) {
            if (const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
                pid = *static_cast<const volatile DWORD*>(view);
                UnmapViewOfFile(view);
            }
            CloseHandle(section);
        }
        return pid != 0 ? describeProcess(static_cast<long>(pid)) : std::string("another program");
    }

    std::string path_;
    std::wstring lockName_;
    std::wstring holderName_;
    HANDLE lock_ = nullptr;
    HANDLE holderSection_ = nullptr;
};

}  // namespace

std::unique_ptr<DeviceLock> systemDeviceLock(const std::string& path) {
    return std::make_unique<NamedObjectLock>(path);
}

std::string describeProcess(long pid) {
    const std::string process = "process " + std::to_string(pid);
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (handle == nullptr) {
        return process;
    }
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool named = QueryFullProcessImageNameW(handle, 0, image, &size) != 0;
    CloseHandle(handle);
    if (!named) {
        return process;
    }
    std::wstring full(image, size);
    const std::size_t slash = full.find_last_of(L"\\/");
    std::wstring base = slash == std::wstring::npos ? full : full.substr(slash + 1);
    if (base.size() > 4 && _wcsicmp(base.c_str() + base.size() - 4, L".exe") == 0) {
        base.resize(base.size() - 4);
    }
    std::string name;
    for (const wchar_t c : base) {
        name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return name.empty() ? process : name + " (" + process + ")";
}

}  // namespace qv
