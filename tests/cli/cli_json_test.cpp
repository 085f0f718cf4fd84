// qvctrl-cli --json: one well-formed document for every outcome, successes
// that print plain lines without --json included; standard error as JSON lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include "cli/cli.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/firmware_image.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::Result;
using test::run;
using test::SimulatedController;

// Every line of standard error is a JSON object.
bool allJsonLines(const std::string& err) {
    bool every = false;
    test::jsonLineMessages(err, &every);
    return every;
}

TEST(CliJson, SuccessesThatPrintedPlainLinesAreDocuments) {
    test::TempWorkDir dir;
    SimulatedController controller;
    dir.writeFile("wanted.conf", "EDGE_ENHANCE_LEFT=7\r\nTOUCH_POINTS_NUM=5\r\n");
    const struct {
        std::vector<std::string> args;
        const char* member;    // what the document carries besides the schema
        const char* expected;  // its text, for string members ("" to skip)
    } cases[] = {
        {{"params", "set", "EDGE_ENHANCE_LEFT=12", "--json"}, "parameters", ""},
        {{"params", "export", "saved.conf", "--json"}, "file", "saved.conf"},
        {{"params", "import", "wanted.conf", "--json"}, "leftOut", ""},
        {{"bundle", "support.txt", "--json"}, "bundle", "support.txt"},
        {{"version", "--json"}, "version", ""},
        {{"help", "--json"}, "usage", ""},
    };
    for (const auto& c : cases) {
        const Result result = run(c.args);
        EXPECT_EQ(result.code, cli::kOk) << c.args[0] << ": " << result.err;
        const test::Json document = result.json();
        ASSERT_TRUE(document.isObject()) << c.args[0] << ": " << result.out;
        EXPECT_EQ(document["schema"].toInt(), 1) << c.args[0];
        EXPECT_FALSE(document.contains("error")) << c.args[0];
        EXPECT_TRUE(document[c.member].valid()) << c.args[0] << ": " << result.out;
        if (*c.expected != '\0') {
            EXPECT_EQ(document[c.member].toString(), std::string(c.expected)) << c.args[0];
        }
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << c.args[0] << ": one line";
        EXPECT_TRUE(allJsonLines(result.err)) << c.args[0] << ": " << result.err;
    }
    // What was sent, as the controller holds it now.
    EXPECT_EQ(run({"params", "set", "EDGE_ENHANCE_LEFT=9", "--json"}).json()["parameters"]["EDGE_ENHANCE_LEFT"].toInt(),
              9);
    const test::Json imported = run({"params", "import", "wanted.conf", "--json"}).json();
    EXPECT_EQ(imported["parameters"]["EDGE_ENHANCE_LEFT"].toInt(), 7);
    EXPECT_EQ(imported["leftOut"][0].toString(), std::string("TOUCH_POINTS_NUM"));
    EXPECT_EQ(run({"params", "export", "saved.conf", "--json"}).json()["parameters"].size(), 30u);
    EXPECT_EQ(run({"help", "--json"}).json()["usage"].toString(), cli::usageText());
    EXPECT_EQ("qvctrl-cli " + run({"version", "--json"}).json()["version"].toString() + "\n", cli::versionText());
}

// The words a controller holds are text in the document, not escaped bytes.
// A failure is made where it happens, with its kind and its message: the
// document's error is that failure, and the same words as the line for
// people, never what else standard error said (a key left out, the
// controller named) before it.
TEST(CliJson, TheErrorIsTheFailureAsItWasMade) {
    test::TempWorkDir dir;
    SimulatedController controller;
    dir.writeFile("mixed.conf", "TYPO_KEY=1\r\nUSERPARAM1=300\r\n");
    const struct {
        std::vector<std::string> args;
        int code;
        const char* kind;
        const char* message;
    } cases[] = {
        {{"params", "import", "mixed.conf"}, cli::kBadValue, "bad-value",
         "mixed.conf line 2: USERPARAM1=300: outside 0 to 255 (one byte)\nnothing was sent."},
        {{"params", "get", "NOT_A_KEY"}, cli::kBadValue, "bad-value", "NOT_A_KEY: not a parameter"},
        {{"--device", "sim-port:9", "status"}, cli::kNoController, "no-controller",
         "no supported controller at sim-port:9 (list shows what there is)."},
        {{"frame", "raw", "--count", "0"}, cli::kUsage, "usage", "--count takes 1 to 1000"},
    };
    for (const auto& c : cases) {
        const std::string label = c.args[0] + " " + c.args[1];
        const Result text = run(c.args);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const Result json = run(args);
        EXPECT_EQ(text.code, c.code) << label << ": " << text.err;
        EXPECT_EQ(json.code, c.code) << label;
        const test::Json error = json.json()["error"];
        EXPECT_EQ(error["code"].toInt(), c.code) << label << ": " << json.out;
        EXPECT_EQ(error["kind"].toString(), c.kind) << label;
        EXPECT_EQ(error["message"].toString(), c.message) << label << ": " << json.out;
        // For people, each line of the message, as the program says it.
        std::string said;
        std::istringstream lines(c.message);
        for (std::string line; std::getline(lines, line);) said += "qvctrl-cli: " + line + "\n";
        EXPECT_NE(text.err.find(said), std::string::npos) << label << ": " << text.err;
    }
}

