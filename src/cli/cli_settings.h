#pragma once

#include "update/server_request.h"

namespace qv::cli {

// The firmware server as the window finds it, without the keyring (the
// command line runs where no desktop is): QVCTRL_SERVER_* first, then the
// [server] keys of the user's qvctrl.ini.
FirmwareServerSettings serverSettingsFromEnvironmentAndFile();

}  // namespace qv::cli
