/*
 * Sends the controller its transfer and service commands and unpacks the replies into the
 * ControllerState record or the caller's buffer. Commands of a single report go through the
 * helpers in detail, with a callback that fills in the argument; frame, block and loader commands
 * drive the one shared ControllerLink themselves: open it, build the request in its report buffer,
 * send, then loop over further reports. That buffer serves requests and replies alike, so a reply
 * has to be taken out of it before the next command or read.
 */
#include "device/transfer_commands.h"

#include <algorithm>
#include <cstring>

#include "device/command_skeleton.h"
#include "device/log_console.h"

namespace qv {

namespace {

// A negative length is refused without a message, while zero passes and leads to a transfer
// without data reports.
bool blockLengthAllowed(std::int32_t length) {
    if (length > static_cast<std::int32_t>(kMaxBlockLength)) {
        logConsole("size too large!\n");
        return false;
    }
    return length >= 0;
}

// Rounds up, so that a partly filled last report counts: 65 bytes at 64 per report give (65 + 63)
// / 64 = 2, and 0 bytes give 0.
std::int32_t reportsFor(std::int64_t bytes, std::int64_t perReport) {
    return static_cast<std::int32_t>((bytes + perReport - 1) / perReport);
}

}  // namespace

int setTouchOutput(ControllerState& state) {
    return detail::writeCommand(state, kSetTouchOutput, [&](std::uint8_t* report) {
        report[2] = state.touchOutputEnabled ? 1 : 0;
    });
}

int startCalibration(ControllerState& state) { return detail::writeCommand(state, kStartCalibration); }

int selectCalibrationMode(std::uint8_t argument, ControllerState& state) {
    return detail::writeCommand(state, kSelectCalibrationMode,
                                [&](std::uint8_t* report) { report[2] = argument; });
}

int firmwareControl(std::uint8_t code, ControllerState& state) {
    return detail::writeCommand(state, kFirmwareControl,
                                [&](std::uint8_t* report) { report[2] = code; });
}

bool writeScanSetting(std::uint8_t argument, ControllerState& state) {
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return false;
    }
    // Deliberately not cleared: the controller takes bytes 3..63 as they are.
    link.report[0] = kReportId;
    link.report[1] = kWriteScanSetting;
    link.report[2] = argument;
    return link.sendReport(true);
}

bool scanControl(std::uint8_t argument, ControllerState& state) {
    // The helper reports failure as -1, which would convert to true; hence the comparison with 1.
    return detail::writeCommand(state, kScanControl,
                                [&](std::uint8_t* report) { report[2] = argument; }) == 1;
}

long frameTransferSize(int sensorCountX, int sensorCountY, char selector) {
    if (sensorCountX < 0 || sensorCountY < 0) {
        return -1;
    }
    const bool signal = selector == 'R';
    const std::int64_t rows = sensorCountX + (signal ? 1 : 0);
    const std::int64_t columns = sensorCountY + (signal ? 2 : 0);
    // The size is rounded up before the capacity check because readFrame stores whole reports,
    // padding included. For 10 x 10 and 'R' there are 11 * 12 = 132 cells, so 3 reports or 192
    // bytes.
    const std::int64_t bytes = static_cast<std::int64_t>(reportsFor(rows * columns, kReportSize)) *
                               static_cast<std::int64_t>(kReportSize);
    return bytes <= static_cast<std::int64_t>(kFrameCapacity) ? static_cast<long>(bytes) : -1;
}

// After a failed reply the reports already read stay in state.frame, so its start is new and its
// rest old; only a return of 1 means a whole frame.
int readFrame(ControllerState& state, char selector, bool* requestSent) {
    if (requestSent != nullptr) {
        *requestSent = false;
    }
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return -1;
    }
    const long transfer = frameTransferSize(state.sensorCountX, state.sensorCountY, selector);
    if (transfer < 0) {
        return -1;  // would overrun `frame`: nothing is sent
    }
    const std::uint8_t code = static_cast<std::uint8_t>(selector);
    const std::int32_t mask = selector == 'R' ? kMaskA : kMaskB;
    link.beginRequest(code);
    if (!link.sendReport(false)) {
        detail::discardReplyOfLostRequest(link);  // the replies would be a stale frame
        return -1;
    }
    if (requestSent != nullptr) {
        *requestSent = true;
    }
    for (long offset = 0; offset < transfer; offset += static_cast<long>(kReportSize)) {
        // The previous reply was read into this same buffer and left frame data in byte 1, so the
        // code is put back before each read.
        link.report[1] = code;
        if (!link.readReply(link.report, true)) {
            return -1;
        }
        for (std::size_t i = 0; i < kReportSize; ++i) {
            state.frame[offset + i] = static_cast<std::uint8_t>(descramble(link.report[i], mask) & 0xFF);
        }
    }
    return 1;
}

