// Record and replay: a session recorded with QVCTRL_RECORD against the
// simulator replays through the same command with the same output, and the
// first request that differs from the recording is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "device/platform_error.h"
#include "support/child_process.h"
#include "support/environment.h"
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
        {"metrics"},          {"metrics", "--json"},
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

// A path may hold anything the system allows (a Windows device path has
// backslashes): quotes, backslashes and line breaks in a label are escaped,
// so the metrics stay one sample a line and promtool-clean.
TEST(RecordAndReplay, AnOddPathIsEscapedInTheMetrics) {
    test::TempWorkDir dir;
    const std::string recording = dir.path() + "/plain.rec";
    ASSERT_EQ(run({"metrics"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + recording}).code, cli::kOk);
    std::string text = dir.readFile("plain.rec");
    // In a recording a line break is %0A.
    const std::string plain = "sim:qvb-r3:config";
    const std::string odd = "we\"ird\\path%0Ax";
    for (std::size_t at = text.find(plain); at != std::string::npos; at = text.find(plain, at + odd.size())) {
        text.replace(at, plain.size(), odd);
    }
    dir.writeFile("odd.rec", text);
    const test::ChildOutcome replayed = run({"metrics"}, {"QVCTRL_DEVICE=replay:" + dir.path() + "/odd.rec"});
    EXPECT_EQ(replayed.code, cli::kOk) << replayed.err;
    EXPECT_NE(replayed.out.find("\nqvctrl_controller_info{location=\"sim-port:1\",path=\"we\\\"ird\\\\path\\nx\","
                                "product=\"0547:3003\"} 1\n"),
              std::string::npos)
        << replayed.out;
    EXPECT_NE(replayed.out.find("\nqvctrl_controller_frames_per_second{location=\"sim-port:1\"} 60\n"),
              std::string::npos)
        << "read through the odd path too: " << replayed.out;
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
    // Cut out as support cuts it, with the line ends the bundle has here.
    const std::string heading = test::platformText("\n== recording (replay with QVCTRL_DEVICE=replay:FILE) ==\n");
    const std::size_t at = bundle.find(heading);
    ASSERT_NE(at, std::string::npos);
    dir.writeFile("from-bundle.rec", bundle.substr(at + heading.size()));
    EXPECT_EQ(run({"status"}, {"QVCTRL_DEVICE=replay:" + dir.path() + "/from-bundle.rec"}).out, recorded.out);
    dir.writeFile("not.rec", "hello\n");
    EXPECT_EQ(run({"bundle", "b.txt", "--record", dir.path() + "/not.rec"}, {"QVCTRL_DEVICE=simulator"}).code,
              cli::kFileError);
}

