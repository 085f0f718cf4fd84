// Every file qvctrl-cli writes for the user: a link in its place (dangling or
// not) is refused with exit 8 and neither it nor what it points at changes;
// a device is never written; what is said to be written was flushed whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "device/protocol.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/firmware_image.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "update/update_procedure.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

test::ChildOutcome cliOn(const std::string& device, const std::vector<std::string>& args,
                         std::vector<std::string> environment = {}) {
    environment.push_back("QVCTRL_DEVICE=" + device);
    return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, environment).finish();
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One writer: the file it writes (`place`) and how to make it write there.
struct Writer {
    const char* name;
    std::string place;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    const char* refusal;    // what it says of a refused file (else: PLACE is a link)
    bool takesAnyPath;      // the user names the path (a device can be named)
};

std::vector<Writer> writers(const std::string& place) {
    return {
        {"params export", place, {"params", "export", place}, {}, nullptr, true},
        {"bundle", place, {"bundle", place}, {}, nullptr, true},
        {"metrics --output", place, {"metrics", "--output", place}, {}, nullptr, true},
        {"QVCTRL_RECORD", place, {"status"}, {"QVCTRL_RECORD=" + place}, nullptr, true},
        // Which log, and why.
        {"selftest's log", "tp test.log", {"selftest"}, {}, nullptr, false},
        {"selftest's data log", "test tp data.log", {"selftest"}, {}, nullptr, false},
    };
}

TEST(CliFiles, NoWriterGoesThroughALink) {
    test::TempWorkDir dir;
    struct Case {
        const char* what;
        const char* target;  // where the link points
        bool targetThere;
    } cases[] = {{"a link to a file", "precious.txt", true}, {"a dangling link", "nowhere.txt", false}};
    int made = 0;
    for (const Case& c : cases) {
        for (const Writer& w : writers("out.txt")) {
            const std::string label = std::string(w.name) + ", " + c.what;
            for (const std::string& name : namesIn(dir.path())) fs::remove_all(name);
            dir.writeFile("precious.txt", "precious\n");
            std::error_code noLink;  // where links cannot be made there is none to follow
            fs::create_symlink(c.target, w.place, noLink);
            if (noLink) continue;
            ++made;
            const test::ChildOutcome outcome = cliOn("simulator", w.args, w.environment);
            EXPECT_EQ(outcome.code, cli::kFileError) << label << ": " << outcome.err;
            const std::string said = w.refusal != nullptr ? std::string(w.refusal) : w.place + " is a link";
            EXPECT_NE(outcome.err.find(said), std::string::npos) << label << ": " << outcome.err;
            EXPECT_EQ(outcome.out.find("written to"), std::string::npos) << label << ": " << outcome.out;
            EXPECT_EQ(dir.readFile("precious.txt"), "precious\n") << label << ": what the link points at";
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(w.place))) << label << ": the link stays";
            EXPECT_FALSE(fs::exists(fs::symlink_status("nowhere.txt"))) << label << ": made where it points";
            for (const std::string& name : namesIn(dir.path())) {
                EXPECT_EQ(name.rfind(".qvctrl-", 0), std::string::npos) << label << ": left " << name;
            }
        }
    }
    if (made == 0) GTEST_SKIP() << "no links on this system";
}

// The same writers with nothing in the way write their file (the refusals
// above are not everything refused).
TEST(CliFiles, EachWriterWritesWhereNothingIsInTheWay) {
    test::TempWorkDir dir;
    for (const Writer& w : writers("out.txt")) {
        for (const std::string& name : namesIn(dir.path())) fs::remove_all(name);
        const test::ChildOutcome outcome = cliOn("simulator", w.args, w.environment);
        EXPECT_EQ(outcome.code, cli::kOk) << w.name << ": " << outcome.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.place))) << w.name;
        EXPECT_GT(fs::file_size(w.place), 0u) << w.name;
        for (const std::string& name : namesIn(dir.path())) {
            EXPECT_EQ(name.rfind(".qvctrl-", 0), std::string::npos) << w.name << ": left " << name;
        }
    }
}

#ifndef _WIN32
// A device named as the file is left alone (root's /dev/full included),
// with or without a controller.
TEST(CliFiles, ADeviceIsNeverWritten) {
    test::TempWorkDir dir;
    for (const char* device : {"simulator", "simulator:loader"}) {
        for (const Writer& w : writers("/dev/full")) {
            if (!w.takesAnyPath) continue;
            const test::ChildOutcome outcome = cliOn(device, w.args, w.environment);
            if (std::string(device) == "simulator:loader" && w.args[0] == "params") {
                EXPECT_EQ(outcome.code, cli::kTransferFailed) << w.name;  // refused before any file
                continue;
            }
            EXPECT_EQ(outcome.code, cli::kFileError) << w.name << " on " << device << ": " << outcome.err;
            EXPECT_NE(outcome.err.find("/dev/full is not a regular file"), std::string::npos)
                << w.name << ": " << outcome.err;
            EXPECT_EQ(outcome.out.find("written to"), std::string::npos) << w.name << ": " << outcome.out;
        }
    }
}

