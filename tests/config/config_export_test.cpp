/*
 * Checks what ControllerState writes as its config file: the exact bytes for chosen extreme
 * values, a read-back through ConfigFile compared with parameterText, and the false result for
 * paths that cannot be written. The tests run inside a TempWorkDir, so a bare name given to the
 * writer is the same file that dir.readFile or ConfigFile finds afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "config/config_file.h"
#include "config/parameter_registry.h"
#include "device/controller_state.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(ConfigExport, ExactBytesWithExtremeValues) {
    test::TempWorkDir dir;
    auto state = std::make_unique<ControllerState>();
    // The rule check refuses 255 for this key, but the writer puts out the field as it stands.
    state->edgeEnhanceEnable = 255;
    state->eraserThresh = 200;
    state->calibrateEnable = std::numeric_limits<std::int32_t>::min();
    state->calibratePoints[0] = -5;
    state->calibratePoints[7] = std::numeric_limits<std::int32_t>::max();
    state->userParams[0] = 0;
    state->threshold = 100;
    ASSERT_TRUE(state->writeConfigFile("out.conf"));
    // The first ten keys are written with spaces around the equals sign and the other twenty
    // without, and lines end in CRLF. Fields not set above show the defaults of a fresh state,
    // such as 4095 for the right and top edges.
    const std::string expected =
        "EDGE_ENHANCE_ENABLE = 255\r\n"
        "EDGE_ENHANCE_LEFT = 0\r\n"
        "EDGE_ENHANCE_RIGHT = 0\r\n"
        "EDGE_ENHANCE_TOP = 0\r\n"
        "EDGE_ENHANCE_BOTTOM = 0\r\n"
        "ERASER_ENABLE = 0\r\n"
        "ERASER_BIRTH_NUM = 0\r\n"
        "ERASER_FORBID_NUM = 0\r\n"
        "ERASER_AREA = 0\r\n"
        "ERASER_THRESH = 200\r\n"
        "CALIBRATE_ENABLE=-2147483648\r\n"
        "CALIBRATE_X1=-5\r\n"
        "CALIBRATE_Y1=0\r\n"
        "CALIBRATE_X2=0\r\n"
        "CALIBRATE_Y2=0\r\n"
        "CALIBRATE_X3=0\r\n"
        "CALIBRATE_Y3=0\r\n"
        "CALIBRATE_X4=0\r\n"
        "CALIBRATE_Y4=2147483647\r\n"
        "USERPARAM1=0\r\n"
        "USERPARAM2=0\r\n"
        "USERPARAM3=0\r\n"
        "USERPARAM4=0\r\n"
        "TOUCH_POINT_NUM=0\r\n"
        "PARAM_CALIBRATE_MODE=0\r\n"
        "PARAM_CALIBRATE_LEFT=0\r\n"
        "PARAM_CALIBRATE_RIGHT=4095\r\n"
        "PARAM_CALIBRATE_TOP=4095\r\n"
        "PARAM_CALIBRATE_BOTTOM=0\r\n"
        "PARAM_DEFAULT_THRESAHOLD=100\r\n";
    EXPECT_EQ(dir.readFile("out.conf"), expected);
}

TEST(ConfigExport, ReadBackGivesParameterTextForEveryKey) {
    test::TempWorkDir dir;
    auto state = std::make_unique<ControllerState>();
    // The values run from -7 in steps of 37 and may overflow a narrow field: ERASER_THRESH, the
    // tenth key, gets -7 + 9 * 37 = 326 and keeps 70. The file is therefore compared with
    // parameterText and not with the numbers given.
    int value = -7;
    for (const std::string& key : parameterKeys()) {
        state->setParameter(key, std::to_string(value));
        value += 37;
    }
    dir.writeFile("old.conf", std::string(5000, 'x'));  // truncated by the export
    ASSERT_TRUE(state->writeConfigFile("old.conf"));
    ConfigFile file("old.conf");
    EXPECT_EQ(file.entries().size(), 30u);
    for (const std::string& key : parameterKeys()) {
        EXPECT_EQ(file.value(key), state->parameterText(key)) << key;
    }
    // CUSTOMER is no parameter key, so the export leaves it out and the lookup gives empty text.
    EXPECT_EQ(file.value("CUSTOMER"), "");
}

TEST(ConfigExport, UnwritablePathIsReported) {
    test::TempWorkDir dir;
    auto state = std::make_unique<ControllerState>();
    EXPECT_FALSE(state->writeConfigFile(dir.path() + "/missing-folder/out.conf"));
    EXPECT_FALSE(state->writeConfigFile(dir.path()));  // a directory
#ifndef _WIN32
    // Opening this device works and writing to it fails, so the false result has to come from a
    // checked write, flush or close.
    EXPECT_FALSE(state->writeConfigFile("/dev/full"));  // a full disk: Linux has one to write to
#endif
}

}  // namespace
}  // namespace qv
