// qvctrl-sim as a service: the command line's calls share its controllers,
// plug and unplug come from outside, and bad clients never stop it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "backends/shared_backend.h"
#include "cli/cli.h"
#include "support/child_process.h"
#include "support/firmware_image.h"
#include "support/json_reader.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Sends raw bytes on a fresh connection and goes away.
void sendRaw(const std::string& socketPath, const std::vector<std::uint8_t>& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    close(fd);
}

class SharedControllers : public ::testing::Test {
protected:
    void SetUp() override {
        socketPath = dir.path() + "/qvctrl-sim.sock";
        service = std::make_unique<test::ChildProcess>(
            QVCTRL_SIM_EXECUTABLE, std::vector<std::string>{"--socket", socketPath, "qvb-r3", "qva-r1"},
            std::vector<std::string>{});
        ASSERT_TRUE(service->waitForOutput("READY socket=" + socketPath + " controllers=2\n"));
    }
    test::ChildOutcome cli(const std::vector<std::string>& args) {
        return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
    }
    test::ChildOutcome control(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--socket", socketPath};
        all.insert(all.end(), args.begin(), args.end());
        return test::ChildProcess(QVCTRL_SIM_EXECUTABLE, all, {}).finish();
    }
    test::TempWorkDir dir;
    std::string socketPath;
    std::unique_ptr<test::ChildProcess> service;
};

TEST_F(SharedControllers, OneControllerForEveryCall) {
    struct stat socketMode {};
    ASSERT_EQ(stat(socketPath.c_str(), &socketMode), 0);
    EXPECT_EQ(socketMode.st_mode & 0777, 0600u);

    EXPECT_EQ(cli({"params", "set", "EDGE_ENHANCE_LEFT=9"}).code, cli::kOk);
    EXPECT_EQ(cli({"params", "get", "EDGE_ENHANCE_LEFT"}).out, "EDGE_ENHANCE_LEFT=9\n");
    const test::ChildOutcome listed = cli({"list"});
    EXPECT_NE(listed.out.find("sim1:qvb-r3:config"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("sim2:qva-r1:config"), std::string::npos) << listed.out;

    // Unplugged from outside: the next call finds the other controller.
    EXPECT_EQ(control({"unplug", "1"}).code, 0);
    EXPECT_NE(cli({"status", "--json"}).out.find("\"productLine\":\"QVA\""), std::string::npos);
    EXPECT_EQ(control({"plug", "1"}).code, 0);
    EXPECT_NE(cli({"status", "--json"}).out.find("\"productLine\":\"QVB\""), std::string::npos);
    EXPECT_EQ(cli({"params", "get", "EDGE_ENHANCE_LEFT"}).out, "EDGE_ENHANCE_LEFT=9\n");  // kept while unplugged
    EXPECT_EQ(control({"unplug", "3"}).code, 1);
}

// The firmware written by one call is what the next call finds: the service's
// controller went to its loader and came back with it.
TEST_F(SharedControllers, AnUpdateLastsForTheNextCall) {
    dir.writeFile("core.hex", test::imageText(4, 2, 7000));
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    const test::ChildOutcome update = cli({"update", "--image", "user.hex", "--core-image", "core.hex"});
    ASSERT_EQ(update.code, cli::kOk) << update.err;
    EXPECT_EQ(update.out, "Update successfully\n");
    // The update returned when the restarted controller answered: the next
    // call finds it at once.
    const std::string status = cli({"status", "--json"}).out;
    EXPECT_NE(status.find("\"productLine\":\"QVB\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"userVersion\":\"3.4\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"coreVersion\":\"4.2\""), std::string::npos) << status;
}

TEST_F(SharedControllers, BadClientsNeverStopTheService) {
    sendRaw(socketPath, {1, 0x10, 0x01});         // a frame longer than any
    sendRaw(socketPath, {3, 0, 80, 's', 'i'});    // cut short, then gone
    sendRaw(socketPath, {99, 0, 0});              // an unknown request
    sendRaw(socketPath, {});                      // connects and goes
    EXPECT_EQ(cli({"status"}).code, cli::kOk);
    // A second service on the same socket is refused; the first goes on.
    const test::ChildOutcome second = control({"qvb-r3"});
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("already runs"), std::string::npos) << second.err;
    EXPECT_EQ(cli({"status"}).code, cli::kOk);
}