// A disk that takes no byte (a file size limit of 0 here, as a full disk):
// what waits in the stream's buffer fails when it is flushed: the bundle is no "written", exit 8, and no part of it is kept.
TEST(CliFiles, ABundleTheDiskRefusesIsNotSaidToBeWritten) {
    test::TempWorkDir dir;
    for (const char* device : {"simulator", "simulator:qvb-r3,open-error=permission"}) {
        const test::ChildOutcome outcome =
            test::ChildProcess("/bin/sh", {"-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" bundle b.txt",
                                           QVCTRL_CLI_EXECUTABLE},
                               {std::string("QVCTRL_DEVICE=") + device})
                .finish();
        EXPECT_EQ(outcome.code, cli::kFileError) << device << ": " << outcome.err;
        EXPECT_NE(outcome.err.find("b.txt could not be written in full: File too large"), std::string::npos)
            << outcome.err;
        EXPECT_EQ(outcome.out.find("written"), std::string::npos) << outcome.out;
        EXPECT_TRUE(namesIn(dir.path()).empty()) << "a part of it was left";
    }
}
#endif

// The backup notes' folder: made when missing, never taken through a link;
// an update that cannot write its note stops before the controller is
// touched.
class CliBackupNotes : public ::testing::Test {
protected:
    void SetUp() override {
        saved = updateClock();
        updateClock().sleep = [](std::chrono::milliseconds) {};
        dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    }
    void TearDown() override { updateClock() = saved; }
    test::TempWorkDir dir;
    UpdateClock saved;
};

TEST_F(CliBackupNotes, AConfbackThatIsALinkIsNotFollowed) {
    fs::create_directory("elsewhere");
    const struct {
        const char* what;
        const char* target;
    } cases[] = {{"a link to a folder", "elsewhere"}, {"a dangling link", "nowhere"}};
    for (const auto& c : cases) {
        fs::remove("confback");
        std::error_code noLink;
        fs::create_symlink(c.target, "confback", noLink);
        if (noLink) GTEST_SKIP() << "no links on this system";
        test::SimulatedController controller("qvb-r2");
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        controller.clearLog();
        const test::Result result = test::run({"update", "--image", "user.hex"});
        EXPECT_EQ(result.code, cli::kFileError) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find("confback is a link; it is left as it is"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("the update stops before the controller is touched"), std::string::npos)
            << result.err;
        EXPECT_FALSE(controller.simulator().inLoader()) << c.what;
        EXPECT_EQ(controller.requestCount(kEnterLoader), 0) << c.what;
        EXPECT_EQ(controller.simulator().userVersionMajor(), 1) << c.what << ": nothing was written";
        EXPECT_TRUE(namesIn(dir.path() + "/elsewhere").empty()) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status("nowhere"))) << c.what;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status("confback"))) << c.what;
    }
    // A folder of its own is made, and the note written in it.
    fs::remove("confback");
    test::SimulatedController controller("qvb-r2");
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    const test::Result result = test::run({"update", "--image", "user.hex"});
    EXPECT_EQ(result.code, cli::kOk) << result.err;
    ASSERT_TRUE(fs::is_directory(fs::symlink_status("confback")));
    EXPECT_EQ(namesIn(dir.path() + "/confback").size(), 1u);
}

// --log-dir is made when missing (with the folders above it), as the
// collection's log_dir is; a link in its place is not followed.
TEST_F(CliBackupNotes, LogDirIsMadeWhenMissingButNotThroughALink) {
    test::SimulatedController controller("qvb-r2");
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    const test::Result made = test::run({"update", "--image", "user.hex", "--log-dir", "logs/line-3"});
    EXPECT_EQ(made.code, cli::kOk) << made.err;
    ASSERT_TRUE(fs::is_directory("logs/line-3/confback"));
    EXPECT_EQ(namesIn(dir.path() + "/logs/line-3/confback").size(), 1u);
    EXPECT_EQ(controller.simulator().userVersionMajor(), 3);

    fs::create_directory("elsewhere");
    std::error_code noLink;
    fs::create_symlink("elsewhere", "linked", noLink);
    fs::create_symlink("nowhere", "dangling", noLink);
    if (noLink) GTEST_SKIP() << "no links on this system";
    for (const char* folder : {"linked", "dangling"}) {
        const test::Result refused = test::run({"selftest", "--log-dir", folder});
        EXPECT_EQ(refused.code, cli::kFileError) << folder << ": " << refused.err;
        EXPECT_NE(refused.err.find(std::string(folder) + " is a link"), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(namesIn(dir.path() + "/elsewhere").empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status("nowhere")));
}

}  // namespace
}  // namespace qv
