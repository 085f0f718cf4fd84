// qvctrl-cli for scripts: every --json outcome is one document with its
// schema, failures included; strict command-line input; a controller in its
// loader is said to be one; help and version need no controller.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <iterator>

#include "device/platform_error.h"
#include "cli/cli.h"
#include <signal.h>

#include "support/child_process.h"
#include "support/firmware_image.h"
#include "update/update_procedure.h"
#include "support/cli_run.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::Result;
using test::run;
using test::SimulatedController;

// Runs commands in process through run(), or as child programs where an environment, an exit
// status or output seen during the run matters, and checks the exit code, standard output and
// standard error against each other. An in-process test builds a SimulatedController before it
// calls run() and sets faults on its simulator first, so the command meets that state. Its
// settings can be read back afterwards, because command and simulator share the process. Tests
// that name files also hold a temporary folder, and the fixture further down quiets the update
// clock, which is shared state, and puts it back.
TEST(CliScripts, EveryFailureIsOneJsonDocument) {
    // Also becomes the current folder, which is why the rows can name typo.conf without a path.
    test::TempWorkDir dir;
    // Read by the --strict row, which must refuse its first key. missing.conf is deliberately not
    // written, which gives the file-error row its cause.
    dir.writeFile("typo.conf", "TOUCH_POINTS_NUM=5\r\nEDGE_ENHANCE_LEFT=3\r\n");
    const struct {
        const char* profile;  // null: no controller
        std::vector<std::string> args;
        // Checked twice: as the exit code and as error.code in the document, so the two cannot
        // drift apart.
        int code;
        const char* kind;
        // A fragment that must appear both in the document's message and in the messages on
        // standard error, so pick words the two share.
        const char* says;
    } cases[] = {
        {nullptr, {"status", "--json"}, cli::kNoController, "no-controller", "no supported controller found."},
        {"qvb-r3", {"frobnicate", "--json"}, cli::kUsage, "usage", "unknown command frobnicate"},
        {"qvb-r3", {"frame", "raw", "--count", "5x", "--json"}, cli::kUsage, "usage", "not \"5x\""},
        {"qvb-r3", {"frame", "raw", "--count", "1e3", "--json"}, cli::kUsage, "usage", "not \"1e3\""},
        {"qvb-r3", {"frame", "raw", "--count", "-1", "--json"}, cli::kUsage, "usage", "not \"-1\""},
        {"qvb-r3", {"status", "now", "--json"}, cli::kUsage, "usage", "status takes no word \"now\""},
        {"qvb-r3", {"touches", "--", "--json"}, cli::kUsage, "usage", "unknown option --"},
        {"qvb-r3", {"--device", "", "status", "--json"}, cli::kUsage, "usage", "--device needs a path or a location"},
        {"qvb-r3", {"--device", "sim-port:1", "--device", "sim-port:2", "status", "--json"}, cli::kUsage, "usage",
         "--device is given twice"},
        {"qvb-r3", {"status", "--json", "--json"}, cli::kUsage, "usage", "--json is given twice"},
        {"qvb-r3", {"touches", "--count", "3", "--json"}, cli::kUsage, "usage", "touches takes no option --count"},
        {"qvb-r3", {"status", "--strict", "--json"}, cli::kUsage, "usage", "status takes no option --strict"},
        {"qvb-r3", {"list", "--force", "--json"}, cli::kUsage, "usage", "list takes no option --force"},
        {"qvb-r3", {"params", "get", "--strict", "--json"}, cli::kUsage, "usage", "--strict is for params import"},
        {"qvb-r3", {"params", "set", "EDGE_ENHANCE_LEFT=7", "--strict", "--json"}, cli::kUsage, "usage",
         "--strict is for params import"},
        {"qvb-r3", {"selftest", "--log-dir", "--json"}, cli::kUsage, "usage", "--log-dir needs a folder"},
        {"qvb-r3", {"update", "--json", "--image"}, cli::kUsage, "usage", "--image needs a file"},
        {"qvb-r3", {"params", "set", "EDGE_ENHANCE_LEFT=10x", "--json"}, cli::kBadValue, "bad-value",
         "EDGE_ENHANCE_LEFT takes a whole number"},
        {"qvb-r3", {"params", "set", "EDGE_ENHANCE_LEFT=", "--json"}, cli::kBadValue, "bad-value",
         "EDGE_ENHANCE_LEFT takes a whole number"},
        {"qvb-r3", {"params", "set", "PARAM_CALIBRATE_BOTTOM=99999999999", "--json"}, cli::kBadValue, "bad-value",
         "PARAM_CALIBRATE_BOTTOM is far outside what it takes"},
        {"qvb-r3", {"params", "set", "EDGE_ENHANCE_ENABLE=3", "--json"}, cli::kBadValue, "bad-value",
         "EDGE_ENHANCE_ENABLE=3"},
        {"qvb-r3", {"params", "import", "typo.conf", "--strict", "--json"}, cli::kBadValue, "bad-value",
         "TOUCH_POINTS_NUM is not a parameter"},
        {"qvb-r3", {"params", "import", "missing.conf", "--json"}, cli::kFileError, "file-error",
         "missing.conf cannot be read: No such file or directory"},
        {"loader", {"params", "get", "--json"}, cli::kTransferFailed, "controller-error", "is in its loader"},
        {"loader", {"frame", "raw", "--json"}, cli::kTransferFailed, "controller-error", "needs a firmware update"},
        {"loader", {"touches", "--json"}, cli::kTransferFailed, "controller-error", "touches needs its firmware"},
        {"loader", {"selftest", "--json"}, cli::kTransferFailed, "controller-error", "is in its loader"},
    };
    for (const auto& c : cases) {
        // Held by pointer because the constructor is chosen at run time. It has to outlive every
        // check of its row, and the next row gets a new one.
        std::unique_ptr<SimulatedController> controller;
        if (c.profile != nullptr) {
            controller = std::make_unique<SimulatedController>(c.profile);
        } else {
            controller = std::make_unique<SimulatedController>();
            // Unplugged before run(), so the command already finds nothing when it looks for a
            // controller.
            controller->simulator().unplug();
        }
        const Result result = run(c.args);
        // Takes at most two words, so several rows share a label such as "params set"; the output
        // printed beside it tells them apart. Every row needs at least one argument, since args[0]
        // is read unchecked.
        const std::string name = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(result.code, c.code) << name << ": " << result.err;
        const test::Json document = test::Json::parse(result.out);
        // An ASSERT, because the lookups below make sense only on an object. A failure here leaves
        // the test, so later rows are not run.
        ASSERT_TRUE(document.isObject()) << name << ": " << result.out;
        const test::Json object = document;
        EXPECT_EQ(object["schema"].toInt(), 1) << name;
        const test::Json error = object["error"];
        EXPECT_EQ(error["code"].toInt(), c.code) << name;
        EXPECT_EQ(error["kind"].toString(), c.kind) << name;
        // A search and not an equality: the row for EDGE_ENHANCE_ENABLE=3 gives only the start of
        // the matter and leaves the rest of the wording free.
        EXPECT_NE(error["message"].toString().find(c.says), std::string::npos)
            << name << ": " << error["message"].toString();
        // Standard error carries JSON lines only, the words for people in them.
        bool allJson = false;
        std::string said;
        // The line end after each message keeps a phrase from matching across two of them. allJson
        // starts false, so the helper has to set it for the check below to pass.
        for (const std::string& message : test::jsonLineMessages(result.err, &allJson)) said += message + "\n";
        EXPECT_TRUE(allJson) << name << ": " << result.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << name << ": the words for people stay: " << result.err;
    }
}