TEST(CliJson, ControllerTextsAreUnicode) {
    const struct {
        const char* name;
        std::string info;
        const char* expected;
    } cases[] = {
        {"UTF-8 stays as it is", "M\xC3\xBCller \xE2\x82\xAC", "M\xC3\xBCller \xE2\x82\xAC"},
        {"8-bit text reads as Latin-1", "M\xFCller", "M\xC3\xBCller"},
        {"a quote and a backslash", "a \"b\" \\c", "a \"b\" \\c"},
    };
    for (const auto& c : cases) {
        sim::SimulatorProfile profile = test::profileNamed("qvb-r3");
        profile.infoText = c.info;
        SimulatedController controller(profile);
        const Result result = run({"status", "--json"});
        ASSERT_EQ(result.code, cli::kOk) << c.name << ": " << result.err;
        EXPECT_EQ(result.json()["info"].toString(), std::string(c.expected)) << c.name << ": " << result.out;
        EXPECT_EQ(result.out.find("\\u00c3"), std::string::npos) << c.name;
    }
}

// A frame stream the controller leaves part way still ends as one document:
// the frames read, then the error.
TEST(CliJson, AFrameStreamCutShortIsStillADocument) {
    // The controller drops off the bus after more and more exchanges, until
    // at least one frame was read before it went.
    test::Json document;
    Result cut{0, {}, {}};
    for (int exchanges = 50; exchanges < 100000; exchanges *= 2) {
        SimulatedController controller;
        controller.simulator().failAfterReports(exchanges, true);
        cut = run({"frame", "raw", "--count", "1000", "--json"});
        document = cut.json();
        if (document["frames"].size() > 0) break;
    }
    EXPECT_EQ(cut.code, cli::kTransferFailed);
    ASSERT_TRUE(document.isObject()) << cut.out;
    EXPECT_EQ(document["error"]["kind"].toString(), std::string("controller-error"));
    EXPECT_NE(document["error"]["message"].toString().find("the frame could not be read"), std::string::npos);
    EXPECT_GE(document["frames"].size(), 1u) << cut.out.substr(0, 200);
    EXPECT_LT(document["frames"].size(), 1000u);
    EXPECT_EQ(document["frames"][0].size(), static_cast<std::size_t>(document["sensorCountY"].toInt()));
}

// Before any command: --version, --help, and a QVCTRL_DEVICE that is not
// understood, with --json, in the real program.
TEST(CliJson, TheProgramsOwnAnswersAreDocuments) {
    const struct {
        std::vector<std::string> args;
        const char* device;
        int code;
        const char* member;
    } cases[] = {
        {{"--version", "--json"}, "QVCTRL_DEVICE=simulator", cli::kOk, "version"},
        {{"--help", "--json"}, "QVCTRL_DEVICE=bogus", cli::kOk, "usage"},
        {{"status", "--json"}, "QVCTRL_DEVICE=bogus", cli::kUsage, "error"},
        {{"status", "--json"}, "QVCTRL_DEVICE=replay:/nonexistent/x.rec", cli::kFileError, "error"},
    };
    for (const auto& c : cases) {
        const test::ChildOutcome outcome = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, c.args, {c.device}).finish();
        EXPECT_EQ(outcome.code, c.code) << c.args[0] << " " << c.device << ": " << outcome.err;
        const test::Json document = test::Json::parse(outcome.out);
        ASSERT_TRUE(document.isObject()) << c.args[0] << " " << c.device << ": " << outcome.out;
        EXPECT_EQ(document["schema"].toInt(), 1);
        EXPECT_TRUE(document[c.member].valid()) << outcome.out;
        if (c.code != cli::kOk) {
            EXPECT_FALSE(document["error"]["message"].toString().empty()) << outcome.out;
        }
        EXPECT_TRUE(allJsonLines(outcome.err)) << outcome.err;
    }
    const test::ChildOutcome bogus =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status", "--json"}, {"QVCTRL_DEVICE=bogus"}).finish();
    EXPECT_NE(test::Json::parse(bogus.out)["error"]["message"].toString().find("QVCTRL_DEVICE=\"bogus\""),
              std::string::npos)
        << bogus.out;
}

