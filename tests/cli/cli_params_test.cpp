// params set and import against the simulator: what the controller holds
// afterwards (read back with params get), what is refused, and that a
// refusal sends nothing.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/protocol.h"
#include "support/cli_run.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::Result;
using test::run;
using test::SimulatedController;

constexpr int kWriteCodes[] = {kWriteThreshold, kWriteConfiguration, kWriteCalibrationArea};

class CliParams : public ::testing::Test {
protected:
    // What the controller holds now, read from it.
    long long held(const std::string& key) {
        const Result got = run({"params", "get", key, "--json"});
        EXPECT_EQ(got.code, cli::kOk) << got.err;
        return got.json()["parameters"][key].value().get<long long>();
    }
    int writes() {
        int count = 0;
        for (int code : kWriteCodes) count += controller.requestCount(code);
        return count;
    }

    test::TempWorkDir dir;
    SimulatedController controller;
};

struct FieldCase {
    const char* key;
    long long low, high;  // the ends that are taken
    const char* allowed;  // what a refusal says is allowed
};

// Every key at both ends of what it takes, and one past each.
const FieldCase kFieldCases[] = {
    {"EDGE_ENHANCE_ENABLE", 0, 1, "Integer range from 0 or 1"},
    {"EDGE_ENHANCE_LEFT", 0, 100, "Integer range from 0 to 100"},
    {"EDGE_ENHANCE_RIGHT", 0, 100, "Integer range from 0 to 100"},
    {"EDGE_ENHANCE_TOP", 0, 100, "Integer range from 0 to 100"},
    {"EDGE_ENHANCE_BOTTOM", 0, 100, "Integer range from 0 to 100"},
    {"ERASER_ENABLE", 0, 100, "Integer range from 0 to 100"},
    {"ERASER_BIRTH_NUM", 0, 100, "Integer range from 0 to 100"},
    {"ERASER_FORBID_NUM", 0, 100, "Integer range from 0 to 100"},
    {"ERASER_AREA", 0, 100, "Integer range from 0 to 100"},
    {"ERASER_THRESH", 0, 100, "Integer range from 0 to 100"},
    {"CALIBRATE_ENABLE", 0, 100, "Integer range from 0 to 100"},
    {"CALIBRATE_X1", 0, 65535, "outside 0 to 65535 (16 bits)"},
    {"CALIBRATE_Y1", 0, 65535, "outside 0 to 65535 (16 bits)"},
    {"CALIBRATE_X2", 0, 65535, "outside 0 to 65535 (16 bits)"},
    {"CALIBRATE_Y2", 0, 65535, "outside 0 to 65535 (16 bits)"},
    {"CALIBRATE_X3", 0, 65535, "outside 0 to 65535 (16 bits)"},
    {"CALIBRATE_Y3", 0, 65535, "outside 0 to 65535 (16 bits)"},
    {"CALIBRATE_X4", 0, 65535, "outside 0 to 65535 (16 bits)"},
    {"CALIBRATE_Y4", 0, 65535, "outside 0 to 65535 (16 bits)"},
    {"USERPARAM1", 0, 255, "outside 0 to 255 (one byte)"},
    {"USERPARAM2", 0, 255, "outside 0 to 255 (one byte)"},
    {"USERPARAM3", 0, 255, "outside 0 to 255 (one byte)"},
    {"USERPARAM4", 0, 255, "outside 0 to 255 (one byte)"},
    {"TOUCH_POINT_NUM", 1, 15, "outside 1 to 15 (one touch-point reply carries at most 15 points"},
    {"PARAM_CALIBRATE_MODE", 0, 1, "outside 0 to 1 (0 normal, 1 touch area)"},
    {"PARAM_CALIBRATE_LEFT", 0, 4095, "outside 0 to 4095 (the controller's own units)"},
    {"PARAM_CALIBRATE_RIGHT", 0, 4095, "outside 0 to 4095 (the controller's own units)"},
    {"PARAM_CALIBRATE_TOP", 0, 4095, "outside 0 to 4095 (the controller's own units)"},
    {"PARAM_CALIBRATE_BOTTOM", 0, 4095, "outside 0 to 4095 (the controller's own units)"},
    {"PARAM_DEFAULT_THRESAHOLD", 0, 100, "Integer range from 0 to 100"},
};

