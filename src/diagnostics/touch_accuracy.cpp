/*
 * Turns touch samples in screen pixels into measurements, a summary and a verdict in words.
 * Targets sit on a grid of tenths of the screen; measureTarget reduces one target's samples to a
 * mean landing point, offset and jitter, and summarise looks across those results for where the
 * error is largest. measureLine treats the strokes along a guide line in a similar way, as
 * positions along it and distances across it. judgeTouchTest takes both sets of results, converts
 * the limits from percent of the diagonal to pixels and collects a reason for each breach. Nothing
 * is kept between calls.
 */
#include "diagnostics/touch_accuracy.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace qv {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A band of the screen, as a share of its width or height.
constexpr double kOuterBand = 0.2;
constexpr double kInnerBand = 0.4;
// Where the error grows: it must stand out from the centre by this much.
constexpr double kGrowthFactor = 1.5;
// In pixels. Without this floor, a worst target 1 px off among others 0.5 px off would already
// count as growth.
constexpr double kGrowthMinimum = 2.0;
// An edge, not one corner, when the edge's mean comes this close to it.
constexpr double kEdgeShare = 0.8;

// The grid's shares in tenths of the screen.
std::vector<int> tenthsFor(int perSide) {
    if (perSide == 3) {
        return {1, 5, 9};
    }
    if (perSide == 5) {
        return {1, 3, 5, 7, 9};
    }
    // Any other grid size has no places, so touchTargets returns an empty list for it.
    return {};
}

// As the calibration screen places its targets: whole pixels, truncated.
double tenthOf(double size, int tenths) { return std::floor(size * tenths / 10.0); }

enum class Band { Low, InnerLow, Middle, InnerHigh, High };

// The outer bands are tested first, so the inner tests need only their far bound. Shares 0.1, 0.3,
// 0.5, 0.7 and 0.9 give Low, InnerLow, Middle, InnerHigh and High; exactly 0.4 is already Middle.
Band bandOf(double share) {
    if (share <= kOuterBand) {
        return Band::Low;
    }
    if (share >= 1 - kOuterBand) {
        return Band::High;
    }
    if (share < kInnerBand) {
        return Band::InnerLow;
    }
    if (share > 1 - kInnerBand) {
        return Band::InnerHigh;
    }
    return Band::Middle;
}

bool outer(Band band) { return band == Band::Low || band == Band::High; }

// A screen without a size puts everything in the middle band instead of dividing by zero.
double share(double value, double size) { return size > 0 ? value / size : 0.5; }

enum Side { Top, Bottom, Left, Right, kSides };
// Indexed by Side, so the order must follow the enum.
const char* const kSideWords[kSides] = {"top edge", "bottom edge", "left edge", "right edge"};

// The sides a target lies on (none for the inner ones).
std::vector<Side> sidesOf(ScreenPoint at, double width, double height) {
    // At most two sides come back, and the row's side stands before the column's. Two sides mean a
    // corner.
    std::vector<Side> sides;
    const Band row = bandOf(share(at.y, height));
    const Band column = bandOf(share(at.x, width));
    if (row == Band::Low) sides.push_back(Top);
    if (row == Band::High) sides.push_back(Bottom);
    if (column == Band::Low) sides.push_back(Left);
    if (column == Band::High) sides.push_back(Right);
    return sides;
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: 1, 2, 3, 10 gives 3.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

double percentOf(double part, double whole) { return whole > 0 ? 100.0 * part / whole : 0; }

std::string pixelsText(double value) { return std::to_string(wholePixels(value)) + " px"; }

// Positions along a line can lie before its start or past its end, so the share is clamped to 0 to
// 100 for the text.
std::string percentText(double part, double whole) {
    return std::to_string(static_cast<int>(std::lround(std::clamp(percentOf(part, whole), 0.0, 100.0)))) + " %";
}

}  // namespace

int wholePixels(double value) { return static_cast<int>(std::lround(value)); }

// Both sides are rounded as pixelsText rounds them, so a reason never shows a value equal to the
// rounded limit. 10.4 against a limit of 9.6 passes, as both are 10.
bool withinLimit(double value, double limit) { return wholePixels(value) <= wholePixels(limit); }

