#include <cstdlib>
#include <string>

#include "update/server_settings.h"

namespace qv {

// Where Qt's INI settings of the user live on Windows (the roaming
// application data folder), so that both programs read the file the window
// writes.
std::string userSettingsPath() {
    const char* appData = std::getenv("APPDATA");
    return appData != nullptr && *appData != '\0' ? std::string(appData) + "\\qvctrl\\qvctrl.ini" : std::string();
}

}  // namespace qv
