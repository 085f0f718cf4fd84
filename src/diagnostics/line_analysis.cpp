/*
 * Looks for broken or uneven sensor lines in a test frame by comparing neighbouring values.
 * sensor_test_line drives the analysis: it evens out the frame in place, turns single lines near
 * the four edges and then the sums of all lines into step ratios, and hands these to the two
 * recognizers. Each recognizer logs its table and findings, adds words to the optional list and
 * returns 0 or a negative code; the codes are added up. Balancing has to come first, or a level
 * jump between groups of eight lines could pass for a faulty line.
 */
#include "diagnostics/line_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv {

namespace {

// Every table value is written x100, truncated toward zero, right-aligned in 4.
void writeScaled(std::ostream& log, const std::vector<double>& values, std::size_t count) {
    char field[16];
    for (std::size_t k = 0; k < count && k < values.size(); ++k) {
        std::snprintf(field, sizeof field, "%4d", static_cast<int>(values[k] * 100.0));
        log << field;
    }
    log << std::endl;
}

void writeFinding(std::ostream& log, const char* text, long value) {
    log << text << value << std::endl << std::endl;
}

void say(FindingWords* words, const std::string& text) {
    if (words != nullptr) {
        words->push_back(text);
    }
}

// The step from line k - 1 to line k, in words; lines are counted from 0,
// as the log's tokens count them.
std::string stepWords(double ratio, const char* lines, int k) {
    const std::string between = std::string(" between ") + lines + " lines " + std::to_string(k - 1) + " and " +
                                std::to_string(k);
    // 100 is what sensor_step_ratio returns when the smaller value is 1 or less, where a
    // percentage would mean little.
    if (std::fabs(ratio) >= 100) {
        return std::string("a line that reads almost nothing") + between;
    }
    // Rounded, while the log truncates: 0.127 reads 13% here and 12 in the table.
    return "a step of " + std::to_string(static_cast<int>(std::lround(std::fabs(ratio) * 100))) + "%" + between;
}

std::size_t at(int i, int j, int y) { return static_cast<std::size_t>(i) * y + j; }

}  // namespace

// Dividing by the smaller value makes both directions symmetric: 120 to 100 gives 0.2 and 100 to
// 120 gives -0.2. The guards also keep zero from becoming the divisor.
double sensor_step_ratio(double a, double b) {
    if (a > b) {
        return b > 1 ? a / b - 1 : 100;
    }
    return a > 1 ? 1 - b / a : -100;
}

double line_mean(const std::uint8_t* frame, int x, int y, int j) {
    double sum = 0;
    for (int i = 0; i < x; ++i) {
        sum += frame[at(i, j, y)];
    }
    return sum / x;
}

void sensor_segment_balance(std::uint8_t* frame, int x, int y) {
    // K boundaries at 8, 16, ... below Y; sized from Y, so any frame fits.
    const int boundaries = y > kSegmentLength ? (y + kSegmentLength - 1) / kSegmentLength - 1 : 0;
    std::vector<double> leftMeans(boundaries);
    std::vector<double> rightMeans(boundaries);
    for (int k = 0; k < boundaries; ++k) {
        const int boundary = kSegmentLength * (k + 1);
        leftMeans[k] = line_mean(frame, x, y, boundary - 1);
        rightMeans[k] = line_mean(frame, x, y, boundary);
    }
    std::vector<double> offsets(boundaries + 1, 0.0);
    for (int k = 0; k < boundaries; ++k) {
        const double right = rightMeans[k];
        // The shift that brings this group's first line level with the already shifted last line
        // of the group before, so offsets build up from left to right. Means of 110 and 100 with
        // no earlier offset give 10; 130 and 100 give 30, which is cut to 12.
        const double t = offsets[k] + leftMeans[k] - right;
        // So low a mean gives no usable ratio and may be zero; the chain starts again from 0.
        if (right < kMinimumMean) {
            offsets[k + 1] = 0;
        } else if (t / right > kMaximumOffset) {
            offsets[k + 1] = kMaximumOffset * right;
        } else if (t / right < -kMaximumOffset) {
            offsets[k + 1] = -kMaximumOffset * right;
        } else {
            offsets[k + 1] = t;
        }
    }
    double mean = 0;
    for (double offset : offsets) {
        mean += offset;
    }
    // Taking off the mean spreads the correction over all groups: offsets 0 and 10 become -5 and
    // 5.
    mean /= boundaries + 1;
    for (double& offset : offsets) {
        offset -= mean;
    }
    for (int j = 0; j < y; ++j) {
        const double offset = offsets[j / kSegmentLength];
        for (int i = 0; i < x; ++i) {
            std::uint8_t& cell = frame[at(i, j, y)];
            // Clamped before the cast, because a double outside the range of the byte has no
            // defined conversion. The lower limit holds even for an offset of 0, so a cell of 0
            // becomes 1.
            const double shifted = std::trunc(cell + offset);
            cell = static_cast<std::uint8_t>(std::clamp(shifted, 1.0, 255.0));
        }
    }
}

