/*
 * Pins the line analysis of a sensor frame down to the exact text of its log. Small builders make
 * the frames and the expected log blocks; the tests then run the whole analysis and also its
 * single steps: segment balance, step ratios, the two recognizers and the line mean. Frames are
 * bytes stored X line by X line. A step ratio is the first value less the second over the smaller
 * one, and the log shows it in percent, so a rise reads negative.
 */
#include "diagnostics/line_analysis.h"
#include "diagnostics/sensor_test.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

using Frame = std::vector<std::uint8_t>;

Frame filled(int x, int y, int value) { return Frame(static_cast<std::size_t>(x) * y, value); }
void set(Frame& f, int y, int i, int j, int value) { f[static_cast<std::size_t>(i) * y + j] = value; }

std::string repeat(const std::string& text, int count) {
    std::string all;
    for (int k = 0; k < count; ++k) all += text;
    return all;
}

// An entry is padded to four columns, which is why wider values run together, as in "100-100".
std::string zeros(int count) { return repeat("   0", count) + "\n"; }

// A "b : " block of three rows, its findings, and the closing empty line.
std::string bBlock(const std::string& row0, const std::string& row1, const std::string& row2,
                   const std::string& findings = "") {
    return "b : \n" + row0 + row1 + row2 + findings + "\n";
}

// The row here has one entry more than there are lines: five lines take zeros(6), while a row of a
// b block takes zeros(5).
std::string mBlock(const std::string& row, const std::string& findings = "") {
    return "m : \n" + row + findings + "\n";
}

struct AnalysisCase {
    const char* name;
    int x, y;
    Frame frame;
    int result;
    std::string log;
};

AnalysisCase uniform() {
    return {"every cell 100", 5, 5, filled(5, 5, 100), 0,
            repeat(bBlock(zeros(5), zeros(5), zeros(5)), 4) + repeat(mBlock(zeros(6)), 2) +
                "sensor_test_line OK\n"};
}

AnalysisCase brokenSensor() {
    // X line 3 reads 50 in the three first Y lines: a single low sensor.
    Frame f = filled(7, 5, 100);
    for (int j = 0; j < 3; ++j) set(f, 5, 3, j, 50);
    const std::string dip = "   0   0   0 100-100   0   0\n";
    return {"single low sensor in the first three Y lines", 7, 5, f, -2,
            bBlock(dip, dip, dip, "sensor_broken_recognize -1: 3\n\n") +
                bBlock(zeros(7), zeros(7), dip) + bBlock(zeros(5), zeros(5), zeros(5)) +
                bBlock(zeros(5), zeros(5), zeros(5)) +
                mBlock("   0   0   0  42 -42   0   0   0\n", "sensor_multi_recognize -1: 3\n\n") +
                mBlock("   0   0   0  -7   0   0\n")};
}

AnalysisCase largest(int x, int y) {
    return {"largest frames, beyond 299 lines", x, y, filled(x, y, 100), 0,
            bBlock(zeros(x), zeros(x), zeros(x)) + bBlock(zeros(x), zeros(x), zeros(x)) +
                bBlock(zeros(y), zeros(y), zeros(y)) + bBlock(zeros(y), zeros(y), zeros(y)) +
                mBlock(zeros(x + 1)) + mBlock(zeros(y + 1)) + "sensor_test_line OK\n"};
}

TEST(LineAnalysis, WholeLogsOfTheAnalysis) {
    const AnalysisCase cases[] = {uniform(), brokenSensor(), largest(600, 100), largest(40, 1500)};
    // Taken by value so that each run has a writable frame of its own; the array is const.
    for (AnalysisCase c : cases) {
        std::ostringstream log;
        EXPECT_EQ(sensor_test_line(c.frame.data(), c.x, c.y, log), c.result) << c.name;
        EXPECT_EQ(log.str(), c.log) << c.name;
    }
}