// Clients come and go by the hundred: each one's descriptor and thread go
// with it, so the service never runs out and keeps serving.
TEST_F(SharedControllers, HundredsOfClientsLeaveNothingBehind) {
    const auto descriptors = [this] {
        std::size_t count = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(service->pid()) + "/fd")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    ASSERT_EQ(cli({"status"}).code, cli::kOk);
    const std::size_t before = descriptors();
    for (int k = 0; k < 300; ++k) {
        sendRaw(socketPath, {1, 0, 0});  // a listing, then gone
    }
    EXPECT_EQ(cli({"status"}).code, cli::kOk);
    std::size_t after = descriptors();
    for (int wait = 0; wait < 50 && after > before; ++wait) {
        usleep(50 * 1000);  // the service reaps every 200 ms
        after = descriptors();
    }
    EXPECT_LE(after, before) << "descriptors kept by clients that went";
}

// A socket left by a service that died is taken over; one whose lock a
// live service holds is not, even when nobody answers on it.
TEST_F(SharedControllers, AStaleSocketIsTakenOverOnlyWhenNoServiceHoldsIt) {
    kill(service->pid(), SIGKILL);
    service->finish();
    ASSERT_TRUE(std::filesystem::exists(socketPath));  // left behind
    service = std::make_unique<test::ChildProcess>(QVCTRL_SIM_EXECUTABLE,
                                                   std::vector<std::string>{"--socket", socketPath, "qvb-r3"},
                                                   std::vector<std::string>{});
    ASSERT_TRUE(service->waitForOutput("READY socket=" + socketPath + " controllers=1\n"));
    EXPECT_EQ(cli({"status"}).code, cli::kOk);

    // Another path, whose lock this test holds as a live service would.
    const std::string other = dir.path() + "/held.sock";
    const int lock = open((other + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const test::ChildOutcome refused = control({"--socket", other, "qvb-r3"});
    close(lock);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("already runs"), std::string::npos) << refused.err;
}

TEST_F(SharedControllers, StopsCleanlyOnSignals) {
    for (const int signal : {SIGTERM, SIGINT}) {
        if (signal == SIGINT) {
            SetUp();
        }
        kill(service->pid(), signal);
        const test::ChildOutcome stopped = service->finish();
        EXPECT_TRUE(stopped.exited) << signal;
        EXPECT_EQ(stopped.code, 0) << signal;
        EXPECT_FALSE(std::filesystem::exists(socketPath)) << signal;
        EXPECT_EQ(cli({"status"}).code, cli::kNoController) << signal;
    }
}

TEST_F(SharedControllers, DeviceChoosesAmongThem) {
    EXPECT_NE(cli({"--device", "sim2:qva-r1:config", "status", "--json"}).out.find("\"productLine\":\"QVA\""),
              std::string::npos);
    EXPECT_NE(cli({"status", "--json", "--device", "sim1:qvb-r3:config"}).out.find("\"productLine\":\"QVB\""),
              std::string::npos);
    // A bundle for a controller that is not there is written, and says so.
    const test::ChildOutcome bundled = cli({"--device", "sim-port:9", "bundle", "b.txt"});
    EXPECT_EQ(bundled.code, cli::kNoController) << bundled.err;
    EXPECT_NE(dir.readFile("b.txt").find("not attached"), std::string::npos);
    const test::ChildOutcome missing = cli({"--device", "sim9:qvb-r3:config", "status"});
    EXPECT_EQ(missing.code, cli::kNoController);
    EXPECT_EQ(missing.err, "qvctrl-cli: no supported controller at sim9:qvb-r3:config (list shows what there is).\n");
    // The digitizer collection of a controller is no configuration collection.
    const test::ChildOutcome digitizer = cli({"--device", "sim1:qvb-r3:digitizer", "status"});
    EXPECT_EQ(digitizer.code, cli::kNoController);
    EXPECT_NE(digitizer.err.find("sim1:qvb-r3:digitizer is listed, but is no controller's configuration interface"),
              std::string::npos)
        << digitizer.err;
}

// A production line: eight controllers flashed at once, one program each,
// each with an image of its own; the loaders come back in the opposite
// order of the updates' start. Each controller ends with its own image, and
// the next command finds it at once: an update returns when it answers again.
TEST(SharedService, EightUpdatesInParallelAllSucceed) {
    test::TempWorkDir dir;
    const std::string socketPath = dir.path() + "/line.sock";
    std::vector<std::string> args = {"--socket", socketPath};
    for (int k = 1; k <= 8; ++k) {
        dir.writeFile("user" + std::to_string(k) + ".hex", test::imageText(3, k, 8000));
        args.push_back("qvb-r2,loader-delay=" + std::to_string(100 * (9 - k)) + "ms");
    }
    test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, args, {});
    ASSERT_TRUE(service.waitForOutput("controllers=8\n"));
    const std::vector<std::string> environment = {"QVCTRL_DEVICE=shared:" + socketPath};
    std::vector<std::unique_ptr<test::ChildProcess>> updates;
    for (int k = 1; k <= 8; ++k) {
        updates.push_back(std::make_unique<test::ChildProcess>(
            QVCTRL_CLI_EXECUTABLE,
            std::vector<std::string>{"--device", "sim" + std::to_string(k) + ":qvb-r2:config", "update", "--image",
                                     "user" + std::to_string(k) + ".hex"},
            environment));
    }
    for (int k = 0; k < 8; ++k) {
        const test::ChildOutcome outcome = updates[static_cast<std::size_t>(k)]->finish();
        EXPECT_EQ(outcome.code, cli::kOk) << "controller " << k + 1 << ": " << outcome.err;
        EXPECT_EQ(outcome.out, "Update successfully\n") << k + 1;
    }
    for (int k = 1; k <= 8; ++k) {
        // By its place, which stayed through the loader.
        const std::string status = test::ChildProcess(QVCTRL_CLI_EXECUTABLE,
                                                      {"--device", "sim-port:" + std::to_string(k), "status", "--json"},
                                                      environment)
                                       .finish()
                                       .out;
        EXPECT_NE(status.find("\"userVersion\":\"3." + std::to_string(k) + "\""), std::string::npos)
            << k << ": " << status;
    }
}

