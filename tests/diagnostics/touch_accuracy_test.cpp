/*
 * Tests the arithmetic and the wording behind a touch accuracy test. The path runs from target
 * places and guide lines on a screen, through measuring the reports at a target and the strokes
 * along a line, to a summary and a verdict with its reasons. Points are in pixels from the top
 * left with y growing downward, so a positive dy points down. The summary and verdict tests set
 * their measurements by hand but take the places from touchTargets, so a change there reaches them
 * too.
 */
#include "diagnostics/touch_accuracy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool near(ScreenPoint a, ScreenPoint b) { return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9; }

// Three per side stand at 10, 50 and 90 %, and fractions are cut, not rounded: 90 % of 1024 is
// 921.6 and becomes 921. The index is row * perSide + column, so 18 in a grid of five is row 3,
// column 3, at 70 % both ways. Sizes 4 and 0 give an empty list.
TEST(TouchTargets, GridsRowByRowFromTheTopLeft) {
    const struct {
        int perSide;
        double width, height;
        std::vector<std::pair<int, ScreenPoint>> expected;  // index, place
        std::size_t count;
    } cases[] = {
        {3, 1920, 1080, {{0, {192, 108}}, {1, {960, 108}}, {2, {1728, 108}}, {3, {192, 540}}, {8, {1728, 972}}}, 9},
        {3, 1024, 768, {{0, {102, 76}}, {4, {512, 384}}, {8, {921, 691}}}, 9},
        // 10, 30, 50, 70 and 90 %, whole pixels as the calibration places them.
        {5, 1024, 768, {{0, {102, 76}}, {1, {307, 76}}, {4, {921, 76}}, {5, {102, 230}}, {12, {512, 384}},
                        {18, {716, 537}}, {24, {921, 691}}}, 25},
        // A turned display: portrait, taller than wide.
        {3, 1080, 1920, {{0, {108, 192}}, {2, {972, 192}}, {6, {108, 1728}}}, 9},
        {4, 1920, 1080, {}, 0},
        {0, 1920, 1080, {}, 0},
    };
    for (const auto& c : cases) {
        const std::vector<ScreenPoint> targets = touchTargets(c.perSide, c.width, c.height);
        // Asserted rather than expected, because the loop below would read past the end of a list
        // that is too short.
        ASSERT_EQ(targets.size(), c.count) << c.perSide << " on " << c.width << "x" << c.height;
        for (const auto& [index, place] : c.expected) {
            EXPECT_TRUE(near(targets[index], place))
                << c.perSide << " on " << c.width << "x" << c.height << ": target " << index << " at "
                << targets[index].x << "," << targets[index].y;
        }
    }
}

