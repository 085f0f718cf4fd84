#pragma once
// The messages between the simulated-controller service (qvctrl-sim) and the
// programs that use its controllers: a one-byte code, a two-byte big-endian
// payload length and the payload. Requests and replies have the same frame.
// Every field is read with bounds checks: a message from a socket is input
// from outside.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::sim::wire {

// Claimed asks whether the asking client's claim on a controller stands
// (Ok) or not (Failed): an unplug ends every claim on the controller.
enum class Op : std::uint8_t {
    List = 1,
    Open = 2,
    Set = 3,
    Get = 4,
    Plug = 5,
    Unplug = 6,
    Claim = 7,
    Release = 8,
    Claimed = 9,
    Touch = 10  // controller number, x, y (u16 each), duration in ms (u32)
};
enum class Status : std::uint8_t { Ok = 0, Failed = 1, BadRequest = 2 };

constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kMaxPayload = 4096;
constexpr std::size_t kFeatureReportSize = 64;

struct Message {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> payload;
};

enum class Decoded { Complete, NeedMore, Bad };
// Takes one message from the front of `data`: Complete with `used` bytes,
// NeedMore when the frame is not all there yet, Bad for a length past
// kMaxPayload.
Decoded decodeMessage(const std::uint8_t* data, std::size_t size, Message& message, std::size_t& used);
// The whole frame; empty when the payload is longer than kMaxPayload (a
// message is never cut short).
std::vector<std::uint8_t> encodeMessage(std::uint8_t code, const std::vector<std::uint8_t>& payload);
constexpr std::size_t kMaxText = 255;

class Writer {
public:
    Writer& u8(std::uint8_t value);
    Writer& u16(std::uint16_t value);
    Writer& u32(std::uint32_t value);
    Writer& u64(std::uint64_t value);
    // One length byte: a longer text makes the whole payload one that no
    // frame carries (take() gives it), never a text cut short.
    Writer& text(const std::string& value);
    Writer& bytes(const std::uint8_t* data, std::size_t size);
    std::vector<std::uint8_t> take();

private:
    std::vector<std::uint8_t> out_;
    bool tooLong_ = false;
};

// Reads fields in order; once a read runs past the end, every later one
// fails too and ok() stays false.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& data) : data_(data) {}
    bool u8(std::uint8_t& value);
    bool u16(std::uint16_t& value);
    bool u32(std::uint32_t& value);
    bool u64(std::uint64_t& value);
    bool text(std::string& value);
    bool bytes(std::uint8_t* out, std::size_t size);
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && at_ == data_.size(); }

private:
    bool take(std::size_t size);
    const std::vector<std::uint8_t>& data_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace qv::sim::wire