TEST(CliScripts, SuccessfulDocumentsCarryTheSchema) {
    SimulatedController controller;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"status", "--json"}, {"params", "get", "--json"}, {"touches", "--json"}, {"list", "--json"}}) {
        const Result result = run(args);
        EXPECT_EQ(result.code, cli::kOk) << args[0];
        EXPECT_EQ(result.json()["schema"].toInt(), 1) << args[0] << ": " << result.out;
        // A script may tell success from failure by this member alone, so it must be absent and
        // not merely empty.
        EXPECT_FALSE(result.json().contains("error")) << args[0];
    }
    EXPECT_EQ(run({"status", "--json"}).json()["mode"].toString(), std::string("application"));
}

// status still succeeds on a controller in its loader, while params get, frame raw, touches and
// selftest fail there with kTransferFailed in the table above.
TEST(CliScripts, AControllerInItsLoaderIsSaidToBeOne) {
    SimulatedController controller("loader");
    EXPECT_EQ(run({"status", "--json"}).json()["mode"].toString(), std::string("loader"));
    const Result text = run({"status"});
    EXPECT_EQ(text.code, cli::kOk);
    // rfind with position 0 can match only at the start, so 0 means that the output begins with
    // this text: the mode line has to come first.
    EXPECT_EQ(text.out.rfind("mode           loader: the controller needs a firmware update", 0), 0u) << text.out;
}

