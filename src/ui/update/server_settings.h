#pragma once
// Where the tool finds the firmware server: the environment first, then the
// user's settings file; the password from the environment or the desktop
// keyring (asked only when a request is made, on the worker's thread).

#include <QString>

#include "ui/update/password_store.h"
#include "update/server_request.h"

namespace qv {

constexpr const char* kServerAddressVariable = "QVCTRL_SERVER_URL";
constexpr const char* kServerUserVariable = "QVCTRL_SERVER_USER";
constexpr const char* kServerPasswordVariable = "QVCTRL_SERVER_PASSWORD";
constexpr const char* kServerCaVariable = "QVCTRL_SERVER_CA";
constexpr const char* kServerConnectTimeoutVariable = "QVCTRL_SERVER_CONNECT_TIMEOUT";
constexpr const char* kServerLowSpeedTimeVariable = "QVCTRL_SERVER_LOW_SPEED_TIME";
constexpr const char* kServerTimeoutVariable = "QVCTRL_SERVER_TIMEOUT";

// The user settings file (INI) that is read when the environment is silent.
QString serverSettingsFile();

FirmwareServerSettings loadServerSettings();

}  // namespace qv