// A recording to replay is a file the user named: one that is not there,
// not a recording, of another format or damaged is a file error (8) with
// what is wrong, never "no controller"; so is one asked for that cannot be
// written, before or while it is written.
TEST(RecordAndReplay, WhatIsNoRecordingIsSaid) {
    test::TempWorkDir dir;
    const std::string report(128, '0');
    dir.writeFile("not.rec", "hello\n");
    dir.writeFile("broken.rec", "qvctrl-recording 1\nL 2 @1\nX what @2\n");
    dir.writeFile("newer.rec", "qvctrl-recording 9\nL 0 @1\n");
    dir.writeFile("short.rec", "qvctrl-recording 2\nL 0 @1\nG 64 00 @2\n");
    dir.writeFile("long.rec", "qvctrl-recording 2\nL 0 @1\nS 64 " + report + "00 @2\n");
    dir.writeFile("count.rec", "qvctrl-recording 2\nL 0 @1\nG 65 " + report + " @2\n");
    dir.writeFile("time.rec", "qvctrl-recording 2\nL 0 @-5\n");
    dir.writeFile("listing.rec", "qvctrl-recording 2\nL 2 @1\nI sim:a 1 2 3 4 @1\nO sim:a 0 @1\n");
    std::filesystem::create_directory(dir.path() + "/folder.rec");
    const struct {
        std::string file;
        std::string says;
    } cases[] = {
        {"not.rec", "is not a recording"},
        {"missing.rec", "missing.rec cannot be read"},
        {"folder.rec", "is a folder, not a recording"},
        {"broken.rec", "line 3 is not understood"},
        {"newer.rec", "of format 9, which this qvctrl does not read"},
        {"short.rec", "line 3 holds a report of 1 bytes, not 64"},
        {"long.rec", "line 3 holds a report of 65 bytes, not 64"},
        {"count.rec", "line 3 is not understood"},
        {"time.rec", "line 2 is not understood"},
        {"listing.rec", "line 2 counts 2 interfaces, but 1 follow it"},
    };
    for (const auto& c : cases) {
        const test::ChildOutcome outcome = run({"status"}, {"QVCTRL_DEVICE=replay:" + dir.path() + "/" + c.file});
        EXPECT_EQ(outcome.code, cli::kFileError) << c.file;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << c.file << ": " << outcome.err;
    }
    const std::vector<std::pair<std::string, std::string>> unwritable = {
        {"/nonexistent/folder/x.rec", "cannot be written"},
#ifndef _WIN32
        {"/dev/full", "is not a regular file"},  // a device is never a recording
#endif
    };
    for (const auto& [place, said] : unwritable) {
        const test::ChildOutcome unrecorded = run({"status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + place});
        EXPECT_EQ(unrecorded.code, cli::kFileError) << place;
        EXPECT_NE(unrecorded.err.find(place + " " + said), std::string::npos) << unrecorded.err;
        EXPECT_EQ(unrecorded.out, "") << place;
    }
}

// A recording already made is never lost to a new one: help and version
// record nothing, a link is not written through, and the recording being
// replayed is not the one written.
TEST(RecordAndReplay, ARecordingIsNeverOverwrittenByMistake) {
    test::TempWorkDir dir;
    const std::string kept = dir.path() + "/kept.rec";
    ASSERT_EQ(run({"status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + kept}).code, cli::kOk);
    const std::string before = dir.readFile("kept.rec");
    ASSERT_GT(before.size(), 200u);
    std::error_code noLink;  // a system without links (Windows without the right) skips that case
    std::filesystem::create_symlink(kept, dir.path() + "/link.rec", noLink);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int code;
        const char* says;
    } cases[] = {
        {"version", {"version"}, {"QVCTRL_DEVICE=bogus", "QVCTRL_RECORD=" + kept}, cli::kOk, ""},
        {"help", {"help", "--json"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + kept}, cli::kOk, ""},
        {"through a link", {"status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + dir.path() + "/link.rec"},
         cli::kFileError, "link.rec is a link; it is left as it is"},
        {"the replayed one", {"status"}, {"QVCTRL_DEVICE=replay:" + kept, "QVCTRL_RECORD=" + kept}, cli::kFileError,
         "is the recording being replayed; it is left as it is"},
    };
    for (const auto& c : cases) {
        if (noLink && std::string(c.name) == "through a link") continue;
        const test::ChildOutcome outcome = run(c.args, c.environment);
        EXPECT_EQ(outcome.code, c.code) << c.name << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << c.name << ": " << outcome.err;
        EXPECT_EQ(dir.readFile("kept.rec"), before) << c.name;
    }
}

// A recording with a line gone (cut by hand, or by a mail program) replays
// up to the gap and says where it left it; it never brings the program down.
TEST(RecordAndReplay, ARecordingWithALineGoneIsNoCrash) {
    test::TempWorkDir dir;
    const std::string recording = dir.path() + "/whole.rec";
    ASSERT_EQ(run({"status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + recording}).code, cli::kOk);
    const std::string text = dir.readFile("whole.rec");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at + 1));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    ASSERT_GT(lines.size(), 8u);
    int cuts = 0;
    for (std::size_t gone = 2; gone < lines.size(); ++gone) {
        if (lines[gone][0] != 'S' && lines[gone][0] != 'G') {
            continue;  // a report the command needs
        }
        ++cuts;
        std::string cut;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k != gone) cut += lines[k];
        }
        dir.writeFile("cut.rec", cut);
        const test::ChildOutcome replayed = run({"status"}, {"QVCTRL_DEVICE=replay:" + dir.path() + "/cut.rec"});
        EXPECT_TRUE(replayed.exited) << "line " << gone + 1 << " gone: " << replayed.err;
        EXPECT_NE(replayed.code, cli::kOk) << "line " << gone + 1 << " gone";
        EXPECT_NE(replayed.err.find("replay: "), std::string::npos) << "line " << gone + 1 << ": " << replayed.err;
    }
    EXPECT_GT(cuts, 3);
}

// The first lines say which format and who made it, where and when.
TEST(RecordAndReplay, ARecordingSaysWhoMadeIt) {
    test::TempWorkDir dir;
    ASSERT_EQ(run({"status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + dir.path() + "/r.rec"}).code, cli::kOk);
    const std::string text = dir.readFile("r.rec");
    EXPECT_EQ(text.rfind("qvctrl-recording 2\n# qvctrl ", 0), 0u) << text.substr(0, 80);
    const std::string maker = text.substr(text.find('#'), text.find('\n', text.find('#')) - text.find('#'));
    EXPECT_NE(maker.find(std::string(" ") + platformName() + " "), std::string::npos) << maker;
    EXPECT_EQ(maker.back(), 'Z') << maker;  // the time, in UTC
}

}  // namespace
}  // namespace qv
