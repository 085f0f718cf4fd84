// A bench of three qvctrl-sim controllers, as a technician has it: a command
// works on the controller it decided on at its start and on no other, even
// when that one is held, updated by another program or unplugged meanwhile,
// and every command says which controller it worked on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cli/cli.h"
#include "device/controller_link.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/fake_hid_backend.h"
#include "support/firmware_image.h"
#include "support/json_reader.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

class Bench : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& profiles) {
        socketPath = dir.path() + "/bench.sock";
        reportLog = dir.path() + "/reports.log";
        std::vector<std::string> args = {"--socket", socketPath, "--report-log", reportLog};
        args.insert(args.end(), profiles.begin(), profiles.end());
        service = std::make_unique<test::ChildProcess>(QVCTRL_SIM_EXECUTABLE, args, std::vector<std::string>{});
        ASSERT_TRUE(service->waitForOutput("controllers=" + std::to_string(profiles.size()) + "\n"));
    }
    std::vector<std::string> environment() const { return {"QVCTRL_DEVICE=shared:" + socketPath}; }
    test::ChildOutcome cli(const std::vector<std::string>& args) {
        return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, environment()).finish();
    }
    std::vector<std::string> sim(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"--socket", socketPath};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    std::string reports() const {
        std::ifstream in(reportLog);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How many reports controller N was sent so far, by any client.
    std::size_t sent(int controller) const {
        const std::string text = reports();
        const std::string line = " controller " + std::to_string(controller) + " set ";
        std::size_t count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    }
    std::string param(int controller, const std::string& key) {
        return cli({"--device", "sim-port:" + std::to_string(controller), "params", "get", key}).out;
    }

    test::TempWorkDir dir;
    std::string socketPath;
    std::string reportLog;
    std::unique_ptr<test::ChildProcess> service;
};