std::vector<double> stepRatios(const std::vector<double>& values) {
    const std::size_t n = values.size();
    // Entry k is the step into line k and entry k + 1 the step out of it. The zeros at both ends
    // let callers read both for every line, and keep the outermost lines from counting as a dip or
    // peak.
    std::vector<double> ratios(n + 1, 0.0);
    for (std::size_t k = 1; k < n; ++k) {
        ratios[k] = sensor_step_ratio(values[k - 1], values[k]);
    }
    return ratios;
}

int sensor_broken_recognize(const std::vector<double>* rows, int rowCount, int n, std::ostream& log,
                            FindingWords* words, const ProfilePlace& place) {
    log << "b : " << std::endl;
    for (int r = 0; r < rowCount; ++r) {
        writeScaled(log, rows[r], static_cast<std::size_t>(n));
    }
    int result = 0;
    for (int j = 0; j < n; ++j) {
        int count = 0;
        for (int r = 0; r < rowCount; ++r) {
            // A fall into line j and a rise out of it: 100, 80, 100 gives 0.25 and -0.25, both
            // beyond 0.12. The sensor is reported only if every profile shows this.
            if (rows[r][j] > kBrokenStep && rows[r][j + 1] < -kBrokenStep) {
                ++count;
            }
        }
        if (count == rowCount) {
            writeFinding(log, "sensor_broken_recognize -1: ", count);
            say(words, std::string("sensor ") + place.lines + " " + std::to_string(j) +
                           " is broken: it reads low" + (place.takenOn.empty() ? "" : " on " + place.takenOn));
            result = -1;
        }
    }
    log << std::endl;
    return result;
}

