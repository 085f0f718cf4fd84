/*
 * Reads the command line into WindowOptions, sets the controller the window works on, and tells
 * whether there is a display to open it on. parseWindowOptions stops at the first mistake and
 * returns it in `error`, beside what was read before it; words it does not know are passed over,
 * which leaves room for the toolkit's own options. startOnController gives the choice to
 * ControllerLink before it reports to DeviceThread. missingDisplay gets the environment's values
 * as arguments and answers with a message, or with an empty string when nothing is in the way.
 */
#include "ui/app/command_line.h"

#include "device/controller_link.h"
#include "ui/device/device_thread.h"

namespace qv {

std::string windowUsageText() {
    return "usage: qvctrl [--device PATH|LOCATION] [--screen NAME|NUMBER] [--touch-test] [Qt options]\n"
           "       qvctrl --help | --version\n"
           "The window works on one controller. With --device it is the one at PATH,\n"
           "or plugged in at a LOCATION (as qvctrl-cli list shows both), and no other:\n"
           "while it is unplugged, held by another program or in its loader the window\n"
           "says so and waits for it. Without --device it is the first controller found.\n"
           "The line under the tabs shows it and lists the others to choose from.\n"
           "The controllers are found with QVCTRL_DEVICE as for qvctrl-cli.\n"
           "--touch-test opens the touch test at once, without the main window, and ends\n"
           "with it: exit status 0 passed, 1 failed, 2 left before its verdict.\n"
           "--screen names the screen the touch frame is mounted on (its number from 1,\n"
           "or its name), for the touch test and the calibration. Without it, and with\n"
           "more than one screen, the screen remembered for the controller is taken, or\n"
           "a touch on the frame tells it.\n";
}

std::string windowVersionText() { return std::string("qvctrl ") + QVCTRL_VERSION + "\n"; }

WindowOptions parseWindowOptions(int argc, const char* const* argv) {
    WindowOptions options;
    bool deviceGiven = false;
    for (int k = 1; k < argc; ++k) {
        // Below, rfind(prefix, 0) can match only at position 0, so it asks whether the word starts
        // with the prefix. The "=" in the prefix keeps a word such as "--devices" out.
        const std::string word = argv[k];
        // Two controllers named is a mistake to say, not a choice to guess.
        if (word == "--device" || word.rfind("--device=", 0) == 0) {
            if (deviceGiven) {
                options.error = "--device is given twice";
                return options;
            }
            deviceGiven = true;
        }
        if (word == "--screen" || word.rfind("--screen=", 0) == 0) {
            // Two screens named is a mistake to say, as two controllers are.
            if (!options.screen.empty()) {
                options.error = "--screen is given twice";
                return options;
            }
            const bool joined = word != "--screen";
            if (!joined && k + 1 >= argc) {
                options.error = "--screen needs the name or the number of a screen";
                return options;
            }
            // "--screen=" has 9 characters, so "--screen=2" leaves "2". In the other form ++k
            // steps over the value, so that it is not read as an option: "--screen --help" looks
            // for a screen named "--help".
            options.screen = joined ? word.substr(9) : std::string(argv[++k]);
            // The test for a second --screen relies on this: an empty name is refused, so a
            // non-empty one means the option was given.
            if (options.screen.empty()) {
                options.error = "--screen needs the name or the number of a screen";
                return options;
            }
            continue;
        }
        if (word == "--help" || word == "-h") {
            options.help = true;
        } else if (word == "--version") {
            options.version = true;
        } else if (word == "--device") {
            // The count is tested first, because argv[argc] is null and a string cannot be made
            // from it.
            if (k + 1 >= argc || std::string(argv[k + 1]).empty()) {
                options.error = "--device needs the path or the location of a controller";
                return options;
            }
            options.device = argv[++k];
        } else if (word.rfind("--device=", 0) == 0) {
            options.device = word.substr(9);
            if (options.device.empty()) {
                options.error = "--device needs the path or the location of a controller";
                return options;
            }
        }
    }
    return options;
}

void startOnController(const std::string& device) {
    // A named one is decided now (a path becomes its location, so that the
    // window follows it into its loader and through a replug); without a
    // name, the first one the first poll finds is kept (MainDialog).
    ControllerLink& link = ControllerLink::instance();
    if (device.empty()) {
        link.setWantedDevice(device);
    } else {
        link.decideController(device);
    }
    // Read back from the link and not taken from `device`, since a path may have become a location
    // by now.
    DeviceThread::current().noteWindowController(link.wantedDevice());
}

std::string missingDisplay(int argc, const char* const* argv, const char* platform, const char* display,
                           const char* wayland) {
    // A variable that is set but empty counts as not set.
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg.rfind("-platform=", 0) == 0 ||
            arg.rfind("--platform=", 0) == 0) {
            return std::string();  // the toolkit is told where to go
        }
    }
    // "xcb", alone or with something after it, goes on to the display test below; another platform
    // named here ends the matter.
    if (set(platform) && std::string(platform).rfind("xcb", 0) != 0) {
        return std::string();  // offscreen, wayland, vnc, eglfs ...
    }
    // One of the two is enough.
    if (set(display) || set(wayland)) {
        return std::string();
    }
    return "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
           "qvctrl-cli does the controller's jobs without one";
}

}  // namespace qv
