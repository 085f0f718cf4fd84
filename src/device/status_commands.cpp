/*
 * Reads a controller's status, identity and info text into a ControllerState and writes threshold,
 * calibration area and configuration from it. Reads send a request and decode the reply; writes
 * fill a report whose payload starts at byte 2. The record carries data between calls:
 * identifyProduct may need sensor counts stored by an earlier readStatus, and edge scaling needs
 * the screen size set beforehand. The commands give 1 on success.
 */
#include "device/status_commands.h"

#include <cstring>
#include <string>

#include "device/command_skeleton.h"
#include "device/device_table.h"

namespace qv {

using detail::bigEndian16;
using detail::putBigEndian16;

namespace {

constexpr std::int32_t kControllerRange = 4095;

// A zero-terminated text of the reply starting at `offset`. Replies are
// untrusted: a text without its terminator ends with the report.
std::string replyText(const std::uint8_t* reply, std::size_t offset) {
    const char* start = reinterpret_cast<const char*>(reply + offset);
    // The search covers only the bytes left after `offset`: 16 for the product text at 48, so it
    // cannot run past the report.
    const void* terminator = std::memchr(start, 0, kReportSize - offset);
    const std::size_t length = terminator != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(terminator) - start)
                                   : kReportSize - offset;
    return std::string(start, length);
}

// Keeps the full 32-bit result, so only 0 to 127 come out as sent. For 5 the byte is 0x24: 0x24 +
// 0x35 = 0x59, and 0x59 ^ 0x5C = 5.
std::int32_t scrambled(const std::uint8_t* reply, int index) { return descramble(reply[index], kMaskA); }

// The low 8 bits carry values up to 255. For 142 the byte is 0x9D, -99 when signed; adding 53
// gives -46, the mask gives -114, and its low byte is 142.
std::uint8_t scrambledByte(const std::uint8_t* reply, int index) {
    return static_cast<std::uint8_t>(descramble(reply[index], kMaskA) & 0xFF);
}

// Counts of 6..255 travel in the first byte alone; a first byte of 0..5 is the
// high byte of a larger count.
std::int32_t sensorCount(std::uint8_t first, std::uint8_t second) {
    // 142 comes as first byte 142 with the second ignored; 300 comes as 1 and 44, for 1 * 256 +
    // 44.
    return first >= 6 ? first : first * 256 + second;
}

// Maps 0..4095 onto 0..size, dropping the fraction: 2048 on a 1920 wide screen gives 960. The
// product is taken in 64 bits so that a large size does not overflow it.
std::int32_t scaleEdge(const std::uint8_t* bytes, std::int32_t size) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(bigEndian16(bytes)) * size /
                                     kControllerRange);
}

void setOldLoaderProduct(ControllerState& state) {
    state.productLine = "QVB";
    state.productRelease = "R2";
}

bool hasUserPlusCoreMark(const std::uint8_t* reply) {
    return replyText(reply, kMarkTextOffset) == kUserPlusCoreMark;
}

struct DerivedProduct {
    std::int32_t x;
    std::int32_t y;
    const char* line;
    const char* release;
};

// Controllers that do not name themselves are known by their sensor counts.
constexpr DerivedProduct kProductsBySensorCount[] = {
    {24, 48, "QVM", "R1"},
    {56, 96, "QVA", "R1"},
    {142, 80, "QVB", "R2"},
    {80, 142, "QVB", "R3"},
};

}  // namespace

// Overwrites the status fields of the record, so edits not yet written are lost. The screen size
// is not in the reply; it must be in the record already, because the calibration edges are scaled
// to it.
void decodeStatusReply(ControllerState& s, const std::uint8_t* r) {
    s.userVersionMajor = scrambled(r, 0);
    s.userVersionMinor = scrambled(r, 1);
    s.touchPointNum = scrambled(r, 2);
    s.sensorCountX = sensorCount(scrambledByte(r, 3), scrambledByte(r, 11));
    s.sensorCountY = sensorCount(scrambledByte(r, 4), scrambledByte(r, 24));
    s.touchOutputEnabled = r[5] != 0;
    s.threshold = r[6];
    s.framesPerSecond = r[7];
    s.coreVersionMajor = scrambled(r, 8);
    s.coreVersionMinor = scrambled(r, 9);
    // Read as signed, so a byte of 0xFF becomes -1.
    s.testReady = static_cast<std::int8_t>(r[10]);
    s.foilSize = bigEndian16(r + 12);
    s.calibrateMode = static_cast<std::int8_t>(r[15]);
    s.calibrateLeft = scaleEdge(r + 16, s.screenWidth);
    s.calibrateRight = scaleEdge(r + 18, s.screenWidth);
    s.calibrateTop = scaleEdge(r + 20, s.screenHeight);
    s.calibrateBottom = scaleEdge(r + 22, s.screenHeight);
    s.foilLayout = static_cast<char>(r[29]);
    s.scanSetting = static_cast<std::int8_t>(r[30]);
    s.noiseFilter = static_cast<std::int8_t>(r[31]);
    s.customerCode = static_cast<std::int8_t>(r[32]);
    // Pointers to the record's fields, in wire order. They start at byte 33 and the calibration
    // points at 43, so there is room for ten; writeConfiguration uses the same order.
    const auto edgeAndEraser = s.edgeAndEraserFields();
    for (std::size_t i = 0; i < edgeAndEraser.size(); ++i) {
        *edgeAndEraser[i] = r[33 + i];
    }
    for (int i = 0; i < 8; ++i) {
        s.calibratePoints[i] = bigEndian16(r + 43 + 2 * i);
    }
    s.calibrateEnable = static_cast<std::int8_t>(r[59]);
    for (int i = 0; i < 4; ++i) {
        s.userParams[i] = r[60 + i];
    }
}

