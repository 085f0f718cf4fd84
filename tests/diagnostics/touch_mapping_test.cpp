/*
 * Checks how a raw touch position becomes a screen point, and how a test touch is judged from
 * three points: the target, where the controller reported it and where the system put it. The
 * first two tests pin the conversion from controller units, 0 to 4095, including inputs that give
 * no point. The others build sightings by hand in desktop pixels, independent of that conversion,
 * and judge first single touches, then sets of them. They share the screen layouts below.
 */
#include "diagnostics/touch_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// A laptop (screen 1, primary) with a portrait display to its right
// (screen 2), on which the frame is mounted; and one of a single screen.
const std::vector<ScreenArea> kLaptopAndPortrait = {{0, 0, 1920, 1080}, {1920, 0, 1080, 1920}};
const std::vector<ScreenArea> kTwoSideBySide = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
const std::vector<ScreenArea> kOne = {{0, 0, 1920, 1080}};

// A coordinate is its share of 4095 laid over the stored area: 2048 / 4095 * 1920 gives 960.2, and
// in the right half 960 + 2048 / 4095 * 960 gives 1440.1. The area is written as left, top, right,
// bottom, then the size of the screen it was stored on.
TEST(ControllerToScreen, ThePanelSpansTheStoredAreaTurnedBack) {
    const StoredTouchArea whole{0, 0, 1920, 1080, 1920, 1080};
    // A touch area drawn in the right half of a 1920 x 1080 screen.
    const StoredTouchArea rightHalf{960, 0, 1920, 1080, 1920, 1080};
    // A calibration on a portrait screen stores the panel's unrotated size.
    const StoredTouchArea portrait{0, 0, 1920, 1080, 1920, 1080};
    const struct {
        const char* name;
        int x, y;
        StoredTouchArea area;
        // Quarter turns, 0 to 3. For 1 and 3 the rows pass the screen as it stands turned, 1080 x
        // 1920, while the stored area keeps 1920 x 1080.
        int rotation;
        double width, height;
        ScreenPoint expected;
    } cases[] = {
        {"the middle", 2048, 2048, whole, 0, 1920, 1080, {960.2, 540.1}},
        {"the top-left corner", 0, 0, whole, 0, 1920, 1080, {0, 0}},
        {"the bottom-right corner", 4095, 4095, whole, 0, 1920, 1080, {1920, 1080}},
        {"a touch area: the panel's left edge at the area's", 0, 4095, rightHalf, 0, 1920, 1080, {960, 1080}},
        {"a touch area: its middle", 2048, 2048, rightHalf, 0, 1920, 1080, {1440.1, 540.1}},
        // The panel's top-left corner, a quarter turn on: the screen's top right.
        {"a quarter turn", 0, 0, portrait, 1, 1080, 1920, {1080, 0}},
        {"half a turn", 0, 0, whole, 2, 1920, 1080, {1920, 1080}},
        {"three quarters", 0, 0, portrait, 3, 1080, 1920, {0, 1920}},
        {"the same screen in other units", 4095, 0, StoredTouchArea{}, 0, 800, 600, {800, 0}},
    };
    for (const auto& c : cases) {
        const std::optional<ScreenPoint> p = controllerToScreen(c.x, c.y, c.area, c.rotation, c.width, c.height);
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_NEAR(p->x, c.expected.x, 0.5) << c.name;
        EXPECT_NEAR(p->y, c.expected.y, 0.5) << c.name;
    }
}

// Three ways a stored area has no extent: a screen width of 0, left equal to right at 500, and a
// top of 700 past a bottom of 600. Each must give no value rather than a division by zero or a
// mirrored point.
TEST(ControllerToScreen, AnAreaOfNoSizeMapsNothing) {
    const StoredTouchArea cases[] = {
        {0, 0, 1920, 1080, 0, 1080},
        {500, 0, 500, 1080, 1920, 1080},
        {0, 700, 1920, 600, 1920, 1080},
    };
    for (const StoredTouchArea& area : cases) {
        EXPECT_FALSE(controllerToScreen(100, 100, area, 0, 1920, 1080).has_value());
    }
    EXPECT_FALSE(controllerToScreen(100, 100, StoredTouchArea{}, 0, 0, 1080).has_value());
}

