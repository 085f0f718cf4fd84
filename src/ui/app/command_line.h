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

// Why the window has no display to open on, or "" when it may have one:
// without a -platform argument or QT_QPA_PLATFORM naming another platform,
// the toolkit takes X11 or Wayland, and with neither DISPLAY nor
// WAYLAND_DISPLAY set it would abort the program instead of saying so.
// Empty variables count as unset.
std::string missingDisplay(int argc, const char* const* argv, const char* platform, const char* display,
                           const char* wayland);

// Before the main window is built, with the device thread idle: the windows
// work on `device` (what --device named) and no other; empty takes the
// first controller found.
void startOnController(const std::string& device);

}  // namespace qv