// A refused pair also clears the old one, so an earlier controller's product does not linger in
// the record.
bool setProduct(ControllerState& state, const std::string& line, const std::string& release) {
    // Both or neither: a line without a release names no firmware image.
    if (line.size() < 3 || release.empty()) {
        state.productLine.clear();
        state.productRelease.clear();
        return false;
    }
    state.productLine = line;
    state.productRelease = release;
    return true;
}

// Splits the text into a three-letter line and a release: "QVAR1.3" gives QVA and R1, "QVBR2_X"
// gives QVB and R2. A text of three characters or fewer has no release and is refused by
// setProduct.
bool parseVersionText(ControllerState& state, const std::uint8_t* reply) {
    const std::string identity = replyText(reply, kIdentityTextOffset);
    const std::string rest = identity.size() > 3 ? identity.substr(3) : std::string();
    // The release ends at the '.' before the loader version. A text without
    // one ends it at a customer suffix or at the end of the text.
    std::size_t end = rest.find('.');
    if (end == std::string::npos) {
        end = rest.find('_');
    }
    return setProduct(state, identity.substr(0, 3), rest.substr(0, end));
}

// Tries the sources in turn: the reply's own texts if it names the known product, the version text
// for a loader, else the sensor counts in the record. It can set userPlusCore but does not clear
// it, so the caller must do that first.
int identifyProduct(ControllerState& state, const std::uint8_t* reply) {
    if (replyText(reply, kProductTextOffset) == kSelfNamingProduct) {
        if (hasUserPlusCoreMark(reply)) {
            state.userPlusCore = true;
        }
        const std::string role = replyText(reply, kRoleTextOffset);
        if (role == "Loader") {
            return parseVersionText(state, reply) ? 1 : -1;
        }
        if (role == "User") {
            const std::string identity = replyText(reply, kIdentityTextOffset);
            // The release is cut to two characters here, so "QVAR1_Acme" gives QVA, R1 and the
            // customer name Acme.
            if (!setProduct(state, identity.substr(0, 3),
                            identity.size() > 3 ? identity.substr(3, 2) : std::string())) {
                return -1;
            }
            const std::size_t underscore = identity.find('_');
            state.customerName =
                underscore == std::string::npos ? "Disable" : identity.substr(underscore + 1);
        }
        return 1;
    }
    // Asked before the sensor counts: a loader has no status command, so counts in the record may
    // come from an earlier read.
    if (state.deviceKind == kLoaderDevice) {
        return parseVersionText(state, reply) ? 1 : -1;
    }
    for (const DerivedProduct& product : kProductsBySensorCount) {
        // The order of the axes matters: 142 by 80 is release R2, 80 by 142 is R3.
        if (state.sensorCountX == product.x && state.sensorCountY == product.y) {
            state.productLine = product.line;
            state.productRelease = product.release;
            return 1;
        }
    }
    state.productLine.clear();
    state.productRelease.clear();
    return -1;
}

int readStatus(ControllerState& state) {
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return -1;
    }
    if (isLoader(state)) {
        // A loader has no status command: only the product is refreshed.
        return readLoaderIdentity(state);
    }
    if (!detail::requestReply(state, kReadStatus, false)) {
        return -1;
    }
    decodeStatusReply(state, link.report);
    return 1;
}

// For a controller that does not name itself, call readStatus first: the product is then looked up
// by sensor counts, which are not read here.
int readIdentity(ControllerState& state) {
    // Cleared before any step can fail, so a mark from an earlier controller does not survive a
    // failed read.
    state.userPlusCore = false;
    if (!ControllerLink::instance().openLink(state)) {
        return -1;
    }
    // This loader has no identity command, so its product is filled in without a request.
    if (state.deviceKind == kOldLoaderDevice) {
        setOldLoaderProduct(state);
        return 1;
    }
    if (!detail::requestReply(state, kReadIdentity, false)) {
        return -1;
    }
    return identifyProduct(state, ControllerLink::instance().report);
}

