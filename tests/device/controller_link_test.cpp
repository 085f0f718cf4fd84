/*
 * Drives ControllerLink against a scripted HID bus and checks how it finds a controller, opens it,
 * exchanges reports and closes it. A test fills the FakeBus with interfaces and errors, calls the
 * link, then compares the bus's record with the link's state, the log lines and the kind left in
 * ControllerState. A request runs as beginRequest, sendReport and then readReply, on one report
 * buffer. The later tests cover the byte scrambling, the device table, the real hidapi backend
 * with its count of users, and the open error codes.
 */
#include "device/controller_link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/controller_state.h"
#include "device/device_table.h"
#include "device/hidapi_backend.h"
#include "device/log_console.h"
#include "device/platform_error.h"
#include "support/environment.h"
#include "support/platform_codes.h"
#include "support/fake_hid_backend.h"

namespace qv {
namespace {

using test::FakeBus;
using test::FakeHidBackend;
using test::interfaceInfo;

// The bus is shared between the test and the backend that the link owns, so a test can change the
// listing and read the record while the link is in use. Keep bus declared before link: members are
// built in that order, and the link's backend is built from bus.
class LinkTest : public ::testing::Test {
protected:
    LinkTest()
        : bus(std::make_shared<FakeBus>()),
          link(std::make_unique<FakeHidBackend>(bus)),
          state(std::make_unique<ControllerState>()) {
        // Set in the constructor's body, when the vector that the lambda fills already exists.
        setLogConsoleObserver([this](const std::string& line) { logged.push_back(line); });
    }
    // The observer holds a pointer to this fixture, so it must be removed before logged is
    // destroyed, or a later log line would write into a dead object.
    ~LinkTest() override { setLogConsoleObserver({}); }

