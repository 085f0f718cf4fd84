#include "device/controller_lock.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qv {

namespace {

std::atomic<int> ownUpdates{0};

std::string& ownerName() {
    static std::string* name = new std::string("qvctrl");
    return *name;
}

bool isFolder(const std::string& folder) {
    std::error_code error;
    return !folder.empty() && std::filesystem::is_directory(folder, error);
}

}  // namespace

// The platform's side: a shared hold on the update lock file, and whether an
// exclusive one would be refused now (controller_lock_posix.cpp, _windows.cpp).
std::intptr_t holdShared(const std::string& path);
void dropShared(std::intptr_t handle);
bool exclusiveRefused(const std::string& path);

FirmwareUpdateLock::FirmwareUpdateLock() {
    ++ownUpdates;
    handle_ = holdShared(controllerLockPath("firmware-update"));
}

FirmwareUpdateLock::~FirmwareUpdateLock() {
    dropShared(handle_);
    --ownUpdates;
}

int acquireWaiting(ControllerLock& lock, const std::string& name, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int refused = lock.acquire(name);
        if (refused == 0 || std::chrono::steady_clock::now() >= deadline) {
            return refused;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool anotherProgramUpdatesFirmware() {
    // Our own shared hold would refuse the probe too; while this program
    // updates, its own discovery is the one looking for the loader.
    return ownUpdates.load() == 0 && exclusiveRefused(controllerLockPath("firmware-update"));
}

void setLockOwnerName(const std::string& name) { ownerName() = name; }

const std::string& lockOwnerName() { return ownerName(); }

std::string controllerLockPath(const std::string& name) {
    std::string folder;
    const char* chosen = std::getenv("QVCTRL_LOCK_DIR");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (chosen != nullptr && *chosen != '\0') {
        folder = chosen;
    } else if (isFolder("/run/lock")) {
        folder = "/run/lock";
    } else if (runtime != nullptr && isFolder(runtime)) {
        folder = runtime;
    } else {
        folder = std::filesystem::temp_directory_path(error).string();
    }
    std::string file = "qvctrl-";
    for (const char c : name) {
        file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    // Long device paths (Windows lists interfaces by long names) stay within
    // what a file name may hold, and stay distinct through a hash of the whole.
    constexpr std::size_t kMaxName = 120;
    if (file.size() > kMaxName) {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        file = file.substr(0, kMaxName) + "-" + std::to_string(hash);
    }
    return (std::filesystem::path(folder) / (file + ".lock")).string();
}

std::string describeLockHolder(const std::string& text) {
    const std::size_t space = text.rfind(' ');
    if (space == std::string::npos || space == 0) {
        return "another program";
    }
    const std::string program = text.substr(0, space);
    std::string process = text.substr(space + 1);
    while (!process.empty() && (process.back() == '\n' || process.back() == '\r')) {
        process.pop_back();
    }
    const bool digits = !process.empty() && process.size() <= 10 &&
                        process.find_first_not_of("0123456789") == std::string::npos;
    const bool printable = program.size() <= 64 && std::all_of(program.begin(), program.end(), [](char c) {
                               return std::isprint(static_cast<unsigned char>(c)) != 0;
                           });
    if (!digits || !printable) {
        return "another program";
    }
    return program + " (process " + process + ")";
}

}  // namespace qv