// What the user chose, or the first controller, and never another: not a
// loader that is on the bus when the chosen path is not, not the second
// controller when another program holds the first.
TEST(SharedService, TheChosenOrTheFirstControllerAndNeverAnother) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    const std::string socketPath = dir.path() + "/s.sock";
    test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "qvb-r3", "loader"}, {});
    ASSERT_TRUE(service.waitForOutput("controllers=2\n"));
    const auto cli = [&](const std::vector<std::string>& args) {
        return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
    };
    const struct {
        std::vector<std::string> args;
        std::string said;
    } unlisted[] = {
        {{"--device", "bogus", "status"}, "no supported controller at bogus"},
        {{"--device", "sim9:qvb-r3:config", "update", "--image", "user.hex"},
         "no supported controller at sim9:qvb-r3:config"},
        {{"--device", "sim-port:7", "status"}, "no supported controller at sim-port:7"},
    };
    for (const auto& c : unlisted) {
        const test::ChildOutcome refused = cli(c.args);
        EXPECT_EQ(refused.code, cli::kNoController) << c.args[1] << ": " << refused.err;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "") << c.args[1];
    }
    const test::ChildOutcome loader = cli({"--device", "sim-port:2", "status", "--json"});
    EXPECT_NE(loader.out.find("\"mode\":\"loader\""), std::string::npos) << "the loader was left alone: " << loader.out;

    // This test holds the first controller as another program would.
    SharedBackend other(socketPath);
    const std::unique_ptr<DeviceLock> held = other.lockFor("sim1:qvb-r3:config");
    ASSERT_EQ(held->take(), DeviceLock::Result::Taken);
    const std::string holder = "qvcli_tests (process " + std::to_string(getpid()) + ")";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"status"}, {"params", "set", "EDGE_ENHANCE_LEFT=7"}}) {
        const test::ChildOutcome refused = cli(args);
        EXPECT_EQ(refused.code, cli::kPermissionDenied) << args[0] << ": " << refused.err;
        EXPECT_NE(refused.err.find("(sim1:qvb-r3:config), but " + holder + " holds it open"), std::string::npos)
            << refused.err;
    }
    const test::ChildOutcome listed = cli({"list"});
    EXPECT_NE(listed.out.find("sim1:qvb-r3:config  at sim-port:1"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("held by " + holder), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("sim2:loader:loader  at sim-port:2"), std::string::npos) << listed.out;
    held->give();
    const test::ChildOutcome served = cli({"status", "--json"});
    EXPECT_EQ(served.code, cli::kOk) << served.err;
    EXPECT_NE(served.out.find("\"productLine\":\"QVB\""), std::string::npos) << served.out;
}

