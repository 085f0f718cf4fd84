// qvctrl-cli's commands in process, through the simulator (and the local
// firmware server); JSON output is parsed back with Qt's parser.
#include "device/platform_error.h"
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#include <thread>

#include "update/server_settings.h"
#include "device/protocol.h"
#include "device/status_commands.h"
#include "diagnostics/sensor_test.h"
#include "diagnostics/sensor_test_steps.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/cli_run.h"
#include "support/firmware_image.h"
#include "support/firmware_server.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "update/server_request.h"
#include "update/update_procedure.h"

namespace qv {
namespace {

using test::SimulatedController;

using test::Result;
using test::run;
using test::imageText;

// Tests here call the command line in this process through run(), which hands back the exit code
// and the text of both output streams. A SimulatedController declared in the test body is what
// those calls find, so it has to be in scope before the first run() and stay there until the last.
class Cli : public ::testing::Test {
protected:
    // Commands get bare file names such as a.conf and the tests read them back through dir, so the
    // working directory is this folder for the length of a test. As a fixture member it outlives
    // the controllers, which are locals of the test body.
    test::TempWorkDir dir;
};

// Walks through the simulator's own profile table, so a profile added there is tested without a
// change here. Expected values come from the same profile the controller was built from.
TEST_F(Cli, StatusOfEachProfile) {
    for (const sim::SimulatorProfile& profile : sim::simulatorProfiles()) {
        SimulatedController controller(profile);
        const Result result = run({"status", "--json"});
        const test::Json status = result.json();
        if (profile.startsInLoader) {
            // A loader answers with its identity only; the sensor counts are not known.
            EXPECT_EQ(result.code, cli::kOk) << profile.name << result.err;
            // A loader still reports a device kind, and it follows from the product id: 0x5001
            // gives 10, every other loader id in the table gives 9. The continue below skips the
            // checks of fields a loader cannot fill.
            EXPECT_EQ(status["deviceKind"].toInt(), profile.loaderProductId == 0x5001 ? 10 : 9) << profile.name;
            continue;
        }
        // A fatal check, unlike the one for loaders: the field comparisons below make no sense
        // without a status document. It ends the test, so profiles after the failing one are not
        // tried.
        ASSERT_EQ(result.code, cli::kOk) << profile.name << result.err;
        // Line and release are separate JSON fields, but the identity text starts with both run
        // together: "QVB" and "R3" have to give its first five characters, "QVBR3".
        EXPECT_EQ(status["productLine"].toString() + status["productRelease"].toString(),
                  profile.identityText.substr(0, 5))
            << profile.name;
        EXPECT_EQ(status["sensorCountX"].toInt(), profile.sensorCountX) << profile.name;
        EXPECT_EQ(status["sensorCountY"].toInt(), profile.sensorCountY) << profile.name;
        EXPECT_EQ(status["userVersion"].toString(),
                  std::to_string(profile.userVersionMajor) + "." + std::to_string(profile.userVersionMinor))
            << profile.name;
        EXPECT_EQ(status["userPlusCore"].toBool(), profile.userPlusCore) << profile.name;
        EXPECT_EQ(status["framesPerSecond"].toInt(), profile.framesPerSecond) << profile.name;
        EXPECT_EQ(status["info"].toString(), profile.infoText) << profile.name;
    }
}

// The text form is checked line by line, not as a whole, so other lines may be added to it. Each
// sample ends in a line feed, so extra text after a value fails the test.
TEST_F(Cli, StatusAsText) {
    SimulatedController controller("qvb-r3-abc");
    const Result result = run({"status"});
    ASSERT_EQ(result.code, cli::kOk);
    for (const char* line : {"product        QVBR3 (device kind 11)\n", "sensors        X 80, Y 142\n",
                             "customer       ABC\n", "foil           size 120, layout B\n"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
}

// Takes one controller through three states: open to all, refused by the system, and unplugged.
// The list command has to tell the last two apart by its exit code.
TEST_F(Cli, ListShowsTheControllerAndWhyItCannotBeOpened) {
    SimulatedController controller;
    Result result = run({"list", "--json"});
    ASSERT_EQ(result.code, cli::kOk);
    const test::Json listed = result.json()["controllers"];
    // The single controller is listed as two interfaces, and the one that takes configuration
    // comes second. The size is checked first because the next line reads index 1.
    ASSERT_EQ(listed.size(), 2);
    const test::Json config = listed[1];
    EXPECT_TRUE(config["configurationCollection"].toBool());
    EXPECT_TRUE(config["opens"].toBool());
    EXPECT_EQ(config["vendorId"].toString(), std::string("0x0547"));
    EXPECT_EQ(config["productId"].toString(), std::string("0x3003"));

    // A refused controller is still listed, with the advice in the listing itself on standard
    // output. The status command has no result to print, so there the same advice goes to standard
    // error. Both end with the same exit code.
    controller.simulator().setOpenError(permissionDeniedError());
    result = run({"list"});
    EXPECT_EQ(result.code, cli::kPermissionDenied);
    EXPECT_NE(result.out.find(permissionAdvice()), std::string::npos) << result.out;
    result = run({"status"});
    EXPECT_EQ(result.code, cli::kPermissionDenied);
    EXPECT_NE(result.err.find(permissionAdvice()), std::string::npos);
#ifndef _WIN32
    EXPECT_NE(result.err.find("Linux permissions"), std::string::npos);
#endif

    // The refusal is cleared before the unplug. Otherwise the codes below could come from the open
    // error that was still set rather than from the missing controller.
    controller.simulator().setOpenError(0);
    controller.simulator().unplug();
    EXPECT_EQ(run({"status"}).code, cli::kNoController);
    EXPECT_EQ(run({"list"}).code, cli::kNoController);
}

// Values are compared with the simulator's own settings, not just with what the program prints, so
// a get that repeats a stale value or a set that only claims to work is noticed.
TEST_F(Cli, ParametersGetAndSet) {
    SimulatedController controller;
    Result result = run({"params", "get", "--json"});
    ASSERT_EQ(result.code, cli::kOk);
    const test::Json parameters = result.json()["parameters"];
    EXPECT_EQ(parameters.size(), 30);
    EXPECT_EQ(parameters["PARAM_DEFAULT_THRESAHOLD"].toInt(), controller.simulator().settings().threshold);

    // The get above has already talked to the controller. Emptying the log here makes the counts
    // below cover the refused set alone.
    controller.simulator().clearLog();
    // The first assignment is good and the second is out of range, 2 where 0 or 1 is allowed. All
    // assignments have to be checked before the first is sent, so the good one must not reach the
    // controller either.
    result = run({"params", "set", "ERASER_AREA=12", "EDGE_ENHANCE_ENABLE=2"});
    EXPECT_EQ(result.code, cli::kBadValue);
    EXPECT_NE(result.err.find("EDGE_ENHANCE_ENABLE=2: Integer range from 0 or 1"), std::string::npos) << result.err;
    for (int code : {0x04, 0x0F, 0x03}) {
        EXPECT_EQ(controller.requestCount(code), 0) << code;
    }
    // An unknown name and a value that is no number give the same code as a value out of range:
    // the command line itself was well formed, so none of them is a usage error.
    EXPECT_EQ(run({"params", "set", "NO_SUCH_KEY=1"}).code, cli::kBadValue);
    EXPECT_EQ(run({"params", "set", "ERASER_AREA=abc"}).code, cli::kBadValue);
    EXPECT_EQ(run({"params", "get", "NO_SUCH_KEY"}).code, cli::kBadValue);

    // The assignment that was refused together with a bad one now goes through. The threshold is
    // checked inside the simulator, the eraser area by a second command that reads it back.
    result = run({"params", "set", "ERASER_AREA=12", "PARAM_DEFAULT_THRESAHOLD=25"});
    ASSERT_EQ(result.code, cli::kOk) << result.err;
    EXPECT_EQ(controller.simulator().settings().threshold, 25);
    EXPECT_EQ(run({"params", "get", "ERASER_AREA"}).out, "ERASER_AREA=12\n");
}

// Exports, imports the same file and exports again. Any value that is rounded, dropped or written
// differently on the way shows up as a difference between a.conf and b.conf.
TEST_F(Cli, ExportAndImportRoundTripByteForByte) {
    SimulatedController controller;
    ASSERT_EQ(run({"params", "export", "a.conf"}).code, cli::kOk);
    const std::string exported = dir.readFile("a.conf");
    // Two exports that were both empty would compare equal, so the first is checked for a known
    // parameter before it is used as the measure.
    ASSERT_NE(exported.find("PARAM_DEFAULT_THRESAHOLD="), std::string::npos);
    ASSERT_EQ(run({"params", "import", "a.conf"}).code, cli::kOk);
    ASSERT_EQ(run({"params", "export", "b.conf"}).code, cli::kOk);
    EXPECT_EQ(dir.readFile("b.conf"), exported);

    // An edited file changes the controller; a broken one changes nothing.
    dir.writeFile("edited.conf", "PARAM_DEFAULT_THRESAHOLD=17\nERASER_AREA = 40\n");
    // The file names just two parameters, one of them with spaces around the equals sign. An
    // import therefore accepts a partial file and does not need the exact form that an export
    // writes.
    ASSERT_EQ(run({"params", "import", "edited.conf"}).code, cli::kOk);
    EXPECT_EQ(controller.simulator().settings().threshold, 17);
    // The first line is valid and would set 18, the second breaks its range. The threshold must
    // still be 17 afterwards, so the whole file is checked before anything is written.
    dir.writeFile("broken.conf", "PARAM_DEFAULT_THRESAHOLD=18\nEDGE_ENHANCE_ENABLE=7\n");
    EXPECT_EQ(run({"params", "import", "broken.conf"}).code, cli::kBadValue);
    EXPECT_EQ(controller.simulator().settings().threshold, 17);
    // A file that cannot be read and one that cannot be created share an exit code of their own,
    // apart from the one for a bad value inside a readable file.
    EXPECT_EQ(run({"params", "import", "missing.conf"}).code, cli::kFileError);
    EXPECT_EQ(run({"params", "export", "no/such/folder/x.conf"}).code, cli::kFileError);
}

// --dry-run says what would change and sends nothing; the real run says
// the same changes and sends them.
TEST_F(Cli, DryRunShowsTheChangesAndSendsNothing) {
    SimulatedController controller;
    // The present values are read first and the cases are built from them, so the test does not
    // depend on the defaults of the simulator's profile.
    const int threshold = controller.simulator().settings().threshold;
    const std::string before = run({"params", "get", "ERASER_AREA"}).out;
    ASSERT_EQ(before.rfind("ERASER_AREA=", 0), 0u) << before;
    // "ERASER_AREA=" is 12 characters long, so the number starts at index 12; the check above has
    // made sure of that prefix. The conversion stops at the line feed.
    const int eraser = std::stoi(before.substr(12));
    // Mixes a lower-case key with a new value, a key whose value is already set, and an unknown
    // key. The import is expected to succeed with one change: case does not matter, and an unknown
    // key in a file is passed over, whereas params set refuses one.
    dir.writeFile("wanted.conf", "param_default_thresahold = " + std::to_string(threshold + 3) +
                                     "\nERASER_AREA=" + std::to_string(eraser) + "\nNO_SUCH=1\n");
    // A case holds the command without its options, because it is run twice: once with --dry-run
    // and --json, once with --dry-run alone. The flag also gives the expected number of changes,
    // one or none.
    struct Case {
        std::vector<std::string> args;
        bool changes;  // the threshold is among the changes
    } cases[] = {
        {{"params", "set", "PARAM_DEFAULT_THRESAHOLD=" + std::to_string(threshold + 3),
          "ERASER_AREA=" + std::to_string(eraser)}, true},
        {{"params", "import", "wanted.conf"}, true},
        // Set and set back within one call: nothing differs.
        {{"params", "set", "PARAM_DEFAULT_THRESAHOLD=1", "PARAM_DEFAULT_THRESAHOLD=" + std::to_string(threshold)},
         false},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty log, since the text run of the case before has read from
        // the controller too.
        controller.simulator().clearLog();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--dry-run", "--json"});
        const Result dry = run(args);
        ASSERT_EQ(dry.code, cli::kOk) << c.args[1] << dry.err;
        const test::Json doc = dry.json();
        EXPECT_TRUE(doc["dryRun"].toBool());
        // With a threshold of 20, the first two cases go from 20 to 23 and leave the eraser area
        // equal, so one entry remains. In the third, the threshold becomes 1 and then 20 again:
        // the last assignment counts, and the list is empty.
        EXPECT_EQ(doc["changes"].size(), c.changes ? 1 : 0) << dry.out;
        EXPECT_FALSE(doc["changes"]["ERASER_AREA"].valid()) << "an equal value is no change: " << dry.out;
        if (c.changes) {
            EXPECT_EQ(doc["changes"]["PARAM_DEFAULT_THRESAHOLD"]["before"].toInt(), threshold) << dry.out;
            EXPECT_EQ(doc["changes"]["PARAM_DEFAULT_THRESAHOLD"]["after"].toInt(), threshold + 3) << dry.out;
        }
        // Reading the present values is allowed, since the changes are worked out from them. These
        // are the same three request codes that the refused set must not cause in
        // ParametersGetAndSet.
        for (int code : {0x04, 0x0F, 0x03}) {
            EXPECT_EQ(controller.requestCount(code), 0) << c.args[1] << ": nothing is sent, code " << code;
        }
        EXPECT_EQ(controller.simulator().settings().threshold, threshold);
        std::vector<std::string> asText = c.args;
        asText.push_back("--dry-run");
        const Result text = run(asText);
        // The text form names the parameter with its old and new value, or says in words that
        // nothing differs, so that an empty answer is not mistaken for a failure.
        EXPECT_NE(text.out.find(c.changes ? "PARAM_DEFAULT_THRESAHOLD: " + std::to_string(threshold) + " -> " +
                                                std::to_string(threshold + 3)
                                          : std::string("nothing would change")),
                  std::string::npos)
            << text.out;
    }
    // The real run reports the same change, and makes it.
    const Result real = run({"params", "import", "wanted.conf", "--json"});
    // The file is the one the dry run read, and the threshold is still the old one, so the report
    // has to match the dry run's. Only then is the simulator checked for the new value.
    ASSERT_EQ(real.code, cli::kOk) << real.err;
    EXPECT_EQ(real.json()["changes"]["PARAM_DEFAULT_THRESAHOLD"]["after"].toInt(), threshold + 3) << real.out;
    EXPECT_EQ(controller.simulator().settings().threshold, threshold + 3);
    // A value that breaks a rule fails the dry run as it fails the real one.
    EXPECT_EQ(run({"params", "set", "EDGE_ENHANCE_ENABLE=7", "--dry-run"}).code, cli::kBadValue);
#ifndef _WIN32
    // A pipe where the file should be is refused before the controller is
    // taken: reading it would wait, holding the controller, for a writer.
    ASSERT_EQ(::mkfifo("pipe.conf", 0600), 0);
    // Emptied so that the count below speaks for this command alone; the runs before it have asked
    // for the status many times.
    controller.simulator().clearLog();
    const Result piped = run({"params", "import", "pipe.conf", "--dry-run"});
    EXPECT_EQ(piped.code, cli::kFileError);
    EXPECT_NE(piped.err.find("pipe.conf is not a regular file"), std::string::npos) << piped.err;
    EXPECT_EQ(controller.requestCount(kReadStatus), 0) << "the controller was not even asked";
#endif
    // Neither command writes anything, so a dry run of it has no meaning. The option is refused as
    // wrong usage rather than silently ignored.
    EXPECT_EQ(run({"params", "get", "--dry-run"}).code, cli::kUsage);
    EXPECT_EQ(run({"status", "--dry-run"}).code, cli::kUsage);
}

// On every platform: --output takes the place of a file that is there (the
// collector's file from the last run), and leaves nothing beside it.
TEST_F(Cli, MetricsReplaceTheLastFile) {
    SimulatedController controller;
    dir.writeFile("qvctrl.prom", "the last run's\n");
    // The first round replaces a file written by hand, the second one the command's own output. An
    // existing file must not be an error in either case.
    for (int run_ = 0; run_ < 2; ++run_) {
        const Result written = run({"metrics", "--output", "qvctrl.prom"});
        ASSERT_EQ(written.code, cli::kOk) << written.err;
        // With --output the metrics go to the file alone; nothing is repeated on standard output.
        EXPECT_EQ(written.out, "");
    }
    const std::string text = dir.readFile("qvctrl.prom");
    // The file has to equal what the same command prints without --output. This holds only while
    // the metrics carry nothing that changes from call to call, such as a time of writing.
    EXPECT_EQ(text, run({"metrics"}).out);
    // The line feeds at both ends make this match a whole line, so neither a longer metric name
    // nor a longer number passes.
    EXPECT_NE(text.find("\nqvctrl_controller_frames_per_second{location=\"sim-port:1\"} 60\n"), std::string::npos)
        << text;
    // Looks at the folder itself instead of asking for a certain temporary name: whatever is left
    // beside the output makes the list differ.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"qvctrl.prom"});
}

// Two panels of different size are used, so a swapped X and Y or a size fixed in the code is
// noticed. Both kinds of frame have to have the same shape.
TEST_F(Cli, FrameSizes) {
    for (const char* profile : {"qvb-r3", "qvm-r1"}) {
        SimulatedController controller(profile);
        const auto& p = test::profileNamed(profile);
        for (const char* kind : {"raw", "signed"}) {
            const Result result = run({"frame", kind, "--count", "2", "--json"});
            ASSERT_EQ(result.code, cli::kOk) << profile << kind;
            const test::Json frame = result.json();
            EXPECT_EQ(frame["sensorCountX"].toInt(), p.sensorCountX);
            const test::Json frames = frame["frames"];
            ASSERT_EQ(frames.size(), 2);
            // The JSON is nested as frame, then Y line, then X value. The outer length is
            // therefore the Y count and the length of one row the X count.
            const test::Json rows = frames[0];
            EXPECT_EQ(rows.size(), p.sensorCountY) << profile << kind;
            EXPECT_EQ(rows[0].size(), p.sensorCountX) << profile << kind;
        }
        // CSV: Y lines of X values.
        const Result csv = run({"frame", "raw"});
        EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), p.sensorCountY);
        // Values are separated by commas, with none at the end: a line of 80 values has 79 commas.
        // Only the first line is counted; the check above gives the number of lines.
        EXPECT_EQ(std::count(csv.out.begin(), csv.out.begin() + csv.out.find('\n'), ','), p.sensorCountX - 1);
    }
}

// A result that never reached standard output is no success: closed or
// full, the command says so and ends with exit code 8, with --json too.
TEST_F(Cli, AResultThatCannotBeWrittenIsNoSuccess) {
    // The streams are made here and given to runCli directly, because run() collects the output
    // and so cannot stand in for one that fails.
    SimulatedController controller;
    for (const bool json : {false, true}) {
        for (const char* command : {"status", "touches", "list"}) {
            std::ostream lost(nullptr);  // every write fails, as into a closed descriptor
            std::ostringstream err;
            std::vector<std::string> args = {command};
            if (json) args.push_back("--json");
            // The controller works and each command succeeds as far as its own task goes. The code
            // has to come from checking the output stream after writing, in the text form and in
            // the JSON form alike.
            EXPECT_EQ(cli::runCli(args, lost, err), cli::kFileError) << command;
            EXPECT_NE(err.str().find("standard output could not be written; the result is lost"), std::string::npos)
                << command << ": " << err.str();
        }
    }
}

// Two fingers with different coordinates show that the order is kept and X and Y are not
// exchanged. The text form is one "x,y" line per finger and nothing else.
TEST_F(Cli, Touches) {
    SimulatedController controller;
    controller.simulator().setTouches({{100, 200}, {4000, 3000}});
    const Result result = run({"touches", "--json"});
    ASSERT_EQ(result.code, cli::kOk);
    const test::Json touches = result.json()["touches"];
    ASSERT_EQ(touches.size(), 2);
    EXPECT_EQ(touches[1]["x"].toInt(), 4000);
    EXPECT_EQ(run({"touches"}).out, "100,200\n4000,3000\n");
}

TEST_F(Cli, SelfTestPassAndFail) {
    {
        // Each block has a controller of its own, which is gone at the closing brace. Without
        // that, two simulated controllers would exist at once in the second half.
        SimulatedController controller;
        const Result result = run({"selftest", "--json"});
        EXPECT_EQ(result.code, cli::kOk) << result.err;
        EXPECT_EQ(result.json()["result"].toString(), std::string("pass"));
        EXPECT_EQ(result.json()["reason"].toString(), std::string("Pass"));
        EXPECT_NE(dir.readFile("tp test.log").find("sensor_test_line OK"), std::string::npos);
    }
    {
        // This profile has a fault built in, so the test has a known finding: sensor X 40. A
        // failed panel gives its own exit code, so that a script can tell it from a test that
        // could not be run.
        SimulatedController controller("qvb-r3-broken-sensor");
        const Result result = run({"selftest"});
        EXPECT_EQ(result.code, cli::kTestFailed);
        EXPECT_EQ(result.out.substr(0, 7), "Failed\n");
        // In words, the log's token beside them; the log keeps the token.
        EXPECT_NE(result.out.find("  sensor X 40 is broken: it reads low on the first three Y lines  "
                                  "[sensor_broken_recognize -1: 3]\n"),
                  std::string::npos)
            << result.out;
        // The log is written with the line ends of the platform, so the expected text is converted
        // before it is searched for.
        EXPECT_NE(dir.readFile("tp test.log").find(test::platformText("sensor_broken_recognize -1: 3\n")), std::string::npos);
        // A search from the end that starts at position 0 can only match at the very beginning.
        // The data log therefore has to open with the X and Y sensor counts.
        EXPECT_EQ(dir.readFile("test tp data.log").rfind(test::platformText("80 142\n"), 0), 0u);
        const Result json = run({"selftest", "--json"});
        EXPECT_EQ(json.code, cli::kTestFailed);
        const test::Json document = json.json();
        // The two lists run in parallel: entry 0 of one is the log's token, entry 0 of the other
        // the same finding as a sentence.
        EXPECT_EQ(document["findings"][0].toString(), std::string("sensor_broken_recognize -1: 3"));
        EXPECT_EQ(document["findingsInWords"][0].toString(),
                  std::string("sensor X 40 is broken: it reads low on the first three Y lines"));
        // The failure, not where the logs went.
        EXPECT_EQ(document["error"]["message"].toString().rfind("the panel failed the sensor test: sensor X 40 is broken", 0),
                  0u)
            << json.out;
        std::error_code error;
        // Compares the files, not the spelling of their paths, so a relative path or a link in the
        // temporary folder's path does not matter. With the error argument a missing file gives
        // false instead of an exception.
        EXPECT_TRUE(std::filesystem::equivalent(document["logs"][0].toString(), dir.path() + "/tp test.log", error))
            << json.out;
    }
}

// A test frame that never gets ready: the wait is bounded, the controller
// gets its scan setting back and leaves the test scan, the log says why.
// One controller, tested again and again (a technician repeats a test
// after cleaning the frame): every test starts as the first did.
TEST_F(Cli, ASelfTestRunsAgainOnTheSameController) {
    for (const char* profile : {"qvb-r3", "qvb-r2", "qva-r1", "qvm-r1", "legacy"}) {
        SimulatedController controller(profile);
        // The controller is made outside this loop on purpose. State left behind by one test, such
        // as a changed scan setting, would show in round 2 or 3.
        for (int round = 1; round <= 3; ++round) {
            const Result tested = run({"selftest", "--json"});
            EXPECT_EQ(tested.code, cli::kOk) << profile << " round " << round << ": " << tested.out << tested.err;
            EXPECT_EQ(tested.json()["result"].toString(), "pass") << profile << " round " << round;
        }
        EXPECT_FALSE(controller.simulator().inTestScan()) << profile << ": left in its test scan";
    }
}

// Calls the self test below the command line, because the wait is then a function of the test's
// own. It counts instead of sleeping, so the full number of polls passes at once.
TEST_F(Cli, ASelfTestThatNeverGetsReadyGivesTheControllerBack) {
    SimulatedController controller;
    ControllerState& state = controller.state();
    // The state has to know the controller before the test starts: the scan setting saved below is
    // the one these reads brought in.
    ASSERT_EQ(readStatus(state), 1);
    ASSERT_EQ(readIdentity(state), 1);
    const int saved = state.scanSetting;
    // If the controller already had the test's setting, the comparison at the end would succeed
    // even if nothing had been put back.
    ASSERT_NE(saved, kQvbTestScanSetting);
    controller.simulator().setTestReadyAfter(-1);
    int waits = 0;
    const SelfTestRun test = runSelfTest(state, [&waits] { ++waits; });
    EXPECT_EQ(test.outcome, SelfTestRun::NeverReady);
    // One wait for each poll and then the end: the test neither gives up early nor goes on for
    // longer than the limit.
    EXPECT_EQ(waits, kTestReadyPolls);
    EXPECT_FALSE(controller.simulator().inTestScan());
    EXPECT_EQ(controller.simulator().settings().scanSetting, saved);
    EXPECT_EQ(dir.readFile("tp test.log"), test::platformText(std::string(kTestNeverReadyLine) + "\n"));
}

// A controller is present, so none of these codes can come from a missing one. Asking for help is
// the one call here that counts as a success.
TEST_F(Cli, UsageErrors) {
    SimulatedController controller;
    EXPECT_EQ(run({}).code, cli::kUsage);
    EXPECT_EQ(run({"frobnicate"}).code, cli::kUsage);
    EXPECT_EQ(run({"status", "--no-such-option"}).code, cli::kUsage);
    EXPECT_EQ(run({"frame", "sideways"}).code, cli::kUsage);
    EXPECT_EQ(run({"frame", "raw", "--count", "0"}).code, cli::kUsage);
    EXPECT_EQ(run({"params"}).code, cli::kUsage);
    EXPECT_EQ(run({"--help"}).code, cli::kOk);
}

// The pauses of an update run on a clock shared by the whole process. This fixture replaces just
// its sleep function, so updates run through without real waiting.
class CliFirmware : public Cli {
protected:
    void SetUp() override {
        saved = updateClock();
        updateClock().sleep = [](std::chrono::milliseconds) {};
    }
    // Put back after each test, since later tests in the same process would otherwise run with a
    // clock that does not wait.
    void TearDown() override { updateClock() = saved; }
    UpdateClock saved;
};

TEST_F(CliFirmware, UpdateFromLocalImageFiles) {
    // The first two arguments are the major and minor version that the controller reports after
    // the update: 3.4 for the user image here, 4.2 for the core image below.
    dir.writeFile("user.hex", imageText(3, 4, 8000));
    dir.writeFile("core.hex", imageText(4, 2, 7000));
    {
        SimulatedController controller("qvb-r2");  // user image only
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        const Result result = run({"update", "--image", "user.hex"});
        ASSERT_EQ(result.code, cli::kOk) << result.err;
        // Progress goes to standard error and the final line alone to standard output, so a script
        // can read the result without sorting out percentages.
        EXPECT_NE(result.err.find("40% writing the user image\n"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "Update successfully\n");
        EXPECT_NE(result.out.find("Update successfully\n"), std::string::npos);
        EXPECT_EQ(controller.simulator().userVersionMajor(), 3);
        EXPECT_EQ(controller.simulator().userVersionMinor(), 4);
    }
    {
        SimulatedController controller("qvb-r3");
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        // This profile needs both images. Its user image is fine by itself, but writing one
        // without the other is refused, and the message names the option that was left out.
        Result result = run({"update", "--image", "user.hex"});
        EXPECT_EQ(result.code, cli::kUsage);
        EXPECT_NE(result.err.find("--core-image"), std::string::npos);
        EXPECT_EQ(controller.requestCount(0x59), 0);  // never switched to its loader
    }
    {
        SimulatedController controller("qvb-r3");
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        const Result result = run({"update", "--image", "user.hex", "--core-image", "core.hex"});
        ASSERT_EQ(result.code, cli::kOk) << result.err;
        EXPECT_EQ(controller.simulator().coreVersionMajor(), 4);
    }
    {
        std::string broken = imageText(3, 4, 8000);
        // Puts an A at this place, or a B if there is an A already. A fixed letter could be the
        // one that is there, and the image would still be good.
        broken[30] = broken[30] == 'A' ? 'B' : 'A';
        dir.writeFile("broken.hex", broken);
        SimulatedController controller("qvb-r2");
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        const Result result = run({"update", "--image", "broken.hex"});
        EXPECT_EQ(result.code, cli::kServerError);
        EXPECT_NE(result.err.find("marker or checksum"), std::string::npos) << result.err;
        // The image is checked as a whole before the controller is asked to change over, so a bad
        // file leaves it running its present firmware.
        EXPECT_EQ(controller.requestCount(0x59), 0);
    }
}

TEST_F(CliFirmware, CheckUpdateAndBundleAgainstTheServer) {
    // Unusual enough that a piece of it can be searched for at the end: if it turns up in the
    // bundle or the output, it can only have come from here.
    const std::string password = "Cli-Zq8-unmistakable";
    test::FirmwareServerProcess server(password);
    ASSERT_TRUE(server.ready());
    FirmwareServerSettings settings;
    settings.baseAddress = server.baseAddress();
    settings.user = "demo";
    settings.caFile = server.caFile();
    // The settings hold a function that gives the password when it is asked for, not the password
    // as a field. The copy in the lambda keeps it valid on its own.
    settings.passwordSource = [password] { return password; };
    setFirmwareServerSettings(settings);

    SimulatedController controller;
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    Result result = run({"check", "--json"});
    ASSERT_EQ(result.code, cli::kOk) << result.err;
    EXPECT_EQ(result.json()["result"].toString(), std::string("available"));
    EXPECT_EQ(result.json()["reason"].toString(), std::string("newer firmware available"));
    EXPECT_EQ(result.json()["serverVersion"].toString(), std::string("2.7"));

    // Without --image the firmware comes from the server. The version offered above was 2.7, so
    // the major version has to be 2 afterwards.
    result = run({"update"});
    ASSERT_EQ(result.code, cli::kOk) << result.err;
    EXPECT_EQ(controller.simulator().userVersionMajor(), 2);

    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A predictable name next to the output is never written through.
    dir.writeFile("victim.txt", "untouched");
    // (Where a link cannot be made, as under Wine, there is none to follow.)
    std::error_code noLink;
    std::filesystem::create_symlink(dir.path() + "/victim.txt", dir.path() + "/support.txt.parameters.tmp", noLink);
    result = run({"bundle", "support.txt"});
    ASSERT_EQ(result.code, cli::kOk) << result.err;
    const std::string bundle = dir.readFile("support.txt");
    for (const char* section : {"== controller ==", "== parameters ==", "== start-up log ==",
                                "== HID interfaces of supported controllers ==", "== last reports on the link"}) {
        EXPECT_NE(bundle.find(section), std::string::npos) << section;
    }
    // One kind of line end all through, this platform's, the parameters'
    // own CR LF included.
    const auto withoutCr = [](std::string text) {
        // Takes out every CR, which leaves plain line feeds whatever mixture the text had.
        // Converting that to the platform's form again gives the only text the bundle may equal; a
        // single stray CR on Linux makes the two differ.
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    EXPECT_EQ(bundle, test::platformText(withoutCr(bundle)));
    EXPECT_NE(bundle.find(test::platformText("0x50 readStatus sent\n")), std::string::npos);
    EXPECT_EQ(dir.readFile("victim.txt"), "untouched");
    // The export is made after the bundle and nothing is changed in between, so the parameters
    // section has to hold the same text, apart from the line ends.
    ASSERT_EQ(run({"params", "export", "exported.conf"}).code, cli::kOk);
    EXPECT_NE(bundle.find(test::platformText("== parameters ==\n" + withoutCr(dir.readFile("exported.conf")) +
                                             "\n== start-up log ==")),
              std::string::npos);
    EXPECT_EQ(bundle.find("Zq8"), std::string::npos);
    EXPECT_EQ(result.out.find("Zq8"), std::string::npos);

    // A server that names 0.9 has older firmware: not newer, no network error.
    settings.user = "fault-old-version";
    setFirmwareServerSettings(settings);
    // The code says that the server was asked and answered, not that there is something to
    // install.
    EXPECT_EQ(run({"check"}).code, cli::kOk);
}

// The folder the user's qvctrl.ini is read from, as a variable for a child.
std::string settingsFolderVariable(const std::string& folder) {
#ifdef _WIN32
    return "APPDATA=" + folder;
#else
    // The value is the parent folder. The program's own file lies below it, at qvctrl/qvctrl.ini,
    // which is where the tests below write it.
    return "XDG_CONFIG_HOME=" + folder;
#endif
}

// A server setting that is no use is said by what talks to the server, as
// the window says it, never read as the default in silence; the default is
// used then, and other commands do not read it.
TEST(CliSettings, ASettingThatIsNoNumberIsSaidAndTheDefaultUsed) {
    test::TempWorkDir dir;
    // Each variable is paired with the default that the message has to name, so changing a default
    // in the program means changing it here too.
    const struct {
        const char* variable;
        const char* fallback;
    } cases[] = {{"QVCTRL_SERVER_TIMEOUT", "300"},
                 {"QVCTRL_SERVER_CONNECT_TIMEOUT", "15"},
                 {"QVCTRL_SERVER_LOW_SPEED_TIME", "30"}};
    for (const auto& c : cases) {
        // No server answers at this address: the check ends as a network error.
        const std::vector<std::string> environment = {"QVCTRL_DEVICE=simulator", std::string(c.variable) + "=abc",
                                                      "QVCTRL_SERVER_URL=https://127.0.0.1:9",
                                                      settingsFolderVariable(dir.path())};
        // A child process gets the variables without touching this test's own environment. The
        // settings folder it is given has no qvctrl.ini, so the settings of whoever runs the tests
        // have no influence.
        const test::ChildOutcome checked = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"check"}, environment).finish();
        // The code is that of the failed connection, which shows that the check went on after the
        // warning instead of stopping at the bad value.
        EXPECT_EQ(checked.code, cli::kServerError) << c.variable << ": " << checked.err;
        EXPECT_NE(checked.err.find(std::string("qvctrl-cli: ") + c.variable +
                                   " is \"abc\": not a whole number of seconds (1 to 86400); " + c.fallback +
                                   " is used"),
                  std::string::npos)
            << checked.err;
        // Runs in the same environment, bad value included. This command does not talk to the
        // server, so it succeeds and does not mention the variable.
        const test::ChildOutcome status = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status"}, environment).finish();
        EXPECT_EQ(status.code, cli::kOk);
        EXPECT_EQ(status.err.find("abc"), std::string::npos) << status.err;
    }
}

// A settings file that is a folder, or that begins with a byte order mark:
// read as far as it is a file, never a crash.
TEST(CliSettings, ASettingsFileThatIsAFolderOrHasAByteOrderMark) {
    test::TempWorkDir dir;
    // A byte order mark that was not skipped would become part of the first line, and [server]
    // would not be recognised as a section. With bare CRs taken for ordinary characters, the whole
    // file would be one line. Either way the address would be lost.
    const struct {
        const char* name;
        bool folder;
        const char* text;
        const char* address;  // read from it
        const char* said;     // in the problems
    } cases[] = {
        {"a folder", true, "", "", "is no file; its settings are not read"},
        {"a byte order mark", false, "\xEF\xBB\xBF[server]\r\naddress=https://bom.example\r\n", "https://bom.example", ""},
        // An old Mac editor's line ends, bare CRs: lines all the same.
        {"bare CR line ends", false, "[touchTest]\rlines=true\r[server]\raddress=https://cr.example\rtimeout=30\r",
         "https://cr.example", ""},
    };
    const std::string folder = settingsFolderVariable(dir.path() + "/config");
    // The helper gives "NAME=folder" as a child process needs it. Here the variable is set in this
    // process, so the part before the equals sign is cut out as its name.
    const std::string folderVariable = folder.substr(0, folder.find('='));
    const char* saved = std::getenv(folderVariable.c_str());
    // Copied at once, because the pointer from getenv may no longer be good after the environment
    // is changed below.
    const std::string savedFolder = saved != nullptr ? saved : "";
    test::setEnv(folderVariable.c_str(), (dir.path() + "/config").c_str());
    // The environment goes before the file, so an address set there would hide the one each case
    // reads from its file.
    test::unsetEnv("QVCTRL_SERVER_URL");
    for (const auto& c : cases) {
        // One case puts a folder where the next needs a file of the same name, so everything is
        // cleared away between them.
        std::filesystem::remove_all(dir.path() + "/config");
        std::filesystem::create_directories(dir.path() + "/config/qvctrl");
        if (c.folder) {
            std::filesystem::create_directories(dir.path() + "/config/qvctrl/qvctrl.ini");
        } else {
            dir.writeFile("config/qvctrl/qvctrl.ini", c.text);
        }
        const ServerSettingsReading reading = readServerSettings();
        EXPECT_EQ(reading.settings.baseAddress, c.address) << c.name;
        // An empty text in the table means that the file has to be read without any complaint.
        if (*c.said != '\0') {
            ASSERT_EQ(reading.problems.size(), 1u) << c.name;
            EXPECT_NE(reading.problems[0].find(c.said), std::string::npos) << reading.problems[0];
        } else {
            EXPECT_TRUE(reading.problems.empty()) << c.name;
        }
    }
    if (savedFolder.empty()) {
        test::unsetEnv(folderVariable.c_str());
    } else {
        test::setEnv(folderVariable.c_str(), savedFolder.c_str());
    }
}

// The window's file as Qt writes it: sections, quoted values, lines of any
// length, its own keys beside the server's.
TEST(CliSettings, TheUserFileThenTheEnvironment) {
    test::TempWorkDir dir;
    std::filesystem::create_directories(dir.path() + "/config/qvctrl");
    // Makes the address line well over 150 characters long, so a reader with a short fixed line
    // buffer would cut it off.
    const std::string path = std::string(150, 'p');
    // The address under [General] and the user under [touchTest] are decoys: keys count only in
    // the [server] section. The path of the certificate file has a comma and a space, which is why
    // it stands in quotes, and these must be gone from the value.
    dir.writeFile("config/qvctrl/qvctrl.ini",
                  "[General]\naddress=https://not-this\n\n[touchTest]\nuser=not-this\n\n"
                  "[server]\naddress=https://firmware.example:1443/" + path + "\nuser=fileuser\n"
                  "ca=\"/etc/qvctrl/ca, with a comma.pem\"\nconnectTimeout=7\ntimeout=90\n");
    const char* variables[] = {"QVCTRL_SERVER_URL", "QVCTRL_SERVER_USER", "QVCTRL_SERVER_PASSWORD",
                               "QVCTRL_SERVER_CA", "QVCTRL_SERVER_CONNECT_TIMEOUT", "QVCTRL_SERVER_LOW_SPEED_TIME",
                               "QVCTRL_SERVER_TIMEOUT"};
    // Variables set on the machine that runs the tests would win over the file, so all of them are
    // cleared before the first reading.
    for (const char* variable : variables) test::unsetEnv(variable);
    const std::string folder = settingsFolderVariable(dir.path() + "/config");
    const std::string folderVariable = folder.substr(0, folder.find('='));
    const char* saved = std::getenv(folderVariable.c_str());
    const std::string savedFolder = saved != nullptr ? saved : "";
    test::setEnv(folderVariable.c_str(), (dir.path() + "/config").c_str());
    // The sections that belong to the window are no problem to report; they are simply not the
    // server's.
    EXPECT_EQ(readServerSettings().problems.size(), 0u);
    FirmwareServerSettings settings = readServerSettings().settings;
    EXPECT_EQ(settings.baseAddress, "https://firmware.example:1443/" + path);
    EXPECT_EQ(settings.user, "fileuser");
    EXPECT_EQ(settings.caFile, "/etc/qvctrl/ca, with a comma.pem");
    EXPECT_EQ(settings.connectTimeoutSeconds, 7);
    EXPECT_EQ(settings.transferTimeoutSeconds, 90);
    EXPECT_EQ(settings.passwordSource(), "");  // never from a file

    // Three of the settings are given in the environment. Each replaces its own value alone: the
    // address has no variable here and still comes from the file.
    test::setEnv("QVCTRL_SERVER_USER", "envuser");
    test::setEnv("QVCTRL_SERVER_PASSWORD", "env-secret");
    test::setEnv("QVCTRL_SERVER_TIMEOUT", "45");
    // The settings are read anew, since those read before were a copy made without the variables.
    settings = readServerSettings().settings;
    EXPECT_EQ(settings.transferTimeoutSeconds, 45);
    EXPECT_EQ(settings.user, "envuser");
    EXPECT_EQ(settings.baseAddress, "https://firmware.example:1443/" + path);
    EXPECT_EQ(settings.passwordSource(), "env-secret");
    for (const char* variable : variables) test::unsetEnv(variable);
    if (savedFolder.empty()) {
        test::unsetEnv(folderVariable.c_str());
    } else {
        test::setEnv(folderVariable.c_str(), savedFolder.c_str());
    }
}

// The real program, built for Linux or cross-built for Windows (and run under
// Wine): on the simulator, status --json prints the one document kept in
// tests/cli/fixtures, byte for byte but for the line end.
TEST(CliProgram, StatusIsTheSameDocumentOnEveryPlatform) {
    // Opened as binary so that the bytes are compared as they are kept, without a conversion of
    // line ends on Windows.
    std::ifstream kept(std::string(QVCTRL_SOURCE_DIR) + "/tests/cli/fixtures/status-simulator.json",
                       std::ios::binary);
    std::stringstream expected;
    expected << kept.rdbuf();
    // A file that could not be opened also gives an empty text. This stops the test there, with
    // the cause plain, instead of reporting a difference in the output.
    ASSERT_FALSE(expected.str().empty());
    const test::ChildOutcome status =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status", "--json"}, {"QVCTRL_DEVICE=simulator"}).finish();
    EXPECT_EQ(status.code, cli::kOk) << status.err;
    EXPECT_EQ(status.out, expected.str());
}

// The real program: no display needed, JSON on standard output, exit codes.
TEST(CliProgram, RunsWithoutADisplay) {
#ifdef _WIN32
    GTEST_SKIP() << "a display is an X11 matter; StatusIsTheSameDocumentOnEveryPlatform runs the program on Windows";
#else
    test::TempWorkDir dir;
    // Runs the program through a shell with DISPLAY and QT_QPA_PLATFORM removed, so neither a
    // screen nor a Qt platform set on this machine can help it. Standard error is dropped, which
    // leaves just the JSON to be parsed.
    const auto runProgram = [](const std::string& environment, const std::string& args, std::string& out) {
        const std::string command = "env -u DISPLAY -u QT_QPA_PLATFORM " + environment + " " +
                                    QVCTRL_CLI_EXECUTABLE + " " + args + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        std::size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        // The status holds more than the exit code and has to be unpacked. An abnormal end gives
        // -1, which no exit code from 0 to 255 can equal.
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(runProgram("QVCTRL_DEVICE=simulator:qva-r1", "status --json", out), 0);
    const test::Json status = test::Json::parse(out);
    EXPECT_EQ(status["productLine"].toString(), std::string("QVA"));
    EXPECT_EQ(status["sensorCountX"].toInt(), 56);
    // The helper appends to the text it is given, so it is emptied between calls.
    out.clear();
    // A QVCTRL_DEVICE that names no known kind of device is wrong usage. This differs from an
    // unknown path after --device, which counts as a controller that is not there.
    EXPECT_EQ(runProgram("QVCTRL_DEVICE=bogus", "status", out), cli::kUsage);
    out.clear();
    EXPECT_EQ(runProgram("QVCTRL_DEVICE=simulator", "frobnicate", out), cli::kUsage);
#endif
}

}  // namespace
}  // namespace qv
