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

// qvctrl-sim touch puts a finger on one controller: its touch points say
// where, in controller units, for as long as asked; the other controller's
// do not. Words that name no controller, position or time are refused.
TEST_F(SharedControllers, AFingerOnOneControllerIsWhatItsTouchesSay) {
    ASSERT_EQ(control({"touch", "2", "2000", "1000", "--for", "600000"}).code, 0);
    const test::Json touched = test::Json::parse(cli({"--device", "sim-port:2", "touches", "--json"}).out);
    ASSERT_EQ(touched["touches"].size(), 1u) << cli({"--device", "sim-port:2", "touches", "--json"}).out;
    EXPECT_EQ(touched["touches"][0]["x"].toInt(), 2000);
    EXPECT_EQ(touched["touches"][0]["y"].toInt(), 1000);
    const std::string other = cli({"--device", "sim-port:1", "touches"}).out;
    EXPECT_EQ(other.find("2000,1000"), std::string::npos) << other;

    // A finger that was only there for a moment is gone afterwards.
    ASSERT_EQ(control({"touch", "1", "100", "4095", "--for", "0"}).code, 0);
    EXPECT_EQ(cli({"--device", "sim-port:1", "touches"}).out.find("100,4095"), std::string::npos);

    const struct {
        std::vector<std::string> args;
        int code;
    } refused[] = {
        {{"touch", "3", "1", "1"}, 1},          {{"touch", "1", "4096", "0"}, 2}, {{"touch", "1", "-1", "0"}, 2},
        {{"touch", "1", "1"}, 2},               {{"touch", "1", "1", "1", "--for", "abc"}, 2},
        {{"plug", "1", "--for", "10"}, 2},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(control(c.args).code, c.code) << c.args[0] << " " << c.args[1];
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