// A first controller that cannot be opened at all, whatever the reason,
// is the one meant: the second is left alone, and the user is told.
TEST(SharedService, AFirstControllerThatCannotBeOpenedIsNeverPassedOver) {
    for (const char* refusal : {"busy", "permission"}) {
        test::TempWorkDir dir;
        const std::string socketPath = dir.path() + "/r.sock";
        test::ChildProcess service(QVCTRL_SIM_EXECUTABLE,
                                   {"--socket", socketPath, std::string("qvb-r3,open-error=") + refusal, "qvb-r2"}, {});
        ASSERT_TRUE(service.waitForOutput("controllers=2\n"));
        const auto cli = [&](const std::vector<std::string>& args) {
            return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
        };
        const test::ChildOutcome refused = cli({"params", "set", "EDGE_ENHANCE_LEFT=9"});
        EXPECT_EQ(refused.code, cli::kPermissionDenied) << refusal << ": " << refused.err;
        EXPECT_NE(refused.err.find("(sim1:qvb-r3:config)"), std::string::npos) << refused.err;
        EXPECT_EQ(cli({"--device", "sim-port:2", "params", "get", "EDGE_ENHANCE_LEFT"}).out, "EDGE_ENHANCE_LEFT=5\n")
            << refusal << ": the second controller was written";
    }
}

// No service where QVCTRL_DEVICE points: said so, not just "no controller".
TEST(SharedService, AServiceThatIsNotThereIsSaid) {
    test::TempWorkDir dir;
    const test::ChildOutcome missing =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status"}, {"QVCTRL_DEVICE=shared:" + dir.path() + "/none.sock"})
            .finish();
    EXPECT_EQ(missing.code, cli::kNoController);
    EXPECT_NE(missing.err.find("none.sock cannot be reached"), std::string::npos) << missing.err;
    const test::ChildOutcome control =
        test::ChildProcess(QVCTRL_SIM_EXECUTABLE, {"--socket", dir.path() + "/none.sock", "unplug", "1"}, {}).finish();
    EXPECT_EQ(control.code, 1);
    EXPECT_NE(control.err.find("cannot be reached"), std::string::npos) << control.err;
    // Nor is an empty socket path, or a file in the socket's place, served.
    dir.writeFile("file.sock", "mine");
    for (const std::string& socket : {std::string(""), dir.path() + "/file.sock"}) {
        const test::ChildOutcome refused =
            test::ChildProcess(QVCTRL_SIM_EXECUTABLE, {"--socket", socket, "qvb-r3"}, {}).finish();
        EXPECT_NE(refused.code, 0) << socket;
    }
    EXPECT_EQ(dir.readFile("file.sock"), "mine");
}