TEST_F(CliParams, EachKeyTakesWhatItsFieldHoldsAndRefusesOnePast) {
    ASSERT_EQ(std::size(kFieldCases), 30u);
    for (const FieldCase& c : kFieldCases) {
        for (const long long value : {c.high, c.low}) {
            const std::string pair = c.key + std::string("=") + std::to_string(value);
            const Result set = run({"params", "set", pair, "--json"});
            ASSERT_EQ(set.code, cli::kOk) << pair << ": " << set.err;
            EXPECT_EQ(set.json()["parameters"][c.key].value().get<long long>(), value) << pair;
            EXPECT_EQ(held(c.key), value) << pair << ": the controller holds another number";
        }
        for (const long long value : {c.high + 1, c.low - 1}) {
            const std::string pair = c.key + std::string("=") + std::to_string(value);
            controller.clearLog();
            const Result set = run({"params", "set", pair, "--json"});
            EXPECT_EQ(set.code, cli::kBadValue) << pair;
            EXPECT_NE(set.err.find(pair), std::string::npos) << set.err;
            EXPECT_NE(set.err.find(c.allowed), std::string::npos) << set.err;
            EXPECT_EQ(writes(), 0) << pair << ": nothing is sent";
            EXPECT_EQ(held(c.key), c.low) << pair;
            // --dry-run refuses it the same way.
            EXPECT_EQ(run({"params", "set", pair, "--dry-run"}).code, cli::kBadValue) << pair;
        }
    }
}

// The users' examples: one value out of its field and nothing of the command
// is written, the others in it neither.
TEST_F(CliParams, AllOrNoneWhenOneValueIsOutsideItsField) {
    for (const char* outside : {"USERPARAM1=300", "USERPARAM1=-1", "CALIBRATE_X1=70000", "PARAM_CALIBRATE_MODE=255",
                                "TOUCH_POINT_NUM=0", "TOUCH_POINT_NUM=20"}) {
        controller.clearLog();
        const Result set = run({"params", "set", "USERPARAM2=7", "ERASER_AREA=33", outside, "--json"});
        EXPECT_EQ(set.code, cli::kBadValue) << outside;
        EXPECT_EQ(set.json()["error"]["kind"].toString(), "bad-value") << set.out;
        EXPECT_NE(set.json()["error"]["message"].toString().find(outside), std::string::npos) << set.out;
        EXPECT_FALSE(set.json().contains("parameters")) << set.out;
        EXPECT_EQ(writes(), 0) << outside;
        EXPECT_EQ(held("USERPARAM2"), 0) << outside;
        EXPECT_NE(held("ERASER_AREA"), 33) << outside;
    }
}

// A value the controller holds passes whatever the rules say: it changes
// nothing, and a file exported from that controller imports again.
TEST_F(CliParams, AValueTheControllerHoldsPasses) {
    sim::SimSettings settings = controller.simulator().settings();
    settings.edgeAndEraser[8] = 150;  // ERASER_AREA, beyond the dialog's rule
    settings.touchPointNum = 20;
    controller.simulator().setSettings(settings);
    const Result same = run({"params", "set", "ERASER_AREA=150", "TOUCH_POINT_NUM=20", "--json"});
    ASSERT_EQ(same.code, cli::kOk) << same.err;
    EXPECT_EQ(same.json()["changes"].size(), 0u) << same.out;
    EXPECT_EQ(run({"params", "set", "ERASER_AREA=151"}).code, cli::kBadValue);
    EXPECT_EQ(run({"params", "set", "TOUCH_POINT_NUM=21"}).code, cli::kBadValue);
}

