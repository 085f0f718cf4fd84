/*
 * Turns fields into big-endian bytes and back, and wraps payloads in frames. A sender fills a
 * Writer and passes the result of its take() to encodeMessage, which returns an empty vector if
 * anything was too long. A receiver calls decodeMessage on its buffered bytes until a frame is
 * complete, then reads the payload through a Reader in the order the fields were written. Reader
 * only refers to the payload, so the payload must outlive it.
 */
#include "sim_protocol.h"

#include <algorithm>

namespace qv::sim::wire {

Decoded decodeMessage(const std::uint8_t* data, std::size_t size, Message& message, std::size_t& used) {
    used = 0;
    if (size < kHeaderSize) {
        return Decoded::NeedMore;
    }
    const std::size_t length = (static_cast<std::size_t>(data[1]) << 8) | data[2];
    // Tested before waiting for the payload, so a claimed length of 4097 is refused from the three
    // header bytes alone and nobody buffers for it.
    if (length > kMaxPayload) {
        return Decoded::Bad;
    }
    if (size < kHeaderSize + length) {
        return Decoded::NeedMore;
    }
    // Reached only with the whole frame present: for NeedMore and Bad, message is untouched and
    // used stays 0. Length bytes 00 05 give used = 8, and bytes after that belong to the next
    // message.
    message.code = data[0];
    message.payload.assign(data + kHeaderSize, data + kHeaderSize + length);
    used = kHeaderSize + length;
    return Decoded::Complete;
}

std::vector<std::uint8_t> encodeMessage(std::uint8_t code, const std::vector<std::uint8_t>& payload) {
    if (payload.size() > kMaxPayload) {
        return {};  // no frame carries it: never cut short
    }
    const std::size_t length = payload.size();
    std::vector<std::uint8_t> frame(kHeaderSize + length);
    frame[0] = code;
    frame[1] = static_cast<std::uint8_t>(length >> 8);
    frame[2] = static_cast<std::uint8_t>(length & 0xFF);
    std::copy(payload.begin(), payload.begin() + static_cast<long>(length), frame.begin() + kHeaderSize);
    return frame;
}

Writer& Writer::u8(std::uint8_t value) {
    out_.push_back(value);
    return *this;
}

Writer& Writer::u16(std::uint16_t value) { return u8(static_cast<std::uint8_t>(value >> 8)).u8(value & 0xFF); }

Writer& Writer::u32(std::uint32_t value) {
    return u16(static_cast<std::uint16_t>(value >> 16)).u16(static_cast<std::uint16_t>(value & 0xFFFF));
}

Writer& Writer::u64(std::uint64_t value) {
    return u32(static_cast<std::uint32_t>(value >> 32)).u32(static_cast<std::uint32_t>(value & 0xFFFFFFFF));
}

Writer& Writer::text(const std::string& value) {
    // 255 is the most one length byte can hold. A longer text adds nothing here, and the flag then
    // spoils the whole payload in take().
    if (value.size() > kMaxText) {
        tooLong_ = true;
        return *this;
    }
    u8(static_cast<std::uint8_t>(value.size()));
    out_.insert(out_.end(), value.begin(), value.end());
    return *this;
}

std::vector<std::uint8_t> Writer::take() {
    if (tooLong_) {
        // A payload no frame carries: its encoding fails, nothing is sent.
        return std::vector<std::uint8_t>(kMaxPayload + 1);
    }
    return std::move(out_);
}

Writer& Writer::bytes(const std::uint8_t* data, std::size_t size) {
    out_.insert(out_.end(), data, data + size);
    return *this;
}

// at_ never passes the end, so the subtraction cannot wrap, whereas at_ + size could for a huge
// size.
bool Reader::take(std::size_t size) {
    if (!ok_ || data_.size() - at_ < size) {
        ok_ = false;
        return false;
    }
    return true;
}

bool Reader::u8(std::uint8_t& value) {
    if (!take(1)) return false;
    value = data_[at_++];
    return true;
}

bool Reader::u16(std::uint16_t& value) {
    std::uint8_t high = 0, low = 0;
    // With one byte left, the high half is consumed before the read fails, but value is written
    // only when both halves arrived.
    if (!u8(high) || !u8(low)) return false;
    value = static_cast<std::uint16_t>((high << 8) | low);
    return true;
}

bool Reader::u32(std::uint32_t& value) {
    std::uint16_t high = 0, low = 0;
    if (!u16(high) || !u16(low)) return false;
    value = (static_cast<std::uint32_t>(high) << 16) | low;
    return true;
}

bool Reader::u64(std::uint64_t& value) {
    std::uint32_t high = 0, low = 0;
    if (!u32(high) || !u32(low)) return false;
    value = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
}

bool Reader::text(std::string& value) {
    std::uint8_t length = 0;
    // A length of 5 with 3 bytes left fails here, before value changes.
    if (!u8(length) || !take(length)) return false;
    value.assign(data_.begin() + static_cast<long>(at_), data_.begin() + static_cast<long>(at_ + length));
    at_ += length;
    return true;
}

bool Reader::bytes(std::uint8_t* out, std::size_t size) {
    if (!take(size)) return false;
    std::copy(data_.begin() + static_cast<long>(at_), data_.begin() + static_cast<long>(at_ + size), out);
    at_ += size;
    return true;
}

}  // namespace qv::sim::wire