    std::shared_ptr<FakeBus> bus;
    ControllerLink link;
    std::unique_ptr<ControllerState> state;
    std::vector<std::string> logged;
};

// The kind is the expected deviceKind, where 0 means no supported controller.
struct KindCase {
    std::uint16_t vendorId;
    std::uint16_t productId;
    int kind;
};

// A chosen device: only that controller, by its path or by where it is
// plugged in; never another one, not even a loader that appeared meanwhile.
TEST_F(LinkTest, AChosenDeviceTakesOnlyItsController) {
    HidInterfaceInfo first = interfaceInfo("/dev/hidraw1", 0x0547, 0x3003);
    HidInterfaceInfo second = interfaceInfo("/dev/hidraw2", 0x1101, 0x0010);
    HidInterfaceInfo loader = interfaceInfo("/dev/hidraw7", 0x0547, 0x5002);
    first.location = "usb:1-1";
    second.location = "usb:1-2";
    // The second controller's port, now with the loader's path and ids. A path changes when the
    // device comes back as its loader and the location does not, which is why the choice by place
    // finds it and the choice by path does not.
    HidInterfaceInfo secondAsLoader = loader;
    secondAsLoader.location = "usb:1-2";
    const struct {
        const char* name;
        std::string wanted;
        std::vector<HidInterfaceInfo> listed;
        std::string opened;  // empty: none
    } cases[] = {
        {"no choice: the first", "", {first, second}, "/dev/hidraw1"},
        {"the second by its path", "/dev/hidraw2", {first, second}, "/dev/hidraw2"},
        {"the second by its place", "usb:1-2", {first, second}, "/dev/hidraw2"},
        {"a path not there", "/dev/hidraw9", {first, second}, ""},
        {"a place not there", "usb:3-1", {first, second}, ""},
        {"listed, a loader elsewhere is not taken", "/dev/hidraw2", {loader, second}, "/dev/hidraw2"},
        {"gone, a loader elsewhere is not taken", "/dev/hidraw2", {first, loader}, ""},
        {"its place follows it into its loader", "usb:1-2", {first, secondAsLoader}, "/dev/hidraw7"},
    };
    for (const auto& c : cases) {
        link.setWantedDevice(c.wanted);
        // openLink returns at once while a link is open and would not look at the new listing, so
        // a row starts closed. The result is ignored because nothing may be open.
        link.closeLink();
        bus->interfaces = c.listed;
        bus->openedPaths.clear();
        EXPECT_EQ(link.openLink(*state), !c.opened.empty()) << c.name;
        // The whole list is compared, so a row also fails if another controller was opened on the
        // way.
        EXPECT_EQ(bus->openedPaths, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
            << c.name;
        if (!c.opened.empty()) {
            EXPECT_EQ(link.openInterface().path, c.opened) << c.name;
        }
    }
    // Choosing another device closes what the last choice opened.
    link.setWantedDevice("");
    link.closeLink();
    bus->interfaces = {first, second};
    ASSERT_TRUE(link.openLink(*state));
    link.setWantedDevice("/dev/hidraw2");
    EXPECT_FALSE(link.isOpen());
    link.setWantedDevice("");
}

// A controller named by its path or its location, as the system compares
// such names: Windows without regard to case, Linux exactly.
TEST(LinkMatches, APathOrALocationAsTheSystemComparesThem) {
    HidInterfaceInfo info;
    info.path = "\\\\?\\hid#vid_0547&pid_3003&mi_01#8&2a1b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    info.location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)";
#ifdef _WIN32
    const bool anyCase = true;
#else
    const bool anyCase = false;
#endif
    struct Case {
        std::string device;
        bool matches;
    };
    // Names are compared whole: a trailing space, a missing "(1)" or the next port's number is no
    // match. The two rows marked anyCase differ from the real names in case alone.
    const Case cases[] = {
        {"", true},  // none named: the first
        {info.path, true},
        {info.location, true},
        {"\\\\?\\HID#VID_0547&PID_3003&MI_01#8&2A1B&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}", anyCase},
        {"pciroot(0)#pci(1400)#usbroot(0)#usb(1)", anyCase},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", false},  // the port beside it
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1) ", false},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ControllerLink::matches(info, c.device), c.matches) << "'" << c.device << "'";
    }
    // An interface without a known location still serves when no device is named, but must not
    // pass for one that was named by its place.
    HidInterfaceInfo placeless = info;
    placeless.location.clear();
    EXPECT_TRUE(ControllerLink::matches(placeless, ""));
    EXPECT_FALSE(ControllerLink::matches(placeless, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)"));
}

TEST_F(LinkTest, EachSupportedIdGivesItsKind) {
    // Vendor 0x0547 covers all three kinds by its product ids; the other vendors' controllers are
    // of kind 11.
    const KindCase cases[] = {
        {0x0547, 0x5001, 10}, {0x0547, 0x5002, 9},  {0x0547, 0x3003, 11},
        {0x1101, 0x0010, 11}, {0x0457, 0xF817, 11}, {0x1FF7, 0x0F25, 11},
    };
    for (const KindCase& c : cases) {
        link.closeLink();
        bus->interfaces = {interfaceInfo("/dev/hidraw3", c.vendorId, c.productId)};
        EXPECT_TRUE(link.openLink(*state));
        EXPECT_EQ(state->deviceKind, c.kind) << std::hex << c.vendorId << ":" << c.productId;
    }
}

TEST_F(LinkTest, UnsupportedIdsAreIgnored) {
    // Near misses: a product id one too high, no ids at all, and a supported pair with vendor and
    // product swapped.
    const KindCase cases[] = {{0x0547, 0x3004, 0}, {0x1FF7, 0x0F26, 0}, {0x0000, 0x0000, 0},
                              {0x0F25, 0x1FF7, 0}};
    for (const KindCase& c : cases) {
        // A kind left from earlier shows that a failed openLink writes 0 and does not merely leave
        // the field alone.
        state->deviceKind = 11;
        bus->interfaces = {interfaceInfo("/dev/hidraw0", c.vendorId, c.productId)};
        EXPECT_FALSE(link.openLink(*state));
        EXPECT_EQ(state->deviceKind, 0);
    }
    // Unsupported interfaces are turned down by their ids, before an open is tried.
    EXPECT_EQ(bus->opens, 0);
}

TEST_F(LinkTest, NoDeviceGivesKindZeroOnEveryAttempt) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        state->deviceKind = 11;
        EXPECT_FALSE(link.openLink(*state));
        EXPECT_EQ(state->deviceKind, 0);
        EXPECT_FALSE(link.isOpen());
    }
    // One listing per attempt: an empty result is not remembered, so a controller plugged in later
    // can be found.
    EXPECT_EQ(bus->enumerations, 3);
}

TEST_F(LinkTest, FailedListingGivesKindZero) {
    // The bus holds a supported controller, but the listing itself fails, which must end like an
    // empty bus.
    bus->enumerateFails = true;
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
    state->deviceKind = 9;
    EXPECT_FALSE(link.openLink(*state));
    EXPECT_EQ(state->deviceKind, 0);
}

TEST_F(LinkTest, ProbeSetsKindBeforeTheCollectionTest) {
    // Usage page 0x0D with usage 0x04 is the touch screen collection of a supported controller.
    // probeDevice takes the kind from the ids first, so it stores 9 and yet returns null without
    // an open.
    const HidInterfaceInfo digitizer = interfaceInfo("/dev/hidraw1", 0x0547, 0x5002, 0x0D, 0x04);
    EXPECT_EQ(link.probeDevice(digitizer, kVendorUsagePage, kVendorUsage, *state), nullptr);
    EXPECT_EQ(state->deviceKind, 9);
    EXPECT_EQ(bus->opens, 0);
}

TEST_F(LinkTest, OtherCollectionsAreSkippedAndOnlyTheVendorCollectionOpened) {
    // One controller can show up as several interfaces. The first three differ from the wanted
    // collection in page, in usage or in both, so each of the two numbers has to be compared.
    bus->interfaces = {
        interfaceInfo("/dev/hidraw0", 0x0547, 0x3003, 0x0D, 0x04),
        interfaceInfo("/dev/hidraw1", 0x0547, 0x3003, 0xFF00, 0x02),
        interfaceInfo("/dev/hidraw2", 0x0547, 0x3003, 0xFF01, 0x01),
        interfaceInfo("/dev/hidraw3", 0x0547, 0x3003, 0xFF00, 0x01),
    };
    EXPECT_TRUE(link.openLink(*state));
    EXPECT_EQ(bus->openedPaths, std::vector<std::string>{"/dev/hidraw3"});
}

TEST_F(LinkTest, CollectionMismatchOnlyStillEndsWithKindZero) {
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003, 0x0D, 0x04)};
    // The probe has stored a kind for this interface by its ids, so openLink must set it back to 0
    // when it ends without an open device.
    EXPECT_FALSE(link.openLink(*state));
    EXPECT_EQ(state->deviceKind, 0);
}

