// The real HID path end to end: HidapiBackend and ControllerLink, hidapi's
// hidraw backend, libudev's enumeration, the /dev/hidrawN open and its
// feature-report ioctls, against emulated hidraw devices whose reports the
// controller simulator answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "controller_simulator.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/device_table.h"
#include "device/hidapi_backend.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "simulator_profiles.h"
#include "support/hidraw_testbed.h"

namespace qv {
namespace {

using test::HidrawTestbed;

std::shared_ptr<sim::ControllerSimulator> controllerWith(const std::string& profileName,
                                                         std::uint16_t vendorId = 0, std::uint16_t productId = 0) {
    sim::SimulatorProfile profile = *sim::findSimulatorProfile(profileName);
    if (vendorId != 0) {
        profile.vendorId = vendorId;
        profile.productId = productId;
    }
    auto controller = std::make_shared<sim::ControllerSimulator>(profile);
    controller->setMovingTouches(false);
    controller->setLoaderDelay(std::chrono::milliseconds(0));
    return controller;
}

// The process-wide link (which the commands use) on the real backend.
class Hidraw : public ::testing::Test {
protected:
    void SetUp() override { ControllerLink::instance().setBackend(std::make_unique<HidapiBackend>()); }
    void TearDown() override { ControllerLink::instance().setBackend(nullptr); }
    HidrawTestbed bed;
    std::unique_ptr<ControllerState> state = std::make_unique<ControllerState>();
    ControllerLink& link = ControllerLink::instance();
};

TEST_F(Hidraw, EachSupportedControllerIsFoundOnItsVendorCollection) {
    for (const SupportedDevice& device : kSupportedDevices) {
        HidrawTestbed rows;
        const bool loader = device.kind != kApplicationDevice;
        sim::SimulatorProfile profile = *sim::findSimulatorProfile(loader ? "loader" : "qvb-r3");
        if (loader) {
            profile.loaderProductId = device.productId;
        } else {
            profile.vendorId = device.vendorId;
            profile.productId = device.productId;
        }
        rows.add(std::make_shared<sim::ControllerSimulator>(profile));
        ControllerLink found(std::make_unique<HidapiBackend>());
        auto record = std::make_unique<ControllerState>();
        EXPECT_TRUE(found.openLink(*record)) << std::hex << device.vendorId << ":" << device.productId;
        EXPECT_EQ(record->deviceKind, device.kind) << std::hex << device.vendorId << ":" << device.productId;
        const std::string node = rows.nodeOf("sim:" + profile.name + ":config");
        EXPECT_EQ(found.lastDiscovery().openFailure, OpenErrorKind::None);
        EXPECT_FALSE(node.empty());
    }
}

TEST_F(Hidraw, OtherDevicesAndOtherCollectionsAreLeftAlone) {
    const struct {
        const char* name;
        sim::SimInterface interface;
        bool sawController;
    } cases[] = {
        {"another vendor's device", {"", 0x046D, 0xC52B, 0xFF00, 0x0001}, false},
        {"a supported id, the digitizer collection", {"", 0x0547, 0x3003, 0x000D, 0x0004}, true},
        {"a supported id, another vendor page", {"", 0x0547, 0x3003, 0xFF01, 0x0001}, true},
        {"a supported id, another usage", {"", 0x0547, 0x3003, 0xFF00, 0x0002}, true},
    };
    for (const auto& c : cases) {
        HidrawTestbed only;
        only.addForeign(c.interface);
        ControllerLink probe(std::make_unique<HidapiBackend>());
        auto record = std::make_unique<ControllerState>();
        EXPECT_FALSE(probe.openLink(*record)) << c.name;
        EXPECT_EQ(probe.lastDiscovery().sawController, c.sawController) << c.name;
        EXPECT_EQ(probe.lastDiscovery().openFailure, OpenErrorKind::None) << c.name;
    }
}

TEST_F(Hidraw, OfTwoControllersTheFirstListedIsTaken) {
    bed.add(controllerWith("qva-r1"));
    bed.add(controllerWith("qvb-r3", 0x1101, 0x0010));
    HidapiBackend backend;
    std::vector<HidInterfaceInfo> listed;
    ASSERT_TRUE(backend.enumerate(listed));
    std::string first;
    for (const HidInterfaceInfo& info : listed) {
        if (first.empty() && deviceKindFor(info.vendorId, info.productId) != kNoDevice && info.usagePage == 0xFF00 &&
            info.usage == 0x0001) {
            first = info.path;
        }
    }
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(link.openLink(*state));
    ASSERT_EQ(readIdentity(*state), 1);
    const std::string expected = first == bed.nodeOf("sim:qva-r1:config") ? "QVA" : "QVB";
    EXPECT_EQ(state->productLine, expected);
}

TEST_F(Hidraw, TheWholeHappyPathOverTheRealBackend) {
    auto controller = controllerWith("qvb-r3");
    controller->setTouches({{100, 200}});
    bed.add(controller);
    ControllerState& s = *state;
    // Status and identity.
    ASSERT_EQ(readStatus(s), 1);
    ASSERT_EQ(readIdentity(s), 1);
    EXPECT_EQ(s.productLine, "QVB");
    EXPECT_EQ(s.productRelease, "R3");
    EXPECT_EQ(s.sensorCountX, 80);
    EXPECT_EQ(s.sensorCountY, 142);
    EXPECT_EQ(s.userVersionMajor, 1);
    EXPECT_EQ(s.userVersionMinor, 5);
    // A frame and the touches.
    ASSERT_EQ(readFrame(s, 'S'), 1);
    ASSERT_EQ(readTouchPoints(s), 1);
    EXPECT_EQ(s.touchCount, 1);
    EXPECT_EQ(s.touchPoints[0].x, 100);
    // A parameter written and read back.
    s.threshold = 37;
    ASSERT_EQ(writeThreshold(s), 1);
    ASSERT_EQ(readStatus(s), 1);
    EXPECT_EQ(s.threshold, 37);
    EXPECT_EQ(controller->settings().threshold, 37);
    // The touch area.
    s.screenWidth = 4095;
    s.screenHeight = 4095;
    s.calibrateMode = 1;
    s.calibrateLeft = 100;
    s.calibrateRight = 4000;
    s.calibrateTop = 200;
    s.calibrateBottom = 3900;
    ASSERT_EQ(writeCalibrationArea(s), 1);
    EXPECT_EQ(controller->settings().areaLeft, 100);
    EXPECT_EQ(controller->settings().areaRight, 4000);
    EXPECT_EQ(controller->settings().calibrateMode, 1);
}

}  // namespace
}  // namespace qv