TEST(CliScripts, AnImportNamesTheKeysItDoesNotKnow) {
    test::TempWorkDir dir;
    SimulatedController controller;
    dir.writeFile("typo.conf", "TOUCH_POINTS_NUM=5\r\nEDGE_ENHANCE_LEFT=3\r\n");
    // The same file that --strict refuses is accepted here: the unknown key is dropped with a
    // warning and the other one is still applied.
    const Result result = run({"params", "import", "typo.conf"});
    EXPECT_EQ(result.code, cli::kOk) << result.err;
    // Compared whole, so an extra line on standard error fails the test too. The file appears by
    // the name that was given, not by its full path.
    EXPECT_EQ(result.err,
              "qvctrl-cli: controller sim-port:1 (QVBR3, U1.5 + C2.3)\n"
              "qvctrl-cli: typo.conf: TOUCH_POINTS_NUM is not a parameter; it is left out\n");
    // Read from the simulator and not from the command's output: the 3 given for EDGE_ENHANCE_LEFT
    // must really have reached the controller.
    EXPECT_EQ(controller.simulator().settings().edgeAndEraser[1], 3);
}

// An error's message is never empty, even where the command said nothing
// more than its exit code; list names the device kind as status does.
TEST(CliScripts, AnErrorMessageIsNeverEmpty) {
    SimulatedController controller;
    // Set before the run, so the controller is present and listed but cannot be opened.
    controller.simulator().setOpenError(EBUSY);
    const Result listed = run({"list", "--json"});
    EXPECT_EQ(listed.code, cli::kPermissionDenied);
    const test::Json document = listed.json();
    EXPECT_FALSE(document["error"]["message"].toString().empty()) << listed.out;
    // The entry is still filled in although opening failed, and deviceKind and kind must carry the
    // same value.
    EXPECT_EQ(document["controllers"][0]["deviceKind"].toInt(), 11) << listed.out;
    EXPECT_EQ(document["controllers"][0]["kind"].toInt(), 11) << listed.out;
}

TEST(CliScripts, ListSaysWhenNoControllerThereCanBeOpened) {
    SimulatedController controller;
    controller.simulator().setOpenError(deviceBusyError());
    EXPECT_EQ(run({"list"}).code, cli::kPermissionDenied);
    // Zero clears the fault. With nothing else changed, the second list shows that the exit code
    // came from the failed open.
    controller.simulator().setOpenError(0);
    EXPECT_EQ(run({"list"}).code, cli::kOk);
}

TEST(CliScripts, HelpAndVersionNeedNoController) {
    for (const char* device : {"QVCTRL_DEVICE=bogus", "QVCTRL_DEVICE=simulator"}) {
        // A child program gets its own QVCTRL_DEVICE, so the value cannot leak into the in-process
        // tests. The text must be the same for a bogus device as for a simulated one.
        const test::ChildOutcome help = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"--help"}, {device}).finish();
        EXPECT_EQ(help.code, cli::kOk) << device;
        EXPECT_EQ(help.out, cli::usageText()) << device;
        const test::ChildOutcome version = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"--version"}, {device}).finish();
        EXPECT_EQ(version.code, cli::kOk) << device;
        EXPECT_EQ(version.out, cli::versionText()) << device;
    }
    SimulatedController controller;
    // The plain words help and version must print the same text as the options --help and
    // --version do above.
    EXPECT_EQ(run({"help"}).out, cli::usageText());
    EXPECT_EQ(run({"version"}).out, cli::versionText());
    EXPECT_EQ(cli::versionText().rfind("qvctrl-cli ", 0), 0u);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Asking whether a child still runs leaves its exit status to finish().