TEST_F(LinkTest, FirstQualifyingInterfaceWins) {
    // The order of the listing decides, not the number in the path: hidraw4 is listed before
    // hidraw2 and wins. The unsupported interface in front is passed over.
    bus->interfaces = {
        interfaceInfo("/dev/hidraw0", 0x1234, 0x0001),
        interfaceInfo("/dev/hidraw4", 0x0547, 0x5002),
        interfaceInfo("/dev/hidraw2", 0x1FF7, 0x0F25),
    };
    EXPECT_TRUE(link.openLink(*state));
    EXPECT_EQ(bus->openedPaths, std::vector<std::string>{"/dev/hidraw4"});
    EXPECT_EQ(state->deviceKind, 9);
}

// The first controller is the one meant: when it cannot be opened, the
// second is left alone (a command for the first must never reach it).
TEST_F(LinkTest, AFailedReadWriteOpenIsLoggedAndTheNextControllerLeftAlone) {
    bus->interfaces = {
        interfaceInfo("/dev/hidraw0", 0x0547, 0x3003),
        interfaceInfo("/dev/hidraw1", 0x1FF7, 0x0F25),
    };
    bus->openErrors["/dev/hidraw0"] = 13;
    EXPECT_FALSE(link.openLink(*state));
    EXPECT_EQ(logged, std::vector<std::string>{"error = 13\n"});
    // The fake does not record a refused open here, so an empty list means that the second
    // controller was not opened either.
    EXPECT_TRUE(bus->openedPaths.empty());
    // Asked for by its path, the second one opens.
    link.setWantedDevice("/dev/hidraw1");
    EXPECT_TRUE(link.openLink(*state));
    EXPECT_EQ(bus->openedPaths, std::vector<std::string>{"/dev/hidraw1"});
    link.setWantedDevice("");
}

