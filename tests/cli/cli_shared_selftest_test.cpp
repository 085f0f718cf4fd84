// qvctrl-cli selftest on a qvctrl-sim controller that is unplugged and
// plugged in again in the middle of the test: that run ends lost, and the
// next one passes. Separate programs, as a technician runs them.
#include <gtest/gtest.h>
#include <thread>
#include <chrono>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/cli.h"
#include "support/child_process.h"
#include "support/json_reader.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The service's report log once it holds `text` (at most 60 s).
std::string logHolding(const std::string& path, const std::string& text) {
    for (int wait = 0; wait < 6000; ++wait) {
        const std::string log = readAll(path);
        if (log.find(text) != std::string::npos) {
            return log;
        }
        usleep(10 * 1000);
    }
    return readAll(path);
}

// The client number of the first line of the report log that holds `text`.
std::string clientOf(const std::string& log, const std::string& text) {
    const std::size_t at = log.find(text);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    std::istringstream words(log.substr(line));
    std::string word;
    std::string number;
    words >> word >> number;
    return word == "client" ? number : std::string();
}

// One qvb-r3 on a slow bus (5 ms a report), so that a test takes long
// enough to act in its middle, with the service's report log.
struct SlowService {
    explicit SlowService(const test::TempWorkDir& dir)
        : socketPath(dir.path() + "/s.sock"),
          reportLog(dir.path() + "/reports.log"),
          service(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "--report-log", reportLog, "qvb-r3,latency=5ms"},
                  {}),
          environment({"QVCTRL_DEVICE=shared:" + socketPath}) {}
    std::string socketPath;
    std::string reportLog;
    test::ChildProcess service;
    std::vector<std::string> environment;
};

TEST(SharedSelfTest, AnUnplugInTheMiddleEndsThatTestAndNotTheNext) {
    test::TempWorkDir dir;
    SlowService bench(dir);
    ASSERT_TRUE(bench.service.waitForOutput("controllers=1\n"));
    const std::string& socketPath = bench.socketPath;
    const std::string& reportLog = bench.reportLog;
    const std::vector<std::string>& environment = bench.environment;
    const auto sim = [&socketPath](const std::string& verb) {
        return test::ChildProcess(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, verb, "1"}, {}).finish().code;
    };

    test::ChildProcess first(QVCTRL_CLI_EXECUTABLE, {"selftest", "--json"}, environment);
    const std::string asked = logHolding(reportLog, " set 0x3F");
    const std::string client = clientOf(asked, " set 0x3F");
    ASSERT_FALSE(client.empty()) << asked;
    ASSERT_EQ(sim("unplug"), 0);
    // Away long enough for the test to find it gone: its scan setting is
    // given back when it returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(sim("plug"), 0);
    const test::ChildOutcome cut = first.finish();
    EXPECT_EQ(cut.code, cli::kTransferFailed) << cut.out << cut.err;
    EXPECT_EQ(test::Json::parse(cut.out)["result"].toString(), "lost") << cut.out;
    EXPECT_EQ(test::Json::parse(cut.out)["error"]["message"].toString(),
              "the test was interrupted: the controller stopped answering")
        << cut.out;

    // The controller came back without its test scan: the lost test sent it
    // its scan setting again, and no scan control (which would start one).
    const std::string log = readAll(reportLog);
    const std::string unplugged = "client " + client + " controller 1 release (unplugged)";
    const std::size_t back = log.find(unplugged);
    ASSERT_NE(back, std::string::npos) << log;
    const std::string after = log.substr(back + unplugged.size());
    EXPECT_EQ(after.find("client " + client + " controller 1 set 0x3F"), std::string::npos) << after;
    EXPECT_NE(after.find("client " + client + " controller 1 set 0x0A"), std::string::npos) << after;

    const test::ChildOutcome next =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"selftest", "--json"}, environment).finish();
    EXPECT_EQ(next.code, cli::kOk) << next.out << next.err;
    EXPECT_EQ(test::Json::parse(next.out)["result"].toString(), "pass") << next.out;
}

// Ctrl-C or a termination signal while the controller is in its test scan:
// the test first gives back what it changed, then the signal ends the
// program; the next test passes.
TEST(SharedSelfTest, ASignalInTheMiddleWaitsForTheControllerToBeGivenBack) {
    for (const int signal : {SIGTERM, SIGINT}) {
        test::TempWorkDir dir;
        SlowService bench(dir);
        ASSERT_TRUE(bench.service.waitForOutput("controllers=1\n"));
        const std::string& reportLog = bench.reportLog;
        const std::vector<std::string>& environment = bench.environment;

        test::ChildProcess first(QVCTRL_CLI_EXECUTABLE, {"selftest"}, environment);
        logHolding(reportLog, " set 0x3F");
        ASSERT_EQ(::kill(first.pid(), signal), 0);
        const test::ChildOutcome cut = first.finish();
        EXPECT_FALSE(cut.exited) << "signal " << signal << ": " << cut.out << cut.err;
        EXPECT_EQ(cut.signal, signal) << cut.out << cut.err;
        EXPECT_NE(cut.err.find("the sensor test has the controller in its test scan"), std::string::npos) << cut.err;

        const test::ChildOutcome next = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"selftest", "--json"},
                                                           environment).finish();
        EXPECT_EQ(next.code, cli::kOk) << "signal " << signal << ": " << next.out << next.err;
        EXPECT_EQ(test::Json::parse(next.out)["result"].toString(), "pass") << next.out;
    }
}

// A test killed outright (kill -KILL: nothing can give back) leaves the
// controller in its test scan. The next test finds it so and takes that scan
// over instead of ending it with its own request, whatever moment the kill
// came; the one after runs as the first did.
TEST(SharedSelfTest, ATestKilledOutrightLeavesAControllerTheNextTestTakesOver) {
    for (const char* moment : {" set 0x3F", " set 0x55"}) {
        test::TempWorkDir dir;
        SlowService bench(dir);
        ASSERT_TRUE(bench.service.waitForOutput("controllers=1\n"));
        test::ChildProcess first(QVCTRL_CLI_EXECUTABLE, {"selftest"}, bench.environment);
        const std::string log = logHolding(bench.reportLog, moment);
        ASSERT_NE(log.find(" set 0x3F"), std::string::npos) << log;
        ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        first.finish();
        for (int run = 0; run < 2; ++run) {
            const test::ChildOutcome next =
                test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"selftest", "--json"}, bench.environment).finish();
            EXPECT_EQ(next.code, cli::kOk) << moment << " run " << run << ": " << next.out << next.err;
            EXPECT_EQ(test::Json::parse(next.out)["result"].toString(), "pass") << next.out;
        }
    }
}

}  // namespace
}  // namespace qv