// Goes row by row, left to right. For 3 per side on 1920 x 1080 the first target is (192, 108) and
// the fifth (960, 540).
std::vector<ScreenPoint> touchTargets(int perSide, double width, double height) {
    const std::vector<int> tenths = tenthsFor(perSide);
    std::vector<ScreenPoint> targets;
    for (int row : tenths) {
        for (int column : tenths) {
            targets.push_back({tenthOf(width, column), tenthOf(height, row)});
        }
    }
    return targets;
}

TargetResult measureTarget(ScreenPoint target, const std::vector<ScreenPoint>& samples) {
    TargetResult result;
    result.target = target;
    result.landed = target;
    result.samples = static_cast<int>(samples.size());
    // Without samples the landing point stays on the target, which looks like a perfect hit.
    // Readers of the result must therefore look at the sample count too.
    if (samples.empty()) {
        return result;
    }
    double sumX = 0, sumY = 0;
    for (const ScreenPoint& p : samples) {
        sumX += p.x;
        sumY += p.y;
    }
    // The distance is that of the mean point, not the mean of the distances, so scatter around the
    // target cancels out and shows up as jitter. Samples (102, 100) and (104, 100) for target
    // (100, 100) land at (103, 100): distance 3, jitter 1.
    result.landed = {sumX / samples.size(), sumY / samples.size()};
    result.dx = result.landed.x - target.x;
    result.dy = result.landed.y - target.y;
    result.distance = std::hypot(result.dx, result.dy);
    for (const ScreenPoint& p : samples) {
        result.jitter = std::max(result.jitter, std::hypot(p.x - result.landed.x, p.y - result.landed.y));
    }
    return result;
}

std::string placeWords(ScreenPoint at, double width, double height) {
    const Band row = bandOf(share(at.y, height));
    const Band column = bandOf(share(at.x, width));
    // Both word helpers answer "bottom" or "right" for the Middle band as well, so the branches
    // below must deal with Middle before they use the word.
    const auto rowWord = [](Band b) { return b == Band::Low || b == Band::InnerLow ? "top" : "bottom"; };
    const auto columnWord = [](Band b) { return b == Band::Low || b == Band::InnerLow ? "left" : "right"; };
    if (outer(row) && outer(column)) {
        return std::string(rowWord(row)) + "-" + columnWord(column) + " corner";
    }
    if (outer(row)) {
        return std::string(rowWord(row)) + " edge";
    }
    if (outer(column)) {
        return std::string(columnWord(column)) + " edge";
    }
    if (row == Band::Middle && column == Band::Middle) {
        return "centre";
    }
    if (row == Band::Middle) {
        return std::string("inner ") + columnWord(column);
    }
    if (column == Band::Middle) {
        return std::string("inner ") + rowWord(row);
    }
    return std::string("inner ") + rowWord(row) + "-" + columnWord(column);
}

std::string directionWords(double dx, double dy) {
    // Below half a pixel the distance is shown as 0 px, and a direction would say nothing.
    if (std::hypot(dx, dy) < 0.5) {
        return "nowhere";
    }
    // Screen y grows downwards; the angle counts up from the right.
    const double angle = std::atan2(-dy, dx);
    // Rounds to the nearest multiple of 45 degrees, which gives -4 to 4, and wraps that into 0 to
    // 7. For dx = 0, dy = 10 the angle is -90 degrees, so -2 becomes 6, "down". Both -4 and 4 end
    // at 4, "left".
    const int sector = (static_cast<int>(std::lround(angle / (kPi / 4))) % 8 + 8) % 8;
    static const char* const kWords[8] = {"right", "up and right", "up",   "up and left",
                                          "left",  "down and left", "down", "down and right"};
    return kWords[sector];
}