TEST(CliScripts, AnEndedCommandKeepsItsExitCode) {
    test::ChildProcess wrong(QVCTRL_CLI_EXECUTABLE, {"--bogus"}, {"QVCTRL_DEVICE=simulator"});
    // At most 3000 polls of 10 ms, about 30 s; a child that hangs then fails the check below
    // instead of blocking in this loop.
    for (int poll = 0; poll < 3000 && wrong.running(); ++poll) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(wrong.running());
    EXPECT_EQ(wrong.finish().code, cli::kUsage);
}

// update --json: progress as JSON lines on standard error while it runs, the
// outcome as the document on standard output.
TEST(CliScripts, AnUpdateForScripts) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    // The 1 ms latency stretches the update, so that its progress can be caught while the child is
    // still at work.
    test::ChildProcess update(QVCTRL_CLI_EXECUTABLE, {"update", "--json", "--image", "user.hex"},
                              {"QVCTRL_DEVICE=simulator:qvb-r2,latency=1ms"});
    // Seen while the update still runs: the lines are not held back.
    ASSERT_TRUE(update.waitForError("{\"stage\":\"writing the user image\",\"percent\":40}\n"));
    // Has to come straight after the wait and before finish(): progress held back until the end
    // would arrive only as the child exits.
    EXPECT_TRUE(update.running());
    const test::ChildOutcome done = update.finish();
    EXPECT_EQ(done.code, cli::kOk);
    const test::Json outcome = test::Json::parse(done.out);
    EXPECT_EQ(outcome["schema"].toInt(), 1);
    EXPECT_EQ(outcome["result"].toString(), std::string("updated"));
    EXPECT_EQ(outcome["reason"].toString(), std::string("Update successfully"));
    EXPECT_EQ(outcome["updateState"].toInt(), 64);

    // A failure carries its error as every failure does, and what the update left.
    std::string broken = test::imageText(3, 4, 8000);
    // Always changes the character and keeps the length: an 'A' becomes 'B', and anything else,
    // such as '0', becomes 'A'. Writing 'A' without looking would leave the image intact if one
    // stood there already.
    broken[30] = broken[30] == 'A' ? 'B' : 'A';
    dir.writeFile("broken.hex", broken);
    // No latency this time, as nothing is watched while the child runs.
    const test::ChildOutcome refused =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"update", "--json", "--image", "broken.hex"},
                           {"QVCTRL_DEVICE=simulator:qvb-r2"})
            .finish();
    EXPECT_EQ(refused.code, cli::kServerError);
    const test::Json failed = test::Json::parse(refused.out);
    EXPECT_EQ(failed["error"]["kind"].toString(), std::string("server-error"));
    EXPECT_NE(failed["error"]["message"].toString().find("marker or checksum"), std::string::npos);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Makes the update clock's sleep return at once, so that updates run in process do not wait in
// real time. GoogleTest builds a new fixture for each test, so each has its own folder.
class CliLogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the sleep is replaced. In the other order the empty sleep would be saved,
        // and TearDown would hand it on to later tests.
        saved = updateClock();
        updateClock().sleep = [](std::chrono::milliseconds) {};
    }
    void TearDown() override { updateClock() = saved; }
    test::TempWorkDir dir;
    UpdateClock saved;
};

