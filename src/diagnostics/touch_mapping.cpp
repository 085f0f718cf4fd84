/*
 * Decides whether a misplaced touch comes from the frame's own position or from the system's
 * mapping, and words the answer. controllerToScreen turns a raw panel position into a point on the
 * screen; judgeSighting sets such a point and the system's against the target, and judgeSightings
 * folds the verdicts of a run into one. The points and screen areas given to a judgement must
 * share the same desktop units. controllerToScreen measures from the screen's own corner, so on a
 * desktop where that corner is not at 0,0 the screen's left and top must be added first. Nothing
 * is kept between calls.
 */
#include "diagnostics/touch_mapping.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qv {

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what lets other files link to this one.
const char* const kMappingFix =
    "On Windows: Control Panel, Tablet PC Settings, Setup. On X11: xinput map-to-output.";

namespace {

// The highest position on a panel axis, so that x / kPanelUnits reaches exactly 1 at the far edge.
constexpr double kPanelUnits = 4095.0;

double distance(ScreenPoint a, ScreenPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Where `p` lies on `area`, as shares of its width and height.
ScreenPoint share(ScreenPoint p, const ScreenArea& area) {
    return {(p.x - area.left) / area.width, (p.y - area.top) / area.height};
}

// The inverse of share: 0.1,0.1 on a 3840 x 2160 screen whose left is 1920 gives 2304,216.
ScreenPoint at(ScreenPoint shares, const ScreenArea& area) {
    return {area.left + shares.x * area.width, area.top + shares.y * area.height};
}

// The smallest rectangle around all the screens; the list must not be empty. Left and top can be
// negative, when a screen lies left of or above the desktop's origin, so the size is taken as a
// difference of edges.
ScreenArea boundingArea(const std::vector<ScreenArea>& screens) {
    double left = screens.front().left, top = screens.front().top;
    double right = left + screens.front().width, bottom = top + screens.front().height;
    for (const ScreenArea& s : screens) {
        left = std::min(left, s.left);
        top = std::min(top, s.top);
        right = std::max(right, s.left + s.width);
        bottom = std::max(bottom, s.top + s.height);
    }
    return {left, top, right - left, bottom - top};
}

std::string systemWords(const std::string& what) {
    return "The frame reports this touch where your finger is; " + what + " " + kMappingFix;
}

// Builds the verdict for a single touch, hence touches = 1; judgeSightings overwrites that count
// for a run. A screen of 0 means the number is not known and changes the wording.
MappingVerdict verdict(TouchMapping kind, int screen, double off) {
    MappingVerdict v;
    v.kind = kind;
    v.screen = screen;
    v.touches = 1;
    v.off = off;
    switch (kind) {
    case TouchMapping::ControllerOff:
        v.words = "The frame itself reports this touch " + std::to_string(wholePixels(off)) +
                  " px from where your finger is: a calibration is due.";
        break;
    case TouchMapping::SystemScreen:
        v.words = systemWords(screen > 0 ? "the system maps the frame onto screen " + std::to_string(screen) + "."
                                         : std::string("the system maps the frame onto another screen."));
        break;
    case TouchMapping::SystemStretched:
        v.words = systemWords("the system maps the frame across the whole desktop.");
        break;
    case TouchMapping::SystemElsewhere:
        v.words = systemWords("the system puts it " + std::to_string(wholePixels(off)) + " px away.");
        break;
    default:
        break;
    }
    return v;
}

}  // namespace

std::optional<ScreenPoint> controllerToScreen(int x, int y, const StoredTouchArea& area, int rotation, double width,
                                              double height) {
    // Keeps the divisions below from a zero size, and turns down an area whose edges are swapped
    // or coincide.
    if (area.screenWidth <= 0 || area.screenHeight <= 0 || width <= 0 || height <= 0 ||
        area.right <= area.left || area.bottom <= area.top) {
        return std::nullopt;
    }
    // On the unrotated screen, as shares of it.
    const double u = (area.left + x / kPanelUnits * (area.right - area.left)) / area.screenWidth;
    const double v = (area.top + y / kPanelUnits * (area.bottom - area.top)) / area.screenHeight;
    // The calibration's turn undone (ControllerState::setCalibrationArea).
    double sx = u, sy = v;
    // The double remainder brings negative turns into 0..3, as % keeps the sign in C++: -1 becomes
    // 3. With the default area and one turn, panel 0,0 gives u = 0 and v = 0, so sx = 1 and sy =
    // 0: the top right corner.
    switch (((rotation % 4) + 4) % 4) {
    case 1:
        sx = 1 - v;
        sy = u;
        break;
    case 2:
        sx = 1 - u;
        sy = 1 - v;
        break;
    case 3:
        sx = v;
        sy = 1 - u;
        break;
    default:
        break;
    }
    return ScreenPoint{sx * width, sy * height};
}

// Tests run from the most specific explanation to the least, and the first that fits is returned,
// so their order is part of the result.
MappingVerdict judgeSighting(const TouchSighting& touch, const std::vector<ScreenArea>& screens, int frame,
                             double limit) {
    if (!touch.controller) {
        return {};
    }
    const double frameOff = distance(*touch.controller, touch.target);
    // A frame that is off ends the judgement before the system's position is looked at. A distance
    // of exactly the limit still passes, here and in the tests below.
    if (frameOff > limit) {
        return verdict(TouchMapping::ControllerOff, 0, frameOff);
    }
    // The index may be out of range, for instance -1; the comparisons between screens are then
    // skipped and a wrong system position ends as SystemElsewhere.
    const bool known = frame >= 0 && frame < static_cast<int>(screens.size());
    if (!touch.system) {
        // Nothing reached the frame's screen: with others there, it went to one of them.
        return verdict(screens.size() > 1 ? TouchMapping::SystemScreen : TouchMapping::SystemElsewhere, 0, 0);
    }
    const double systemOff = distance(*touch.system, touch.target);
    if (systemOff <= limit) {
        MappingVerdict right;
        right.kind = TouchMapping::Right;
        right.touches = 1;
        return right;
    }
    // The size is checked because share divides by it and the scales below divide by its diagonal.
    if (known && screens[frame].width > 0 && screens[frame].height > 0) {
        const ScreenArea& own = screens[frame];
        const ScreenPoint shares = share(touch.target, own);
        const double ownDiagonal = std::hypot(own.width, own.height);
        for (std::size_t k = 0; k < screens.size(); ++k) {
            if (static_cast<int>(k) == frame) continue;
            // The same place on the other screen: the limit grows with its size.
            const double scale = std::max(1.0, std::hypot(screens[k].width, screens[k].height) / ownDiagonal);
            // A limit of 20 for a 1920 x 1080 frame becomes 40 on a 3840 x 2160 screen; a smaller
            // screen keeps 20, as the scale never drops below 1. Screen numbers start at 1, hence
            // k + 1.
            if (distance(*touch.system, at(shares, screens[k])) <= limit * scale) {
                return verdict(TouchMapping::SystemScreen, static_cast<int>(k) + 1, 0);
            }
        }
        if (screens.size() > 1) {
            const ScreenArea desktop = boundingArea(screens);
            const double scale = std::hypot(desktop.width, desktop.height) / ownDiagonal;
            if (distance(*touch.system, at(shares, desktop)) <= limit * std::max(1.0, scale)) {
                return verdict(TouchMapping::SystemStretched, 0, 0);
            }
        }
        // The point fits no expected place but may still lie on another screen. This must follow
        // the desktop test: with two 1920 x 1080 screens side by side and the frame on the left
        // one, a stretched touch at the frame's centre arrives at 1920,540, which the right screen
        // already contains.
        for (std::size_t k = 0; k < screens.size(); ++k) {
            if (static_cast<int>(k) != frame && screens[k].contains(*touch.system)) {
                return verdict(TouchMapping::SystemScreen, static_cast<int>(k) + 1, 0);
            }
        }
    }
    return verdict(TouchMapping::SystemElsewhere, 0, systemOff);
}

MappingVerdict judgeSightings(const std::vector<TouchSighting>& touches, const std::vector<ScreenArea>& screens,
                              int frame, double limit) {
    // Touches the controller did not report are left out, so they neither count as right nor weigh
    // against anyone; a run of nothing else stays Unknown.
    std::vector<MappingVerdict> each;
    for (const TouchSighting& touch : touches) {
        MappingVerdict v = judgeSighting(touch, screens, frame, limit);
        if (v.kind != TouchMapping::Unknown) {
            each.push_back(std::move(v));
        }
    }
    if (each.empty()) {
        return {};
    }
    // The frame first: a system mapped right cannot mend a frame that is off.
    const MappingVerdict* worstFrame = nullptr;
    // Counts the touches that were off, while worstFrame keeps the largest offset, the earlier one
    // on a tie. The pointer leads into each, which must not grow from here on.
    int frameOff = 0;
    for (const MappingVerdict& v : each) {
        if (v.kind == TouchMapping::ControllerOff) {
            ++frameOff;
            if (worstFrame == nullptr || v.off > worstFrame->off) {
                worstFrame = &v;
            }
        }
    }
    if (worstFrame != nullptr) {
        MappingVerdict v = *worstFrame;
        v.touches = frameOff;
        return v;
    }
    // Otherwise the system's most frequent fault: one touch it put elsewhere
    // is a fault even when it delivered the others right.
    std::map<std::pair<int, int>, int> counts;
    // The screen is part of the key, so touches sent to screen 2 and to screen 3 count as separate
    // faults.
    for (const MappingVerdict& v : each) {
        if (v.kind != TouchMapping::Right) ++counts[{static_cast<int>(v.kind), v.screen}];
    }
    if (counts.empty()) {
        MappingVerdict right;
        right.kind = TouchMapping::Right;
        right.touches = static_cast<int>(each.size());
        return right;
    }
    // max_element returns the first of equal counts and the map is sorted by kind, then screen, so
    // a tie goes to the kind declared earlier in TouchMapping, then to the lower screen number.
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // The first touch with that fault lends its words and offset; for SystemElsewhere the distance
    // told is that touch's, not a mean.
    for (const MappingVerdict& v : each) {
        if (static_cast<int>(v.kind) == most->first.first && v.screen == most->first.second) {
            MappingVerdict chosen = v;
            chosen.touches = most->second;
            return chosen;
        }
    }
    return {};
}

}  // namespace qv
