#pragma once
// Pulls the "ver" and "data" values out of a firmware server reply while it
// arrives, chunk by chunk, into a firmware image slot.

#include <cstddef>

#include "device/controller_state.h"

namespace qv {

class ResponseScanner {
public:
    static constexpr std::size_t kTokenCapacity = 10000;
    // A quoted string longer than this is cut at its next space.
    static constexpr std::size_t kFlushLength = 9900;

    // The process-wide scanner: one request at a time.
    static ResponseScanner& instance();

    void reset();
    void feed(const char* data, std::size_t size, FirmwareImageSlot& slot, ControllerState& state);

private:
    void finishToken(FirmwareImageSlot& slot, ControllerState& state);
    void appendToSlot(FirmwareImageSlot& slot, char c);

    char token_[kTokenCapacity] = {};
    std::size_t length_ = 0;
    bool insideQuotes_ = false;
};

}  // namespace qv