// Later checks overwrite the result of earlier ones with a lower code, so the most negative code
// found is returned, while the log receives each finding made.
int sensor_multi_recognize(const std::vector<double>& ratios, int count, std::ostream& log, FindingWords* words,
                           const char* lines) {
    const int n = count;
    log << "m : " << std::endl;
    writeScaled(log, ratios, static_cast<std::size_t>(n) + 1);
    // Indexes outside the n + 1 entries are never looked at (short profiles).
    auto ratio = [&](int k) { return k >= 0 && k <= n ? ratios[k] : 0.0; };
    int result = 0;
    for (int i = 0; i < n; ++i) {
        if (ratio(i) > kDipOrPeakStep && ratio(i + 1) < -kDipOrPeakStep) {
            writeFinding(log, "sensor_multi_recognize -1: ", i);
            say(words, std::string(lines) + " line " + std::to_string(i) + " reads lower than the lines beside it");
            result = -1;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (ratio(i) < -kDipOrPeakStep && ratio(i + 1) > kDipOrPeakStep) {
            writeFinding(log, "sensor_multi_recognize -2: ", i);
            say(words, std::string(lines) + " line " + std::to_string(i) + " reads higher than the lines beside it");
            result = -1;
        }
    }
    if (std::fabs(ratio(1)) > kOutermostStep) {
        writeFinding(log, "sensor_multi_recognize -3: ", 0);
        say(words, stepWords(ratio(1), lines, 1) + " (the first line)");
        result = -2;
    }
    if (std::fabs(ratio(n - 1)) > kOutermostStep) {
        writeFinding(log, "sensor_multi_recognize -3: ", n - 1);
        say(words, stepWords(ratio(n - 1), lines, n - 1) + " (the last line)");
        result = -2;
    }
    // The limits tighten inwards: 0.28, 0.16, then 0.1. In short profiles the indexes meet: with n
    // = 4, ratio(2) and ratio(n - 2) are the same step, which is then reported twice.
    if (std::fabs(ratio(2)) > kSecondStep) {
        writeFinding(log, "sensor_multi_recognize -4: ", 1);
        say(words, stepWords(ratio(2), lines, 2) + " (the second line)");
        result = -3;
    }
    bool secondToLast = false;
    if (std::fabs(ratio(n - 2)) > kSecondStep) {
        writeFinding(log, "sensor_multi_recognize -4: ", n - 2);
        say(words, stepWords(ratio(n - 2), lines, n - 2) + " (the second-to-last line)");
        result = -3;
        secondToLast = true;
    }
    if (!secondToLast && result == 0) {
        // Leaves out the two steps at each end, checked above: for n = 10 it covers 3 to 7, and
        // below n = 6 it does not run.
        for (int k = 3; k <= n - 3; ++k) {
            if (std::fabs(ratio(k)) > kInnerStep) {
                writeFinding(log, "sensor_multi_recognize -5: ", k);
                say(words, stepWords(ratio(k), lines, k));
                result = -4;
            }
        }
    }
    log << std::endl;
    return result;
}

int sensor_test_line(std::uint8_t* frame, int x, int y, std::ostream& log, FindingWords* words) {
    // The edge checks take three lines from each side; the test itself only
    // analyses frames of 5 lines and more.
    if (x < 3 || y < 3) {
        return 0;
    }
    sensor_segment_balance(frame, x, y);
    std::vector<double> matrix[3];
    std::vector<double> profile;

    auto alongYLine = [&](int j) {
        profile.assign(static_cast<std::size_t>(x), 0.0);
        for (int i = 0; i < x; ++i) {
            profile[i] = frame[at(i, j, y)];
        }
        return stepRatios(profile);
    };
    auto alongXLine = [&](int i) {
        profile.assign(static_cast<std::size_t>(y), 0.0);
        for (int j = 0; j < y; ++j) {
            profile[j] = frame[at(i, j, y)];
        }
        return stepRatios(profile);
    };

    for (int r = 0; r < 3; ++r) {
        matrix[r] = alongYLine(r);
    }
    const int r1 = sensor_broken_recognize(matrix, 3, x, log, words, {"X", "the first three Y lines"});
    for (int r = 0; r < 3; ++r) {
        matrix[r] = alongYLine(y - 1 - r);
    }
    const int r2 = sensor_broken_recognize(matrix, 3, x, log, words, {"X", "the last three Y lines"});
    for (int r = 0; r < 3; ++r) {
        matrix[r] = alongXLine(r);
    }
    const int r3 = sensor_broken_recognize(matrix, 3, y, log, words, {"Y", "the first three X lines"});
    for (int r = 0; r < 3; ++r) {
        matrix[r] = alongXLine(x - 1 - r);
    }
    const int r4 = sensor_broken_recognize(matrix, 3, y, log, words, {"Y", "the last three X lines"});

    // Sums serve as well as means, since the common factor cancels in the ratio. After balancing
    // each cell is at least 1, so with three or more lines no sum is small enough for the +-100
    // case.
    std::vector<double> sums(static_cast<std::size_t>(x), 0.0);
    for (int i = 0; i < x; ++i) {
        for (int j = 0; j < y; ++j) {
            sums[i] += frame[at(i, j, y)];
        }
    }
    const int r5 = sensor_multi_recognize(stepRatios(sums), x, log, words, "X");
    sums.assign(static_cast<std::size_t>(y), 0.0);
    for (int j = 0; j < y; ++j) {
        for (int i = 0; i < x; ++i) {
            sums[j] += frame[at(i, j, y)];
        }
    }
    const int r6 = sensor_multi_recognize(stepRatios(sums), y, log, words, "Y");

    // No code is positive, so the total is 0 only when all six checks passed; it does not tell
    // which one failed.
    const int total = r1 + r2 + r3 + r4 + r5 + r6;
    if (total == 0) {
        log << "sensor_test_line OK" << std::endl;
    }
    return total;
}

}  // namespace qv
