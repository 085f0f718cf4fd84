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
#include <atomic>
#include <cctype>
#include <fstream>
#include <thread>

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
    void TearDown() override {
        ControllerLink::instance().setWantedDevice("");
        ControllerLink::instance().setBackend(nullptr);
    }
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
        const std::string node = rows.nodeOf("sim:" + profile.name + (loader ? ":loader" : ":config"));
        ASSERT_FALSE(node.empty());
        if (loader) {
            // Its node was made moments ago: the first controller it is not,
            // it is left to the update that switched it; named, it is taken.
            EXPECT_FALSE(found.openLink(*record)) << std::hex << device.productId;
            EXPECT_EQ(found.lastDiscovery().freshLoader, node);
            found.setWantedDevice(node);
        }
        EXPECT_TRUE(found.openLink(*record)) << std::hex << device.vendorId << ":" << device.productId;
        EXPECT_EQ(record->deviceKind, device.kind) << std::hex << device.vendorId << ":" << device.productId;
        EXPECT_EQ(found.lastDiscovery().openFailure, OpenErrorKind::None);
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
    // Listed once more after the failed open: its node is gone, so no
    // configuration interface is there to open, and no failed open of a
    // node that no longer exists is told.
    EXPECT_FALSE(link.openLink(*state));
    EXPECT_EQ(link.lastDiscovery().openFailure, OpenErrorKind::None);
    EXPECT_TRUE(link.lastDiscovery().path.empty());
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
    link.setWantedDevice(bed.locationOf(*controller));  // a loader just come is taken only when named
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

// Two programs as two users on one node: the lock is on the node itself,
// so whoever holds it, root or the desk user, the other is refused and told
// who holds it; no lock folder is needed, and files or folders planted under
// the names locks once had change nothing.
TEST_F(Hidraw, TwoUsersOnOneNodeAndNothingPlantedMatters) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    test::TempWorkDir dir;
    bed.add(controllerWith("qvb-r3"));
    const std::string node = bed.nodeOf("sim:qvb-r3:config");
    bed.openToAll(node);
    std::string oldName = "qvctrl-";
    for (const char c : node) oldName += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    oldName += ".lock";
    std::vector<std::string> planted;
    for (const std::string& folder : {std::string("/run/lock"), std::string("/tmp"), dir.path()}) {
        if (!std::filesystem::is_directory(folder)) continue;
        const std::string path = folder + "/" + oldName;
        if (folder == "/tmp") {
            std::filesystem::create_directory(path);  // a folder where a file was expected
        } else {
            std::ofstream(path) << "nobody 1\n";
        }
        chmod(path.c_str(), 0);
        planted.push_back(path);
    }
    // No folder a lock could live in.
    const std::vector<std::string> environment = {"QVCTRL_DEVICE=hid", "XDG_RUNTIME_DIR=/nonexistent",
                                                  "TMPDIR=/nonexistent", "QVCTRL_LOCK_DIR=/nonexistent"};
    const std::string holder = "qvhidraw_tests (process " + std::to_string(getpid()) + ") holds it open";
    const auto statusAs = [&](uid_t user) {
        std::unique_ptr<test::ChildProcess> child;
        {
            test::AsUser as(user, true);
            EXPECT_TRUE(as.ok());
            child = std::make_unique<test::ChildProcess>(QVCTRL_CLI_EXECUTABLE, std::vector<std::string>{"status"},
                                                         environment);
        }
        return child->finish();
    };

    ASSERT_TRUE(link.openLink(*state));  // root holds it
    test::ChildOutcome refused = statusAs(test::kNobody);
    EXPECT_EQ(refused.code, cli::kPermissionDenied) << refused.err;
    EXPECT_NE(refused.err.find(holder), std::string::npos) << refused.err;
    link.closeLink();

    {
        test::AsUser nobody(test::kNobody);  // the desk user holds it
        ASSERT_TRUE(nobody.ok());
        ASSERT_TRUE(link.openLink(*state));
    }
    refused = statusAs(0);
    EXPECT_EQ(refused.code, cli::kPermissionDenied) << refused.err;
    EXPECT_NE(refused.err.find(holder), std::string::npos) << refused.err;
    link.closeLink();

    for (const uid_t user : {uid_t{0}, test::kNobody}) {
        const test::ChildOutcome served = statusAs(user);
        EXPECT_EQ(served.code, cli::kOk) << user << ": " << served.err;
    }
    for (const std::string& path : planted) {
        std::filesystem::remove(path);
    }
}

