// Discovery between an update's switch and its lock on the loader, over the
// scripted backend, whose listing gives each interface's age.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/device_table.h"
#include "update/update_procedure.h"
#include "support/fake_hid_backend.h"

namespace qv {
namespace {

using test::FakeBus;
using test::FakeHidBackend;
using test::interfaceInfo;

// Between an update's switch to the loader and its lock on the loader, the
// loader is left to that update: discovery without a chosen device stops at
// a loader that appeared moments ago, as at a held controller, and goes on
// to no other; named, or older, or of no known age, it is taken.
TEST(FreshLoader, IsLeftToTheUpdateThatSwitchedIt) {
    auto bus = std::make_shared<FakeBus>();
    ControllerLink link(std::make_unique<FakeHidBackend>(bus));
    auto state = std::make_unique<ControllerState>();
    using std::chrono::milliseconds;
    const auto aged = [](HidInterfaceInfo info, milliseconds age) {
        info.age = age;
        info.location = "usb:1-3";
        return info;
    };
    const HidInterfaceInfo loader = interfaceInfo("/dev/hidraw7", 0x0547, 0x5002);
    const HidInterfaceInfo oldLoader = interfaceInfo("/dev/hidraw7", 0x0547, 0x5001);
    const HidInterfaceInfo application = interfaceInfo("/dev/hidraw7", 0x0547, 0x3003);
    const HidInterfaceInfo other = interfaceInfo("/dev/hidraw2", 0x1FF7, 0x0F25);
    const struct {
        const char* name;
        HidInterfaceInfo first;
        std::string wanted;
        std::string opened;  // empty: none
    } cases[] = {
        {"a loader of this moment", aged(loader, milliseconds(0)), "", ""},
        {"a loader almost five seconds old", aged(loader, milliseconds(4999)), "", ""},
        {"the old loader, just come", aged(oldLoader, milliseconds(300)), "", ""},
        {"a loader five seconds old", aged(loader, milliseconds(5000)), "", "/dev/hidraw7"},
        {"a loader of unknown age", aged(loader, milliseconds(-1)), "", "/dev/hidraw7"},
        {"a fresh loader named by its path", aged(loader, milliseconds(0)), "/dev/hidraw7", "/dev/hidraw7"},
        {"a fresh loader named by its place", aged(loader, milliseconds(0)), "usb:1-3", "/dev/hidraw7"},
        {"a controller just plugged in", aged(application, milliseconds(0)), "", "/dev/hidraw7"},
    };
    for (const auto& c : cases) {
        link.setWantedDevice(c.wanted);
        link.closeLink();
        bus->interfaces = {c.first, other};
        bus->openedPaths.clear();
        EXPECT_EQ(link.openLink(*state), !c.opened.empty()) << c.name;
        EXPECT_EQ(bus->openedPaths, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
            << c.name;
        EXPECT_EQ(link.lastDiscovery().freshLoader, c.opened.empty() ? "/dev/hidraw7" : "") << c.name;
        EXPECT_EQ(state->deviceKind, c.opened.empty() ? 0 : deviceKindFor(c.first.vendorId, c.first.productId))
            << c.name;
    }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Where the system gives no location (Windows under Wine), an update's
// controller comes back as the one application controller that was not
// beside it at the start, under whatever path it now has.
TEST(FreshApplication, TheOneApplicationControllerThatWasNotThereBeside) {
    const HidInterfaceInfo back = test::interfaceInfo("hid#mi_10", 0x0547, 0x3003);
    const HidInterfaceInfo neighbour = test::interfaceInfo("hid#mi_02", 0x0547, 0x3003);
    const HidInterfaceInfo loader = test::interfaceInfo("hid#mi_09", 0x0547, 0x5002);
    const HidInterfaceInfo digitizer = test::interfaceInfo("hid#mi_11", 0x0547, 0x3003, 0x000D, 0x0004);
    const HidInterfaceInfo stranger = test::interfaceInfo("hid#mi_12", 0x046D, 0xC52B);  // a mouse
    const struct {
        const char* name;
        std::vector<HidInterfaceInfo> listed;
        std::vector<std::string> others;
        std::string found;
    } cases[] = {
        {"back under a new path, a neighbour beside it", {neighbour, back, digitizer, stranger}, {"hid#mi_02"},
         "hid#mi_10"},
        {"back under its old path", {back}, {}, "hid#mi_10"},
        {"still in its loader", {neighbour, loader}, {"hid#mi_02"}, ""},
        {"not back yet", {neighbour}, {"hid#mi_02"}, ""},
        {"two that were not there: none is known to be it", {back, neighbour}, {}, ""},
    };
    for (const auto& c : cases) {
        auto bus = std::make_shared<test::FakeBus>();
        bus->interfaces = c.listed;
        test::FakeHidBackend backend(bus);
        EXPECT_EQ(freshApplication(&backend, c.others), c.found) << c.name;
    }
}

}  // namespace
}  // namespace qv