// In normal mode the configuration write does not carry the touch area: the
// edges go in the area write, with the mode 0, and the controller holds them.
TEST_F(CliParams, AnEdgeInNormalModeIsWrittenAndHeld) {
    ASSERT_EQ(held("PARAM_CALIBRATE_MODE"), 0);
    controller.clearLog();
    const Result set = run({"params", "set", "PARAM_CALIBRATE_TOP=300", "PARAM_CALIBRATE_RIGHT=3000", "--json"});
    ASSERT_EQ(set.code, cli::kOk) << set.err;
    EXPECT_EQ(controller.requestCount(kWriteCalibrationArea), 1);
    const test::Json changes = set.json()["changes"];
    EXPECT_EQ(changes["PARAM_CALIBRATE_TOP"]["before"].toInt(), 0) << set.out;
    EXPECT_EQ(changes["PARAM_CALIBRATE_TOP"]["after"].toInt(), 300) << set.out;
    EXPECT_EQ(changes["PARAM_CALIBRATE_RIGHT"]["after"].toInt(), 3000) << set.out;
    EXPECT_FALSE(changes["PARAM_CALIBRATE_MODE"].valid()) << "the mode stays: " << set.out;
    EXPECT_EQ(controller.simulator().settings().calibrateMode, 0);
    EXPECT_EQ(controller.simulator().settings().areaTop, 300);
    EXPECT_EQ(held("PARAM_CALIBRATE_TOP"), 300);
    EXPECT_EQ(held("PARAM_CALIBRATE_LEFT"), 0);

    // Without an edge among the changes, normal mode sends no area write.
    controller.clearLog();
    ASSERT_EQ(run({"params", "set", "PARAM_CALIBRATE_TOP=300", "ERASER_AREA=3"}).code, cli::kOk);
    EXPECT_EQ(controller.requestCount(kWriteCalibrationArea), 0);
}