// Takes the version text as it stands, without looking at the product or role text. It does not
// call openLink itself; readStatus does so before coming here.
int readLoaderIdentity(ControllerState& state) {
    state.userPlusCore = false;
    if (state.deviceKind == kOldLoaderDevice) {
        setOldLoaderProduct(state);
        return 1;
    }
    if (!detail::requestReply(state, kReadIdentity, false)) {
        return -1;
    }
    const std::uint8_t* reply = ControllerLink::instance().report;
    if (!parseVersionText(state, reply)) {
        return -1;
    }
    // Set only once the version text was accepted; after a failure the flag stays false.
    state.userPlusCore = hasUserPlusCoreMark(reply);
    return 1;
}

// The reply is kept in state.infoReport, where infoText reads it later.
int readInfoText(ControllerState& state) {
    return detail::requestReply(state, kReadInfoText, false, state.infoReport) ? 1 : -1;
}

int writeThreshold(ControllerState& state) {
    return detail::writeCommand(state, kWriteThreshold, [&](std::uint8_t* report) {
        report[2] = static_cast<std::uint8_t>(state.threshold);
    });
}

// The edges are screen coordinates, so the screen size they refer to goes along. Their order,
// left, right, top, bottom, is that of the status reply.
int writeCalibrationArea(ControllerState& state) {
    return detail::writeCommand(state, kWriteCalibrationArea, [&](std::uint8_t* report) {
        report[2] = static_cast<std::uint8_t>(state.calibrateMode);
        putBigEndian16(report + 3, state.screenWidth);
        putBigEndian16(report + 5, state.screenHeight);
        putBigEndian16(report + 7, state.calibrateLeft);
        putBigEndian16(report + 9, state.calibrateRight);
        putBigEndian16(report + 11, state.calibrateTop);
        putBigEndian16(report + 13, state.calibrateBottom);
    });
}

int changeConfiguration(ControllerState& state, const std::function<void(ControllerState&)>& change) {
    // Without a fresh read the change still goes into the record (so the
    // view shows what was chosen), but nothing stale is written.
    const bool fresh = readStatus(state) == 1;
    // Must follow the read, which would otherwise overwrite the change with the controller's old
    // values.
    change(state);
    return fresh ? writeConfiguration(state) : -1;
}

// Sends up to three commands: the threshold, which the configuration report does not carry, then
// the configuration, then the calibration area. The first failure ends the run with -1, and
// commands already sent are not undone.
int writeConfiguration(ControllerState& state) {
    if (!ControllerLink::instance().openLink(state)) {
        return -1;
    }
    if (writeThreshold(state) != 1) {
        return -1;
    }
    const ControllerState& s = state;
    const int sent = detail::writeCommand(state, kWriteConfiguration, [&](std::uint8_t* r) {
        r[2] = static_cast<std::uint8_t>(s.noiseFilter);
        r[3] = static_cast<std::uint8_t>(s.foilLayout);
        putBigEndian16(r + 4, s.foilSize);
        const auto edgeAndEraser = state.edgeAndEraserFields();
        for (std::size_t i = 0; i < edgeAndEraser.size(); ++i) {
            // Bytes 6 to 15 hold up to ten fields; an eleventh would be overwritten by
            // calibrateEnable at 16.
            r[6 + i] = *edgeAndEraser[i];
        }
        r[16] = static_cast<std::uint8_t>(s.calibrateEnable);
        // Little-endian here, big-endian in the status reply: the controller
        // expects exactly this.
        for (int i = 0; i < 8; ++i) {
            // A point of 0x0123 goes out as 0x23, 0x01, while decodeStatusReply reads it as 0x01,
            // 0x23. The eight points fill bytes 17 to 32.
            r[17 + 2 * i] = static_cast<std::uint8_t>(s.calibratePoints[i] & 0xFF);
            r[18 + 2 * i] = static_cast<std::uint8_t>((s.calibratePoints[i] >> 8) & 0xFF);
        }
        r[33] = static_cast<std::uint8_t>(s.touchPointNum);
        r[34] = static_cast<std::uint8_t>(s.calibrateMode);
        r[35] = static_cast<std::uint8_t>(s.calibrateLeft);
        r[36] = static_cast<std::uint8_t>(s.calibrateRight);
        r[37] = static_cast<std::uint8_t>(s.calibrateTop);
        r[38] = static_cast<std::uint8_t>(s.calibrateBottom);
        for (int i = 0; i < 4; ++i) {
            r[60 + i] = static_cast<std::uint8_t>(s.userParams[i]);
        }
    });
    if (sent != 1) {
        return -1;
    }
    // Mode 0 sends no calibration area; the configuration alone completes the write.
    if (state.calibrateMode == 0) {
        return 1;
    }
    return writeCalibrationArea(state);
}

std::string infoText(const ControllerState& state) {
    const char* text = reinterpret_cast<const char*>(state.infoReport + 1);
    // Relies on infoReport being an array: for a pointer, sizeof would give the pointer's size.
    // The first byte is not text, hence one less, and a text without a terminator ends with the
    // buffer.
    const std::size_t capacity = sizeof state.infoReport - 1;
    const void* end = std::memchr(text, 0, capacity);
    return std::string(text, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text)
                                            : capacity);
}

}  // namespace qv
