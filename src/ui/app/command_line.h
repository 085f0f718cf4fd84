#pragma once
// What the window takes from its command line: the controller to work on
// (--device, the same words as qvctrl-cli), the frame's screen (--screen)
// and --help. Everything else goes
// to the toolkit unchanged.

#include <string>

namespace qv {

struct WindowOptions {
    bool help = false;
    bool version = false;
    std::string device;  // empty: the first controller found
    std::string screen;  // --screen: the frame's screen, by name or number
    std::string error;   // what is wrong with the command line, for the user
};

WindowOptions parseWindowOptions(int argc, const char* const* argv);

// What --help prints.
std::string windowUsageText();
// What --version prints.
std::string windowVersionText();

// Before the main window is built, with the device thread idle: the windows
// work on `device` (what --device named) and no other; empty takes the
// first controller found.
void startOnController(const std::string& device);

}  // namespace qv
