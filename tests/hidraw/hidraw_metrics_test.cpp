// qvctrl-cli metrics over the real HID path: the kernel gives a controller a
// new /dev/hidrawN in its loader and on every replug, and its series keep
// their labels all the same; only the info says where it is now.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cli/cli.h"
#include "controller_simulator.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/hidapi_backend.h"
#include "device/transfer_commands.h"
#include "simulator_profiles.h"
#include "support/child_process.h"
#include "support/hidraw_testbed.h"

namespace qv {
namespace {

// Each sample line of the text by its family (one controller: one line each).
std::map<std::string, std::string> byFamily(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines[line.substr(0, line.find_first_of("{ "))] = line;
    }
    return lines;
}

std::map<std::string, std::string> metricsNow() {
    const test::ChildOutcome result =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"metrics"}, {"QVCTRL_DEVICE=hid"}).finish();
    EXPECT_EQ(result.code, cli::kOk) << result.err;
    return byFamily(result.out);
}

class HidrawMetrics : public ::testing::Test {
protected:
    void SetUp() override { ControllerLink::instance().setBackend(std::make_unique<HidapiBackend>()); }
    void TearDown() override { ControllerLink::instance().setBackend(nullptr); }
    test::HidrawTestbed bed;
    ControllerLink& link = ControllerLink::instance();
};

TEST_F(HidrawMetrics, OneSeriesPerControllerThroughItsLoaderAReplugAndAHolder) {
    auto controller = std::make_shared<sim::ControllerSimulator>(*sim::findSimulatorProfile("qvb-r3"));
    controller->setMovingTouches(false);
    controller->setLoaderDelay(std::chrono::milliseconds(0));
    bed.add(controller);
    const std::string id = "{location=\"" + bed.locationOf(*controller) + "\"}";
    ASSERT_EQ(id, "{location=\"usb:1-1\"}");
    struct Seen {
        const char* what;
        std::map<std::string, std::string> lines;
    };
    std::vector<Seen> seen;
    seen.push_back({"running", metricsNow()});
    {
        // Another program holds it (this one, through its lock on the node).
        ControllerState state;
        ASSERT_TRUE(link.openLink(state));
        seen.push_back({"held", metricsNow()});
        // Into its loader, where an update takes it (and a failed one leaves it).
        ASSERT_GE(enterLoader(state), 1);
        link.closeLink();
    }
    bed.sync();
    seen.push_back({"in its loader", metricsNow()});
    controller->unplug();
    bed.sync();
    controller->plug();
    bed.sync();
    seen.push_back({"in its loader, replugged", metricsNow()});

    const std::map<std::string, std::string> expected[] = {
        {{"connected", " 1"}, {"held", " 0"}, {"readable", " 1"}, {"in_loader", " 0"}},
        {{"connected", " 1"}, {"held", " 1"}, {"readable", " 0"}},
        {{"connected", " 1"}, {"held", " 0"}, {"readable", " 1"}, {"in_loader", " 1"}},
        {{"connected", " 1"}, {"held", " 0"}, {"readable", " 1"}, {"in_loader", " 1"}},
    };
    std::vector<std::string> infos;
    for (std::size_t k = 0; k < seen.size(); ++k) {
        for (const auto& [family, value] : expected[k]) {
            const std::string name = "qvctrl_controller_" + family;
            EXPECT_EQ(seen[k].lines[name], name + id + value) << seen[k].what;
        }
        infos.push_back(seen[k].lines["qvctrl_controller_info"]);
    }
    EXPECT_EQ(seen[0].lines["qvctrl_controller_firmware_info"],
              "qvctrl_controller_firmware_info{location=\"usb:1-1\",name=\"QVBR3\",user_version=\"1.5\","
              "core_version=\"2.3\"} 1");
    // The info follows the node and the product id: the series above stayed
    // one through real changes.
    EXPECT_NE(infos[0].find(",product=\"0547:3003\"} 1"), std::string::npos) << infos[0];
    EXPECT_NE(infos[2].find(",product=\"0547:5002\"} 1"), std::string::npos) << infos[2];
    EXPECT_NE(infos[0], infos[2]);
    EXPECT_NE(infos[2], infos[3]) << "the replug gave the loader another node";
    for (const std::string& info : infos) {
        EXPECT_EQ(info.rfind("qvctrl_controller_info{location=\"usb:1-1\",path=\"", 0), 0u) << info;
    }
}

// A controller on no bus udev knows has no location: it is named by its path.
TEST_F(HidrawMetrics, AControllerWithoutALocationIsNamedByItsPath) {
    auto controller = std::make_shared<sim::ControllerSimulator>(*sim::findSimulatorProfile("qvb-r3"));
    controller->setMovingTouches(false);
    bed.add(controller, false);
    const std::string node = bed.nodeOfController(*controller);
    ASSERT_FALSE(node.empty());
    std::map<std::string, std::string> lines = metricsNow();
    EXPECT_EQ(lines["qvctrl_controller_connected"], "qvctrl_controller_connected{path=\"" + node + "\"} 1");
    EXPECT_EQ(lines["qvctrl_controller_info"],
              "qvctrl_controller_info{path=\"" + node + "\",product=\"0547:3003\"} 1");
}

}  // namespace
}  // namespace qv
