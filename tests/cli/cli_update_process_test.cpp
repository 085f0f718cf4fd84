// qvctrl-cli update as a process: termination signals held while firmware
// is written, a reader that goes away, the simulator's faults named in
// QVCTRL_DEVICE, and two programs on one controller of qvctrl-sim.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "support/child_process.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

const char* const kSlowController = "QVCTRL_DEVICE=simulator:qvb-r2,latency=1ms";

#ifndef _WIN32

// POSIX signals: Windows has none to send; its console events are held by
// the same guard (termination_guard_windows.cpp).
// The real program on a slow simulated controller: the signal comes while the
// image is written, is held, and takes effect once the outcome is printed.
class CliUpdateSignals : public ::testing::TestWithParam<int> {
protected:
    test::TempWorkDir dir;
};

TEST_P(CliUpdateSignals, ASignalWhileFirmwareIsWrittenWaitsForTheOutcome) {
    const int signal = GetParam();
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    test::ChildProcess cli(QVCTRL_CLI_EXECUTABLE, {"update", "--image", "user.hex"}, {kSlowController});
    ASSERT_TRUE(cli.waitForError("writing the user image\n"));
    kill(cli.pid(), signal);
    kill(cli.pid(), signal);
    const test::ChildOutcome outcome = cli.finish();
    EXPECT_FALSE(outcome.exited) << outcome.err;
    EXPECT_EQ(outcome.signal, signal);
    EXPECT_EQ(outcome.out, "Update successfully\n");
    EXPECT_NE(outcome.err.find("100% done\n"), std::string::npos) << outcome.err;
    const std::string held = "The signal takes effect when the update has ended.";
    const std::size_t told = outcome.err.find(held);
    EXPECT_NE(told, std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(held, told + 1), std::string::npos) << "said once";
}

// Started with SIGHUP ignored (nohup): a hangup during the write neither
// stops the update nor ends the program after it.
TEST(CliUpdateIgnored, ASignalIgnoredAtStartStaysIgnored) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, &previous);  // inherited by the child, as nohup leaves it
    test::ChildProcess cli(QVCTRL_CLI_EXECUTABLE, {"update", "--image", "user.hex"}, {kSlowController});
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(cli.waitForError("writing the user image\n"));
    kill(cli.pid(), SIGHUP);
    const test::ChildOutcome outcome = cli.finish();
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.code, cli::kOk) << outcome.err;
    EXPECT_EQ(outcome.out, "Update successfully\n");
}

INSTANTIATE_TEST_SUITE_P(Held, CliUpdateSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

#endif

TEST(CliUpdateOutput, AReaderThatGoesAwayDoesNotStopTheUpdate) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    const struct {
        const char* name;
        std::vector<std::string> args;
        test::ChildProcess::Options options;
        bool outcomeOnOut;
        const char* outcome;
    } cases[] = {
        {"standard output closed", {"update", "--image", "user.hex"}, {true, false}, false, "Update successfully\n"},
        {"standard error closed", {"update", "--image", "user.hex"}, {false, true}, true, "Update successfully\n"},
        {"--json, standard output closed", {"update", "--image", "user.hex", "--json"}, {true, false}, false,
         "{\"outcome\":\"Update successfully\"}\n"},
    };
    for (const auto& c : cases) {
        test::ChildProcess cli(QVCTRL_CLI_EXECUTABLE, c.args, {kSlowController}, c.options);
        const test::ChildOutcome outcome = cli.finish();
        EXPECT_TRUE(outcome.exited) << c.name << " signal " << outcome.signal;
        EXPECT_EQ(outcome.code, cli::kOk) << c.name;
        const std::string& report = c.outcomeOnOut ? outcome.out : outcome.err;
        EXPECT_NE(report.find(c.outcome), std::string::npos) << c.name << ": " << report;
    }
}

// The sensor test with its reader gone: the test runs to its end and the
// program ends with an exit code (a pass whose words were lost is no
// success), not killed by the closed pipe.
TEST(CliSelftestOutput, AReaderThatGoesAwayEndsItWithAnExitCode) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"a pass", {"selftest"}, cli::kFileError},
        {"a pass, --json", {"selftest", "--json"}, cli::kFileError},
    };
    for (const auto& c : cases) {
        test::TempWorkDir dir;
        test::ChildProcess cli(QVCTRL_CLI_EXECUTABLE, c.args, {"QVCTRL_DEVICE=simulator"}, {true, false});
        const test::ChildOutcome outcome = cli.finish();
        EXPECT_TRUE(outcome.exited) << c.name << ": signal " << outcome.signal;
        EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome.err;
        EXPECT_NE(outcome.err.find("standard output could not be written"), std::string::npos) << c.name << ": "
                                                                                                 << outcome.err;
        EXPECT_NE(dir.readFile("tp test.log").find("sensor_test_line OK"), std::string::npos) << c.name << ": the test ran";
    }
}

