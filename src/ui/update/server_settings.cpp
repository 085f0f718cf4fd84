#include "ui/update/server_settings.h"

#include <memory>
#include <mutex>

#include "device/log_console.h"
#include "ui/update/password_store.h"

namespace qv {

namespace {

// Reads the password from the system's store once, on the worker thread.
std::string keyringPassword(const std::string& user) {
    std::string problem;
    const std::string password = storedPassword(QString::fromStdString(user), problem);
    if (password.empty()) {
        logConsole("no firmware server password: %s\n", problem.c_str());
    }
    return password;
}

}  // namespace

FirmwareServerSettings loadServerSettings() {
    ServerSettingsReading reading = readServerSettings();
    for (const std::string& problem : reading.problems) {
        logConsole("firmware server setting: %s\n", problem.c_str());
    }
    FirmwareServerSettings settings = std::move(reading.settings);
    settings.traceTransfers = verboseWanted();
    if (!reading.passwordFromEnvironment) {
        // Asked once, on first use, and kept for the process.
        auto cached = std::make_shared<std::pair<std::once_flag, std::string>>();
        settings.passwordSource = [cached, user = settings.user] {
            std::call_once(cached->first, [&] { cached->second = keyringPassword(user); });
            return cached->second;
        };
    }
    return settings;
}

}  // namespace qv
