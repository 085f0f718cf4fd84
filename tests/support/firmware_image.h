#pragma once
// Firmware images as the firmware server hands them out, made here on their
// own (not with the tool's code): payload, marker, checksum, as hex text.

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "device/protocol.h"

namespace qv::test {

// `payload` followed by the marker and the checksum over both.
inline std::vector<std::uint8_t> withTrailer(std::vector<std::uint8_t> payload) {
    payload.insert(payload.end(), kImageMarker, kImageMarker + 16);
    std::uint8_t sum[16] = {};
    for (std::size_t k = 0; k < payload.size(); ++k) sum[k % 16] ^= payload[k];
    payload.insert(payload.end(), sum, sum + 16);
    return payload;
}

// Two upper-case hex digits a byte, separated by single spaces.
inline std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char field[4];
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        std::snprintf(field, sizeof field, "%02X", bytes[k]);
        text += (k == 0 ? "" : " ") + std::string(field);
    }
    return text;
}

// An image file in the server's hex text form; the simulator reads the new
// version from the payload's start ("QVFW", major, minor).
inline std::string imageText(int major, int minor, std::size_t payload) {
    std::vector<std::uint8_t> image = {'Q', 'V', 'F', 'W', static_cast<std::uint8_t>(major),
                                       static_cast<std::uint8_t>(minor)};
    for (std::size_t k = image.size(); k < payload; ++k) image.push_back(static_cast<std::uint8_t>(k * 13));
    return hexText(withTrailer(image));
}

}  // namespace qv::test
