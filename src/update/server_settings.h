#pragma once
// Where both programs find the firmware server: the environment first, then
// the [server] section of the user's qvctrl.ini (the file the window's own
// settings live in). The password never comes from a file: the environment
// gives it, or the window asks the desktop's store.

#include <string>
#include <utility>
#include <vector>

#include "update/server_request.h"

namespace qv {

constexpr const char* kServerAddressVariable = "QVCTRL_SERVER_URL";
constexpr const char* kServerUserVariable = "QVCTRL_SERVER_USER";
constexpr const char* kServerPasswordVariable = "QVCTRL_SERVER_PASSWORD";
constexpr const char* kServerCaVariable = "QVCTRL_SERVER_CA";
constexpr const char* kServerConnectTimeoutVariable = "QVCTRL_SERVER_CONNECT_TIMEOUT";
constexpr const char* kServerLowSpeedTimeVariable = "QVCTRL_SERVER_LOW_SPEED_TIME";
constexpr const char* kServerTimeoutVariable = "QVCTRL_SERVER_TIMEOUT";

// The user's qvctrl.ini: $XDG_CONFIG_HOME (or ~/.config)/qvctrl/qvctrl.ini on
// Linux, %APPDATA%\qvctrl\qvctrl.ini on Windows; empty when neither is known.
std::string userSettingsPath();

// The value of `key` in `section` of an INI file as the window writes it
// (case of keys ignored, a quoted value unquoted, lines of any length);
// empty when it is not there.
std::string iniValue(const std::string& text, const std::string& section, const std::string& key);

// Every key and value of `section`, in the file's order, read as iniValue reads one.
std::vector<std::pair<std::string, std::string>> iniSection(const std::string& text, const std::string& section);

// The user's qvctrl.ini as text; empty when it is missing or no regular file.
std::string userSettingsText();

struct ServerSettingsReading {
    FirmwareServerSettings settings;  // its password only from the environment
    bool passwordFromEnvironment = false;
    // A value that was no use ("QVCTRL_SERVER_TIMEOUT is "abc": ..."): said,
    // and the default used instead.
    std::vector<std::string> problems;
};
ServerSettingsReading readServerSettings();

}  // namespace qv
