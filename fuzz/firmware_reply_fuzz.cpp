// Firmware server replies on arbitrary bytes: the streaming scanner (fed in
// chunks whose size the first byte picks), then the image conversion and its
// trailer check. Nothing may pass the slot, and the result may not depend on
// the chunking.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/controller_state.h"
#include "update/response_scanner.h"
#include "update/update_procedure.h"

namespace {

qv::ControllerState& scanned(const std::uint8_t* data, std::size_t size, std::size_t chunk,
                             qv::ControllerState& state) {
    state.userImage.textLength = 0;
    state.userImage.collectMode = 0;
    state.serverVersionMajor = -1;
    state.serverVersionMinor = -1;
    qv::ResponseScanner& scanner = qv::ResponseScanner::instance();
    scanner.reset();
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t take = size - at < chunk ? size - at : chunk;
        scanner.feed(reinterpret_cast<const char*>(data) + at, take, state.userImage, state);
    }
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static qv::ControllerState* whole = new qv::ControllerState();
    static qv::ControllerState* chunked = new qv::ControllerState();
    const std::size_t chunk = 1 + data[0] % 17;
    scanned(data + 1, size - 1, size, *whole);
    scanned(data + 1, size - 1, chunk, *chunked);
    const qv::FirmwareImageSlot& a = whole->userImage;
    const qv::FirmwareImageSlot& b = chunked->userImage;
    if (a.textLength != b.textLength || a.collectMode != b.collectMode ||
        std::memcmp(a.text, b.text, static_cast<std::size_t>(a.textLength)) != 0 ||
        whole->serverVersionMajor != chunked->serverVersionMajor ||
        whole->serverVersionMinor != chunked->serverVersionMinor) {
        std::abort();
    }
    if (a.textLength > static_cast<std::int32_t>(qv::FirmwareImageSlot::kImageOffset)) {
        std::abort();
    }
    const std::int32_t bytes = qv::convertImageText(whole->userImage);
    if (bytes < 0 || bytes > static_cast<std::int32_t>(qv::FirmwareImageSlot::kImageCapacity)) {
        std::abort();
    }
    qv::imageTrailerValid(whole->userImage);
    return 0;
}
