#include <cstdlib>
#include <string>

#include "update/server_settings.h"

namespace qv {

// Where Qt's INI settings of the user live on Linux, so that both programs
// read the file the window writes.
std::string userSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config == '/') {
        return std::string(config) + "/qvctrl/qvctrl.ini";
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.config/qvctrl/qvctrl.ini" : std::string();
}

}  // namespace qv