#ifndef _WIN32
// Logs that were said to be written are written: a folder where no file can
// be made, or a log that is a link to a full device, is exit 8, said so, and
// no "logs:" line claims otherwise. A folder given to import is a file error.
TEST_F(CliLogs, LogsThatCannotBeWrittenAreSaid) {
    SimulatedController controller;
    std::filesystem::create_directory(dir.path() + "/full");
    // /dev/full opens normally and fails on writing with "no space left", so a check of the open
    // alone would miss it. The link bears the log's own name, so the selftest writes through it.
    std::filesystem::create_symlink("/dev/full", dir.path() + "/full/tp test.log");
    for (const char* folder : {"/proc", "full"}) {
        const Result result = run({"selftest", "--log-dir", folder});
        EXPECT_EQ(result.code, cli::kFileError) << folder << ": " << result.err;
        EXPECT_NE(result.err.find("the test's logs could not be written"), std::string::npos) << result.err;
        // The colon matters: "the test's logs could not be written" contains "logs " but not
        // "logs: ", so the error itself does not trip this check.
        EXPECT_EQ(result.err.find("logs: "), std::string::npos) << result.err;
    }
    // On Linux a folder can be opened for reading and fails only when read, so a successful open
    // does not prove that there is a file to import.
    std::filesystem::create_directory(dir.path() + "/settings.conf");
    const Result imported = run({"params", "import", "settings.conf"});
    EXPECT_EQ(imported.code, cli::kFileError) << imported.err;
    EXPECT_NE(imported.err.find("is a folder"), std::string::npos) << imported.err;
}
#endif

// selftest and update say where their logs and note went; --log-dir puts
// them elsewhere, while the files a command names stay where they were.
TEST_F(CliLogs, TheLogsAreNamedAndGoWhereAsked) {
    // As the platform writes a path (backslashes on Windows).
    const auto shown = [this](const std::string& relative) {
        // Gives the full path: with a work folder /tmp/x, "logs/tp test.log" becomes
        // "/tmp/x/logs/tp test.log". make_preferred then turns the separators into the platform's
        // own.
        return (std::filesystem::path(dir.path()) / relative).make_preferred().string();
    };
    std::filesystem::create_directory(dir.path() + "/logs");
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    {
        // The block ends this controller before the next one, of another profile, is built.
        SimulatedController controller;
        Result result = run({"selftest"});
        EXPECT_NE(result.err.find("logs: " + shown("tp test.log") + ", " + shown("test tp data.log")), std::string::npos)
            << result.err;
        result = run({"selftest", "--log-dir", "logs"});
        EXPECT_EQ(result.code, cli::kOk) << result.err;
        EXPECT_NE(result.err.find("logs: " + shown("logs/tp test.log")), std::string::npos) << result.err;
        EXPECT_TRUE(std::filesystem::exists(dir.path() + "/logs/test tp data.log"));
        // --log-dir must not work by leaving the process in another folder; in process, such a
        // move would also misdirect the relative names used below.
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.path()));
    }
    {
        SimulatedController controller("qvb-r2");
        // Takes out the simulated loader's own delay, which is set apart from the clock that the
        // fixture replaces.
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        // user.hex lies in the work folder and not in logs, so success shows that --log-dir does
        // not change where the image is looked for.
        const Result result = run({"update", "--image", "user.hex", "--log-dir", "logs"});
        EXPECT_EQ(result.code, cli::kOk) << result.err;
        // Only the beginning of the note's name is fixed; whatever follows "qvctrl" is left open.
        EXPECT_NE(result.err.find("backup note " + shown("logs/confback/qvctrl")), std::string::npos)
            << result.err;
        // A default-constructed iterator marks the end, so the distance is the number of entries:
        // one update leaves exactly one note.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "/logs/confback"),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.path()));
    }
    SimulatedController controller;
    // status writes no such logs, so the option is refused as a usage error instead of being
    // ignored.
    EXPECT_EQ(run({"status", "--log-dir", "logs"}).code, cli::kUsage);
    // A missing folder is made (see CliBackupNotes); a file is no folder.
    dir.writeFile("a-file", "x");
    // The name exists but is a plain file, so the logs cannot go inside it; that is a file error
    // and not a usage error, as the command line itself is well formed.
    EXPECT_EQ(run({"selftest", "--log-dir", "a-file"}).code, cli::kFileError);
}

}  // namespace
}  // namespace qv