// The poll retries every second: a refusal is logged once per run of failed
// attempts, again when its error changes or after an open or an unplug.
TEST_F(LinkTest, ARefusedOpenIsLoggedOncePerRunOfFailures) {
    const auto controller = interfaceInfo("/dev/hidraw0", 0x0547, 0x3003);
    // The rows share one link and build on each other, so their order matters. Error 13 is logged
    // in the sixth row although the fourth had logged it, because the unplugged row between them
    // made the link forget it.
    const struct {
        const char* step;
        bool listed;
        int error;  // 0: opens
        std::vector<std::string> logged;
    } steps[] = {
        {"first refusal", true, 16, {"error = 16\n"}},
        {"the same again", true, 16, {}},
        {"and again", true, 16, {}},
        {"another error", true, 13, {"error = 13\n"}},
        {"unplugged", false, 0, {}},
        {"plugged back, refused", true, 13, {"error = 13\n"}},
        {"opened", true, 0, {}},
        {"refused after an open", true, 13, {"error = 13\n"}},
    };
    for (const auto& s : steps) {
        // Cleared for each step, so the comparison sees the lines of this attempt alone.
        logged.clear();
        bus->interfaces.clear();
        if (s.listed) {
            bus->interfaces.push_back(controller);
        }
        bus->openErrors.clear();
        if (s.error != 0) {
            bus->openErrors["/dev/hidraw0"] = s.error;
        }
        EXPECT_EQ(link.openLink(*state), s.listed && s.error == 0) << s.step;
        EXPECT_EQ(logged, s.logged) << s.step;
        // A link left open would make the next openLink return true at once, and the refusal after
        // it would not be tried.
        if (link.isOpen()) {
            link.closeLink();
        }
    }
    EXPECT_EQ(state->deviceKind, 0);
}

TEST_F(LinkTest, AFailedOpenWithoutACodeNeverLogsErrorZero) {
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
    // The open fails but the backend gives code 0. The log shows -1 in its place and adds the
    // library's text, since the number alone says nothing about the cause.
    bus->openErrors["/dev/hidraw0"] = 0;
    bus->openErrorText = "no such thing";
    EXPECT_FALSE(link.openLink(*state));
    EXPECT_EQ(logged, (std::vector<std::string>{"error = -1\n", "no such thing\n"}));
}

// sawController means that a supported id was listed, whether or not it could be opened. With
// failure None, it tells a controller without the wanted collection from an empty bus.
struct DiscoveryCase {
    const char* name;
    std::vector<HidInterfaceInfo> interfaces;
    std::map<std::string, int> openErrors;
    bool open;
    bool sawController;
    OpenErrorKind failure;
    const char* path;
};

TEST_F(LinkTest, DiscoveryTellsWhyNothingOpened) {
    const DiscoveryCase cases[] = {
        {"nothing listed", {}, {}, false, false, OpenErrorKind::None, ""},
        {"unsupported only", {interfaceInfo("/dev/hidraw0", 0x1234, 0x5678)}, {}, false, false,
         OpenErrorKind::None, ""},
        {"permission", {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)}, {{"/dev/hidraw0", test::kDeniedCode}},
         false, true, OpenErrorKind::Permission, "/dev/hidraw0"},
        {"busy", {interfaceInfo("/dev/hidraw2", 0x0547, 0x3003)}, {{"/dev/hidraw2", test::kBusyCode}}, false,
         true, OpenErrorKind::Busy, "/dev/hidraw2"},
        {"first refused, second left alone",
         {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003), interfaceInfo("/dev/hidraw1", 0x0547, 0x3003)},
         {{"/dev/hidraw0", test::kDeniedCode}}, false, true, OpenErrorKind::Permission, "/dev/hidraw0"},
        {"other collection only",
         {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003, 0x000D, 4)}, {}, false, true,
         OpenErrorKind::None, ""},
    };
    for (const DiscoveryCase& c : cases) {
        // Closed first so that the row's openLink makes a new search and replaces the last
        // discovery.
        link.closeLink();
        bus->interfaces = c.interfaces;
        bus->openErrors = c.openErrors;
        EXPECT_EQ(link.openLink(*state), c.open) << c.name;
        EXPECT_EQ(link.lastDiscovery().sawController, c.sawController) << c.name;
        EXPECT_EQ(link.lastDiscovery().openFailure, c.failure) << c.name;
        // A path is compared just for the rows with a failure, where it names the refused node.
        if (c.failure != OpenErrorKind::None) {
            EXPECT_EQ(link.lastDiscovery().path, c.path) << c.name;
        }
    }
}

