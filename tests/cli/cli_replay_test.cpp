// Record and replay: a session recorded with QVCTRL_RECORD against the
// simulator replays through the same command with the same output, and the
// first request that differs from the recording is named.
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

test::ChildOutcome run(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, environment).finish();
}

TEST(RecordAndReplay, EachCommandReplaysWithTheSameOutput) {
    test::TempWorkDir dir;
    const std::vector<std::vector<std::string>> commands = {
        {"status", "--json"}, {"status"},  {"params", "get"},      {"frame", "raw", "--count", "2"},
        {"touches"},          {"list"},    {"selftest", "--json"}, {"params", "set", "EDGE_ENHANCE_LEFT=9"},
    };
    int number = 0;
    for (const std::vector<std::string>& command : commands) {
        const std::string recording = dir.path() + "/session" + std::to_string(++number) + ".rec";
        const test::ChildOutcome recorded =
            run(command, {"QVCTRL_DEVICE=simulator:qvb-r3-hot-corners", "QVCTRL_RECORD=" + recording});
        const test::ChildOutcome replayed = run(command, {"QVCTRL_DEVICE=replay:" + recording});
        EXPECT_EQ(replayed.out, recorded.out) << command[0];
        EXPECT_EQ(replayed.code, recorded.code) << command[0] << ": " << replayed.err;
        EXPECT_EQ(replayed.err.find("replay:"), std::string::npos) << replayed.err;
    }
}

// A recording keeps where the controller was plugged in, so that --device
// by location replays too; a recording made before it knew places still
// replays, with no place.
TEST(RecordAndReplay, ARecordingKeepsWhereTheControllerWasPluggedIn) {
    test::TempWorkDir dir;
    const std::string recording = dir.path() + "/placed.rec";
    ASSERT_EQ(run({"--device", "sim-port:1", "status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + recording}).code,
              cli::kOk);
    const std::string text = dir.readFile("placed.rec");
    EXPECT_NE(text.find(" loc=sim-port:1 @"), std::string::npos) << text.substr(0, 400);
    const test::ChildOutcome placed = run({"--device", "sim-port:1", "status"}, {"QVCTRL_DEVICE=replay:" + recording});
    EXPECT_EQ(placed.code, cli::kOk) << placed.err;

    std::string unplaced;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t place = text.find(" loc=", at);
        if (place == std::string::npos) {
            unplaced += text.substr(at);
            break;
        }
        unplaced += text.substr(at, place - at);
        at = text.find(' ', place + 1);
    }
    dir.writeFile("unplaced.rec", unplaced);
    const std::string old = dir.path() + "/unplaced.rec";
    EXPECT_EQ(run({"status"}, {"QVCTRL_DEVICE=replay:" + old}).code, cli::kOk);
    EXPECT_EQ(run({"--device", "sim-port:1", "status"}, {"QVCTRL_DEVICE=replay:" + old}).code, cli::kNoController);
}

TEST(RecordAndReplay, TheFirstRequestThatDiffersIsNamed) {
    test::TempWorkDir dir;
    const std::string recording = dir.path() + "/set.rec";
    ASSERT_EQ(run({"params", "set", "EDGE_ENHANCE_LEFT=9"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + recording})
                  .code,
              cli::kOk);
    const test::ChildOutcome replayed = run({"params", "set", "EDGE_ENHANCE_LEFT=8"}, {"QVCTRL_DEVICE=replay:" + recording});
    EXPECT_EQ(replayed.code, cli::kTransferFailed);
    // The write carries the parameter: 09 recorded, 08 sent.
    EXPECT_NE(replayed.err.find("replay: the request sent at event "), std::string::npos) << replayed.err;
    EXPECT_NE(replayed.err.find("expected S 030F0142007800090"), std::string::npos) << replayed.err;
    EXPECT_NE(replayed.err.find("actual 030F0142007800080"), std::string::npos) << replayed.err;
}

// Support's workflow: the customer records a session and sends a bundle with
// it; the recording cut out of the bundle replays the same.
TEST(RecordAndReplay, ABundleCarriesTheRecording) {
    test::TempWorkDir dir;
    const std::string recording = dir.path() + "/customer.rec";
    const test::ChildOutcome recorded =
        run({"status"}, {"QVCTRL_DEVICE=simulator:qva-r1", "QVCTRL_RECORD=" + recording});
    ASSERT_EQ(recorded.code, cli::kOk);
    ASSERT_EQ(run({"bundle", "support.txt", "--record", recording}, {"QVCTRL_DEVICE=simulator"}).code, cli::kOk);
    const std::string bundle = dir.readFile("support.txt");
    const std::string heading = "\n== recording (replay with QVCTRL_DEVICE=replay:FILE) ==\n";
    const std::size_t at = bundle.find(heading);
    ASSERT_NE(at, std::string::npos);
    dir.writeFile("from-bundle.rec", bundle.substr(at + heading.size()));
    EXPECT_EQ(run({"status"}, {"QVCTRL_DEVICE=replay:" + dir.path() + "/from-bundle.rec"}).out, recorded.out);
    dir.writeFile("not.rec", "hello\n");
    EXPECT_EQ(run({"bundle", "b.txt", "--record", dir.path() + "/not.rec"}, {"QVCTRL_DEVICE=simulator"}).code,
              cli::kFileError);
}

TEST(RecordAndReplay, WhatIsNoRecordingIsSaid) {
    test::TempWorkDir dir;
    dir.writeFile("not.rec", "hello\n");
    dir.writeFile("broken.rec", "qvctrl-recording 1\nL 2 @1\nX what @2\n");
    const struct {
        std::string value;
        std::string says;
    } cases[] = {
        {"replay:" + dir.path() + "/not.rec", "is not a recording"},
        {"replay:" + dir.path() + "/missing.rec", "is not a recording"},
        {"replay:" + dir.path() + "/broken.rec", "line 3 is not understood"},
    };
    for (const auto& c : cases) {
        const test::ChildOutcome outcome = run({"status"}, {"QVCTRL_DEVICE=" + c.value});
        EXPECT_EQ(outcome.code, cli::kNoController) << c.value;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
    // A recording that cannot be written: said, and the command goes on.
    const test::ChildOutcome unrecorded =
        run({"status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=/nonexistent/folder/x.rec"});
    EXPECT_EQ(unrecorded.code, cli::kOk);
    EXPECT_NE(unrecorded.err.find("nothing is recorded"), std::string::npos);
}

}  // namespace
}  // namespace qv