// Two controllers updated at once by two programs, each with its own image,
// the second's loader coming back first (under a new node, before the
// first's): each update follows its own controller, known by its USB port.
TEST_F(Hidraw, ParallelUpdatesEachFollowTheirOwnController) {
    test::TempWorkDir dir;
    dir.writeFile("user1.hex", test::imageText(3, 1, 8000));
    dir.writeFile("user2.hex", test::imageText(3, 2, 8000));
    auto first = controllerWith("qvb-r2");
    auto second = controllerWith("qvb-r2");
    first->setLoaderDelay(std::chrono::milliseconds(2500));
    second->setLoaderDelay(std::chrono::milliseconds(100));
    bed.add(first);
    bed.add(second);
    ASSERT_EQ(bed.locationOf(*first), "usb:1-1");
    const std::vector<std::string> environment = {"QVCTRL_DEVICE=hid"};
    const struct {
        std::shared_ptr<sim::ControllerSimulator> controller;
        std::string image;
    } updates[] = {{first, "user1.hex"}, {second, "user2.hex"}};
    std::vector<test::ChildOutcome> outcomes(2);
    std::vector<std::thread> runs;
    std::atomic<int> done{0};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string device = bed.nodeOfController(*updates[k].controller);
        ASSERT_FALSE(device.empty());
        runs.emplace_back([&, k, device] {
            outcomes[k] = test::ChildProcess(QVCTRL_CLI_EXECUTABLE,
                                             {"--device", device, "update", "--image", updates[k].image}, environment)
                              .finish();
            ++done;
        });
        usleep(300 * 1000);  // the first has switched before the second starts
    }
    // The kernel's side: nodes go and come as the controllers switch.
    for (int tick = 0; tick < 3000 && done < 2; ++tick) {
        bed.sync();
        usleep(10 * 1000);
    }
    for (std::thread& run : runs) run.join();
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(outcomes[k].code, cli::kOk) << k << ": " << outcomes[k].err;
        EXPECT_EQ(outcomes[k].out, "Update successfully\n") << k;
        EXPECT_EQ(updates[k].controller->userVersionMajor(), 3) << k;
        EXPECT_EQ(updates[k].controller->userVersionMinor(), static_cast<int>(k) + 1) << "controller " << k + 1;
        EXPECT_FALSE(updates[k].controller->inLoader()) << k;
    }
}

// Where no place is known, an update takes the one loader that appeared
// since its switch, and none when several did.
TEST_F(Hidraw, WithoutAPlaceOnlyTheOneNewLoaderIsTaken) {
    const struct {
        const char* name;
        bool onUsb;
        bool loaderBefore;  // another controller's loader is on the bus from the start
        bool loaderDuring;  // another appears while this one switches
        bool updated;
    } cases[] = {
        {"an old loader is not taken", false, true, false, true},
        {"two new loaders: none is taken", false, false, true, false},
        {"its own port: the other new loader does not matter", true, false, true, true},
    };
    for (const auto& c : cases) {
        HidrawTestbed rows;
        test::TempWorkDir dir;
        dir.writeFile("user.hex", test::imageText(3, 4, 8000));
        auto own = controllerWith("qvb-r2");
        auto other = controllerWith("loader");
        rows.add(own, c.onUsb);
        if (c.loaderBefore) rows.add(other, c.onUsb);
        auto record = std::make_unique<ControllerState>();
        ASSERT_EQ(readStatus(*record), 1) << c.name;
        ASSERT_EQ(readIdentity(*record), 1) << c.name;
        ASSERT_EQ(link.openInterface().location, c.onUsb ? rows.locationOf(*own) : std::string()) << c.name;
        const UpdateClock saved = updateClock();
        const UpdateObserver savedObserver = updateObserver();
        std::string told;
        updateObserver().problem = [&told](const std::string& text) { told += text; };
        bool added = false;
        updateClock().sleep = [&](std::chrono::milliseconds) {
            if (c.loaderDuring && !added) {
                rows.add(other, false);
                added = true;
            }
            rows.sync();
        };
        const bool done = runUpdate(*record, [](ControllerState& s, FirmwareImageSlot& slot, const std::string&,
                                                const std::string&) { return loadImageFile(s, slot, "user.hex"); });
        updateClock() = saved;
        updateObserver() = savedObserver;
        EXPECT_EQ(done, c.updated) << c.name;
        // Left alone, the loaders are named to the user.
        EXPECT_EQ(told.find("several new loaders") != std::string::npos, !c.updated) << c.name << ": " << told;
        EXPECT_EQ(own->userVersionMinor(), c.updated ? 4 : 5) << c.name;
        const std::vector<sim::ReportRecord> otherLog = other->log();
        EXPECT_TRUE(otherLog.empty()) << c.name << ": the other loader was spoken to";
        if (!c.updated) {
            EXPECT_EQ(record->updateState.load(), 6) << c.name;
            EXPECT_EQ(record->updateStage, 3) << c.name;
        }
        link.closeLink();
    }
}

}  // namespace
}  // namespace qv