// A node that went between the listing and its open (the controller was
// leaving its loader): what is listed now is opened, or nothing is said to
// be there; listed once more, never in a loop.
TEST_F(LinkTest, ANodeThatWentIsLookedForOnceMore) {
    HidInterfaceInfo loader = interfaceInfo("/dev/hidraw3", 0x0547, 0x5002);
    HidInterfaceInfo config = interfaceInfo("/dev/hidraw4", 0x0547, 0x3003);
    // Both stand for one controller on one port, so the choice by location below matches it before
    // and after it leaves the loader.
    loader.location = config.location = "usb:1-1";
    // The first listing comes from bus->interfaces and the following ones from later, in order.
    // The row with two later listings expects two in total, so its last one stays unused; a link
    // that kept looking would take it. A refusal for rights means that the node is there, so one
    // listing is enough.
    const struct {
        const char* name;
        int error;  // of the loader's open
        std::deque<std::vector<HidInterfaceInfo>> later;
        bool open;
        OpenErrorKind failure;
        int listings;
    } cases[] = {
        {"back as itself", test::kMissingCode, {{config}}, true, OpenErrorKind::None, 2},
        {"not back yet", test::kMissingCode, {{}}, false, OpenErrorKind::None, 2},
        {"still listed, still gone", test::kMissingCode, {{loader}, {loader}}, false, OpenErrorKind::Other, 2},
        {"refused for rights: not listed again", test::kDeniedCode, {{config}}, false, OpenErrorKind::Permission, 1},
    };
    for (const auto& c : cases) {
        link.closeLink();
        link.setWantedDevice("usb:1-1");
        bus->interfaces = {loader};
        bus->laterListings = c.later;
        // The error belongs to the loader's path, so the open of config succeeds as soon as it is
        // listed.
        bus->openErrors = {{loader.path, c.error}};
        bus->enumerations = 0;
        bus->openedPaths.clear();
        EXPECT_EQ(link.openLink(*state), c.open) << c.name;
        EXPECT_EQ(link.lastDiscovery().openFailure, c.failure) << c.name;
        EXPECT_EQ(bus->enumerations, c.listings) << c.name;
        EXPECT_EQ(bus->openedPaths, c.open ? std::vector<std::string>{config.path} : std::vector<std::string>{})
            << c.name;
    }
}

TEST_F(LinkTest, OpenLinkReturnsAtOnceWhenOpen) {
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
    ASSERT_TRUE(link.openLink(*state));
    EXPECT_TRUE(link.openLink(*state));
    // The second call gave true without another listing, so callers may call openLink before each
    // use at no cost on the bus.
    EXPECT_EQ(bus->enumerations, 1);
}

TEST_F(LinkTest, CloseLink) {
    // The result tells whether there was something to close, so a second close gives false and
    // does not reach the backend again.
    EXPECT_FALSE(link.closeLink());
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
    ASSERT_TRUE(link.openLink(*state));
    EXPECT_TRUE(link.closeLink());
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(bus->closes, 1);
    EXPECT_FALSE(link.closeLink());
}

TEST_F(LinkTest, RequestFraming) {
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
    ASSERT_TRUE(link.openLink(*state));
    // Left-over data that beginRequest must clear: the report sent is expected to be zero but for
    // the report id 3 in byte 0 and the code in byte 1.
    link.report[10] = 0x55;
    link.beginRequest(0x50);
    ASSERT_TRUE(link.sendReport(true));
    // Marks the buffer after the send. The 0x77 in the second exchange shows that the read starts
    // from the caller's buffer as it stands, with byte 0 set anew.
    link.report[1] = 0x77;
    ASSERT_TRUE(link.readReply(link.report, true));

    ASSERT_EQ(bus->exchanges.size(), 2u);
    test::Report expected{};
    expected[0] = 3;
    expected[1] = 0x50;
    EXPECT_EQ(bus->exchanges[0].bytes, expected);
    EXPECT_TRUE(bus->exchanges[0].toDevice);
    // The read is issued on the buffer with byte 0 preset to the report id.
    EXPECT_EQ(bus->exchanges[1].bytes[0], 3);
    EXPECT_EQ(bus->exchanges[1].bytes[1], 0x77);
}

// checked is the flag given to sendReport or readReply. It decides whether a failure closes the
// link; the call returns false either way.
struct FailureCase {
    const char* name;
    bool failSend;
    bool checked;
    bool openAfter;
};