// The offset is the mean of the samples less the target, and the distance is the length of that
// offset. Jitter is the largest distance of a sample from the mean: x at 100, 100, 100 and 108
// averages 102, so the stray report gives 6. One report has no spread, and none at all leaves
// zeros.
TEST(MeasureTarget, OffsetDistanceAndJitter) {
    const struct {
        const char* name;
        ScreenPoint target;
        std::vector<ScreenPoint> samples;
        double dx, dy, distance, jitter;
    } cases[] = {
        {"held still, 23 px to the left", {192, 108}, {{169, 108}, {169, 108}, {169, 108}}, -23, 0, 23, 0},
        {"3, 4 off with noise of 2 each way", {100, 100}, {{101, 104}, {105, 104}, {103, 102}, {103, 106}}, 3, 4, 5, 2},
        {"one stray report", {100, 100}, {{100, 100}, {100, 100}, {100, 100}, {108, 100}}, 2, 0, 2, 6},
        {"one report", {500, 400}, {{497, 404}}, -3, 4, 5, 0},
        {"no report", {500, 400}, {}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const TargetResult r = measureTarget(c.target, c.samples);
        EXPECT_DOUBLE_EQ(r.dx, c.dx) << c.name;
        EXPECT_DOUBLE_EQ(r.dy, c.dy) << c.name;
        EXPECT_DOUBLE_EQ(r.distance, c.distance) << c.name;
        EXPECT_DOUBLE_EQ(r.jitter, c.jitter) << c.name;
        EXPECT_EQ(r.samples, static_cast<int>(c.samples.size())) << c.name;
    }
}

// The outer ring wins over the inner one: (576, 108) is 30 % across but only 10 % down, so it is
// "top edge", while (576, 324) is "inner top-left".
TEST(TouchWords, PlacesOnTheScreen) {
    const struct {
        ScreenPoint at;
        const char* words;
    } cases[] = {
        {{192, 108}, "top-left corner"},     {{1728, 108}, "top-right corner"}, {{192, 972}, "bottom-left corner"},
        {{1728, 972}, "bottom-right corner"}, {{960, 108}, "top edge"},          {{960, 972}, "bottom edge"},
        {{192, 540}, "left edge"},           {{1728, 540}, "right edge"},       {{960, 540}, "centre"},
        {{576, 324}, "inner top-left"},      {{960, 324}, "inner top"},         {{1344, 540}, "inner right"},
        {{1344, 756}, "inner bottom-right"}, {{576, 108}, "top edge"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(placeWords(c.at, 1920, 1080), c.words) << c.at.x << "," << c.at.y;
    }
}

// A minor component is dropped: 7 down against 20 left reads as "left", while equal parts name
// both. An offset well below a pixel has no direction.
TEST(TouchWords, Directions) {
    const struct {
        double dx, dy;
        const char* words;
    } cases[] = {
        {-23, 0, "left"},       {23, 1, "right"},         {0, -5, "up"},           {0, 5, "down"},
        {5, 5, "down and right"}, {-3, 3, "down and left"}, {10, -10, "up and right"}, {-4, -4, "up and left"},
        {0.2, 0.1, "nowhere"},  {-20, 7, "left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(directionWords(c.dx, c.dy), c.words) << c.dx << "," << c.dy;
    }
}

// Nine results on 1920 x 1080 with the given distances (row by row).
std::vector<TargetResult> gridWith(const std::vector<double>& distances, const std::vector<double>& jitters = {}) {
    const std::vector<ScreenPoint> targets = touchTargets(3, 1920, 1080);
    std::vector<TargetResult> results;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        TargetResult r;
        r.target = targets[k];
        // The offsets point left. distances needs an entry for each of the nine targets, since it
        // is indexed unchecked; jitters may be shorter, and the rest count as 0.
        r.dx = -distances[k];
        r.distance = distances[k];
        r.jitter = k < jitters.size() ? jitters[k] : 0;
        results.push_back(r);
    }
    return results;
}

// Ties go to the first target: a left edge where 0, 3 and 6 share 12 px names 0. Three high
// targets along one side give that edge as the direction of growth, a single high corner gives the
// corner. Small errors (1.9 px at most) and small differences (6 against 5) count as even.
TEST(Summarise, TotalsAndWhereTheErrorGrows) {
    const struct {
        const char* name;
        std::vector<double> distances;
        std::vector<double> jitters;
        double mean, max, jitter;
        int worst, jitteriest;
        const char* growth;
    } cases[] = {
        {"even", {3, 3, 3, 3, 3, 3, 3, 3, 3}, {1, 1, 2, 1, 1, 1, 1, 1, 1}, 3, 3, 2, 0, 2, "evenly"},
        {"one corner", {23, 2, 2, 2, 2, 2, 2, 2, 2}, {}, 39.0 / 9, 23, 0, 0, 0, "toward the top-left corner"},
        {"the whole left edge", {12, 2, 2, 12, 2, 2, 12, 2, 2}, {}, 48.0 / 9, 12, 0, 0, 0, "toward the left edge"},
        {"an edge's middle", {2, 2, 2, 2, 2, 15, 2, 2, 2}, {}, 31.0 / 9, 15, 0, 5, 0, "toward the right edge"},
        {"worst at the centre", {2, 2, 2, 2, 9, 2, 2, 2, 2}, {}, 25.0 / 9, 9, 0, 4, 0, "toward the centre"},
        {"small everywhere", {1, 1, 1, 1, 0.5, 1, 1, 1, 1.9}, {}, 9.4 / 9, 1.9, 0, 8, 0, "evenly"},
        {"not much above the centre", {6, 5, 5, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 0, 4}, 46.0 / 9, 6, 4, 0, 4, "evenly"},
    };
    for (const auto& c : cases) {
        const AccuracySummary s = summarise(gridWith(c.distances, c.jitters), 1920, 1080);
        EXPECT_NEAR(s.meanDistance, c.mean, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(s.maxDistance, c.max) << c.name;
        EXPECT_DOUBLE_EQ(s.maxJitter, c.jitter) << c.name;
        EXPECT_EQ(s.worstTarget, c.worst) << c.name;
        EXPECT_EQ(s.jitteriest, c.jitteriest) << c.name;
        EXPECT_EQ(s.errorGrowth, c.growth) << c.name;
    }
    // Without results there is no worst target; -1 must not be used as an index.
    EXPECT_EQ(summarise({}, 1920, 1080).worstTarget, -1);
}

TEST(GuideLines, AcrossTheMiddleAndCornerToCorner) {
    // Guides run from 10 to 90 % of the screen. Their order matters: the tests below take the
    // horizontal one as [0] and the diagonal as [2].
    const std::vector<GuideLine> lines = guideLines(1920, 1080);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].name, "horizontal");
    EXPECT_TRUE(near(lines[0].from, {192, 540}) && near(lines[0].to, {1728, 540}));
    EXPECT_EQ(lines[1].name, "vertical");
    EXPECT_TRUE(near(lines[1].from, {960, 108}) && near(lines[1].to, {960, 972}));
    EXPECT_EQ(lines[2].name, "diagonal");
    EXPECT_TRUE(near(lines[2].from, {192, 108}) && near(lines[2].to, {1728, 972}));
    // (100, 540) lies level with the guide but 92 px before its start at 192, so the distance is
    // taken to the end point and not to the endless line.
    EXPECT_DOUBLE_EQ(distanceFromSegment(lines[0], {100, 540}), 92);
    EXPECT_DOUBLE_EQ(distanceFromSegment(lines[0], {1000, 500}), 40);
}

// Points along the horizontal guide of 1920 x 1080 (y 540, x 192 to 1728),
// x from `from` to `to` in steps of `step`, y from `offset(x)`.
Stroke along(double from, double to, double step, const std::function<double(double)>& offset = nullptr) {
    Stroke stroke;
    const double direction = to >= from ? 1 : -1;
    // The sign lets one loop run either way, and the slack keeps the last point when rounding puts
    // x just past `to`. step must be positive, or the loop does not end. A range that is no
    // multiple of it stops short: 900 to 1728 by 16 ends at 1716.
    for (double x = from; direction * (to - x) >= -1e-9; x += direction * step) {
        stroke.push_back({x, 540 + (offset ? offset(x) : 0)});
    }
    return stroke;
}

TEST(MeasureLine, DeviationGapsAndJumps) {
    const GuideLine horizontal = guideLines(1920, 1080)[0];
    const double diagonal = std::hypot(1920, 1080);
    // Half a sine wave over the guide's 1536 px: 0 at both ends and 12 px at x = 960, which is 768
    // along.
    const auto bow = [](double x) { return 12 * std::sin(kPi * (x - 192) / 1536); };
    // One stroke that skips from 800 to 900 without lifting, which counts as a jump. A hole
    // between two separate strokes is a gap instead.
    Stroke leaping = along(192, 800, 16);
    for (const ScreenPoint& p : along(900, 1728, 16)) leaping.push_back(p);
    const struct {
        const char* name;
        std::vector<Stroke> strokes;
        double deviation, deviationAlong;
        std::vector<Stretch> gaps;
        std::vector<std::pair<double, double>> jumps;  // along, length
        bool whole;
    } cases[] = {
        {"straight", {along(192, 1728, 16)}, 0, 0, {}, {}, true},
        {"a bow of 12 px", {along(192, 1728, 16, bow)}, 12, 768, {}, {}, true},
        {"drawn the other way", {along(1728, 192, 16, bow)}, 12, 768, {}, {}, true},
        {"the touch lost for 120 px", {along(192, 800, 16), along(920, 1728, 16)}, 0, 0, {{608, 728}}, {}, true},
        {"a gap drawn over again", {along(192, 800, 16), along(920, 1728, 16), along(780, 940, 16)}, 0, 0, {}, {},
         true},
        {"a leap of 100 px", {leaping}, 0, 0, {}, {{608, 100}}, true},
        {"half drawn", {along(192, 1000, 16)}, 0, 0, {}, {}, false},
        {"not drawn to the very end", {along(192, 1600, 16)}, 0, 0, {}, {}, false},
        {"short of the ends by less than 5 %", {along(250, 1680, 10)}, 0, 0, {}, {}, true},
    };
    for (const auto& c : cases) {
        // Places are measured from the guide's start whichever way the stroke ran, so x = 800 is
        // 608 along. Gaps are judged over all strokes together: the one between 800 and 920 is
        // closed by a third stroke from 780 to 940.
        const LineResult r = measureLine(horizontal, c.strokes, diagonal);
        EXPECT_NEAR(r.deviation, c.deviation, 0.01) << c.name;
        // On a straight line all points tie at 0, so the place of the largest deviation says
        // nothing.
        if (c.deviation > 0) {
            EXPECT_NEAR(r.deviationAlong, c.deviationAlong, 0.5) << c.name;
        }
        ASSERT_EQ(r.gaps.size(), c.gaps.size()) << c.name;
        for (std::size_t k = 0; k < c.gaps.size(); ++k) {
            EXPECT_NEAR(r.gaps[k].from, c.gaps[k].from, 1e-6) << c.name;
            EXPECT_NEAR(r.gaps[k].to, c.gaps[k].to, 1e-6) << c.name;
        }
        ASSERT_EQ(r.jumps.size(), c.jumps.size()) << c.name;
        for (std::size_t k = 0; k < c.jumps.size(); ++k) {
            EXPECT_NEAR(r.jumps[k].along, c.jumps[k].first, 1e-6) << c.name;
            EXPECT_NEAR(r.jumps[k].length, c.jumps[k].second, 1e-6) << c.name;
        }
        // Whole depends on how near the ends were reached, not on gaps between. 5 % of 1536 is
        // 76.8 px: starting 58 px late and stopping 48 px early still passes, stopping 128 px
        // early does not.
        EXPECT_EQ(lineDrawnWhole(r), c.whole) << c.name << ": drawn " << r.coveredFrom << " to " << r.coveredTo;
        EXPECT_DOUBLE_EQ(r.length, 1536) << c.name;
    }
    EXPECT_FALSE(lineDrawnWhole(measureLine(horizontal, {}, diagonal)));
}

TEST(MeasureLine, ADiagonalDrawnBesideItself) {
    const GuideLine diagonal = guideLines(1920, 1080)[2];
    const double length = std::hypot(1536, 864);
    // 10 px to one side all along, 25 px at one point 30 % of the way.
    const double nx = -864 / length, ny = 1536 / length;
    Stroke stroke;
    for (int k = 0; k <= 100; ++k) {
        const double t = k / 100.0;
        const double side = k == 30 ? 25 : 10;
        stroke.push_back({192 + 1536 * t + nx * side, 108 + 864 * t + ny * side});
    }
    const LineResult r = measureLine(diagonal, {stroke}, std::hypot(1920, 1080));
    // The largest deviation counts, not the average. The bump is no jump either: points lie 17.6
    // px apart along the guide, and 15 px sideways makes a step of about 23 px.
    EXPECT_NEAR(r.deviation, 25, 1e-6);
    EXPECT_NEAR(r.deviationAlong, 0.3 * length, 1e-6);
    EXPECT_TRUE(r.gaps.empty());
    EXPECT_TRUE(r.jumps.empty());
}

// Entries of lines pair with the guides by position: horizontal, vertical, diagonal. The expected
// reasons also decide the verdict, since an empty list means a pass.
struct VerdictCase {
    const char* name;
    double width, height;
    std::vector<double> distances;  // per target (3 x 3), pointing left
    std::vector<double> jitters;
    std::vector<LineResult> lines;
    TouchTestLimits limits;
    std::vector<std::string> reasons;
};

// The defaults describe a line drawn from end to end. The length is 1536 whichever guide the
// result is paired with, and the percentages in the reasons come from it: 608 is 40 % even for the
// vertical guide, which itself is 864 px long.
LineResult drawnLine(double deviation, double along = 768, std::vector<Stretch> gaps = {},
                     std::vector<Jump> jumps = {}, double coveredTo = 1536) {
    LineResult line;
    line.deviation = deviation;
    line.deviationAlong = along;
    line.gaps = std::move(gaps);
    line.jumps = std::move(jumps);
    line.coveredFrom = 0;
    line.coveredTo = coveredTo;
    line.length = 1536;
    line.samples = 50;
    return line;
}

// Values and limits are compared as the screen shows them, in whole pixels:
// a value shown at its limit passes, one shown a pixel over fails.
TEST(TouchVerdict, JustInsideAndJustOutsideEachLimit) {
    // 1920 x 1080: diagonal 2202.9 px, so 1 % is 22.03 px (shown 22 px) and
    // 0.25 % 5.51 px (shown 6 px); 1024 x 768: 1280 px, 12.8 px (13 px) and
    // 3.2 px (3 px).
    const std::vector<double> none(9, 0);
    const auto only = [](int index, double value) {
        std::vector<double> values(9, 0);
        values[index] = value;
        return values;
    };
    const TouchTestLimits defaults;
    TouchTestLimits wider;
    // On 1920 x 1080 these come to about 44 px and 11 px, so the 23 px offset and the 5.6 px of
    // jitter fit.
    wider.maxDistancePercent = 2;
    wider.maxJitterPercent = 0.5;
    TouchTestLimits lenient;
    lenient.gapsFail = false;
    lenient.jumpsFail = false;
    const VerdictCase cases[] = {
        {"all on target", 1920, 1080, none, none, {}, defaults, {}},
        {"22 px: inside 1 %", 1920, 1080, only(0, 22), none, {}, defaults, {}},
        {"22.4 px, shown as 22 px: inside", 1920, 1080, only(0, 22.4), none, {}, defaults, {}},
        {"22.5 px, shown as 23 px: outside", 1920, 1080, only(0, 22.5), none, {}, defaults,
         {"top-left corner is 23 px off, pointing left"}},
        {"12.7 px on 1024 x 768", 1024, 768, only(8, 12.7), none, {}, defaults, {}},
        {"13.4 px on 1024 x 768, shown at the 13 px limit", 1024, 768, only(8, 13.4), none, {}, defaults, {}},
        {"13.5 px on 1024 x 768", 1024, 768, only(8, 13.5), none, {}, defaults,
         {"bottom-right corner is 14 px off, pointing left"}},
        {"23 px within a 2 % limit", 1920, 1080, only(0, 23), none, {}, wider, {}},
        {"jitter 5.5 px: inside 0.25 %", 1920, 1080, none, only(4, 5.5), {}, defaults, {}},
        {"jitter 6 px against 6 px of jitter: inside", 1920, 1080, none, only(4, 6.0), {}, defaults, {}},
        {"jitter 6.5 px, shown as 7 px: outside", 1920, 1080, none, only(4, 6.5), {}, defaults,
         {"centre jitters by 7 px while held"}},
        {"jitter 3.5 px on 1024 x 768", 1024, 768, none, only(1, 3.5), {}, defaults,
         {"top edge jitters by 4 px while held"}},
        {"jitter 5.6 px within 0.5 %", 1920, 1080, none, only(4, 5.6), {}, wider, {}},
        {"worst first", 1920, 1080, {30, 0, 0, 0, 0, 0, 0, 0, 40}, none, {}, defaults,
         {"bottom-right corner is 40 px off, pointing left", "top-left corner is 30 px off, pointing left"}},
        {"a line 22 px off straight", 1920, 1080, none, none, {drawnLine(22)}, defaults, {}},
        {"a line 22.4 px off straight, shown at the limit", 1920, 1080, none, none, {drawnLine(22.4)}, defaults, {}},
        {"a line 22.5 px off straight", 1920, 1080, none, none, {drawnLine(22.5)}, defaults,
         {"the horizontal line strays 23 px from straight at 50 % of its length"}},
        {"a gap", 1920, 1080, none, none, {drawnLine(2), drawnLine(2, 768, {{608, 728}})}, defaults,
         {"the vertical line loses the touch for 120 px at 40 % of its length"}},
        {"a leap", 1920, 1080, none, none, {drawnLine(2), drawnLine(2), drawnLine(2, 768, {}, {{608, 100, {}, {}}})},
         defaults, {"the diagonal line jumps 100 px at 40 % of its length"}},
        {"a gap and a leap where the settings allow them", 1920, 1080, none, none,
         {drawnLine(2, 768, {{608, 728}}, {{608, 100, {}, {}}})}, lenient, {}},
        {"a line drawn half", 1920, 1080, none, none, {drawnLine(0, 0, {}, {}, 810)}, defaults,
         {"the horizontal line was drawn only from 0 % to 53 % of its length"}},
        {"lines skipped: no pass", 1920, 1080, none, none, {LineResult{}, LineResult{}, LineResult{}}, defaults,
         {"the horizontal line was skipped: not drawn", "the vertical line was skipped: not drawn",
          "the diagonal line was skipped: not drawn"}},
        {"targets only: no lines to judge", 1920, 1080, none, none, {}, defaults, {}},
    };
    // One set of guides serves all cases, because those on 1024 x 768 have no lines.
    const std::vector<GuideLine> guides = guideLines(1920, 1080);
    for (const VerdictCase& c : cases) {
        const std::vector<TargetResult> targets = [&] {
            std::vector<TargetResult> results;
            const std::vector<ScreenPoint> places = touchTargets(3, c.width, c.height);
            for (std::size_t k = 0; k < places.size(); ++k) {
                TargetResult r;
                r.target = places[k];
                r.dx = -c.distances[k];
                r.distance = c.distances[k];
                r.jitter = c.jitters[k];
                results.push_back(r);
            }
            return results;
        }();
        // Target reasons come worst first, not in grid order: target 8 at 40 px precedes target 0
        // at 30 px. A skipped line is a reason to fail, while an empty list of lines is not.
        const TouchVerdict verdict = judgeTouchTest(targets, guides, c.lines, c.limits, c.width, c.height);
        EXPECT_EQ(verdict.reasons, c.reasons) << c.name;
        EXPECT_EQ(verdict.pass, c.reasons.empty()) << c.name;
    }
}

// On a 5 x 5 grid three targets share "top edge": the reason says which.
TEST(TouchVerdict, APlaceNamedTwiceSaysWhere) {
    std::vector<TargetResult> targets;
    for (const ScreenPoint& place : touchTargets(5, 1920, 1080)) {
        TargetResult r;
        r.target = place;
        targets.push_back(r);
    }
    // Offsets and distances are set by hand to agree, and both exceed the 22 px limit. Target 1
    // stands 30 % across and 10 % down; targets 2 and 3 are "top edge" as well, so its reason adds
    // the coordinates, which the corner does not need.
    targets[1].dy = 30;
    targets[1].distance = 30;
    targets[0].dx = 25;
    targets[0].distance = 25;
    const TouchVerdict verdict = judgeTouchTest(targets, {}, {}, TouchTestLimits{}, 1920, 1080);
    EXPECT_EQ(verdict.reasons, (std::vector<std::string>{"top edge at 576, 108 is 30 px off, pointing down",
                                                         "top-left corner is 25 px off, pointing right"}));
    EXPECT_FALSE(verdict.pass);
}

}  // namespace
}  // namespace qv