AccuracySummary summarise(const std::vector<TargetResult>& results, double width, double height) {
    AccuracySummary summary;
    if (results.empty()) {
        return summary;
    }
    double sum = 0;
    double sideSum[kSides] = {};
    int sideCount[kSides] = {};
    std::size_t measured = 0;
    for (std::size_t k = 0; k < results.size(); ++k) {
        const TargetResult& r = results[k];
        // A target the system delivered no touch to has no distance to count.
        if (r.samples == 0 && r.frameSamples > 0) {
            continue;
        }
        ++measured;
        sum += r.distance;
        // The negative index lets the first measured target in even when its distance is 0. After
        // that only a strictly larger distance replaces it, so the earliest wins a tie.
        if (summary.worstTarget < 0 || r.distance > summary.maxDistance) {
            summary.maxDistance = r.distance;
            summary.worstTarget = static_cast<int>(k);
        }
        if (summary.jitteriest < 0 || r.jitter > summary.maxJitter) {
            summary.maxJitter = r.jitter;
            summary.jitteriest = static_cast<int>(k);
        }
        // A corner target adds its distance to both of its sides, an inner target to none.
        for (Side side : sidesOf(r.target, width, height)) {
            sideSum[side] += r.distance;
            ++sideCount[side];
        }
    }
    // When every target was skipped, worstTarget was never set to a valid index, so this must
    // return before it is used below.
    if (measured == 0) {
        return summary;
    }
    summary.meanDistance = sum / measured;
    // The worst target against the others: an error that grows stands out.
    const double reference = measured > 1 ? (sum - summary.maxDistance) / (measured - 1) : summary.meanDistance;

    // The worst target names the place; a corner gives way to one of its
    // edges when that whole edge is nearly as far off.
    const TargetResult& worst = results[static_cast<std::size_t>(summary.worstTarget)];
    std::string where = placeWords(worst.target, width, height);
    const std::vector<Side> sides = sidesOf(worst.target, width, height);
    // The edge with the larger mean stands for the corner, the top or bottom one on a tie. Its
    // mean includes the worst target itself. With the worst at 10 px, a top edge mean of 8.5
    // reaches 0.8 * 10, so the words become "top edge".
    if (sides.size() == 2) {
        Side edge = sides[0];
        const auto mean = [&](Side s) { return sideCount[s] > 0 ? sideSum[s] / sideCount[s] : 0.0; };
        if (mean(sides[1]) > mean(sides[0])) {
            edge = sides[1];
        }
        if (mean(edge) >= kEdgeShare * worst.distance) {
            where = kSideWords[edge];
        }
    }
    // The reference leaves the worst target out, so that it cannot hide itself. Distances 2, 2, 2,
    // 8 give a reference of 2 and a threshold of 3, so 8 stands out; four targets at 4 need 6 and
    // stay "evenly". A lone target is compared with its own distance and so is always "evenly".
    if (worst.distance >= std::max(kGrowthMinimum, kGrowthFactor * reference)) {
        summary.errorGrowth = "toward the " + where;
    } else {
        summary.errorGrowth = "evenly";
    }
    return summary;
}

std::vector<GuideLine> guideLines(double width, double height) {
    // The lines run between the 10 % and 90 % marks, using the same truncation as the targets, so
    // their ends fall exactly on target positions.
    const double left = tenthOf(width, 1), right = tenthOf(width, 9), middleX = tenthOf(width, 5);
    const double top = tenthOf(height, 1), bottom = tenthOf(height, 9), middleY = tenthOf(height, 5);
    return {{"horizontal", {left, middleY}, {right, middleY}},
            {"vertical", {middleX, top}, {middleX, bottom}},
            {"diagonal", {left, top}, {right, bottom}}};
}

double distanceFromSegment(const GuideLine& line, ScreenPoint p) {
    const double lx = line.to.x - line.from.x;
    const double ly = line.to.y - line.from.y;
    const double squared = lx * lx + ly * ly;
    // t is the nearest point's share of the segment, clamped so that points beyond an end are
    // measured to that end. For (0, 0) to (10, 0) and p = (13, 4), t is cut from 1.3 to 1 and the
    // distance is 5. A segment without length is treated as its start point.
    const double t = squared > 0 ? std::clamp(((p.x - line.from.x) * lx + (p.y - line.from.y) * ly) / squared, 0.0, 1.0)
                                 : 0.0;
    return std::hypot(p.x - (line.from.x + t * lx), p.y - (line.from.y + t * ly));
}