TEST_F(LinkTest, CheckedFailureClosesUncheckedDoesNot) {
    const FailureCase cases[] = {
        {"checked send", true, true, false},
        {"unchecked send", true, false, true},
        {"checked read", false, true, false},
        {"unchecked read", false, false, true},
    };
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
    for (const FailureCase& c : cases) {
        // Reopens after a checked failure and returns at once after an unchecked one, which left
        // the link open.
        ASSERT_TRUE(link.openLink(*state)) << c.name;
        // The index counts exchanges over the whole test, so the current size picks the next one,
        // whichever row is running.
        bus->failExchangeAt = static_cast<int>(bus->exchanges.size());
        link.beginRequest(0x50);
        const bool ok = c.failSend ? link.sendReport(c.checked) : link.readReply(link.report, c.checked);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(link.isOpen(), c.openAfter) << c.name;
    }
}

TEST_F(LinkTest, NextAttemptAfterAFailureRediscovers) {
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
    ASSERT_TRUE(link.openLink(*state));
    bus->failExchangeAt = 0;
    link.beginRequest(0x50);
    EXPECT_FALSE(link.sendReport(true));
    EXPECT_FALSE(link.isOpen());

    // The controller comes back under another path, so the link must not reuse the old one. The
    // second listing and the new path show that it searched again.
    bus->interfaces = {interfaceInfo("/dev/hidraw5", 0x0547, 0x3003)};
    EXPECT_TRUE(link.openLink(*state));
    EXPECT_EQ(bus->enumerations, 2);
    EXPECT_EQ(bus->openedPaths.back(), "/dev/hidraw5");
    link.beginRequest(0x50);
    EXPECT_TRUE(link.sendReport(true));
}

TEST_F(LinkTest, TheTraceKeepsTheLastCodesAndResultsOnly) {
    bus->interfaces = {interfaceInfo("/dev/hidraw0", 0x0547, 0x3003)};
    ASSERT_TRUE(link.openLink(*state));
    link.beginRequest(0x50);
    ASSERT_TRUE(link.sendReport(false));
    link.report[5] = 0x77;  // payload never reaches the trace
    ASSERT_TRUE(link.readReply(link.report, true));
    bus->failExchangeAt = static_cast<int>(bus->exchanges.size());
    link.beginRequest(0x0F);
    EXPECT_FALSE(link.sendReport(true));
    // Read after the checked failure has closed the link: the trace outlives the connection, so it
    // can still explain the failure.
    const std::vector<LinkTraceEntry> trace = link.recentTrace();
    // The send, its reply and the failed send; a failed exchange is kept as well.
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].code, 0x50);
    EXPECT_TRUE(trace[0].toDevice && trace[0].ok);
    EXPECT_EQ(trace[1].code, 0x50);  // the reply, under its request's code
    EXPECT_FALSE(trace[1].toDevice);
    EXPECT_EQ(trace[2].code, 0x0F);
    EXPECT_FALSE(trace[2].ok);

    ASSERT_TRUE(link.openLink(*state));
    // More sends than the trace holds, so the oldest entries drop out. Codes are cut to a byte:
    // the last one, 299, is kept as 299 - 256 = 43, and the first kept is that of send 300 -
    // kTraceLength.
    for (int k = 0; k < 300; ++k) {
        link.beginRequest(static_cast<std::uint8_t>(k));
        link.sendReport(false);
    }
    const std::vector<LinkTraceEntry> bounded = link.recentTrace();
    ASSERT_EQ(bounded.size(), ControllerLink::kTraceLength);
    EXPECT_EQ(bounded.front().code, static_cast<std::uint8_t>(300 - ControllerLink::kTraceLength));
    EXPECT_EQ(bounded.back().code, static_cast<std::uint8_t>(299));
}

TEST_F(LinkTest, NoBackendFindsNothing) {
    // Without a backend openLink must fail in the normal way and still clear the old kind.
    link.setBackend(nullptr);
    state->deviceKind = 11;
    EXPECT_FALSE(link.openLink(*state));
    EXPECT_EQ(state->deviceKind, 0);
}

TEST(Descramble, MatchesTheFormulaAndItsLowByte) {
    for (int byte = 0; byte < 256; ++byte) {
        for (std::int32_t mask : {kMaskA, kMaskB}) {
            // The wire byte is taken as signed before the key is added, so bytes from 128 up enter
            // as negative numbers and the result may have bits set above the low eight. A caller
            // that wants a byte has to mask it.
            const std::int32_t expected =
                (static_cast<std::int32_t>(static_cast<std::int8_t>(byte)) + kScrambleAddKey) ^ mask;
            EXPECT_EQ(descramble(static_cast<std::uint8_t>(byte), mask), expected);
            // The low byte is the same whether the input counts as signed or unsigned, since the
            // two differ by 256: byte 200 is -56 when signed.
            EXPECT_EQ(descramble(static_cast<std::uint8_t>(byte), mask) & 0xFF,
                      ((byte + kScrambleAddKey) % 256) ^ mask);
        }
    }
}

