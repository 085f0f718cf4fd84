/*
 * Checks one raw test frame, whose cells lie X line by X line with y bytes each, and reports what
 * it finds as log lines and optional plain words. analyseSensorFrame writes the frame to the data
 * log before anything else, since the range check that follows clamps corners in place and the
 * line analysis then works on the changed frame. The last two functions work on text alone: one
 * picks the finding lines out of a finished log, the other shortens them for display.
 */
#include "diagnostics/sensor_test.h"

#include <cstdio>
#include <sstream>

#include "diagnostics/line_analysis.h"
#include "files/user_file.h"

namespace qv {

namespace {

// The file is turned against the memory order: each text row is one Y line, so the inner loop
// steps through the frame y bytes at a time.
FileWrite saveSensorData(const std::uint8_t* frame, int x, int y, const std::string& path) {
    std::string text = std::to_string(x) + " " + std::to_string(y) + "\n";
    char cell[16];
    for (int j = 0; j < y; ++j) {
        for (int i = 0; i < x; ++i) {
            std::snprintf(cell, sizeof cell, "%4u", static_cast<unsigned>(frame[static_cast<std::size_t>(i) * y + j]));
            text += cell;
        }
        text += '\n';
    }
    return replaceFile(path, text, LineEnds::Text);
}

}  // namespace

bool sensor_data_save(const std::uint8_t* frame, int x, int y, const std::string& path) {
    return saveSensorData(frame, x, y, path).ok();
}

int sensor_raw_check(std::uint8_t* frame, int x, int y, std::ostream& log, FindingWords* words) {
    if (x <= 0 || y <= 0) {
        return 0;
    }
    const std::size_t cells = static_cast<std::size_t>(x) * y;
    int result = 0;
    int saturatedCorners = 0;
    // With a single X or Y line some of these indices coincide. Clamping inside the loop keeps
    // such a corner from being counted twice, as it no longer exceeds the limit.
    for (std::size_t corner : {std::size_t{0}, static_cast<std::size_t>(y - 1),
                               static_cast<std::size_t>(x - 1) * y, cells - 1}) {
        if (frame[corner] > kSaturationLimit) {
            frame[corner] = kSaturationLimit;
            ++saturatedCorners;
        }
    }
    if (saturatedCorners >= kSaturatedCornersToFail) {
        log << "raw data corner 255" << std::endl;
        if (words != nullptr) {
            words->push_back(std::to_string(saturatedCorners) + " corners read saturated (above " +
                             std::to_string(kSaturationLimit) + ")");
        }
        result = -1;
    }
    for (std::size_t k = 0; k < cells; ++k) {
        const std::string cell = "X line " + std::to_string(k / y) + ", Y line " + std::to_string(k % y);
        if (frame[k] > kSaturationLimit) {
            log << "raw data 255" << std::endl;
            if (words != nullptr) {
                words->push_back(cell + " reads saturated (above " + std::to_string(kSaturationLimit) + ")");
            }
            result = -1;
        } else if (frame[k] < kFloor) {
            log << "raw data < " << kFloor << std::endl;
            if (words != nullptr) {
                words->push_back(cell + " reads below " + std::to_string(kFloor) + ": no signal");
            }
            result = -2;
        }
    }
    return result;
}

SensorTestVerdict analyseSensorFrame(std::uint8_t* frame, int x, int y, std::ostream& testLog, bool* dataLogWritten,
                                     FindingWords* words, std::string* dataLogProblem) {
    // Returns before any output, so the caller's dataLogWritten and dataLogProblem keep the values
    // they had.
    if (x < kMinimumTestLines || y < kMinimumTestLines) {
        return SensorTestVerdict::NotAnalysed;
    }
    const FileWrite written = saveSensorData(frame, x, y, kTestDataLogName);
    if (dataLogWritten != nullptr) {
        *dataLogWritten = written.ok();
    }
    if (dataLogProblem != nullptr) {
        *dataLogProblem = written.problem;
    }
    const int rangeResult = sensor_raw_check(frame, x, y, testLog, words);
    const int lineResult = sensor_test_line(frame, x, y, testLog, words);  // runs whatever the range check found
    return rangeResult < 0 || lineResult < 0 ? SensorTestVerdict::Failed : SensorTestVerdict::Pass;
}

std::vector<std::string> sensorTestFindings(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 matches only at the start of the line, which makes it a prefix
        // test.
        const bool finding = line.rfind("raw data", 0) == 0 || line.rfind("sensor_", 0) == 0;
        if (finding && line != "sensor_test_line OK") {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> foldedFindings(const std::vector<std::string>& found, std::size_t lines) {
    std::vector<std::pair<std::string, std::size_t>> folded;
    for (const std::string& line : found) {
        bool seen = false;
        for (auto& [text, count] : folded) {
            if (text == line) {
                ++count;
                seen = true;
                break;
            }
        }
        if (!seen) {
            folded.emplace_back(line, 1);
        }
    }
    std::vector<std::string> shown;
    for (std::size_t k = 0; k < folded.size(); ++k) {
        // The last free line is kept for the remainder, and only when not all texts fit. With
        // lines = 3 and 5 distinct texts, two are shown, then "... 3 more", which counts distinct
        // texts and not their repeats.
        if (shown.size() + 1 == lines && folded.size() > lines) {
            shown.push_back("... " + std::to_string(folded.size() - k) + " more");
            break;
        }
        const auto& [text, count] = folded[k];
        shown.push_back(count > 1 ? text + " (" + std::to_string(count) + " times)" : text);
    }
    return shown;
}

}  // namespace qv