int readTouchPoints(ControllerState& state) {
    if (!detail::requestReply(state, kReadTouchPoints, false)) {
        return -1;
    }
    const std::uint8_t* reply = ControllerLink::instance().report;
    // A reply carries at most 15 points; a larger count cannot be trusted
    // beyond what arrived.
    const std::size_t count = std::min<std::size_t>(reply[0], kTouchPointsPerReply);
    state.touchCount = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // After the count byte each point takes four bytes, x then y, low byte first: 0x34 0x12
        // gives 0x1234. Fifteen points end at byte 60, within the report.
        const std::uint8_t* entry = reply + 1 + 4 * i;
        state.touchPoints[i].x = static_cast<std::int16_t>(entry[0] | (entry[1] << 8));
        state.touchPoints[i].y = static_cast<std::int16_t>(entry[2] | (entry[3] << 8));
    }
    return 1;
}

int readCalibrationProgress(ControllerState& state) {
    if (!detail::requestReply(state, kReadCalibrationProgress, false)) {
        return -1;
    }
    const std::uint8_t* reply = ControllerLink::instance().report;
    // The status byte is signed, so 0xFF is stored as -1.
    state.calibrationStatus = static_cast<std::int8_t>(reply[1]);
    state.calibrationProgress = detail::bigEndian16(reply + 2);
    return 1;
}

int readFlashStatus(char& status, ControllerState& state) {
    if (!detail::requestReply(state, kReadFlashStatus, true)) {
        return -1;
    }
    status = static_cast<char>(ControllerLink::instance().report[0]);
    return 1;
}

// Fails only when the link cannot be opened; a return of 1 does not prove that the request
// arrived.
int enterLoader(ControllerState& state) {
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return -1;
    }
    link.beginRequest(kEnterLoader);
    std::memset(link.report + 2, kLoaderGuardByte, kReportSize - 2);
    link.sendReport(false);
    // The controller drops off the bus to restart, whatever the send said.
    link.closeLink();
    return 1;
}

int blockWrite(const std::uint8_t* data, std::int32_t length, ControllerState& state) {
    if (!blockLengthAllowed(length)) {
        return -1;
    }
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return -1;
    }
    link.beginRequest(kBeginBlockWrite);
    for (int i = 0; i < 4; ++i) {
        // The length goes into bytes 4 to 7, lowest byte first: 300 becomes 2C 01 00 00.
        link.report[4 + i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(length) >> (8 * i)) & 0xFF);
    }
    link.sendReport(false);
    const std::int32_t chunks = reportsFor(length, kBlockChunkData);
    for (std::int32_t k = 0; k < chunks; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * kBlockChunkData;
        // Full chunks until the last, which takes the remainder: with length = 2 * kBlockChunkData
        // + 5 the third pass copies 5 bytes and zeroes the rest.
        const std::size_t take = std::min(kBlockChunkData, static_cast<std::size_t>(length) - offset);
        link.report[0] = kReportId;
        link.report[1] = kBlockWriteChunk;
        std::memcpy(link.report + 4, data + offset, take);
        // The data ends here; never read past it.
        std::memset(link.report + 4 + take, 0, kBlockChunkData - take);
        if (!link.sendReport(true)) {
            return -1;
        }
    }
    return 1;
}

int blockRead(std::uint8_t* destination, std::int32_t length, std::uint8_t selector,
              ControllerState& state) {
    if (!blockLengthAllowed(length)) {
        return -1;
    }
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return -1;
    }
    link.beginRequest(kBlockRead);
    link.report[2] = selector;
    if (!link.sendReport(false)) {
        detail::discardReplyOfLostRequest(link);
        return -1;
    }
    // Replies land in destination as whole reports, not descrambled: a length of 100 takes 2
    // replies and writes 128 bytes.
    const std::int32_t replies = reportsFor(length, kReportSize);
    for (std::int32_t k = 0; k < replies; ++k) {
        if (!link.readReply(destination + static_cast<std::size_t>(k) * kReportSize, true)) {
            return -1;
        }
    }
    return 1;
}

}  // namespace qv