// The controller's point comes first: past the limit it decides, and without it there is no
// verdict. When it is right, the system's point is matched against the target's share of another
// screen or of the whole desktop.
TEST(JudgeSighting, TellsTheFrameFromTheSystem) {
    // A target at 10 % / 10 % of the portrait screen 2: (2028, 192) on the desktop.
    const ScreenPoint target{1920 + 108, 192};
    // In pixels, and inclusive: in the row at the limit the controller is 22 px low and the system
    // 22 px to the right, and the touch still counts as right.
    const double limit = 22;
    const struct {
        const char* name;
        std::vector<ScreenArea> screens;
        // An index into the screens, from 0, whereas the expected screen below counts from 1 as
        // the technician reads it, with 0 for no screen named. Frame 1 is thus screen 2.
        int frame;
        // Target, controller's point, system's point, in that order; nullopt means nothing was
        // seen there. In the side-by-side row the target's x, 3648, is 90 % across screen 2, while
        // 3456 is 90 % of the 3840 px desktop and still falls on the frame's own screen.
        TouchSighting touch;
        TouchMapping kind;
        int screen;
        const char* words;  // a part of what the technician reads; empty: nothing said
    } cases[] = {
        {"both right", kLaptopAndPortrait, 1, {target, ScreenPoint{2030, 195}, ScreenPoint{2026, 190}},
         TouchMapping::Right, 0, ""},
        {"a value at the limit is right", kLaptopAndPortrait, 1, {target, ScreenPoint{2028, 214}, ScreenPoint{2050, 192}},
         TouchMapping::Right, 0, ""},
        // The system puts a touch at 10 % / 10 % of the laptop's screen.
        {"the frame right, the system on the other screen", kLaptopAndPortrait, 1,
         {target, ScreenPoint{2029, 193}, ScreenPoint{192, 108}}, TouchMapping::SystemScreen, 1,
         "The frame reports this touch where your finger is; the system maps the frame onto screen 1. On Windows: "
         "Control Panel, Tablet PC Settings, Setup. On X11: xinput map-to-output."},
        // 10 % / 10 % of the desktop that spans both: (300, 192).
        {"the frame right, the system across the desktop", kLaptopAndPortrait, 1,
         {target, ScreenPoint{2029, 193}, ScreenPoint{300, 192}}, TouchMapping::SystemStretched, 0,
         "the system maps the frame across the whole desktop"},
        {"across two screens side by side", kTwoSideBySide, 1,
         {ScreenPoint{1920 + 1728, 972}, ScreenPoint{3647, 970}, ScreenPoint{3456, 972}},
         TouchMapping::SystemStretched, 0, "across the whole desktop"},
        {"the frame right, nothing reached its screen", kLaptopAndPortrait, 1,
         {target, ScreenPoint{2029, 193}, std::nullopt}, TouchMapping::SystemScreen, 0,
         "the system maps the frame onto another screen"},
        {"the frame right, the system off on its own screen", kOne, 0,
         {ScreenPoint{192, 108}, ScreenPoint{190, 110}, ScreenPoint{292, 108}}, TouchMapping::SystemElsewhere, 0,
         "the system puts it 100 px away"},
        {"the frame off, the system with it", kLaptopAndPortrait, 1,
         {target, ScreenPoint{2028, 262}, ScreenPoint{2028, 262}}, TouchMapping::ControllerOff, 0,
         "The frame itself reports this touch 70 px from where your finger is: a calibration is due."},
        {"the frame off, whatever the system did", kLaptopAndPortrait, 1,
         {target, ScreenPoint{2128, 192}, ScreenPoint{192, 108}}, TouchMapping::ControllerOff, 0,
         "a calibration is due"},
        {"the controller reported nothing", kLaptopAndPortrait, 1, {target, std::nullopt, ScreenPoint{192, 108}},
         TouchMapping::Unknown, 0, ""},
    };
    for (const auto& c : cases) {
        const MappingVerdict v = judgeSighting(c.touch, c.screens, c.frame, limit);
        EXPECT_EQ(v.kind, c.kind) << c.name;
        EXPECT_EQ(v.screen, c.screen) << c.name;
        // An empty text is found in every string, so rows that expect silence need an exact
        // comparison.
        if (std::string(c.words).empty()) {
            EXPECT_EQ(v.words, "") << c.name;
        } else {
            EXPECT_NE(v.words.find(c.words), std::string::npos) << c.name << ": " << v.words;
        }
    }
}

// Touches where the frame is off settle the kind even beside as many that blame the system.
// Without them a system fault beats right touches, here at one to eight. The count returned is of
// the touches that bear the verdict out.
TEST(JudgeSightings, AFrameOffOutweighsTheSystemAndTheMostTouchesDecideTheRest) {
    const ScreenPoint t1{2028, 192}, t2{2892, 1728};
    const TouchSighting right1{t1, t1, t1};
    const TouchSighting otherScreen{t2, t2, ScreenPoint{1728, 972}};
    const TouchSighting otherScreen2{t1, t1, ScreenPoint{192, 108}};
    const TouchSighting frameOff30{t1, ScreenPoint{2058, 192}, t1};
    const TouchSighting frameOff90{t2, ScreenPoint{2892, 1818}, ScreenPoint{2892, 1818}};
    const TouchSighting silent{t2, std::nullopt, std::nullopt};
    const struct {
        const char* name;
        std::vector<TouchSighting> touches;
        TouchMapping kind;
        int touchesBearingIt;
        // The distance of the worst touch when the frame is off: of 30 px and 90 px the row
        // expects 90. It stays 0 for the other kinds, however far out the system is.
        double off;
    } cases[] = {
        {"all right", {right1, right1}, TouchMapping::Right, 2, 0},
        {"the system on screen 1 twice, right once", {otherScreen, right1, otherScreen2}, TouchMapping::SystemScreen,
         2, 0},
        {"one touch of the frame off, the worst named", {otherScreen, frameOff30, frameOff90, otherScreen2},
         TouchMapping::ControllerOff, 2, 90},
        {"eight right, one that never reached the screen",
         {right1, right1, right1, right1, TouchSighting{t1, t1, std::nullopt}, right1, right1, right1, right1},
         TouchMapping::SystemScreen, 1, 0},
        {"the controller reported none", {silent, silent}, TouchMapping::Unknown, 0, 0},
        {"none", {}, TouchMapping::Unknown, 0, 0},
    };
    for (const auto& c : cases) {
        const MappingVerdict v = judgeSightings(c.touches, kLaptopAndPortrait, 1, 22);
        EXPECT_EQ(v.kind, c.kind) << c.name;
        EXPECT_EQ(v.touches, c.touchesBearingIt) << c.name;
        EXPECT_NEAR(v.off, c.off, 1e-9) << c.name;
    }
}

}  // namespace
}  // namespace qv