// The controller decided on at the start leaves before it is read: gone
// from the listing, or still listed with nothing readable of it, as Wine's
// bus lists an unplugged interface for a while. Either way it went away;
// it is not "no configuration interface".
TEST(DecidedController, ListedWithNothingReadableAfterTheStartWentAway) {
    HidInterfaceInfo config = test::interfaceInfo("/dev/hidraw1", 0x0547, 0x3003);
    config.location = "usb:1-2";
    HidInterfaceInfo unreadable = config;
    unreadable.usagePage = 0;
    unreadable.usage = 0;
    const std::vector<std::vector<HidInterfaceInfo>> afterwards = {{}, {unreadable}};
    for (const auto& listing : afterwards) {
        SCOPED_TRACE(listing.empty() ? "gone from the listing" : "listed with nothing readable");
        auto bus = std::make_shared<test::FakeBus>();
        bus->interfaces = {config};
        bus->laterListings = {listing};
        ControllerLink& link = ControllerLink::instance();
        link.setBackend(std::make_unique<test::FakeHidBackend>(bus));
        const test::Result result = test::run({"status"});
        link.setBackend(nullptr);
        EXPECT_EQ(result.code, cli::kTransferFailed) << result.err;
        EXPECT_NE(result.err.find("went away"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("no controller's configuration interface"), std::string::npos) << result.err;
    }
}

// Another program holds controller 1; it leaves the bus while the command
// waits for it. The command ends without a controller instead of writing
// the next one on the bench.
TEST_F(Bench, AHeldControllerThatLeavesIsNotExchangedForTheNext) {
    start({"qvb-r3", "qvb-r3", "qvb-r2"});
    dir.writeFile("user.hex", test::imageText(3, 9, 8000));
    dir.writeFile("core.hex", test::imageText(4, 9, 7000));
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"params set", {"params", "set", "USERPARAM2=123"}},
        {"update", {"update", "--force", "--image", "user.hex", "--core-image", "core.hex"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = param(2, "USERPARAM2");
        test::ChildProcess holder(QVCTRL_SIM_EXECUTABLE, sim({"hold", "1"}), {});
        ASSERT_TRUE(holder.waitForOutput("HELD "));
        std::thread unplug([this] {
            usleep(1000 * 1000);
            test::ChildProcess(QVCTRL_SIM_EXECUTABLE, sim({"unplug", "1"}), {}).finish();
        });
        const std::size_t before2 = sent(2);
        const std::size_t before3 = sent(3);
        const test::ChildOutcome outcome = cli(c.args);
        const std::size_t after2 = sent(2);
        const std::size_t after3 = sent(3);
        unplug.join();
        holder.finish();
        EXPECT_EQ(outcome.code, cli::kTransferFailed) << outcome.out << outcome.err;
        EXPECT_NE(outcome.err.find("sim-port:1 went away"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out.find("Update successfully"), std::string::npos) << outcome.out;
        EXPECT_EQ(after2, before2) << reports();
        EXPECT_EQ(after3, before3) << reports();
        EXPECT_EQ(param(2, "USERPARAM2"), before);
        const std::string status = cli({"--device", "sim-port:2", "status", "--json"}).out;
        EXPECT_EQ(test::Json::parse(status)["userVersion"].toString(), "1.5") << status;
        ASSERT_EQ(test::ChildProcess(QVCTRL_SIM_EXECUTABLE, sim({"plug", "1"}), {}).finish().code, 0);
    }
}

// A command started while another program's update has controller 1 in its
// loader waits for it and ends held or gone: never on controller 2.
TEST_F(Bench, ACommandBesideAnUpdateNeverReachesAnotherController) {
    start({"qvb-r2,latency=4ms", "qvb-r3", "qvb-r2"});
    dir.writeFile("user.hex", test::imageText(3, 9, 60000));
    const std::string before = param(2, "USERPARAM2");
    test::ChildProcess update(QVCTRL_CLI_EXECUTABLE, {"update", "--force", "--image", "user.hex"}, environment());
    // Controller 1 listed in its loader, held by the update: its flash runs
    // for seconds from here.
    bool inLoader = false;
    for (int tries = 0; tries < 400 && !inLoader; ++tries) {
        const test::Json listed = test::Json::parse(cli({"list", "--json"}).out);
        for (std::size_t k = 0; k < listed["controllers"].size(); ++k) {
            const test::Json entry = listed["controllers"][k];
            inLoader = inLoader || (entry["location"].toString() == "sim-port:1" && entry["deviceKind"].toInt() == 9 &&
                                    entry["holder"].valid());
        }
        if (!inLoader) usleep(20 * 1000);
    }
    ASSERT_TRUE(inLoader) << reports();
    const std::size_t before2 = sent(2);
    const std::size_t before3 = sent(3);
    const test::ChildOutcome beside = cli({"params", "set", "USERPARAM2=123"});
    const std::size_t after2 = sent(2);
    const std::size_t after3 = sent(3);
    EXPECT_EQ(update.finish().code, cli::kOk);
    EXPECT_TRUE(beside.code == cli::kPermissionDenied || beside.code == cli::kTransferFailed)
        << beside.code << " " << beside.err;
    // Held: the holder is named; gone: the controller it waited for.
    EXPECT_TRUE(beside.err.find("qvctrl-cli (process ") != std::string::npos ||
                beside.err.find("sim-port:1 went away") != std::string::npos)
        << beside.err;
    EXPECT_EQ(after2, before2) << reports();
    EXPECT_EQ(after3, before3) << reports();
    EXPECT_EQ(param(2, "USERPARAM2"), before);
}

// Every command says which controller it worked on: once on standard error
// for people, as `controller` in every JSON document.
TEST_F(Bench, EveryCommandNamesItsController) {
    start({"qvb-r3", "qvb-r2"});
    struct Case {
        std::vector<std::string> args;
        const char* location;
        const char* product;
    };
    const Case cases[] = {
        {{"status"}, "sim-port:1", "QVBR3"},
        {{"--device", "sim-port:2", "params", "get", "USERPARAM2"}, "sim-port:2", "QVBR2"},
        {{"--device", "sim2:qvb-r2:config", "touches"}, "sim-port:2", "QVBR2"},
        {{"--device", "sim-port:2", "params", "set", "USERPARAM2=7"}, "sim-port:2", "QVBR2"},
        {{"--device", "sim-port:2", "frame", "raw"}, "sim-port:2", "QVBR2"},
        {{"--device", "sim-port:2", "selftest"}, "sim-port:2", "QVBR2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const test::ChildOutcome text = cli(c.args);
        EXPECT_EQ(text.code, cli::kOk) << text.err;
        const std::string said = std::string("qvctrl-cli: controller ") + c.location + " (" + c.product + ", U1.5 + C2.3)\n";
        EXPECT_EQ(text.err.find(said), 0u) << text.err;
        EXPECT_EQ(text.err.find(said, 1), std::string::npos) << "said twice: " << text.err;

        std::vector<std::string> json = c.args;
        json.push_back("--json");
        const test::ChildOutcome document = cli(json);
        const std::string last = document.out.substr(document.out.rfind('\n', document.out.size() - 2) + 1);
        const test::Json controller = test::Json::parse(last)["controller"];
        EXPECT_EQ(controller["location"].toString(), c.location) << document.out;
        EXPECT_EQ(controller["product"].toString(), c.product) << document.out;
        EXPECT_EQ(controller["firmware"].toString(), "U1.5 + C2.3") << document.out;
        EXPECT_NE(controller["path"].toString(), "") << document.out;
    }
    // A failure names the controller it was meant for too.
    test::ChildProcess holder(QVCTRL_SIM_EXECUTABLE, sim({"hold", "2"}), {});
    ASSERT_TRUE(holder.waitForOutput("HELD "));
    const test::ChildOutcome held = cli({"--device", "sim-port:2", "status", "--json"});
    EXPECT_EQ(held.code, cli::kPermissionDenied);
    EXPECT_EQ(test::Json::parse(held.out)["controller"]["location"].toString(), "sim-port:2") << held.out;
}

}  // namespace
}  // namespace qv
