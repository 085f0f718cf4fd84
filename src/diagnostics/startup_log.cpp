/*
 * Prints the raw frame and then the signal frame as rows of Y lines. Both pass through the same
 * state.frame buffer, so each must be printed before the next read.
 */
#include "diagnostics/startup_log.h"

#include <cstdio>

#include "device/transfer_commands.h"
#include "files/user_file.h"

namespace qv {

namespace {

void appendNumber(std::string& text, const char* format, int value) {
    char field[16];
    std::snprintf(field, sizeof field, format, value);
    text += field;
}

}  // namespace

std::string startupLogText(ControllerState& s) {
    const int x = s.sensorCountX;
    const int y = s.sensorCountY;
    // Counts whose frames do not fit the buffer are never read or printed.
    const bool rawFits = frameTransferSize(x, y, 'S') >= 0;
    const bool signalFits = frameTransferSize(x, y, 'R') >= 0;
    std::string text;

    readFrame(s, 'S');
    appendNumber(text, "%4d", x);
    appendNumber(text, "%4d", y);
    text += "\n";
    for (int i = 0; rawFits && i < y; ++i) {
        for (int j = 0; j < x; ++j) {
            appendNumber(text, "%4u", s.frame[j * y + i]);
        }
        text += "\n";
    }
    text += "\n";

    readFrame(s, 'R');
    // The signal frame holds y + 2 cells per X line and a border around the sensor cells, so both
    // indices start at 1. With y = 10 the first printed cell is index 13.
    for (int j = 1; signalFits && j <= y; ++j) {
        for (int k = 1; k <= x; ++k) {
            std::uint8_t& cell = s.frame[k * (y + 2) + j];
            // The byte is read as signed: 0xFF prints as -1.
            appendNumber(text, "%4d", static_cast<std::int8_t>(cell));
            cell = 0;
        }
        text += "\n";
    }
    text += "\n";
    return text;
}

bool writeStartupLog(ControllerState& state, const std::string& path) {
    return replaceFile(path, startupLogText(state), LineEnds::Text).ok();
}

}  // namespace qv
