#pragma once

#include <string>
#include <vector>

#include "update/server_request.h"

namespace qv::cli {

// The firmware server as the window finds it, without the keyring (the
// command line runs where no desktop is): QVCTRL_SERVER_* first, then the
// [server] keys of the user's qvctrl.ini.
FirmwareServerSettings serverSettingsFromEnvironmentAndFile();

// What the last reading refused ("QVCTRL_SERVER_TIMEOUT=abc is not a whole
// number of seconds"): the commands that talk to the server stop on it.
const std::vector<std::string>& serverSettingProblems();

}  // namespace qv::cli
