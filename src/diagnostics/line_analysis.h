#pragma once
// The sensor line analysis of the self-test: plain functions over an X*Y test
// frame (cell (i, j) at offset i*Y + j) that write every table they compute
// to the test log. No widgets, no state between calls.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qv {

constexpr int kSegmentLength = 8;
constexpr double kMinimumMean = 10.0;
constexpr double kMaximumOffset = 0.12;
constexpr double kBrokenStep = 0.12;
constexpr double kDipOrPeakStep = 0.06;
constexpr double kOutermostStep = 0.28;
constexpr double kSecondStep = 0.16;
constexpr double kInnerStep = 0.1;

// The relative step from a to the next value b: a fall is positive, a rise
// negative, each against the smaller value; +-100 where that value is 1 or less.
double sensor_step_ratio(double a, double b);

// Mean of Y line j over the X lines.
double line_mean(const std::uint8_t* frame, int x, int y, int j);

// Evens out the level steps between the groups of eight Y lines, in place;
// every cell ends within 1..255.
void sensor_segment_balance(std::uint8_t* frame, int x, int y);

// The step ratio vector of n values: n + 1 entries, the first and last 0.
std::vector<double> stepRatios(const std::vector<double>& values);

// The findings in words a technician can act on, one for each finding the
// log receives and in the same order (the log keeps its tokens). Lines are
// counted from 0, as the tokens count them.
using FindingWords = std::vector<std::string>;

// Where profiles lie, for the words: the lines they run across ("X" or "Y")
// and, for the edge profiles, which lines of the other kind they were taken on.
struct ProfilePlace {
    const char* lines = "X";
    std::string takenOn = std::string();
};

// A single low sensor in every one of `rowCount` parallel profiles (each a
// step ratio vector of n + 1 entries): 0 or -1.
int sensor_broken_recognize(const std::vector<double>* rows, int rowCount, int n, std::ostream& log,
                            FindingWords* words = nullptr, const ProfilePlace& place = {});

// Line sums that rise or fall too steeply (`ratios` has count + 1 entries):
// 0, -1, -2, -3 or -4.
int sensor_multi_recognize(const std::vector<double>& ratios, int count, std::ostream& log,
                           FindingWords* words = nullptr, const char* lines = "X");

// The whole analysis; changes the frame in place. 0 or a negative sum.
int sensor_test_line(std::uint8_t* frame, int x, int y, std::ostream& log, FindingWords* words = nullptr);

}  // namespace qv
