/*
 * Holds the process-wide controller record and the start-up values that seed it. The desktop
 * geometry and startup identity live in function-local statics, and the constructor copies from
 * them, so both must be set before the first instance() call to reach the shared record. The
 * remaining methods derive firmware names from the product fields and turn a calibration area to
 * match the screen's rotation.
 */
#include "device/controller_state.h"

#include <tuple>

namespace qv {

namespace {

// The edges are inclusive, so these defaults describe a desktop of 4095 by 4095 until a real one
// is given.
struct DesktopGeometry {
    int left = 0;
    int top = 0;
    int right = 4094;
    int bottom = 4094;
    bool given = false;
};

DesktopGeometry& desktopGeometry() {
    static DesktopGeometry geometry;
    return geometry;
}

ControllerState::StartupIdentity& startupIdentity() {
    static ControllerState::StartupIdentity identity;
    return identity;
}

}  // namespace

void ControllerState::setStartupIdentity(const StartupIdentity& identity) {
    startupIdentity() = identity;
}

void ControllerState::setDesktopGeometry(int left, int top, int right, int bottom) {
    desktopGeometry() = DesktopGeometry{left, top, right, bottom, true};
}

bool ControllerState::hasDesktop() { return desktopGeometry().given; }

// Adds one because both edges count: left 0 and right 1919 give a width of 1920.
std::pair<int, int> ControllerState::desktopSize() {
    const DesktopGeometry& desktop = desktopGeometry();
    return {desktop.right - desktop.left + 1, desktop.bottom - desktop.top + 1};
}

ControllerState::ControllerState() {
    std::tie(screenWidth, screenHeight) = desktopSize();

    const StartupIdentity& startup = startupIdentity();
    customer = startup.customer;
    coreVersionText = startup.coreVersionText;
    userVersionText = startup.userVersionText;
}

ControllerState& ControllerState::instance() {
    // Never freed: worker threads may still hold references at exit.
    static ControllerState* record = new ControllerState();
    return *record;
}

// Line "QVB", release "R2" and customer "X1" give "QVBR2_X1". The kind "core", an empty customer
// or "Disable" gives plain "QVBR2".
std::string ControllerState::firmwareImageName(const std::string& kind) const {
    std::string base = productLine + productRelease;
    if (kind == "core" || customer.empty() || customer == "Disable") {
        return base;
    }
    return base + "_" + customer;
}

// "QVB" counts as old only with release "R2"; any line not named here, even an empty one, falls to
// "user".
std::string ControllerState::firmwareFamily() const {
    if (productLine == "QVA" || productLine == "QVM") {
        return "old";
    }
    if (productLine == "QVB" && productRelease == "R2") {
        return "old";
    }
    return "user";
}

// Turns the area by quarter steps. Take left 100, top 50, right 500, bottom 300 on a 1920 by 1080
// screen: rotation 1 gives 50, 1420, 300, 1820 and a 1080 by 1920 screen.
void ControllerState::setCalibrationArea(std::int32_t rotation, std::int32_t left,
                                         std::int32_t top, std::int32_t right,
                                         std::int32_t bottom, std::int32_t width,
                                         std::int32_t height) {
    switch (rotation) {
    case 0:
        calibrateLeft = left;
        calibrateTop = top;
        calibrateRight = right;
        calibrateBottom = bottom;
        screenWidth = width;
        screenHeight = height;
        break;
    case 1:
        calibrateLeft = top;
        calibrateTop = width - right;
        calibrateRight = bottom;
        calibrateBottom = width - left;
        screenWidth = height;
        screenHeight = width;
        break;
    // A half turn swaps opposite edges, which keeps left below right: the same area becomes 1420,
    // 780, 1820, 1030, and the screen size stays.
    case 2:
        calibrateLeft = width - right;
        calibrateTop = height - bottom;
        calibrateRight = width - left;
        calibrateBottom = height - top;
        screenWidth = width;
        screenHeight = height;
        break;
    // Here the same area becomes 780, 100, 1030, 500, with width and height exchanged as in
    // rotation 1.
    case 3:
        calibrateLeft = height - bottom;
        calibrateTop = left;
        calibrateRight = height - top;
        calibrateBottom = right;
        screenWidth = height;
        screenHeight = width;
        break;
    // Any other rotation leaves the previous area and screen size untouched.
    default:
        break;
    }
}

}  // namespace qv