TEST(SharedService, RefusesWhatItDoesNotKnow) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"no-such-profile"}, {"qvb-r3,latency=fast"}, {"plug"}, {"unplug", "x"}, {"--bogus"}}) {
        const test::ChildOutcome refused = test::ChildProcess(QVCTRL_SIM_EXECUTABLE, args, {}).finish();
        EXPECT_EQ(refused.code, 2) << (args.empty() ? "(nothing)" : args[0]);
        EXPECT_NE(refused.err.find("usage: qvctrl-sim"), std::string::npos);
    }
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
    const std::string one = "path=\"sim1:qvb-r3:config\",location=\"sim-port:1\",product=\"0547:3003\"";
    const std::string two = "path=\"sim2:loader:loader\",location=\"sim-port:2\",product=\"0547:5002\"";
    const std::string three = "path=\"sim3:qvb-r2:config\",location=\"sim-port:3\",product=\"0547:3003\"";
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
          "qvctrl_controller_held{" + one + "} 0",
          "qvctrl_controller_firmware_info{" + one + ",name=\"QVBR3\",user_version=\"1.5\",core_version=\"2.3\"} 1",
          "qvctrl_controller_frames_per_second{" + one + "} 60",
          "qvctrl_controller_touch_output{" + one + "} 1",
          "qvctrl_controller_in_loader{" + one + "} 0",
          "qvctrl_controller_connected{" + two + "} 1",
          "qvctrl_controller_in_loader{" + two + "} 1",
          "qvctrl_controller_connected{" + three + "} 1",
          "qvctrl_controller_held{" + three + "} 1",
          "qvctrl_controller_holder_info{" + three + ",holder=\"" + holder + "\"} 1",
          "qvctrl_controller_readable{" + three + "} 0"},
         {"qvctrl_controller_firmware_info{" + two, "qvctrl_controller_frames_per_second{" + three,
          "qvctrl_controller_holder_info{" + one}},
        {"by location",
         {"--device", "sim-port:2", "metrics"},
         {"qvctrl_controllers 1", "qvctrl_controller_in_loader{" + two + "} 1"},
         {"sim1:", "sim3:"}},
        {"missing",
         {"--device", "sim-port:9", "metrics"},
         {"qvctrl_controllers 0", "qvctrl_controller_connected{device=\"sim-port:9\"} 0"},
         {"sim1:", "sim2:", "sim3:"}},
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

// qvctrl-sim hold ends when what it holds goes: an unplug (the service lets
// go of the controller) or the service's end; each said, exit 1.
TEST(SharedService, AHoldEndsWhenTheControllerOrTheServiceGoes) {
    test::TempWorkDir dir;
    const std::string socketPath = dir.path() + "/h.sock";
    auto service = std::make_unique<test::ChildProcess>(
        QVCTRL_SIM_EXECUTABLE, std::vector<std::string>{"--socket", socketPath, "qvb-r3", "qvb-r2"},
        std::vector<std::string>{});
    ASSERT_TRUE(service->waitForOutput("controllers=2\n"));
    const auto sim = [&socketPath](const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--socket", socketPath};
        all.insert(all.end(), args.begin(), args.end());
        return test::ChildProcess(QVCTRL_SIM_EXECUTABLE, all, {}).finish();
    };
    for (const char* bad : {"0", "abc", "1x", "256", "01", " 1", "+1"}) {
        const test::ChildOutcome refused = sim({"hold", bad});
        EXPECT_EQ(refused.code, 2) << bad;
        EXPECT_NE(refused.err.find(std::string("\"") + bad + "\" is no controller number (1 to 255)"),
                  std::string::npos)
            << refused.err;
    }
    test::ChildProcess unplugged(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "hold", "2"}, {});
    ASSERT_TRUE(unplugged.waitForOutput("HELD sim2:qvb-r2:config\n"));
    EXPECT_EQ(sim({"hold", "2"}).code, 1) << "held twice";
    ASSERT_EQ(sim({"unplug", "2"}).code, 0);
    const test::ChildOutcome ended = unplugged.finish();
    EXPECT_EQ(ended.code, 1);
    EXPECT_NE(ended.err.find("controller 2 was unplugged; it is no longer held"), std::string::npos) << ended.err;

    // Unplugged and plugged in again at once: the service let go, and so
    // does the hold.
    ASSERT_EQ(sim({"plug", "2"}).code, 0);
    test::ChildProcess replugged(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "hold", "2"}, {});
    ASSERT_TRUE(replugged.waitForOutput("HELD sim2:qvb-r2:config\n"));
    ASSERT_EQ(sim({"unplug", "2"}).code, 0);
    ASSERT_EQ(sim({"plug", "2"}).code, 0);
    const test::ChildOutcome quick = replugged.finish();
    EXPECT_EQ(quick.code, 1);
    EXPECT_NE(quick.err.find("controller 2 was unplugged; it is no longer held"), std::string::npos) << quick.err;

    test::ChildProcess orphan(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "hold", "1"}, {});
    ASSERT_TRUE(orphan.waitForOutput("HELD sim1:qvb-r3:config\n"));
    ::kill(service->pid(), SIGTERM);
    service->finish();
    const test::ChildOutcome gone = orphan.finish();
    EXPECT_EQ(gone.code, 1);
    EXPECT_NE(gone.err.find("has stopped; controller 1 is no longer held"), std::string::npos) << gone.err;
}

}  // namespace
}  // namespace qv