// File names in any letters, on the real program's command line, reach
// the file system and the document unchanged.
TEST(CliJson, FileNamesInAnyLetters) {
    test::TempWorkDir dir;
    const std::string name = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xC3\xA4.conf";  // "Отчёт ä.conf"
    const std::string path = dir.path() + "/" + name;
    for (const char* action : {"export", "import"}) {
        const test::ChildOutcome outcome =
            test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"params", action, path, "--json"}, {"QVCTRL_DEVICE=simulator"})
                .finish();
        EXPECT_EQ(outcome.code, cli::kOk) << action << ": " << outcome.err;
        EXPECT_EQ(test::Json::parse(outcome.out)["file"].toString(), path) << action << ": " << outcome.out;
    }
    EXPECT_NE(dir.readFile(name).find("ERASER_AREA"), std::string::npos);
}

const char* const kSlowController = "QVCTRL_DEVICE=simulator:qvb-r2,latency=1ms";

// An update for scripts: progress, the backup note and the outcome as JSON
// lines; a failure's message says what failed, not what was said on the way.
TEST(CliJson, AnUpdateSpeaksJsonOnBothStreams) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    const test::ChildOutcome done =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"update", "--json", "--image", "user.hex"}, {kSlowController})
            .finish();
    EXPECT_EQ(done.code, cli::kOk) << done.err;
    EXPECT_TRUE(allJsonLines(done.err)) << done.err;
    const test::Json outcome = test::Json::parse(done.out);
    const std::string note = outcome["backupNote"].toString();
    EXPECT_TRUE(std::filesystem::is_regular_file(note)) << done.out;
    EXPECT_NE(done.err.find("{\"backupNote\":"), std::string::npos) << done.err;

    // The image reads back wrong after the switch: the message is the
    // outcome and what to do, not the progress.
    SimulatedController controller("qvb-r2");
    controller.simulator().corruptReadBackAt(100);
    const Result failed = run({"update", "--json", "--image", "user.hex"});
    EXPECT_NE(failed.code, cli::kOk);
    EXPECT_TRUE(allJsonLines(failed.err)) << failed.err;
    const test::Json document = failed.json();
    const std::string message = document["error"]["message"].toString();
    EXPECT_NE(message.find("left in its loader; run qvctrl-cli update again"), std::string::npos) << failed.out;
    EXPECT_EQ(message.find("{\""), std::string::npos) << message;
    EXPECT_EQ(message.find("percent"), std::string::npos) << message;
    EXPECT_TRUE(document["inLoader"].toBool()) << failed.out;
}

#ifndef _WIN32
// A termination signal held while the firmware is written takes effect after
// the document is out.
TEST(CliJson, ASignalHeldDuringTheWriteComesAfterTheDocument) {
    test::TempWorkDir dir;
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    for (const int signal : {SIGTERM, SIGINT}) {
        test::ChildProcess cli(QVCTRL_CLI_EXECUTABLE, {"update", "--json", "--image", "user.hex"}, {kSlowController});
        ASSERT_TRUE(cli.waitForError("\"writing the user image\""));
        kill(cli.pid(), signal);
        const test::ChildOutcome outcome = cli.finish();
        EXPECT_FALSE(outcome.exited) << signal;
        EXPECT_EQ(outcome.signal, signal);
        const test::Json document = test::Json::parse(outcome.out);
        EXPECT_EQ(document["result"].toString(), std::string("updated")) << signal << ": " << outcome.out;
        EXPECT_TRUE(allJsonLines(outcome.err)) << signal << ": " << outcome.err;
        EXPECT_NE(outcome.err.find("takes effect when the update has ended"), std::string::npos) << outcome.err;
    }
}
#endif

}  // namespace
}  // namespace qv
