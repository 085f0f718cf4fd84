#pragma once
// The shared body of every command: open on demand, clear the report, set id
// and code, exchange, close the link when a checked call fails.

#include <cstdint>
#include <cstring>

#include "device/controller_link.h"
#include "device/controller_state.h"

namespace qv::detail {

// A one-report write whose set-feature result is checked.
template <typename Fill>
int writeCommand(ControllerState& state, std::uint8_t code, Fill fill) {
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return -1;
    }
    link.beginRequest(code);
    fill(link.report);
    return link.sendReport(true) ? 1 : -1;
}

inline int writeCommand(ControllerState& state, std::uint8_t code) {
    return writeCommand(state, code, [](std::uint8_t*) {});
}

// After an unchecked request that failed: its reply would be whatever the
// controller last left, so the command fails without decoding. One reply is
// still read (checked, into the link's own buffer) so that a dead handle
// closes the link and the next command rediscovers the controller.
inline void discardReplyOfLostRequest(ControllerLink& link) { link.readReply(link.report, true); }

// A request followed by one reply into `destination` (the report buffer by
// default). The reply is always checked; only a checked request closes the
// link by itself when it fails.
inline bool requestReply(ControllerState& state, std::uint8_t code, bool sendChecked,
                         std::uint8_t* destination = nullptr) {
    ControllerLink& link = ControllerLink::instance();
    if (!link.openLink(state)) {
        return false;
    }
    link.beginRequest(code);
    if (!link.sendReport(sendChecked)) {
        if (!sendChecked) {
            discardReplyOfLostRequest(link);
        }
        return false;
    }
    if (!link.readReply(link.report, true)) {
        return false;
    }
    // Copied only once complete: a short reply leaves the destination as it was.
    if (destination != nullptr) {
        std::memcpy(destination, link.report, kReportSize);
    }
    return true;
}

inline void putBigEndian16(std::uint8_t* bytes, std::int32_t value) {
    bytes[0] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
}

inline std::int32_t bigEndian16(const std::uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }

}  // namespace qv::detail
