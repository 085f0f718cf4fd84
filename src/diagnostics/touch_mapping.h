#pragma once
// Whose fault a touch in the wrong place is: the frame's (its own position,
// read with readTouchPoints, is off: a calibration is due) or the system's
// (the frame reports the touch where the finger is, but the operating system
// maps the frame onto another screen, or across the whole desktop). No
// widgets, no controller: positions in, words out.

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/touch_accuracy.h"

namespace qv {

// A screen's place on the desktop, in the desktop's own units.
struct ScreenArea {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool contains(ScreenPoint p) const {
        return p.x >= left && p.y >= top && p.x < left + width && p.y < top + height;
    }
};

// The touch area the controller holds, as the record has it: edges in
// pixels of an unrotated screen of screenWidth x screenHeight.
struct StoredTouchArea {
    double left = 0;
    double top = 0;
    double right = 4095;
    double bottom = 4095;
    double screenWidth = 4095;
    double screenHeight = 4095;
};

// Where a touch the controller reports (0..4095 on each axis of the panel)
// falls on a screen of `width` x `height` turned by `rotation` quarter turns:
// the panel spans the stored touch area, turned back as the calibration
// turned it. Nothing for an area of no size.
std::optional<ScreenPoint> controllerToScreen(int x, int y, const StoredTouchArea& area, int rotation, double width,
                                              double height);

// One touch as both sides saw it, in desktop units: where the finger was
// (the target), where the controller put it, where the system delivered it.
struct TouchSighting {
    ScreenPoint target;
    std::optional<ScreenPoint> controller;  // none: the controller reported nothing
    std::optional<ScreenPoint> system;      // none: no event reached the frame's screen
};

enum class TouchMapping {
    Unknown,          // the controller reported nothing: no one can be blamed
    Right,            // both where the finger is
    ControllerOff,    // the frame's own position is off: calibrate
    SystemScreen,     // the system maps the frame onto another screen
    SystemStretched,  // the system maps the frame across the whole desktop
    SystemElsewhere,  // the system puts the touch somewhere else
};

struct MappingVerdict {
    TouchMapping kind = TouchMapping::Unknown;
    int screen = 0;     // SystemScreen: the screen's number (1 up), 0 when not known
    int touches = 0;    // how many touches bear it out
    double off = 0;     // ControllerOff, SystemElsewhere: how far off, desktop units
    std::string words;  // what the technician reads; empty for Right and Unknown
};

// One touch: `screens` as the system lays them out, `frame` the index of the
// frame's screen in it; a position within `limit` of where it belongs is
// right.
MappingVerdict judgeSighting(const TouchSighting& touch, const std::vector<ScreenArea>& screens, int frame,
                             double limit);
// A run of touches: a frame whose own position is off on any touch needs a
// calibration, whatever the system did; otherwise the system's fault that
// most of its faulty touches show; Right when there is none.
MappingVerdict judgeSightings(const std::vector<TouchSighting>& touches, const std::vector<ScreenArea>& screens,
                              int frame, double limit);

// The fix, named for the platforms.
extern const char* const kMappingFix;

}  // namespace qv