// Each finding of the log in words, in the log's order, lines counted as
// the tokens count them.
TEST(LineAnalysis, FindingsInWords) {
    Frame lowEdge = filled(7, 5, 100);
    // 60 against 100 is a step of 40 / 60, worded as 67%. The line is low in all five Y lines, and
    // the words name a step between lines, not a broken sensor.
    for (int j = 0; j < 5; ++j) set(lowEdge, 5, 0, j, 60);
    Frame highLine = filled(9, 6, 100);
    for (int j = 0; j < 6; ++j) set(highLine, 6, 4, j, 120);
    const struct {
        const char* name;
        int x, y;
        Frame frame;
        std::vector<std::string> words;
    } cases[] = {
        {"a clean frame", 5, 5, filled(5, 5, 100), {}},
        {"single low sensor", 7, 5, brokenSensor().frame,
         {"sensor X 3 is broken: it reads low on the first three Y lines", "X line 3 reads lower than the lines beside it"}},
        {"the first X line low all along", 7, 5, lowEdge, {"a step of 67% between X lines 0 and 1 (the first line)"}},
        {"one X line high all along", 9, 6, highLine, {"X line 4 reads higher than the lines beside it"}},
    };
    for (auto c : cases) {
        std::ostringstream log;
        FindingWords words;
        sensor_test_line(c.frame.data(), c.x, c.y, log, &words);
        EXPECT_EQ(words, c.words) << c.name << "\n" << log.str();
        EXPECT_EQ(words.size(), sensorTestFindings(log.str()).size()) << c.name << ": one for each token";
    }
}

struct BalanceCase {
    const char* name;
    int x, y;
    std::vector<int> lineValues;  // per Y line, all X lines alike
    std::vector<int> expected;
};

TEST(LineAnalysis, SegmentBalance) {
    const BalanceCase cases[] = {
        {"Y = 8: no boundary, 0 becomes 1", 2, 8, {0, 5, 0, 255, 100, 100, 100, 0},
         {1, 5, 1, 255, 100, 100, 100, 1}},
        // mL 100, mR 110: o = [0, -10], less their mean -5.
        {"Y = 9: one boundary, segment 1 holds line 8", 2, 9,
         {100, 100, 100, 100, 100, 100, 100, 100, 110}, {105, 105, 105, 105, 105, 105, 105, 105, 105}},
        // Boundary 8: right mean 5 < 10, offset 0; boundary 16 builds on 0:
        // t = 0 + 5 - 50, clamped to -0.12 * 50 = -6; o = [0, 0, -6] less -2.
        {"right-hand mean below 10", 2, 17,
         {100, 100, 100, 100, 100, 100, 100, 100, 5, 5, 5, 5, 5, 5, 5, 5, 50},
         {102, 102, 102, 102, 102, 102, 102, 102, 7, 7, 7, 7, 7, 7, 7, 7, 46}},
        // t / mR = 0.5 > 0.12: the offset is 0.12 * 100 = 12; o = [0, 12] less 6.
        {"offset clamped upwards, values kept within 1..255", 1, 9,
         {3, 3, 3, 3, 3, 3, 3, 150, 100}, {1, 1, 1, 1, 1, 1, 1, 144, 106}},
    };
    for (const BalanceCase& c : cases) {
        Frame f(static_cast<std::size_t>(c.x) * c.y);
        Frame expected(f.size());
        for (int i = 0; i < c.x; ++i) {
            for (int j = 0; j < c.y; ++j) {
                set(f, c.y, i, j, c.lineValues[j]);
                set(expected, c.y, i, j, c.expected[j]);
            }
        }
        sensor_segment_balance(f.data(), c.x, c.y);
        EXPECT_EQ(f, expected) << c.name;
    }
}

struct MultiCase {
    const char* name;
    std::vector<double> sums;
    int result;
    std::string log;
};

