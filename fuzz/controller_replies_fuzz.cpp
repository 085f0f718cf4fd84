// Every reply decoder on arbitrary controller replies, through the real link
// and a backend that serves the fuzz input as the controller's reports.
//
// Input: byte 0 picks the command, bytes 1-2 the sensor counts X and Y of the
// record, byte 3 the device kind; the rest is served 64 bytes per reply (a
// short tail ends the replies: the next read fails as an unplugged unit would).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/protocol.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"

namespace {

struct Replies {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
};

Replies replies;

class ServingDevice : public qv::HidDevice {
public:
    int sendFeatureReport(const std::uint8_t*, std::size_t length) override {
        return static_cast<int>(length);
    }
    int getFeatureReport(std::uint8_t* data, std::size_t length) override {
        if (replies.offset + length > replies.size) {
            return -1;
        }
        std::memcpy(data, replies.data + replies.offset, length);
        replies.offset += length;
        return static_cast<int>(length);
    }
    bool close() override { return true; }
    std::string node() const override { return std::string(); }
};

class ServingBackend : public qv::HidBackend {
public:
    explicit ServingBackend(std::uint16_t productId) : productId_(productId) {}
    bool enumerate(std::vector<qv::HidInterfaceInfo>& interfaces) override {
        interfaces = {{"fuzz", 0x0547, productId_, qv::kVendorUsagePage, qv::kVendorUsage, {}}};
        return true;
    }
    std::unique_ptr<qv::HidDevice> openPath(const std::string&) override {
        return std::make_unique<ServingDevice>();
    }
    int lastError() const override { return -1; }
    // The fuzz input is this process's alone.
    std::unique_ptr<qv::DeviceLock> lockFor(const std::string&) override { return nullptr; }

private:
    std::uint16_t productId_;
};

void checkRecord(const qv::ControllerState& state) {
    // Both product texts or neither; never more touches than a reply holds.
    if (state.productLine.empty() != state.productRelease.empty() ||
        state.touchCount > qv::kTouchPointsPerReply) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    static const std::uint16_t kProducts[] = {0x3003, 0x5002, 0x5001};
    qv::ControllerLink& link = qv::ControllerLink::instance();
    link.setBackend(std::make_unique<ServingBackend>(kProducts[data[3] % 3]));
    static qv::ControllerState* state = new qv::ControllerState();
    state->sensorCountX = data[1];
    state->sensorCountY = data[2];
    replies = {data + 4, size - 4, 0};

    static std::vector<std::uint8_t> block(qv::kMaxBlockLength);
    switch (data[0] % 10) {
    case 0:
        qv::readStatus(*state);
        break;
    case 1:
        qv::readIdentity(*state);
        break;
    case 2:
        qv::readLoaderIdentity(*state);
        break;
    case 3:
        qv::readInfoText(*state);
        break;
    case 4:
        qv::readFrame(*state, 'S');
        break;
    case 5:
        qv::readFrame(*state, 'R');
        break;
    case 6:
        qv::readFrame(*state, 'U');
        break;
    case 7:
        qv::readTouchPoints(*state);
        break;
    case 8:
        qv::blockRead(block.data(), static_cast<std::int32_t>(std::min<std::size_t>(size, 4096)), 1, *state);
        break;
    default:
        qv::readStatus(*state);
        qv::readIdentity(*state);
        break;
    }
    checkRecord(*state);
    link.closeLink();
    return 0;
}