LineResult measureLine(const GuideLine& line, const std::vector<Stroke>& strokes, double diagonal) {
    LineResult result;
    const double lx = line.to.x - line.from.x;
    const double ly = line.to.y - line.from.y;
    result.length = std::hypot(lx, ly);
    // A line without length has no direction, and the unit vector below would divide by zero.
    if (result.length <= 0) {
        return result;
    }
    const double ux = lx / result.length, uy = ly / result.length;
    // The dot product with the unit vector gives pixels from the line's start, negative before it
    // and above the length past the end. The cross product gives the distance to the endless line,
    // without a sign. On (0, 0) to (100, 0) the point (30, -4) is 30 along and 4 across.
    const auto along = [&](ScreenPoint p) { return (p.x - line.from.x) * ux + (p.y - line.from.y) * uy; };
    const auto across = [&](ScreenPoint p) { return std::fabs((p.y - line.from.y) * ux - (p.x - line.from.x) * uy); };

    std::vector<Stretch> covered;
    // Lives outside the stroke loop, so the extremes run over all strokes and not over each one
    // alone.
    bool first = true;
    for (const Stroke& stroke : strokes) {
        std::vector<double> steps;
        for (std::size_t k = 1; k < stroke.size(); ++k) {
            steps.push_back(std::hypot(stroke[k].x - stroke[k - 1].x, stroke[k].y - stroke[k - 1].y));
        }
        // A step must exceed both bounds to be a jump. The median follows the speed of this
        // stroke, so quick drawing with evenly long steps is not taken for jumps, and one long
        // step hardly moves it.
        const double jumpLength = std::max(kJumpShare * diagonal, kJumpFactor * median(steps));
        for (std::size_t k = 0; k < stroke.size(); ++k) {
            const double t = along(stroke[k]);
            const double d = across(stroke[k]);
            ++result.samples;
            if (first || d > result.deviation) {
                result.deviation = d;
                result.deviationAlong = t;
                result.deviationPoint = stroke[k];
            }
            result.coveredFrom = first ? t : std::min(result.coveredFrom, t);
            result.coveredTo = first ? t : std::max(result.coveredTo, t);
            first = false;
            // A stroke's first sample covers a stretch of zero length. Nothing joins it to the
            // stroke before, so a lifted finger can show up as a gap.
            const double previous = k > 0 ? along(stroke[k - 1]) : t;
            const Stretch step{std::min(previous, t), std::max(previous, t)};
            covered.push_back(step);
            // steps[k - 1] is the step that ends at sample k. The stretch of a jump was added to
            // the covered ones just above, so a jump is not reported as a gap as well.
            if (k > 0 && steps[k - 1] > jumpLength) {
                result.jumps.push_back({previous, steps[k - 1], stroke[k - 1], stroke[k]});
            }
        }
    }
    // What no stroke covered, between the first and the last position along.
    std::sort(covered.begin(), covered.end(), [](const Stretch& a, const Stretch& b) { return a.from < b.from; });
    double reached = covered.empty() ? 0 : covered.front().to;
    // Sweeps the stretches by their start while reached holds the furthest end so far. For 0-40,
    // 10-20 and 55-80 the gap is 40-55, if 15 is above the tolerance; the max keeps the short
    // 10-20 from pulling reached back to 20.
    for (const Stretch& s : covered) {
        if (s.from - reached > kGapTolerance) {
            result.gaps.push_back({reached, s.from});
        }
        reached = std::max(reached, s.to);
    }
    return result;
}

// Looks only at the two extreme positions. A hole in between is left to the gaps.
bool lineDrawnWhole(const LineResult& result) {
    return result.samples > 0 && result.coveredFrom <= kEndShare * result.length &&
           result.coveredTo >= (1 - kEndShare) * result.length;
}