TEST(LineAnalysis, LineSumSteps) {
    const MultiCase cases[] = {
        {"100 then 130: a rise of 0.3", {100, 130, 130, 130, 130, 130}, -2,
         mBlock("   0 -30   0   0   0   0   0\n", "sensor_multi_recognize -3: 0\n\n")},
        {"130 then 100: a fall of 0.3", {130, 100, 100, 100, 100, 100}, -2,
         mBlock("   0  30   0   0   0   0   0\n", "sensor_multi_recognize -3: 0\n\n")},
        {"100 then 125: no code -3", {100, 125, 125, 125, 125, 125}, 0,
         mBlock("   0 -25   0   0   0   0   0\n")},
        {"N = 6: an inner step is code -5", {100, 100, 100, 112, 112, 112}, -4,
         mBlock("   0   0   0 -12   0   0   0\n", "sensor_multi_recognize -5: 3\n\n")},
        {"N = 5: the same step is no finding", {100, 100, 100, 112, 112}, 0,
         mBlock("   0   0   0 -12   0   0\n")},
        {"second line and a peak", {100, 100, 125, 100, 100, 100, 100}, -3,
         mBlock("   0   0 -25  25   0   0   0   0\n",
                "sensor_multi_recognize -2: 2\n\nsensor_multi_recognize -4: 1\n\n")},
    };
    for (const MultiCase& c : cases) {
        std::ostringstream log;
        const int n = static_cast<int>(c.sums.size());
        // In these cases the result is one above the last code logged: -3 returns -2, -5 returns
        // -4, and -2 followed by -4 returns -3.
        EXPECT_EQ(sensor_multi_recognize(stepRatios(c.sums), n, log), c.result) << c.name;
        EXPECT_EQ(log.str(), c.log) << c.name;
    }
}

TEST(LineAnalysis, CellsOfZeroBecomeOneAndTheirStepIsLoggedAsMinus10000) {
    Frame f = filled(5, 3, 100);
    for (int j = 0; j < 3; ++j) {
        set(f, 3, 1, j, 0);
        set(f, 3, 2, j, 0);
    }
    // Balancing comes first because it turns 0 into 1. Three Y lines have no boundary, so the
    // other cells keep their values and each profile becomes 100, 1, 1, 100, 100.
    sensor_segment_balance(f.data(), 5, 3);
    std::vector<double> rows[3];
    for (int j = 0; j < 3; ++j) {
        std::vector<double> profile;
        for (int i = 0; i < 5; ++i) profile.push_back(f[static_cast<std::size_t>(i) * 3 + j]);
        rows[j] = stepRatios(profile);
    }
    std::ostringstream log;
    EXPECT_EQ(sensor_broken_recognize(rows, 3, 5, log), -1);
    const std::string row = "   010000-10000-10000   0\n";
    EXPECT_EQ(log.str(), bBlock(row, row, row, "sensor_broken_recognize -1: 3\n\n"));
}

// Ordinary pairs divide by the smaller value: (130 - 100) / 100 = 0.3. Where the smaller value is
// 1 or 0 the result is fixed at 100 or -100, and equal values then give -100.
TEST(LineAnalysis, StepRatio) {
    const struct {
        double a, b, ratio;
    } cases[] = {{100, 50, 1.0}, {50, 100, -1.0}, {100, 100, 0.0}, {1, 1, -100},
                 {0, 0, -100},   {5, 1, 100},    {1, 5, -100},    {130, 100, 0.3}};
    for (const auto& c : cases) {
        EXPECT_NEAR(sensor_step_ratio(c.a, c.b), c.ratio, 1e-12) << c.a << " " << c.b;
    }
}

TEST(LineAnalysis, LineMean) {
    Frame f = filled(4, 3, 0);
    for (int i = 0; i < 4; ++i) set(f, 3, i, 1, 10 * (i + 1));
    EXPECT_DOUBLE_EQ(line_mean(f.data(), 4, 3, 1), 25.0);
    EXPECT_DOUBLE_EQ(line_mean(f.data(), 4, 3, 0), 0.0);
}

}  // namespace
}  // namespace qv
