/*
 * Tests the raw range check of a sensor frame, the way a test log is boiled down for a person, and
 * the saving of a frame as text. The check returns a code, writes log lines, adds wording for a
 * technician and may change the frame's corners, so a case can compare all of these. Log lines
 * such as those it writes are what sensorTestFindings picks out and foldedFindings then shortens.
 */
#include "diagnostics/sensor_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "support/environment.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using Frame = std::vector<std::uint8_t>;

struct RangeCase {
    const char* name;
    std::vector<std::pair<int, int>> cells;  // offset, value in a 5 x 6 frame of 100
    int result;
    std::string log;
    std::vector<std::pair<int, int>> after;  // offset, value after the check
    std::vector<std::string> words;          // the findings for a technician
};

// Corners above 251 are lowered to 251, but it takes three of them to make a finding. Once lowered
// they are not reported again as saturated cells, whereas an inner cell at 252 is reported and
// keeps its value. When several findings occur, all are logged and the last one sets the result:
// -1 for saturated, -2 for low.
TEST(SensorRawCheck, Cases) {
    // Corners of 5 x 6: offsets 0, 5, 24, 29.
    const RangeCase cases[] = {
        {"four saturated corners", {{0, 255}, {5, 255}, {24, 252}, {29, 255}}, -1,
         "raw data corner 255\n", {{0, 251}, {5, 251}, {24, 251}, {29, 251}},
         {"4 corners read saturated (above 251)"}},
        {"three saturated corners", {{0, 255}, {5, 255}, {29, 255}}, -1, "raw data corner 255\n",
         {{0, 251}, {24, 100}}, {"3 corners read saturated (above 251)"}},
        {"two saturated corners", {{0, 255}, {29, 253}}, 0, "", {{0, 251}, {29, 251}}, {}},
        {"251 and 18 are no finding", {{7, 251}, {8, 18}}, 0, "", {{7, 251}, {8, 18}}, {}},
        {"252 is saturated", {{7, 252}}, -1, "raw data 255\n", {{7, 252}},
         {"X line 1, Y line 1 reads saturated (above 251)"}},
        {"17 is below the floor", {{8, 17}}, -2, "raw data < 18\n", {{8, 17}},
         {"X line 1, Y line 2 reads below 18: no signal"}},
        {"the last offending cell decides", {{8, 0}, {9, 255}}, -1, "raw data < 18\nraw data 255\n", {},
         {"X line 1, Y line 2 reads below 18: no signal", "X line 1, Y line 3 reads saturated (above 251)"}},
        {"low after saturated", {{8, 255}, {9, 3}}, -2, "raw data 255\nraw data < 18\n", {},
         {"X line 1, Y line 2 reads saturated (above 251)", "X line 1, Y line 3 reads below 18: no signal"}},
        {"corners then a low cell", {{0, 255}, {5, 255}, {24, 255}, {12, 0}}, -2,
         "raw data corner 255\nraw data < 18\n", {},
         {"3 corners read saturated (above 251)", "X line 2, Y line 0 reads below 18: no signal"}},
    };
    for (const RangeCase& c : cases) {
        Frame f(30, 100);
        for (const auto& [offset, value] : c.cells) f[offset] = value;
        std::ostringstream log;
        FindingWords words;
        EXPECT_EQ(sensor_raw_check(f.data(), 5, 6, log, &words), c.result) << c.name;
        EXPECT_EQ(log.str(), c.log) << c.name;
        EXPECT_EQ(words, c.words) << c.name;
        for (const auto& [offset, value] : c.after) EXPECT_EQ(f[offset], value) << c.name << " " << offset;
    }
}

// What a person is shown of a log: its findings, repeats folded, the rest counted.
TEST(SensorTestFindings, FromTheLogToTheLinesShown) {
    const struct {
        const char* name;
        std::string log;
        std::vector<std::string> findings;
        std::vector<std::string> shown;  // at most three lines
    } cases[] = {
        {"all clear", "b : \n 12 -4\n\nm : \n  3\n\nsensor_test_line OK\n", {}, {}},
        {"a table line is no finding", "b : \n raw data\n", {}, {}},
        {"one finding amid the tables", "b : \n 12\nsensor_broken_recognize -1: 3\n\nm : \n",
         {"sensor_broken_recognize -1: 3"}, {"sensor_broken_recognize -1: 3"}},
        {"repeats fold with their count",
         "raw data < 18\nraw data < 18\nraw data 255\nraw data < 18\n",
         {"raw data < 18", "raw data < 18", "raw data 255", "raw data < 18"},
         {"raw data < 18 (3 times)", "raw data 255"}},
        {"three kinds fit", "raw data corner 255\nraw data 255\nsensor_multi_recognize -5: 40\n",
         {"raw data corner 255", "raw data 255", "sensor_multi_recognize -5: 40"},
         {"raw data corner 255", "raw data 255", "sensor_multi_recognize -5: 40"}},
        {"more kinds are counted",
         "raw data corner 255\nraw data 255\nsensor_multi_recognize -5: 40\nsensor_multi_recognize -1: 2\n",
         {"raw data corner 255", "raw data 255", "sensor_multi_recognize -5: 40", "sensor_multi_recognize -1: 2"},
         {"raw data corner 255", "raw data 255", "... 2 more"}},
    };
    for (const auto& c : cases) {
        // An indented " raw data" belongs to a table and is not picked up, nor is the closing
        // "sensor_test_line OK".
        const std::vector<std::string> found = sensorTestFindings(c.log);
        EXPECT_EQ(found, c.findings) << c.name;
        // Repeats are counted even when other findings stand between them, and kinds keep the
        // order of their first appearance. When the kinds exceed the limit of 3, the last line is
        // given up for the count: four kinds show two and "... 2 more".
        EXPECT_EQ(foldedFindings(found, 3), c.shown) << c.name;
    }
}

TEST(SensorDataSave, XLinesAcrossYLinesDown) {
    test::TempWorkDir dir;
    // X = 3, Y = 2, X lines (10, 200), (30, 40), (255, 6).
    const Frame f = {10, 200, 30, 40, 255, 6};
    // The frame holds one X line after another, but the text has one row per Y line, so cells 0, 2
    // and 4 form the first row.
    sensor_data_save(f.data(), 3, 2, "data.log");
    // Binary mode keeps the line endings as they are on disk for the comparison.
    std::ifstream in("data.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), test::platformText("3 2\n  10  30 255\n 200  40   6\n"));
    // A path that cannot be created writes nothing and does not fail loudly.
    sensor_data_save(f.data(), 3, 2, "no/such/folder/data.log");
    EXPECT_FALSE(std::ifstream("no/such/folder/data.log").good());
}

}  // namespace
}  // namespace qv