// The report is the read-back: a controller that keeps another number than
// the one written is shown keeping it, and the command fails.
TEST_F(CliParams, WhatTheControllerKeptIsReported) {
    controller.clearLog();
    ASSERT_EQ(run({"params", "set", "USERPARAM1=7"}).code, cli::kOk);
    // The exchanges up to and including the configuration write; the next one
    // (the read-back) waits while the controller's value changes.
    const std::vector<sim::ReportRecord> log = controller.simulator().log();
    int upToWrite = 0;
    for (std::size_t k = 0; k < log.size(); ++k) {
        if (log[k].toDevice && log[k].bytes[1] == kWriteConfiguration) upToWrite = static_cast<int>(k) + 1;
    }
    ASSERT_GT(upToWrite, 0);
    controller.simulator().clearLog();
    controller.simulator().holdAfterReports(upToWrite);
    Result set{};
    std::thread command([&] { set = run({"params", "set", "USERPARAM1=9", "--json"}); });
    for (int k = 0; k < 20000 && !controller.simulator().holding(); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool wasHeld = controller.simulator().holding();
    sim::SimSettings settings = controller.simulator().settings();
    EXPECT_EQ(settings.userParams[0], 9) << "held after the configuration write";
    settings.userParams[0] = 8;
    controller.simulator().setSettings(settings);
    controller.simulator().release();
    command.join();
    ASSERT_TRUE(wasHeld);
    EXPECT_EQ(set.code, cli::kTransferFailed) << set.err;
    EXPECT_NE(set.err.find("USERPARAM1: 9 was sent, the controller holds 8"), std::string::npos) << set.err;
    EXPECT_EQ(set.json()["changes"]["USERPARAM1"]["before"].toInt(), 7) << set.out;
    EXPECT_EQ(set.json()["changes"]["USERPARAM1"]["after"].toInt(), 8) << set.out;
    EXPECT_EQ(set.json()["parameters"]["USERPARAM1"].toInt(), 8) << set.out;
}

// Export, change every key, import: every key is back, the touch-area edges
// of a controller in normal mode too.
TEST_F(CliParams, ExportThenImportRestoresEveryKey) {
    std::vector<std::string> first, second;
    for (const FieldCase& c : kFieldCases) {
        const std::string key = c.key;
        const bool mode = key == "PARAM_CALIBRATE_MODE";
        first.push_back(key + "=" + std::to_string(mode ? 0 : c.high - 1));
        second.push_back(key + "=" + std::to_string(mode ? 1 : c.low + 1));
    }
    std::vector<std::string> args = {"params", "set"};
    args.insert(args.end(), first.begin(), first.end());
    const Result set = run(args);
    ASSERT_EQ(set.code, cli::kOk) << set.err;
    ASSERT_EQ(run({"params", "export", "first.conf"}).code, cli::kOk);
    const std::string wanted = run({"params", "get"}).out;

    args = {"params", "set"};
    args.insert(args.end(), second.begin(), second.end());
    const Result changed = run(args);
    ASSERT_EQ(changed.code, cli::kOk) << changed.err;
    ASSERT_NE(run({"params", "get"}).out, wanted);

    const Result imported = run({"params", "import", "first.conf", "--json"});
    ASSERT_EQ(imported.code, cli::kOk) << imported.err;
    EXPECT_EQ(imported.json()["changes"].size(), 30u) << imported.out;
    EXPECT_EQ(run({"params", "get"}).out, wanted);
    ASSERT_EQ(run({"params", "export", "again.conf"}).code, cli::kOk);
    EXPECT_EQ(dir.readFile("again.conf"), dir.readFile("first.conf"));
}

struct ConfCase {
    const char* name;
    std::string bytes;
    const char* said;  // the line and what is wrong with it
};

// What a file holds that shows as nothing (a bare CR, a byte order mark in
// the middle, a zero-width space) is written out in the message, never
// printed raw: the technician sees why a key that looks right is refused.
TEST_F(CliParams, InvisibleCharactersOfAConfAreShownInTheMessage) {
    const struct {
        const char* name;
        std::string bytes;
        const char* said;
        const char* raw;  // what never reaches the terminal as it is
    } cases[] = {
        {"bare CR line ends", "USERPARAM1=5\rERASER_AREA=2\r",
         "typo.conf line 1: USERPARAM1=5\\rERASER_AREA=2: not a whole number", "\r"},
        {"a byte order mark inside", "USERPARAM1=5\n\xEF\xBB\xBFUSERPARAM2=3\n",
         "typo.conf: \\uFEFFUSERPARAM2 is not a parameter; it is left out", "\xEF\xBB\xBF"},
        {"a zero-width space", "USERPARAM1=5\nUSER\xE2\x80\x8BPARAM2=3\n",
         "typo.conf: USER\\u200BPARAM2 is not a parameter; it is left out", "\xE2\x80\x8B"},
    };
    for (const auto& c : cases) {
        dir.writeFile("typo.conf", c.bytes);
        const Result imported = run({"params", "import", "typo.conf"});
        EXPECT_NE(imported.err.find(c.said), std::string::npos) << c.name << ": " << imported.err;
        EXPECT_EQ(imported.err.find(c.raw), std::string::npos) << c.name << ": " << imported.err;
    }
}

// A file of megabytes is no .conf: refused by its size before it is read,
// and nothing is sent.
TEST_F(CliParams, AFileFarLargerThanAnyConfIsRefusedUnread) {
    dir.writeFile("huge.conf", "EDGE_ENHANCE_LEFT=6\n" + std::string(2 * 1024 * 1024, '\n'));
    controller.clearLog();
    const Result imported = run({"params", "import", "huge.conf", "--dry-run"});
    EXPECT_EQ(imported.code, cli::kBadValue) << imported.err;
    EXPECT_NE(imported.err.find("huge.conf is 2097172 bytes long: no .conf file is longer than 1048576"),
              std::string::npos)
        << imported.err;
    EXPECT_EQ(controller.requestCount(kReadStatus), 0);
}

// A .conf file is read as params set reads a value: a faulty line sends
// nothing, and is named.
TEST_F(CliParams, AFaultyConfLineIsNamedAndNothingIsSent) {
    static const char kNulLine[] = "USERPARAM1=5\nERASER_AREA=1\0" "2\n";
    const ConfCase cases[] = {
        {"hex", "ERASER_AREA=0x20\r\n", "line 1: ERASER_AREA=0x20: not a whole number"},
        {"fraction", "USERPARAM1=5\nERASER_AREA=3.9\n", "line 2: ERASER_AREA=3.9: not a whole number"},
        {"trailing", "ERASER_AREA=12abc", "line 1: ERASER_AREA=12abc: not a whole number"},
        {"exponent", "ERASER_AREA = 1e1\n", "line 1: ERASER_AREA=1e1: not a whole number"},
        {"plus", "ERASER_AREA=+5\n", "line 1: ERASER_AREA=+5: not a whole number"},
        {"empty", "USERPARAM1=5\nERASER_AREA=\n", "line 2: ERASER_AREA=: not a whole number"},
        {"nul", std::string(kNulLine, sizeof kNulLine - 1), "line 2: holds a NUL byte"},
        {"twice", "ERASER_AREA=1\nUSERPARAM1=5\neraser_area = 2\n",
         "line 3: ERASER_AREA is given again (first on line 1)"},
        {"no separator", "USERPARAM1=5\nERASER_AREA 4\n", "line 2: is not KEY=VALUE"},
        {"too long", "USERPARAM1=5\nERASER_AREA=" + std::string(88, '1') + "\n", "line 2: is longer than 99"},
    };
    for (const ConfCase& c : cases) {
        dir.writeFile("faulty.conf", c.bytes);
        for (const bool dryRun : {false, true}) {
            controller.clearLog();
            std::vector<std::string> args = {"params", "import", "faulty.conf", "--json"};
            if (dryRun) args.push_back("--dry-run");
            const Result imported = run(args);
            EXPECT_EQ(imported.code, cli::kBadValue) << c.name;
            EXPECT_NE(imported.err.find("faulty.conf " + std::string(c.said)), std::string::npos)
                << c.name << ": " << imported.err;
            EXPECT_EQ(controller.requestCount(kReadStatus), 0) << c.name << ": the controller was not asked";
        }
        EXPECT_EQ(held("USERPARAM1"), 0) << c.name;
    }
    // A value outside its field is found once the controller is read (what
    // it holds always passes); the line is named all the same.
    dir.writeFile("outside.conf", "ERASER_AREA=12\nUSERPARAM1=300\n");
    controller.clearLog();
    const Result outside = run({"params", "import", "outside.conf"});
    EXPECT_EQ(outside.code, cli::kBadValue);
    EXPECT_NE(outside.err.find("outside.conf line 2: USERPARAM1=300: outside 0 to 255"), std::string::npos)
        << outside.err;
    EXPECT_EQ(writes(), 0);
    // Not a .conf at all: ten lines are named, the rest counted.
    std::string binary;
    for (int line = 0; line < 40; ++line) binary += std::string("\x7f" "ELF\0\x02", 6) + "\n";
    dir.writeFile("program.conf", binary);
    const Result foreign = run({"params", "import", "program.conf"});
    EXPECT_EQ(foreign.code, cli::kBadValue);
    EXPECT_NE(foreign.err.find("program.conf line 10: holds a NUL byte\n"), std::string::npos) << foreign.err;
    EXPECT_EQ(foreign.err.find("program.conf line 11:"), std::string::npos) << foreign.err;
    EXPECT_NE(foreign.err.find("program.conf: 30 more faulty lines; is it a .conf file?"), std::string::npos)
        << foreign.err;
    EXPECT_EQ(writes(), 0);
#ifndef _WIN32
    // A link to nothing is said to be one, not a file that is not there.
    std::filesystem::create_symlink("gone.conf", dir.path() + "/dangling.conf");
    const Result dangling = run({"params", "import", "dangling.conf"});
    EXPECT_EQ(dangling.code, cli::kFileError);
    EXPECT_NE(dangling.err.find("dangling.conf is a link to nothing (gone.conf is not there)"), std::string::npos)
        << dangling.err;
#endif
}

// A byte order mark, CR LF line ends and blank lines are no fault.
TEST_F(CliParams, AByteOrderMarkAndBlankLinesAreRead) {
    dir.writeFile("marked.conf", "\xEF\xBB\xBF" "ERASER_AREA=33\r\n\r\n  \nUSERPARAM1 = 200\r\n");
    const Result imported = run({"params", "import", "marked.conf", "--strict", "--json"});
    ASSERT_EQ(imported.code, cli::kOk) << imported.err;
    EXPECT_EQ(imported.json()["leftOut"].size(), 0u) << imported.out;
    EXPECT_EQ(held("ERASER_AREA"), 33);
    EXPECT_EQ(held("USERPARAM1"), 200);
}

}  // namespace
}  // namespace qv
