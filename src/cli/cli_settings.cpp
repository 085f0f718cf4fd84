/*
 * Builds the firmware server's settings by looking up each value in the environment and then in
 * the user's ini file; the password comes from the environment alone. Timeouts also pass a range
 * check that records refusals in one process-wide list. Each reading empties that list before
 * checking them, so fetch the problems after the settings and before the next reading.
 */
#include "cli/cli_settings.h"

#include <cstdlib>
#include <string>

#include "config/config_file.h"

namespace qv::cli {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The window's settings file: $XDG_CONFIG_HOME (or ~/.config)/qvctrl/qvctrl.ini.
// Its keys are plain key=value lines, which the .conf reader reads as they are.
std::string settingsFilePath() {
    const std::string config = environment("XDG_CONFIG_HOME");
    if (!config.empty()) {
        return config + "/qvctrl/qvctrl.ini";
    }
    const std::string home = environment("HOME");
    return home.empty() ? std::string() : home + "/.config/qvctrl/qvctrl.ini";
}

std::vector<std::string>& problems() {
    static std::vector<std::string> list;
    return list;
}

// A whole positive number of seconds; anything else is said, and the
// default stays.
long seconds(const char* variable, const std::string& text, long fallback) {
    // Set nowhere is no mistake: the default applies and no problem is recorded.
    if (text.empty()) {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "30s" leaves end on the "s" and is
    // refused. A number too large for long comes back as LONG_MAX and fails the upper limit.
    if (end == text.c_str() || *end != '\0' || value <= 0 || value > 86400) {
        problems().push_back(std::string(variable) + " is \"" + text + "\": not a whole number of seconds (1 to 86400)");
        return fallback;
    }
    return value;
}

}  // namespace

// The reference is to the live list, not a snapshot; copy it to keep it past another reading.
const std::vector<std::string>& serverSettingProblems() { return problems(); }

FirmwareServerSettings serverSettingsFromEnvironmentAndFile() {
    const std::string path = settingsFilePath();
    const ConfigFile file(path.empty() ? std::string("/nonexistent") : path);
    // A variable set to "" counts as unset, so it does not hide the file's key.
    const auto pick = [&](const char* variable, const char* key) {
        const std::string value = environment(variable);
        return !value.empty() ? value : file.value(key);
    };
    FirmwareServerSettings settings;
    settings.baseAddress = pick("QVCTRL_SERVER_URL", "ADDRESS");
    settings.user = pick("QVCTRL_SERVER_USER", "USER");
    settings.caFile = pick("QVCTRL_SERVER_CA", "CA");
    problems().clear();
    settings.connectTimeoutSeconds = seconds("QVCTRL_SERVER_CONNECT_TIMEOUT (or connectTimeout in qvctrl.ini)",
                                             pick("QVCTRL_SERVER_CONNECT_TIMEOUT", "CONNECTTIMEOUT"),
                                             settings.connectTimeoutSeconds);
    settings.lowSpeedSeconds = seconds("QVCTRL_SERVER_LOW_SPEED_TIME (or lowSpeedTime in qvctrl.ini)",
                                       pick("QVCTRL_SERVER_LOW_SPEED_TIME", "LOWSPEEDTIME"), settings.lowSpeedSeconds);
    settings.transferTimeoutSeconds = seconds("QVCTRL_SERVER_TIMEOUT (or timeout in qvctrl.ini)",
                                              pick("QVCTRL_SERVER_TIMEOUT", "TIMEOUT"), settings.transferTimeoutSeconds);
    const std::string password = environment("QVCTRL_SERVER_PASSWORD");
    // Captured by value, because the local is gone when the source is called.
    settings.passwordSource = [password] { return password; };
    return settings;
}

}  // namespace qv::cli