TEST(Descramble, ScrambledValuesRoundTrip) {
    for (int value = 0; value < 256; ++value) {
        for (std::int32_t mask : {kMaskA, kMaskB}) {
            const std::uint8_t wire = scrambleByte(static_cast<std::uint8_t>(value), mask);
            // Compared in the low eight bits, because the upper bits of the result depend on the
            // sign of the wire byte.
            EXPECT_EQ(descramble(wire, mask) & 0xFF, value);
        }
    }
    // Mask A keeps 0..127 whole in 32 bits, which the version fields rely on.
    for (int value = 0; value < 128; ++value) {
        EXPECT_EQ(descramble(scrambleByte(static_cast<std::uint8_t>(value), kMaskA), kMaskA), value);
    }
}

TEST(DeviceTable, KindLookup) {
    EXPECT_EQ(deviceKindFor(0x0547, 0x5001), 10);
    EXPECT_EQ(deviceKindFor(0x0547, 0x5002), 9);
    EXPECT_EQ(deviceKindFor(0x1FF7, 0x0F25), 11);
    // Both numbers occur in supported controllers, but not together: vendor and product are looked
    // up as a pair.
    EXPECT_EQ(deviceKindFor(0x1FF7, 0x5001), 0);
}

// Wine's hid.dll lacks calls that hidapi's Windows backend loads: hidapi
// cannot start there, as it does on Windows itself (test::underWine()).
// This machine has no controller: the real backend must list and find none,
// and fail cleanly.
TEST(HidapiBackend, EnumeratesAndFindsNoControllerCleanly) {
    if (test::underWine()) {
        GTEST_SKIP() << "hidapi's Windows backend does not start under Wine";
    }
    auto backend = std::make_unique<HidapiBackend>();
    std::vector<HidInterfaceInfo> interfaces;
    ASSERT_TRUE(backend->enumerate(interfaces));
    // With a supported controller plugged in, openLink below would open the real device, so the
    // test is skipped.
    for (const HidInterfaceInfo& info : interfaces) {
        if (deviceKindFor(info.vendorId, info.productId) != kNoDevice) {
            GTEST_SKIP() << "a supported controller is attached: " << info.path;
        }
    }
    ControllerLink link(std::move(backend));
    auto state = std::make_unique<ControllerState>();
    state->deviceKind = 11;
    EXPECT_FALSE(link.openLink(*state));
    EXPECT_EQ(state->deviceKind, 0);
    EXPECT_FALSE(link.isOpen());
}

TEST(HidapiBackend, AFailedOpenReportsItsOwnError) {
#ifdef _WIN32
    // The skip returns from the test, so the table below is compiled on Windows but not run there.
    GTEST_SKIP() << "the paths that fail are Linux's hidraw nodes";
#endif
    const std::pair<const char*, int> cases[] = {
        {"/nonexistent/hidraw99", ENOENT},
        {"/", EISDIR},  // exists, but cannot be opened for writing
    };
    // One backend for both rows, so the second failure must replace the first one's code.
    HidapiBackend backend;
    for (const auto& [path, error] : cases) {
        EXPECT_EQ(backend.openPath(path), nullptr) << path;
        EXPECT_EQ(backend.lastError(), error) << path;
        // The code and the text must tell of the same error, so the text has to contain the
        // system's wording for that code.
        EXPECT_NE(backend.lastErrorText().find(std::strerror(error)), std::string::npos)
            << backend.lastErrorText();
    }
}

TEST(HidapiBackend, DestroyingOneBackendLeavesHidapiToTheOther) {
    if (test::underWine()) {
        GTEST_SKIP() << "hidapi's Windows backend does not start under Wine";
    }
    auto first = std::make_unique<HidapiBackend>();
    auto second = std::make_unique<HidapiBackend>();
    // The count belongs to the process and may include other users, so it is compared with its
    // earlier value and not with a fixed number.
    const int users = HidapiLibraryUsers::process().users();
    first.reset();
    EXPECT_EQ(HidapiLibraryUsers::process().users(), users - 1);
    // The other backend must still list devices and report its own errors. If destroying the first
    // had shut the library down, these calls would run on a closed library.
    std::vector<HidInterfaceInfo> interfaces;
    EXPECT_TRUE(second->enumerate(interfaces));
    EXPECT_EQ(second->openPath("/nonexistent/hidraw98"), nullptr);
    EXPECT_EQ(second->lastError(), ENOENT);
}

