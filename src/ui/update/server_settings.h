#pragma once
// The firmware server's settings for the window: read as the command line
// reads them (update/server_settings.h), the password from the environment
// or the desktop keyring (asked only when a request is made, on the
// worker's thread).

#include "ui/update/password_store.h"
#include "update/server_request.h"
#include "update/server_settings.h"

namespace qv {

// A value that was no use is said in the log; its default is used.
FirmwareServerSettings loadServerSettings();

}  // namespace qv
