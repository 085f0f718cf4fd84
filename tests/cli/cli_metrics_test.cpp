// qvctrl-cli metrics on the controllers of a qvctrl-sim service: what
// Prometheus reads (promtool's check), one series per controller whatever
// it goes through, and --output replaced whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "backends/shared_backend.h"
#include "cli/cli.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/transfer_commands.h"
#include "support/child_process.h"
#include "support/fake_hid_backend.h"
#include "support/json_reader.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// The sample lines of an exposition (no comments).
std::vector<std::string> samples(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// What `promtool check metrics` (Debian's prometheus) makes of a text: its
// exit code and what it found.
test::ChildOutcome promtoolCheck(const std::string& file) {
    return test::ChildProcess("/bin/sh", {"-c", "promtool check metrics < \"$0\"", file}, {}).finish();
}

// The metrics of connected, held, loader, unplugged and missing controllers,
// each accepted by promtool; a held controller is there, not gone.
TEST(Metrics, EveryStateOfAControllerAsPrometheusReadsIt) {
    ASSERT_EQ(test::ChildProcess("/bin/sh", {"-c", "command -v promtool"}, {}).finish().code, 0)
        << "promtool is missing (scripts/install-deps installs Debian's prometheus)";
    test::TempWorkDir dir;
    const std::string socketPath = dir.path() + "/m.sock";
    test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "qvb-r3", "loader", "qvb-r2"}, {});
    ASSERT_TRUE(service.waitForOutput("controllers=3\n"));
    const auto cli = [&socketPath](const std::vector<std::string>& args) {
        return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
    };
    test::ChildProcess holding(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "hold", "3"}, {});
    ASSERT_TRUE(holding.waitForOutput("HELD sim3:qvb-r2:config\n"));
    const std::string holder = "qvctrl-sim (process " + std::to_string(holding.pid()) + ")";
    // The loader held too, as the update that runs it holds it: in its
    // loader all the same, by its product id.
    test::ChildProcess holdingLoader(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "hold", "2"}, {});
    ASSERT_TRUE(holdingLoader.waitForOutput("HELD sim2:loader:loader\n"));
    const std::string one = "location=\"sim-port:1\"";
    const std::string two = "location=\"sim-port:2\"";
    const std::string three = "location=\"sim-port:3\"";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // each a whole line of the text
        std::vector<std::string> absent;
    } cases[] = {
        {"all",
         {"metrics"},
         {"qvctrl_up 1",
          "qvctrl_controllers 3",
          "qvctrl_controller_connected{" + one + "} 1",
          "qvctrl_controller_info{" + one + ",path=\"sim1:qvb-r3:config\",product=\"0547:3003\"} 1",
          "qvctrl_controller_held{" + one + "} 0",
          "qvctrl_controller_firmware_info{" + one + ",name=\"QVBR3\",user_version=\"1.5\",core_version=\"2.3\"} 1",
          "qvctrl_controller_frames_per_second{" + one + "} 60",
          "qvctrl_controller_touch_output{" + one + "} 1",
          "qvctrl_controller_in_loader{" + one + "} 0",
          "qvctrl_controller_connected{" + two + "} 1",
          "qvctrl_controller_in_loader{" + two + "} 1",
          "qvctrl_controller_held{" + two + "} 1",
          "qvctrl_controller_info{" + two + ",path=\"sim2:loader:loader\",product=\"0547:5002\"} 1",
          "qvctrl_controller_connected{" + three + "} 1",
          "qvctrl_controller_held{" + three + "} 1",
          "qvctrl_controller_holder_info{" + three + ",holder=\"" + holder + "\"} 1",
          "qvctrl_controller_readable{" + three + "} 0",
          "qvctrl_controller_in_loader{" + three + "} 0"},
         {"qvctrl_controller_firmware_info{" + two, "qvctrl_controller_frames_per_second{" + three,
          "qvctrl_controller_holder_info{" + one}},
        {"by location",
         {"--device", "sim-port:2", "metrics"},
         {"qvctrl_controllers 1", "qvctrl_controller_in_loader{" + two + "} 1"},
         {"sim1:", "sim3:"}},
        {"missing",
         {"--device", "sim-port:9", "metrics"},
         {"qvctrl_controllers 0", "qvctrl_controller_connected{location=\"sim-port:9\"} 0"},
         {"sim1:", "sim2:", "sim3:", "device="}},
        {"missing, named by its path",
         {"--device", "/dev/hidraw9", "metrics"},
         {"qvctrl_controllers 0", "qvctrl_controller_connected{path=\"/dev/hidraw9\"} 0"},
         {"sim1:", "device=", "location="}},
        {"missing, named by a simulated controller's path",
         {"--device", "sim9:qvb-r3:config", "metrics"},
         {"qvctrl_controllers 0", "qvctrl_controller_connected{path=\"sim9:qvb-r3:config\"} 0"},
         {"sim1:", "device=", "location="}},
    };
    for (const Case& c : cases) {
        const test::ChildOutcome result = cli(c.args);
        EXPECT_EQ(result.code, cli::kOk) << c.what << ": " << result.err;
        for (const std::string& line : c.lines) {
            EXPECT_NE(("\n" + result.out).find("\n" + line + "\n"), std::string::npos)
                << c.what << ": no line " << line << " in\n" << result.out;
        }
        for (const std::string& text : c.absent) {
            EXPECT_EQ(result.out.find(text), std::string::npos) << c.what << ": " << text << " in\n" << result.out;
        }
        // What changes in the loader and on a replug is only in the info.
        for (const std::string& line : samples(result.out)) {
            if (line.rfind("qvctrl_controller_info{", 0) == 0 || c.args[0] == "--device") continue;
            EXPECT_EQ(line.find("path="), std::string::npos) << c.what << ": " << line;
            EXPECT_EQ(line.find("product="), std::string::npos) << c.what << ": " << line;
        }
        dir.writeFile("m.prom", result.out);
        const test::ChildOutcome checked = promtoolCheck(dir.path() + "/m.prom");
        EXPECT_EQ(checked.code, 0) << c.what << ": " << checked.out << checked.err << "\n" << result.out;
        EXPECT_EQ(checked.out + checked.err, "") << c.what << ": promtool's findings";
    }
    // Unplugged: gone from the listing, counted so.
    ASSERT_EQ(test::ChildProcess(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "unplug", "1"}, {}).finish().code, 0);
    const test::ChildOutcome unplugged = cli({"metrics", "--json"});
    EXPECT_EQ(unplugged.code, cli::kOk) << unplugged.err;
    const test::Json doc = test::Json::parse(unplugged.out);
    ASSERT_EQ(doc["controllers"].size(), 2u) << unplugged.out;
    EXPECT_EQ(doc["controllers"][0]["location"].toString(), "sim-port:2");
    EXPECT_EQ(doc["controllers"][1]["holder"].toString(), holder);
    EXPECT_TRUE(doc["controllers"][1]["held"].toBool());
    EXPECT_TRUE(doc["controllers"][1]["connected"].toBool());
    const test::ChildOutcome text = cli({"metrics"});
    EXPECT_NE(text.out.find("\nqvctrl_controllers 2\n"), std::string::npos) << text.out;
    dir.writeFile("u.prom", text.out);
    EXPECT_EQ(promtoolCheck(dir.path() + "/u.prom").code, 0);
}

