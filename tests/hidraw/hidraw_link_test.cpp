// The real HID path end to end: HidapiBackend and ControllerLink, hidapi's
// hidraw backend, libudev's enumeration, the /dev/hidrawN open and its
// feature-report ioctls, against emulated hidraw devices whose reports the
// controller simulator answers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "cli/cli.h"
#include "controller_simulator.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/device_table.h"
#include "device/hidapi_backend.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "simulator_profiles.h"
#include "support/child_process.h"
#include "support/firmware_image.h"
#include "support/hidraw_testbed.h"
#include "support/temp_dir.h"
#include "update/update_procedure.h"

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
        const std::string node = rows.nodeOf("sim:" + profile.name + (loader ? ":loader" : ":config"));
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

namespace qv {
namespace {

// The real backend, with the node taken away right after the listing: a
// controller unplugged between enumeration and open.
class VanishingBackend : public HidBackend {
public:
    VanishingBackend(HidrawTestbed& bed, std::string node) : bed_(bed), node_(std::move(node)) {}
    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override {
        const bool listed = real_.enumerate(interfaces);
        bed_.removeNode(node_);
        return listed;
    }
    std::unique_ptr<HidDevice> openPath(const std::string& path) override { return real_.openPath(path); }
    int lastError() const override { return real_.lastError(); }
    std::string lastErrorText() const override { return real_.lastErrorText(); }
    std::unique_ptr<DeviceLock> lockFor(const std::string& path) override { return real_.lockFor(path); }

private:
    HidapiBackend real_;
    HidrawTestbed& bed_;
    std::string node_;
};

TEST_F(Hidraw, ANodeThatVanishesBeforeTheOpen) {
    bed.add(controllerWith("qvb-r3"));
    const std::string node = bed.nodeOf("sim:qvb-r3:config");
    link.setBackend(std::make_unique<VanishingBackend>(bed, node));
    EXPECT_FALSE(link.openLink(*state));
    EXPECT_TRUE(link.lastDiscovery().sawController);
    EXPECT_EQ(link.lastDiscovery().openFailure, OpenErrorKind::Other);
    EXPECT_EQ(link.lastDiscovery().error, ENOENT);
    EXPECT_EQ(link.lastDiscovery().path, node);
    // The command line: as good as unplugged.
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(cli::runCli({"status"}, out, err), cli::kNoController);
    EXPECT_EQ(err.str(), "qvctrl-cli: no supported controller found.\n");
}

TEST_F(Hidraw, ANodeThisUserMayNotOpen) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    bed.add(controllerWith("qvb-r3"));
    const std::string node = bed.nodeOf("sim:qvb-r3:config");
    bed.restrictToRoot(node);
    std::ostringstream out;
    std::ostringstream err;
    int code = -1;
    {
        test::AsUser nobody(test::kNobody);
        ASSERT_TRUE(nobody.ok());
        EXPECT_FALSE(link.openLink(*state));
        code = cli::runCli({"status"}, out, err);
    }
    EXPECT_EQ(link.lastDiscovery().openFailure, OpenErrorKind::Permission);
    EXPECT_EQ(link.lastDiscovery().error, EACCES);
    EXPECT_EQ(link.lastDiscovery().path, node);
    EXPECT_EQ(code, cli::kPermissionDenied);
    EXPECT_EQ(err.str(), "qvctrl-cli: a controller is connected (" + node +
                             "), but this user may not open it. Install the udev rule 70-qvctrl.rules (see \"Linux "
                             "permissions\" in the README) and replug it.\n");
    // Root (the rule's user, here) opens it.
    EXPECT_TRUE(link.openLink(*state));
}

TEST_F(Hidraw, UnpluggedInTheMiddleOfAFrameRead) {
    auto controller = controllerWith("qvb-r3");
    bed.add(controller);
    ASSERT_EQ(readStatus(*state), 1);
    std::fill(std::begin(state->frame), std::end(state->frame), 0x5A);
    constexpr int kRepliesThrough = 10;
    controller->failAfterReports(1 + kRepliesThrough, true);  // the request, ten replies, then gone
    EXPECT_EQ(readFrame(*state, 'S'), -1);
    EXPECT_FALSE(link.isOpen());
    // The replies that came were decoded; the failed one and the rest were not.
    const std::size_t decoded = kRepliesThrough * 64;
    EXPECT_NE(std::count(state->frame, state->frame + decoded, 0x5A), static_cast<long>(decoded));
    EXPECT_TRUE(std::all_of(state->frame + decoded, state->frame + decoded + 64 * 20,
                            [](std::uint8_t b) { return b == 0x5A; }));
    // Gone from the bus, then back: the next poll finds it again.
    bed.sync();
    EXPECT_TRUE(bed.nodes().empty());
    EXPECT_EQ(readStatus(*state), -1);
    controller->plug();
    bed.sync();
    EXPECT_EQ(readStatus(*state), 1);
    EXPECT_EQ(readFrame(*state, 'S'), 1);
}

TEST_F(Hidraw, UnpluggedInTheMiddleOfABlockWrite) {
    auto controller = controllerWith("loader");
    bed.add(controller);
    std::vector<std::uint8_t> block(8000);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = static_cast<std::uint8_t>(k * 7);
    controller->failAfterReports(30, true);
    EXPECT_EQ(blockWrite(block.data(), static_cast<std::int32_t>(block.size()), *state), -1);
    EXPECT_FALSE(link.isOpen());
    EXPECT_TRUE(controller->committedImage(false).empty());
    bed.sync();
    controller->plug();
    bed.sync();
    EXPECT_TRUE(link.openLink(*state));
    EXPECT_EQ(state->deviceKind, kLoaderDevice);
}

TEST_F(Hidraw, AShortTransferFailsTheCommandAndDecodesNothing) {
    auto controller = controllerWith("qvb-r3");
    bed.add(controller);
    for (const int skip : {0, 1}) {          // the request, or its reply
        for (const int count : {0, 1, 40, 63}) {
            ASSERT_EQ(readStatus(*state), 1);
            state->sensorCountX = 999;
            bed.shortTransferOnce(count, skip);
            EXPECT_EQ(readStatus(*state), -1) << (skip == 0 ? "request " : "reply ") << count;
            // A short request is a write the command does not check: the link
            // stays open, its one reply is read and dropped. A short reply
            // closes the link.
            EXPECT_EQ(link.isOpen(), skip == 0) << count;
            EXPECT_EQ(state->sensorCountX, 999) << count;
        }
    }
    // 64 bytes is a whole report.
    bed.shortTransferOnce(64, 1);
    EXPECT_EQ(readStatus(*state), 1);
    EXPECT_EQ(state->sensorCountX, 80);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// A firmware update over the real backend: the controller leaves the bus on
// enterLoader and comes back as its loader (another product id) under a new
// node, then as itself with the new firmware.
TEST_F(Hidraw, AnUpdateFollowsTheControllerIntoItsLoaderAndBack) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    auto controller = controllerWith("qvb-r2");  // a user image only
    bed.add(controller);
    ASSERT_EQ(readStatus(*state), 1);
    ASSERT_EQ(readIdentity(*state), 1);
    state->present = true;
    const std::string before = bed.nodeOf("sim:qvb-r2:config");
    std::vector<std::string> seenDuring;
    const UpdateClock saved = updateClock();
    // Each wait of the update is where the kernel would re-enumerate.
    updateClock().sleep = [&](std::chrono::milliseconds) {
        bed.sync();
        for (const std::string& node : bed.nodes()) seenDuring.push_back(node);
    };
    const bool done = runUpdate(*state, [](ControllerState& s, FirmwareImageSlot& slot, const std::string&,
                                           const std::string&) { return loadImageFile(s, slot, "user.hex"); });
    updateClock() = saved;
    EXPECT_TRUE(done);
    EXPECT_EQ(state->updateState.load(), 64);
    EXPECT_FALSE(seenDuring.empty());
    EXPECT_EQ(std::count(seenDuring.begin(), seenDuring.end(), before), 0) << "the loader came under a new node";

    bed.sync();
    const std::string after = bed.nodeOf("sim:qvb-r2:config");
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after, before);
    ASSERT_EQ(readStatus(*state), 1);
    EXPECT_EQ(state->deviceKind, kApplicationDevice);
    EXPECT_EQ(state->userVersionMajor, 3);
    EXPECT_EQ(state->userVersionMinor, 4);
}

// Two programs in one test bed: while this one holds the controller, the
// command line is refused and told who holds it; then it gets through, its
// reports answered by the same emulated device.
TEST_F(Hidraw, ASecondProgramIsRefusedWhileOneHoldsTheNode) {
    test::TempWorkDir dir;
    bed.add(controllerWith("qvb-r3"));
    ASSERT_TRUE(link.openLink(*state));
    const std::vector<std::string> environment = {"QVCTRL_DEVICE=hid"};
    test::ChildOutcome refused = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status"}, environment).finish();
    EXPECT_EQ(refused.code, cli::kPermissionDenied) << refused.err;
    // Named as the system names the holder: this test program, this process.
    EXPECT_NE(refused.err.find("but qvhidraw_tests (process " + std::to_string(getpid()) + ") holds it open"),
              std::string::npos)
        << refused.err;

    link.closeLink();
    test::ChildOutcome served = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status", "--json"}, environment).finish();
    EXPECT_EQ(served.code, cli::kOk) << served.err;
    EXPECT_NE(served.out.find("\"productLine\":\"QVB\""), std::string::npos) << served.out;
}

}  // namespace
}  // namespace qv
