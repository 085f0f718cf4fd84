#include "update/response_scanner.h"

#include <cstring>

namespace qv {

namespace {

constexpr int kLookingForKey = 0;
constexpr int kCollectingData = 1;
constexpr int kCollectingVersion = 2;
constexpr std::size_t kMaxVersionToken = 9;

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The decimal number at `position` of the collected text; 0 without digits.
std::int32_t numberAt(const FirmwareImageSlot& slot, std::int32_t position) {
    std::int32_t value = 0;
    for (std::int32_t k = position; k < slot.textLength && isDigit(slot.text[k]); ++k) {
        value = value * 10 + (slot.text[k] - '0');
        if (value > 100000000) {
            break;  // no version is this long; keep the arithmetic in range
        }
    }
    return value;
}

}  // namespace

ResponseScanner& ResponseScanner::instance() {
    static ResponseScanner* scanner = new ResponseScanner();
    return *scanner;
}

void ResponseScanner::reset() {
    length_ = 0;
    insideQuotes_ = false;
}

void ResponseScanner::feed(const char* data, std::size_t size, FirmwareImageSlot& slot,
                           ControllerState& state) {
    for (std::size_t k = 0; k < size; ++k) {
        const char c = data[k];
        if (c == '"') {
            insideQuotes_ = !insideQuotes_;
            if (insideQuotes_) {
                length_ = 0;
            } else {
                finishToken(slot, state);
            }
            continue;
        }
        if (!insideQuotes_) {
            continue;
        }
        token_[length_++] = c;
        // Past 9900 characters a space ends the token; a string that never
        // has one is cut when the buffer is full, so it is never overrun.
        if ((length_ > kFlushLength && c == ' ') || length_ == kTokenCapacity) {
            finishToken(slot, state);
            length_ = 0;
        }
    }
}

void ResponseScanner::appendToSlot(FirmwareImageSlot& slot, char c) {
    // The text part ends where the converted image begins; a longer text is
    // refused by the image size check anyway.
    if (slot.textLength < static_cast<std::int32_t>(FirmwareImageSlot::kImageOffset)) {
        slot.text[slot.textLength++] = static_cast<std::uint8_t>(c);
    }
}

void ResponseScanner::finishToken(FirmwareImageSlot& slot, ControllerState& state) {
    switch (slot.collectMode) {
    case kLookingForKey:
        if (length_ == 4 && std::memcmp(token_, "data", 4) == 0) {
            slot.collectMode = kCollectingData;
        } else if (length_ == 3 && std::memcmp(token_, "ver", 3) == 0) {
            slot.collectMode = kCollectingVersion;
        }
        break;
    case kCollectingData:
        for (std::size_t k = 0; k < length_; ++k) {
            const char c = token_[k];
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ' ') {
                appendToSlot(slot, c);
            }
        }
        break;
    case kCollectingVersion: {
        if (length_ > kMaxVersionToken) {
            break;
        }
        const std::int32_t start = slot.textLength;
        std::int32_t lastDot = -1;
        for (std::size_t k = 0; k < length_; ++k) {
            if (token_[k] == '.') {
                lastDot = start + static_cast<std::int32_t>(k);
            }
            appendToSlot(slot, token_[k]);
        }
        state.serverVersionMajor = numberAt(slot, 0);
        state.serverVersionMinor = numberAt(slot, lastDot >= 0 ? lastDot + 1 : 0);
        break;
    }
    default:
        break;
    }
}

}  // namespace qv