// Through another holder, a replug and its loader, a controller's own series
// keep their labels, so that a dashboard or a `for:` alert follows one
// controller; its info says where it is and what it is now.
TEST(Metrics, OneSeriesPerControllerThroughAHolderAReplugAndItsLoader) {
    test::TempWorkDir dir;
    const std::string socketPath = dir.path() + "/i.sock";
    test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "qvb-r3,loader-delay=0ms"}, {});
    ASSERT_TRUE(service.waitForOutput("controllers=1\n"));
    const auto sim = [&socketPath](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--socket", socketPath};
        all.insert(all.end(), args.begin(), args.end());
        return test::ChildProcess(QVCTRL_SIM_EXECUTABLE, all, {}).finish().code;
    };
    // Each sample by its family (one controller: one line each).
    const auto metrics = [&socketPath] {
        const test::ChildOutcome result =
            test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"metrics"}, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
        EXPECT_EQ(result.code, cli::kOk) << result.err;
        std::map<std::string, std::string> lines;
        for (const std::string& line : samples(result.out)) lines[line.substr(0, line.find_first_of("{ "))] = line;
        return lines;
    };
    std::vector<std::map<std::string, std::string>> seen;
    seen.push_back(metrics());
    {
        test::ChildProcess holding(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "hold", "1"}, {});
        ASSERT_TRUE(holding.waitForOutput("HELD sim1:qvb-r3:config\n"));
        seen.push_back(metrics());
        ::kill(holding.pid(), SIGTERM);
        holding.finish();
    }
    ASSERT_EQ(sim({"unplug", "1"}), 0);
    ASSERT_EQ(sim({"plug", "1"}), 0);
    seen.push_back(metrics());
    {
        // Into its loader, as an update takes it there (a failed one leaves it).
        ControllerLink& link = ControllerLink::instance();
        link.setBackend(std::make_unique<SharedBackend>(socketPath));
        ControllerState state;
        ASSERT_TRUE(link.openLink(state));
        EXPECT_GE(enterLoader(state), 1);
        link.closeLink();
        link.setBackend(nullptr);
    }
    seen.push_back(metrics());
    const std::string id = "{location=\"sim-port:1\"}";
    const char* const what[] = {"running", "held", "replugged", "in its loader"};
    const std::map<std::string, std::string> expected[] = {
        {{"connected", " 1"}, {"held", " 0"}, {"readable", " 1"}, {"in_loader", " 0"}},
        {{"connected", " 1"}, {"held", " 1"}, {"readable", " 0"}, {"in_loader", " 0"}},
        {{"connected", " 1"}, {"held", " 0"}, {"readable", " 1"}, {"in_loader", " 0"}},
        {{"connected", " 1"}, {"held", " 0"}, {"readable", " 1"}, {"in_loader", " 1"}},
    };
    for (std::size_t k = 0; k < seen.size(); ++k) {
        for (const auto& [family, value] : expected[k]) {
            const std::string name = "qvctrl_controller_" + family;
            EXPECT_EQ(seen[k][name], name + id + value) << what[k];
        }
    }
    const std::string firmware =
        "qvctrl_controller_firmware_info{location=\"sim-port:1\",name=\"QVBR3\",user_version=\"1.5\","
        "core_version=\"2.3\"} 1";
    EXPECT_EQ(seen[0]["qvctrl_controller_firmware_info"], firmware);
    EXPECT_EQ(seen[2]["qvctrl_controller_firmware_info"], firmware);
    EXPECT_EQ(seen[0]["qvctrl_controller_info"],
              "qvctrl_controller_info{location=\"sim-port:1\",path=\"sim1:qvb-r3:config\",product=\"0547:3003\"} 1");
    EXPECT_EQ(seen[3]["qvctrl_controller_info"].rfind(
                  "qvctrl_controller_info{location=\"sim-port:1\",path=\"sim1:qvb-r3:loader\",product=\"0547:5", 0),
              0u)
        << seen[3]["qvctrl_controller_info"];
}