// The real program, its simulator's fault named in QVCTRL_DEVICE.
TEST(CliUpdateFaults, TheSimulatorsFaultIsNamedLikeItsOtherOptions) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    const test::ChildOutcome outcome =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"update", "--image", "user.hex", "--image-version", "3.4"},
                           {"QVCTRL_DEVICE=simulator:qvb-r2,loader-delay=0ms,after-update=old-version"})
            .finish();
    EXPECT_EQ(outcome.code, cli::kNotRunning) << outcome.err;
    EXPECT_NE(outcome.err.find("came back running 1.5, not 3.4"), std::string::npos) << outcome.err;
}

// Two real programs on one controller of qvctrl-sim, which gives it to one
// program at a time: the second is refused with the holder's name and exit
// code 4 while the first writes firmware, and the controller is free again
// once the first has finished, or has been killed.
#ifndef _WIN32
// The first program is held still with SIGSTOP, which Windows has no form of.
TEST(CliLock, TwoProgramsNeverShareAController) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    const std::string socketPath = dir.path() + "/sim.sock";
    test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "qvb-r2,latency=1ms"}, {});
    ASSERT_TRUE(service.waitForOutput("controllers=1\n"));
    const std::vector<std::string> environment = {"QVCTRL_DEVICE=shared:" + socketPath};
    test::ChildProcess updater(QVCTRL_CLI_EXECUTABLE, {"update", "--image", "user.hex"}, environment);
    ASSERT_TRUE(updater.waitForError("writing the user image\n"));
    kill(updater.pid(), SIGSTOP);  // holds the controller as long as the test needs

    test::ChildOutcome second = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status"}, environment).finish();
    EXPECT_EQ(second.code, cli::kPermissionDenied) << second.err;
    EXPECT_NE(second.err.find("but qvctrl-cli (process " + std::to_string(updater.pid()) + ") holds it open"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
    const test::ChildOutcome listed = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"list"}, environment).finish();
    EXPECT_EQ(listed.code, cli::kPermissionDenied);
    EXPECT_NE(listed.out.find("cannot be opened: held by qvctrl-cli (process " + std::to_string(updater.pid()) +
                              ") (error 16)"),
              std::string::npos)
        << listed.out;

    kill(updater.pid(), SIGCONT);
    const test::ChildOutcome first = updater.finish();
    EXPECT_EQ(first.code, cli::kOk) << first.err;
    EXPECT_EQ(first.out, "Update successfully\n");
    second = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status"}, environment).finish();
    EXPECT_EQ(second.code, cli::kOk) << second.err;

    // A holder that dies frees the controller: the system drops its lock.
    test::ChildProcess reader(QVCTRL_CLI_EXECUTABLE, {"frame", "raw", "--count", "1000"}, environment);
    ASSERT_TRUE(reader.waitForOutput("\n"));  // a first row: the controller is open
    kill(reader.pid(), SIGSTOP);
    EXPECT_EQ(test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status"}, environment).finish().code,
              cli::kPermissionDenied);
    kill(reader.pid(), SIGKILL);
    reader.finish();
    EXPECT_EQ(test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status"}, environment).finish().code, cli::kOk);
}

// The same on qvctrl-sim between the switch and the loader: the service's
// claim is the controller's, not its path's, so a second update started
// without --device while the first follows its controller into the loader
// is refused, and the first finishes with its own image.
TEST(CliLock, AnUpdatesLoaderIsNotTakenByASecondUpdate) {
    test::TempWorkDir dir;
    dir.writeFile("mine.hex", test::imageText(3, 4, 8000));
    dir.writeFile("other.hex", test::imageText(9, 9, 8000));
    const std::string socketPath = dir.path() + "/sim.sock";
    test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, {"--socket", socketPath, "qvb-r2,loader-delay=1000ms"}, {});
    ASSERT_TRUE(service.waitForOutput("controllers=1\n"));
    const std::vector<std::string> environment = {"QVCTRL_DEVICE=shared:" + socketPath};
    test::ChildProcess updater(QVCTRL_CLI_EXECUTABLE, {"update", "--image", "mine.hex", "--image-version", "3.4"},
                               environment);
    ASSERT_TRUE(updater.waitForError("switching to the loader\n"));
    // Until the loader is listed (it comes after its delay, however fast a
    // listing is), within a bound that is no measure.
    std::string listed;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listed.find(":loader") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        listed = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"list"}, environment).finish().out;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(listed.find("sim1:qvb-r2:loader"), std::string::npos) << listed;
    kill(updater.pid(), SIGSTOP);  // wherever it is in following its loader
    const test::ChildOutcome second =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"update", "--image", "other.hex"}, environment).finish();
    kill(updater.pid(), SIGCONT);
    EXPECT_EQ(second.code, cli::kPermissionDenied) << second.err;
    EXPECT_NE(second.err.find("qvctrl-cli (process " + std::to_string(updater.pid()) + ") holds it open"),
              std::string::npos)
        << second.err;
    const test::ChildOutcome first = updater.finish();
    EXPECT_EQ(first.code, cli::kOk) << first.err;
    const std::string status =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status", "--json"}, environment).finish().out;
    EXPECT_NE(status.find("\"mode\":\"application\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"userVersion\":\"3.4\""), std::string::npos) << status;
}

#endif

}  // namespace
}  // namespace qv
