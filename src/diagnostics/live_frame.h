#pragma once
// The device step of a live view's tick: one frame and the touch points, read
// and handed back as copies, so that the view paints only what it holds (and
// the step can later run on another thread than the painting).

#include <cstdint>
#include <vector>

#include "device/controller_state.h"

namespace qv {

struct LiveFrame {
    char selector = 'S';
    int sensorCountX = 0;
    int sensorCountY = 0;
    std::vector<std::uint8_t> frame;  // the frame's bytes as read, no padding
    std::vector<TouchPoint> touches;
};

struct LiveTick {
    bool ok = false;  // both reads succeeded; otherwise nothing is to be applied
    LiveFrame data;
};

// Bytes of a frame as the views read it: X*Y for 'S' and 'U', (X+1)*(Y+2) for 'R'.
std::size_t liveFrameBytes(int sensorCountX, int sensorCountY, char selector);

// A copy of the frame last read with `selector` (and of the touch points,
// when asked), so that the view never paints from the record's buffers.
LiveFrame copyLiveFrame(const ControllerState& state, char selector, bool withTouches);

// Reads the frame with `selector`, then (only after a successful frame read)
// the touch points.
LiveTick readLiveTick(ControllerState& state, char selector);

// The plot shared by the views: 800 x 600 pixels at (15, 70). Cell `index` of
// `count` spans [start, end] on an axis of `span` pixels from `origin`.
struct CellSpan {
    int start;
    int end;  // inclusive
};
inline CellSpan plotCellSpan(int index, int count, int origin, int span) {
    return {origin + static_cast<int>(static_cast<long long>(span) * index / count),
            origin - 1 + static_cast<int>(static_cast<long long>(span) * (index + 1) / count)};
}

constexpr int kPlotLeft = 15;
constexpr int kPlotTop = 70;
constexpr int kPlotWidth = 800;
constexpr int kPlotHeight = 600;

// A touch point's position in the plot, before any clamping.
inline int plotX(int x) { return x * kPlotWidth / 4095; }
inline int plotY(int y) { return y * kPlotHeight / 4095; }

// The signal frame's grey: black below 0, 12 per step up to 21, white from 22.
inline int signalGrey(int value) {
    if (value < 0) {
        return 0;
    }
    return value <= 21 ? 12 * value : 255;
}

}  // namespace qv