struct LibraryCalls {
    static int inits;
    static int exits;
    static int initResult;
    static int init() { ++inits; return initResult; }
    static int exit() { ++exits; return 0; }
};
int LibraryCalls::inits = 0;
int LibraryCalls::exits = 0;
int LibraryCalls::initResult = 0;

TEST(HidapiLibraryUsers, SetUpByTheFirstUserAndShutDownByTheLast) {
    LibraryCalls::inits = LibraryCalls::exits = LibraryCalls::initResult = 0;
    HidapiLibraryUsers users(LibraryCalls::init, LibraryCalls::exit);
    EXPECT_TRUE(users.acquire());
    // A second user finds the library running, so init is not called again.
    EXPECT_TRUE(users.acquire());
    EXPECT_EQ(LibraryCalls::inits, 1);
    users.release();
    EXPECT_EQ(LibraryCalls::exits, 0);
    users.release();
    EXPECT_EQ(LibraryCalls::exits, 1);
    users.release();  // one release too many changes nothing
    EXPECT_EQ(LibraryCalls::exits, 1);
    // After the last release the count is back at 0, so the next user sets the library up anew and
    // inits becomes 2.
    EXPECT_TRUE(users.acquire());
    EXPECT_EQ(LibraryCalls::inits, 2);
}

TEST(HidapiLibraryUsers, AFailedSetUpIsNotCountedAndIsTriedAgain) {
    LibraryCalls::inits = LibraryCalls::exits = 0;
    LibraryCalls::initResult = -1;
    HidapiLibraryUsers users(LibraryCalls::init, LibraryCalls::exit);
    EXPECT_FALSE(users.acquire());
    // If the failed attempt were counted, the next acquire would take the library as running, skip
    // init and return true for a library that had not started.
    EXPECT_EQ(users.users(), 0);
    LibraryCalls::initResult = 0;
    EXPECT_TRUE(users.acquire());
    EXPECT_EQ(LibraryCalls::inits, 2);
    // One release is enough to shut down, which shows again that the failed attempt left no user
    // behind.
    users.release();
    EXPECT_EQ(LibraryCalls::exits, 1);
}

TEST(PlatformOpenError, TheCapturedErrorElseTheLibraryTextNeverZero) {
#ifdef _WIN32
    // The Windows call's own error is all there is; never 0.
    EXPECT_EQ(platformOpenError(ERROR_ACCESS_DENIED, "any text"), ERROR_ACCESS_DENIED);
    // A failed open must not be reported as 0, because classifyOpenError takes 0 as no error.
    EXPECT_EQ(platformOpenError(0, "any text"), -1);
#else
    const std::string prefix = "Failed to open a device with path '/dev/hidraw0': ";
    // Without a captured code the error is found from the system's wording inside the library's
    // text. The rows build that text with strerror, so they do not depend on the language of the
    // messages. Text that names no known error gives -1.
    const struct {
        int captured;
        std::string text;
        int expected;
    } cases[] = {
        {EACCES, "", EACCES},
        {EBUSY, prefix + std::strerror(EACCES), EBUSY},  // the call's own errno wins
        {0, prefix + std::strerror(EACCES), EACCES},
        {0, prefix + std::strerror(EBUSY), EBUSY},
        {0, "something else", -1},
        {0, "", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platformOpenError(c.captured, c.text), c.expected) << c.text;
    }
#endif
}

TEST(PlatformOpenError, Classification) {
    // The codes from test:: suit the platform, so the table serves both systems. An unknown
    // failure, -1, counts as Other and not as None, and EPERM is a matter of rights as well.
    const std::pair<int, OpenErrorKind> cases[] = {
        {0, OpenErrorKind::None},
        {test::kDeniedCode, OpenErrorKind::Permission},
        {test::kBusyCode, OpenErrorKind::Busy},
        {test::kMissingCode, OpenErrorKind::Other},
        {-1, OpenErrorKind::Other},
#ifndef _WIN32
        {EPERM, OpenErrorKind::Permission},
#endif
    };
    for (const auto& [code, kind] : cases) {
        EXPECT_EQ(classifyOpenError(code), kind) << code;
    }
}

}  // namespace
}  // namespace qv