// Listed, then gone when it is read (a replug, or the restart between two
// steps of another program's firmware update): not connected, said so, and
// neither held nor described from the listing.
TEST(Metrics, AControllerThatGoesWhileItIsReadIsNotConnected) {
    auto bus = std::make_shared<test::FakeBus>();
    HidInterfaceInfo loader = test::interfaceInfo("/dev/hidraw3", 0x0547, 0x5002);
    loader.location = "usb:1-4";
    bus->interfaces = {loader};
    bus->laterListings = {{}};
    ControllerLink& link = ControllerLink::instance();
    link.setBackend(std::make_unique<test::FakeHidBackend>(bus));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(cli::runCli({"metrics"}, out, err), cli::kOk) << err.str();
    link.setBackend(nullptr);
    const std::string text = "\n" + out.str();
    for (const char* line : {"\nqvctrl_controllers 0\n", "\nqvctrl_controller_connected{location=\"usb:1-4\"} 0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in" << text;
    }
    for (const char* family : {"qvctrl_controller_held{", "qvctrl_controller_in_loader{", "qvctrl_controller_info{"}) {
        EXPECT_EQ(text.find(family), std::string::npos) << family << " in" << text;
    }
    EXPECT_NE(err.str().find("went away while it was read"), std::string::npos) << err.str();
}

// --output replaces the file whole, as the textfile collector needs: never
// a part of it, and nothing left beside it.
TEST(Metrics, OutputReplacesTheFileWhole) {
    test::TempWorkDir dir;
    const std::string socketPath = dir.path() + "/o.sock";
    test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "qvb-r3"}, {});
    ASSERT_TRUE(service.waitForOutput("controllers=1\n"));
    const auto cli = [&socketPath](const std::vector<std::string>& args) {
        return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
    };
    std::filesystem::create_directory(dir.path() + "/textfile");
    const std::string target = dir.path() + "/textfile/qvctrl.prom";
    dir.writeFile("textfile/qvctrl.prom", "old\n");
    const test::ChildOutcome written = cli({"metrics", "--output", target});
    ASSERT_EQ(written.code, cli::kOk) << written.err;
    EXPECT_EQ(written.out, "");
    const std::string text = dir.readFile("textfile/qvctrl.prom");
    EXPECT_EQ(text, cli({"metrics"}).out);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/textfile")) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"qvctrl.prom"}) << "nothing is left beside it";

    // What is no regular file is never replaced: a device or a pipe (root's
    // --output /dev/null), a link (dangling too), a folder.
    dir.writeFile("kept", "kept\n");
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir.path() + "/kept").c_str(), (dir.path() + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/nowhere").c_str(), (dir.path() + "/dangling").c_str()), 0);
    struct Refusal {
        std::string output;
        const char* said;
    } refusals[] = {
        {dir.path() + "/textfile", "is a folder; it is left as it is"},
        {dir.path() + "/pipe", "is not a regular file; it is left as it is"},
        {dir.path() + "/link", "is a link; it is left as it is"},
        {dir.path() + "/dangling", "is a link; it is left as it is"},
        {dir.path() + "/no/such/folder/q.prom", "q.prom cannot be written: No such file or directory"},
    };
    for (const Refusal& r : refusals) {
        const test::ChildOutcome refused = cli({"metrics", "--output", r.output, "--json"});
        EXPECT_EQ(refused.code, cli::kFileError) << r.output;
        EXPECT_NE(refused.out.find(r.said), std::string::npos) << refused.out;
    }
    struct stat pipe {};
    EXPECT_EQ(::lstat((dir.path() + "/pipe").c_str(), &pipe), 0);
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
    EXPECT_EQ(dir.readFile("kept"), "kept\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/dangling"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/nowhere"));
    EXPECT_EQ(dir.readFile("textfile/qvctrl.prom"), text) << "a refused write leaves the last file";

    // The service gone: the controllers cannot be listed. The file says
    // that nothing is known now (the last controllers are not kept), the
    // reason is said and the exit code is 3.
    ::kill(service.pid(), SIGTERM);
    service.finish();
    const test::ChildOutcome unlisted = cli({"metrics", "--output", target});
    EXPECT_EQ(unlisted.code, cli::kNoController);
    EXPECT_NE(unlisted.err.find("the controllers could not be listed: "), std::string::npos) << unlisted.err;
    const std::string unknown = dir.readFile("textfile/qvctrl.prom");
    EXPECT_EQ(unknown, "# HELP qvctrl_up 1 when the controllers could be listed (0: nothing else is known).\n"
                       "# TYPE qvctrl_up gauge\nqvctrl_up 0\n");
    dir.writeFile("unknown.prom", unknown);
    EXPECT_EQ(promtoolCheck(dir.path() + "/unknown.prom").code, 0);
    // list says why too: nothing listed is no "no controller found".
    const test::ChildOutcome listed = cli({"list", "--json"});
    EXPECT_EQ(listed.code, cli::kNoController);
    EXPECT_NE(listed.out.find("\"message\":\"the controllers could not be listed: the controller service on "),
              std::string::npos)
        << listed.out;
    EXPECT_EQ(listed.out.find("\"controllers\""), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace qv
