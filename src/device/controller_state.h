#pragma once
// The one process-wide record of everything known about the attached
// controller. Plain public fields, read and written by device commands; in
// the window program only the device thread and the firmware update's
// workers touch it (ui/device/device_thread.h states the rule).

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "device/device_table.h"
#include "device/protocol.h"

namespace qv {

struct FirmwareImageSlot {
    static constexpr std::size_t kTextCapacity = 491520;
    static constexpr std::size_t kImageOffset = 368640;
    static constexpr std::size_t kImageCapacity = kTextCapacity - kImageOffset;

    std::uint8_t text[kTextCapacity] = {};
    std::int32_t textLength = 0;
    std::int32_t imageLength = 0;
    std::int32_t collectMode = 0;  // 0 nothing, 1 value of "data", 2 value of "ver"

    std::uint8_t* image() { return text + kImageOffset; }
    const std::uint8_t* image() const { return text + kImageOffset; }
};

struct TouchPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

struct ControllerState {
    std::int32_t touchPointNum = 0;
    std::int32_t serverVersionMajor = 0;
    std::int32_t serverVersionMinor = 0;
    std::int32_t coreVersionMajor = 0;
    std::int32_t coreVersionMinor = 0;
    std::int32_t userVersionMajor = 0;
    std::int32_t userVersionMinor = 0;
    std::int32_t sensorCountX = 0;
    std::int32_t sensorCountY = 0;
    std::int32_t threshold = 30;
    std::int32_t testReady = 0;
    std::int32_t foilSize = 0;
    char foilLayout = 0;
    std::int32_t framesPerSecond = 0;
    std::int32_t scanSetting = 0;
    std::int32_t calibrationStatus = 0;
    std::int32_t calibrationProgress = 0;
    bool present = false;
    std::uint8_t deviceKind = 0;
    bool touchOutputEnabled = false;
    std::int32_t screenWidth = 0;
    std::int32_t screenHeight = 0;
    std::int32_t calibrateMode = 0;
    std::int32_t calibrateLeft = 0;
    std::int32_t calibrateRight = 4095;
    std::int32_t calibrateTop = 4095;
    std::int32_t calibrateBottom = 0;
    std::uint8_t frame[kFrameCapacity] = {};
    std::uint8_t touchCount = 0;
    TouchPoint touchPoints[kMaxTouchPoints] = {};
    FirmwareImageSlot userImage;
    FirmwareImageSlot coreImage;
    std::atomic<std::int32_t> updateState{0};
    // Counts the losses of the controller (each resets updateState): an
    // update check belongs to the connection it was started for.
    std::uint64_t connection = 0;
    std::int32_t updateStage = 0;
    std::int32_t noiseFilter = 0;
    std::int32_t customerCode = 0;
    std::uint8_t infoReport[kReportSize] = {};
    std::string coreVersionText;
    std::string userVersionText;
    std::uint8_t edgeEnhanceEnable = 0;
    std::uint8_t edgeEnhanceLeft = 0;
    std::uint8_t edgeEnhanceRight = 0;
    std::uint8_t edgeEnhanceTop = 0;
    std::uint8_t edgeEnhanceBottom = 0;
    std::uint8_t eraserEnable = 0;
    std::uint8_t eraserBirthNum = 0;
    std::uint8_t eraserForbidNum = 0;
    std::uint8_t eraserArea = 0;
    std::uint8_t eraserThresh = 0;
    std::int32_t calibrateEnable = 0;
    std::int32_t calibratePoints[8] = {};
    std::int32_t userParams[4] = {};
    bool userPlusCore = false;
    std::string customer;
    std::string productLine;
    std::string productRelease;
    std::string customerName;

    // A record with the defaults, sized to the handed-in desktop, with the
    // identity texts of the start-up file. About 1 MB: allocate it on the heap.
    ControllerState();
    ControllerState(const ControllerState&) = delete;
    ControllerState& operator=(const ControllerState&) = delete;

    // The process-wide record, created on the first call.
    static ControllerState& instance();

    // Desktop geometry (inclusive edges) for records created afterwards. The
    // GUI hands it in before the first instance() call. Without it the core
    // uses 4095 x 4095, so touch-area edges stay in controller units and a
    // read/write round trip leaves them unchanged.
    static void setDesktopGeometry(int left, int top, int right, int bottom);
    // Width and height of that desktop: what a new record starts with.
    static std::pair<int, int> desktopSize();
    // Whether a desktop was handed in (else edges are in controller units).
    static bool hasDesktop();

    // What the start-up file says, for records created afterwards; the
    // program hands it in at start (config/config_file.h: applyStartupFile).
    struct StartupIdentity {
        std::string customer;
        std::string coreVersionText;
        std::string userVersionText;
    };
    static void setStartupIdentity(const StartupIdentity& identity);

    // Name under which the firmware server keeps an image; kind "user" or "core".
    std::string firmwareImageName(const std::string& kind) const;
    // "old" or "user": the firmware server's endpoint variant.
    std::string firmwareFamily() const;
    // Stores a rectangle drawn on a (possibly rotated) screen as unrotated
    // controller-facing values. Rotations other than 0..3 change nothing.
    void setCalibrationArea(std::int32_t rotation, std::int32_t left, std::int32_t top,
                            std::int32_t right, std::int32_t bottom, std::int32_t width,
                            std::int32_t height);

    // The ten one-byte parameters (edge enhancement, then eraser) in the order
    // the status reply and the configuration write carry them.
    std::array<std::uint8_t*, 10> edgeAndEraserFields() {
        return {&edgeEnhanceEnable, &edgeEnhanceLeft, &edgeEnhanceRight, &edgeEnhanceTop,
                &edgeEnhanceBottom, &eraserEnable,    &eraserBirthNum,   &eraserForbidNum,
                &eraserArea,        &eraserThresh};
    }

    // The parameter's value in decimal, or "N/A" for a text that is not one of
    // the 30 registry keys (exact, case-sensitive).
    std::string parameterText(const std::string& key);
    // Reads a number from `text` into the key's field; the eight-bit fields
    // keep its low 8 bits. A text that yields no number in the signed 32-bit
    // range, or an unknown key, changes nothing and gives false.
    bool setParameter(const std::string& key, const std::string& text);
    // Writes the 30 parameters to `path` (CR LF line ends), as every user's
    // file is written (files/user_file.h). False when it is not, with the
    // reason in `problem` when given.
    bool writeConfigFile(const std::string& path, std::string* problem = nullptr);
    // What writeConfigFile writes.
    std::string configFileText();
};

// The product as the window's About tab names it ("QVBR3").
inline std::string productName(const ControllerState& state) { return state.productLine + state.productRelease; }
// Both firmware versions as the About tab writes them ("U1.5 + C2.3").
inline std::string firmwareName(int userMajor, int userMinor, int coreMajor, int coreMinor) {
    return "U" + std::to_string(userMajor) + "." + std::to_string(userMinor) + " + C" + std::to_string(coreMajor) +
           "." + std::to_string(coreMinor);
}
inline std::string firmwareName(const ControllerState& state) {
    return firmwareName(state.userVersionMajor, state.userVersionMinor, state.coreVersionMajor,
                        state.coreVersionMinor);
}

// Whether the controller last identified runs its loader.
inline bool isLoader(const ControllerState& state) { return isLoader(state.deviceKind); }

}  // namespace qv