TouchVerdict judgeTouchTest(const std::vector<TargetResult>& targets, const std::vector<GuideLine>& guides,
                            const std::vector<LineResult>& lines, const TouchTestLimits& limits, double width,
                            double height) {
    TouchVerdict verdict;
    // The limits are percentages of the diagonal, so they scale with the screen: on 800 x 600 the
    // diagonal is 1000 px, and 1.5 % means 15 px.
    const double diagonal = std::hypot(width, height);
    const double distanceLimit = limits.maxDistancePercent / 100.0 * diagonal;
    const double jitterLimit = limits.maxJitterPercent / 100.0 * diagonal;
    const double deviationLimit = limits.maxDeviationPercent / 100.0 * diagonal;

    // A place's words with its position where another target has the same.
    std::map<std::string, int> named;
    for (const TargetResult& r : targets) {
        ++named[placeWords(r.target, width, height)];
    }
    const auto nameOf = [&](const TargetResult& r) {
        std::string words = placeWords(r.target, width, height);
        // A 5 x 5 grid has several targets on each edge, which share the same words; the position
        // tells them apart.
        if (named[words] > 1) {
            words += " at " + std::to_string(wholePixels(r.target.x)) + ", " + std::to_string(wholePixels(r.target.y));
        }
        return words;
    };
    // Collects pointers into targets, which stays unchanged while they are in use. The stable sort
    // keeps the grid order among equal values.
    const auto worstFirst = [&](double TargetResult::*measure, double limit) {
        std::vector<const TargetResult*> over;
        for (const TargetResult& r : targets) {
            if (!withinLimit(r.*measure, limit)) over.push_back(&r);
        }
        std::stable_sort(over.begin(), over.end(),
                         [&](const TargetResult* a, const TargetResult* b) { return a->*measure > b->*measure; });
        return over;
    };
    // A target the frame reported but the system never delivered here.
    for (const TargetResult& r : targets) {
        if (r.samples == 0 && r.frameSamples > 0) {
            verdict.reasons.push_back(nameOf(r) + ": no touch reached this screen");
        }
    }
    for (const TargetResult* r : worstFirst(&TargetResult::distance, distanceLimit)) {
        verdict.reasons.push_back(nameOf(*r) + " is " + pixelsText(r->distance) + " off, pointing " +
                                  directionWords(r->dx, r->dy));
    }
    for (const TargetResult* r : worstFirst(&TargetResult::jitter, jitterLimit)) {
        verdict.reasons.push_back(nameOf(*r) + " jitters by " + pixelsText(r->jitter) + " while held");
    }
    // Results and guides are paired by index, so lines must be in the order of guides.
    for (std::size_t k = 0; k < lines.size() && k < guides.size(); ++k) {
        const LineResult& line = lines[k];
        const std::string name = "the " + guides[k].name + " line";
        if (line.samples == 0) {
            // Skipped: a test whose lines were not drawn is no pass (a test
            // of the targets alone has no lines at all).
            verdict.reasons.push_back(name + " was skipped: not drawn");
            continue;
        }
        if (!lineDrawnWhole(line)) {
            verdict.reasons.push_back(name + " was drawn only from " + percentText(line.coveredFrom, line.length) +
                                      " to " + percentText(line.coveredTo, line.length) + " of its length");
        }
        if (!withinLimit(line.deviation, deviationLimit)) {
            verdict.reasons.push_back(name + " strays " + pixelsText(line.deviation) + " from straight at " +
                                      percentText(line.deviationAlong, line.length) + " of its length");
        }
        if (limits.gapsFail) {
            for (const Stretch& gap : line.gaps) {
                verdict.reasons.push_back(name + " loses the touch for " + pixelsText(gap.length()) + " at " +
                                          percentText(gap.from, line.length) + " of its length");
            }
        }
        if (limits.jumpsFail) {
            for (const Jump& jump : line.jumps) {
                verdict.reasons.push_back(name + " jumps " + pixelsText(jump.length) + " at " +
                                          percentText(jump.along, line.length) + " of its length");
            }
        }
    }
    // The verdict rests on the reasons alone: a check fails the test simply by adding its text.
    verdict.pass = verdict.reasons.empty();
    return verdict;
}

}  // namespace qv
