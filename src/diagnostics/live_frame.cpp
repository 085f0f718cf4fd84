/*
 * Reads a frame and the touch points from the controller and copies both out of the
 * ControllerState record, so that the next read into the record leaves the copy unchanged.
 */
#include "diagnostics/live_frame.h"

#include "device/transfer_commands.h"

namespace qv {

// Counts the cells alone, without the padding that frameTransferSize includes: 10 x 10 with 'R'
// gives 132, not 192.
std::size_t liveFrameBytes(int sensorCountX, int sensorCountY, char selector) {
    if (sensorCountX <= 0 || sensorCountY <= 0) {
        return 0;
    }
    if (selector == 'R') {
        return static_cast<std::size_t>(sensorCountX + 1) * static_cast<std::size_t>(sensorCountY + 2);
    }
    return static_cast<std::size_t>(sensorCountX) * static_cast<std::size_t>(sensorCountY);
}

LiveFrame copyLiveFrame(const ControllerState& state, char selector, bool withTouches) {
    LiveFrame data;
    data.selector = selector;
    data.sensorCountX = state.sensorCountX;
    data.sensorCountY = state.sensorCountY;
    // readFrame refuses counts whose frame would not fit, so this stays inside `frame`.
    const std::size_t bytes = liveFrameBytes(state.sensorCountX, state.sensorCountY, selector);
    data.frame.assign(state.frame, state.frame + bytes);
    if (withTouches) {
        data.touches.assign(state.touchPoints, state.touchPoints + state.touchCount);
    }
    return data;
}

LiveTick readLiveTick(ControllerState& state, char selector) {
    LiveTick tick;
    // Touch points are requested only once the frame has arrived; if either read fails, nothing is
    // copied from the record, which may be partly overwritten.
    if (readFrame(state, selector) != 1 || readTouchPoints(state) != 1) {
        return tick;
    }
    tick.ok = true;
    tick.data = copyLiveFrame(state, selector, true);
    return tick;
}

}  // namespace qv
