#pragma once
// Runs commands on the process-wide link against the scripted fake backend.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/log_console.h"
#include "support/fake_hid_backend.h"

namespace qv::test {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = std::make_shared<FakeBus>();
        bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
        ControllerLink::instance().setBackend(std::make_unique<FakeHidBackend>(bus));
        state = std::make_unique<ControllerState>();
        state->screenWidth = 1920;
        state->screenHeight = 1080;
        setLogConsoleObserver([this](const std::string& line) { logged.push_back(line); });
    }

    void TearDown() override {
        setLogConsoleObserver({});
        ControllerLink::instance().setBackend(nullptr);
    }

    // Attaches a device of the given id pair instead of the default one.
    void attach(std::uint16_t vendorId, std::uint16_t productId) {
        ControllerLink::instance().closeLink();
        bus->interfaces = {interfaceInfo("/dev/hidraw7", vendorId, productId)};
    }

    void queueReply(const Report& reply) { bus->replies.push_back(reply); }

    static Report bytes(std::initializer_list<std::pair<int, int>> values) {
        Report report{};
        for (const auto& [index, value] : values) {
            report[index] = static_cast<std::uint8_t>(value);
        }
        return report;
    }

    // The request as the table describes it: id, code, then payload bytes.
    static Report request(int code, std::initializer_list<std::pair<int, int>> payload = {}) {
        Report report = bytes(payload);
        report[0] = kReportId;
        report[1] = static_cast<std::uint8_t>(code);
        return report;
    }

    // The wire byte whose descrambled low 8 bits are `value`, found by search
    // rather than by the simulator's formula.
    static std::uint8_t wireByteFor(int value, std::int32_t mask) {
        for (int b = 0; b < 256; ++b) {
            if ((((b + kScrambleAddKey) % 256) ^ mask) == value) {
                return static_cast<std::uint8_t>(b);
            }
        }
        ADD_FAILURE() << "no wire byte for " << value;
        return 0;
    }

    static void putText(Report& report, int offset, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            report[offset + i] = static_cast<std::uint8_t>(text[i]);
        }
        report[offset + text.size()] = 0;
    }

    std::shared_ptr<FakeBus> bus;
    std::unique_ptr<ControllerState> state;
    std::vector<std::string> logged;
};

}  // namespace qv::test
