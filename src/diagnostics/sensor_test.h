#pragma once
// The range check and the data log of the sensor test.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/line_analysis.h"

namespace qv {

constexpr int kSaturationLimit = 251;
constexpr int kFloor = 18;
constexpr int kSaturatedCornersToFail = 3;
constexpr int kMinimumTestLines = 5;
constexpr std::uint8_t kQvbTestScanSetting = 28;
constexpr const char* kTestDataLogName = "test tp data.log";
constexpr const char* kTestLogName = "tp test.log";

// Writes "X Y", then one line per Y line with the X values, each right-aligned
// in 4 characters. Nothing is written when the file cannot be created.
// False when the file could not be written whole.
bool sensor_data_save(const std::uint8_t* frame, int x, int y, const std::string& path);

// Clamps saturated corners to 251 (three or more fail), then checks every cell:
// 0 no finding, -1 saturated, -2 below the floor (the last offending cell wins).
// `words`, when given, receives each finding in words (lines counted from 0).
int sensor_raw_check(std::uint8_t* frame, int x, int y, std::ostream& log, FindingWords* words = nullptr);

enum class SensorTestVerdict { NotAnalysed, Pass, Failed };

// The test's analysis of a test frame: the data log ("test tp data.log"),
// the range check and the line analysis into `testLog`; the frame is changed
// in place as they change it. Frames under 5 lines are not analysed.
// `dataLogWritten`, when given, says whether "test tp data.log" was written,
// and `dataLogProblem` why not; `words`, when given, receives the findings in
// words, one for each finding line of the log.
SensorTestVerdict analyseSensorFrame(std::uint8_t* frame, int x, int y, std::ostream& testLog,
                                     bool* dataLogWritten = nullptr, FindingWords* words = nullptr,
                                     std::string* dataLogProblem = nullptr);

// The findings among what "tp test.log" received: the range check's and the
// line analysis's own lines, in order, without the tables and without the
// line analysis's all-clear.
std::vector<std::string> sensorTestFindings(const std::string& log);

// The findings for a person: repeats of a line folded into one with their
// count, at most `lines` of them, the rest counted on a last line.
std::vector<std::string> foldedFindings(const std::vector<std::string>& found, std::size_t lines);

}  // namespace qv
