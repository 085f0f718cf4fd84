#pragma once
// What the touch test measures, from positions the system reported: how far
// each touch landed from its target and how much it wandered while held, how
// straight a drawn line stays, and the verdict against limits. Positions are
// in screen pixels; no widgets, no controller.

#include <string>
#include <vector>

namespace qv {

struct ScreenPoint {
    double x = 0;
    double y = 0;
};

// The targets, row by row from the top left: 3 per side at 10, 50 and 90 %
// of the width and height, 5 per side at 10, 30, 50, 70 and 90 %. Any other
// count gives none.
std::vector<ScreenPoint> touchTargets(int perSide, double width, double height);

struct TargetResult {
    ScreenPoint target;
    ScreenPoint landed;  // the mean of the positions reported while held
    double dx = 0;       // landed - target
    double dy = 0;
    double distance = 0;
    // The spread while held: the largest distance of a reported position
    // from their mean.
    double jitter = 0;
    int samples = 0;  // 0: no touch of the system's reached the screen
    // Where the controller itself put the touch (readTouchPoints through its
    // stored touch area), in the same pixels: -1 samples when it was not
    // asked, 0 when it reported nothing.
    int frameSamples = -1;
    ScreenPoint frameAt;
    double frameDistance = 0;
};

// One held touch at `target`; `samples` in the order reported (none: a
// result of 0 samples that lands on the target).
TargetResult measureTarget(ScreenPoint target, const std::vector<ScreenPoint>& samples);

// Where a point lies on a screen of that size, in words: "top-left corner",
// "top edge", ..., "centre", and "inner top-left" ... for the inner ring of
// a 5 x 5 grid.
std::string placeWords(ScreenPoint at, double width, double height);

// Which way an offset points: "left", "up", "down and right", ...; "nowhere"
// for none.
std::string directionWords(double dx, double dy);

struct AccuracySummary {
    double meanDistance = 0;
    double maxDistance = 0;
    double maxJitter = 0;
    int worstTarget = -1;     // the largest distance
    int jitteriest = -1;      // the largest jitter
    std::string errorGrowth;  // "toward the top-left corner", or "evenly"
};

// The totals over every target. Where the error grows: the worst target's
// place (or its edge, when that whole edge is nearly as far off), once it is
// at least 1.5 times the others' mean and 2 px; "evenly" otherwise.
AccuracySummary summarise(const std::vector<TargetResult>& results, double width, double height);

// A guide line the technician draws along.
struct GuideLine {
    std::string name;  // "horizontal", "vertical", "diagonal"
    ScreenPoint from;
    ScreenPoint to;
};

// A horizontal through the middle, a vertical through the middle, a
// diagonal from the top left to the bottom right, each from 10 to 90 %.
std::vector<GuideLine> guideLines(double width, double height);

// How far a point is from the guide line's segment, its ends included.
double distanceFromSegment(const GuideLine& line, ScreenPoint p);

// One touch from down to up.
using Stroke = std::vector<ScreenPoint>;

// A stretch along a line, in pixels from the line's start.
struct Stretch {
    double from = 0;
    double to = 0;
    double length() const { return to - from; }
};

// A leap of the reported position within one stroke.
struct Jump {
    double along = 0;   // where it starts, pixels from the line's start
    double length = 0;  // how far it leapt
    ScreenPoint from;
    ScreenPoint to;
};

struct LineResult {
    // The largest distance of a reported position from the guide line, and
    // where along the line it was (pixels from the start; the point itself).
    double deviation = 0;
    double deviationAlong = 0;
    ScreenPoint deviationPoint;
    // Stretches drawn over without a position reported: the touch was lost
    // (between two strokes) and nothing else covered them.
    std::vector<Stretch> gaps;
    // Steps within one stroke far longer than its others: the position leapt.
    std::vector<Jump> jumps;
    // How much of the line the drawing covers, pixels from the start.
    double coveredFrom = 0;
    double coveredTo = 0;
    double length = 0;
    int samples = 0;
};

// Projects the strokes onto the line. A gap shorter than kGapTolerance
// pixels is none; a jump is a step longer than both kJumpShare of the
// diagonal and kJumpFactor times the stroke's middle step.
constexpr double kGapTolerance = 3.0;
constexpr double kJumpShare = 0.015;
constexpr double kJumpFactor = 4.0;
LineResult measureLine(const GuideLine& line, const std::vector<Stroke>& strokes, double diagonal);

// Drawn from end to end: the covered stretch reaches within kEndShare of the
// line's length of both ends.
constexpr double kEndShare = 0.05;
bool lineDrawnWhole(const LineResult& result);

// The limits, as shares of the screen's diagonal in percent, kept in the
// tool's settings. A value at the limit passes.
struct TouchTestLimits {
    double maxDistancePercent = 1.0;
    double maxJitterPercent = 0.25;
    double maxDeviationPercent = 1.0;
    bool gapsFail = true;   // a lost touch along a line fails
    bool jumpsFail = true;  // a leap along a line fails
};

struct TouchVerdict {
    bool pass = true;
    std::vector<std::string> reasons;  // each failure in words, worst first
};

// `lines` is empty for a test of the targets alone; a line of it with no
// position (skipped) fails the test. Their names come from `guides`.
TouchVerdict judgeTouchTest(const std::vector<TargetResult>& targets, const std::vector<GuideLine>& guides,
                            const std::vector<LineResult>& lines, const TouchTestLimits& limits, double width,
                            double height);

// Whole pixels, for the words and the log.
int wholePixels(double value);
// A value is compared with its limit as both are shown, in whole pixels: a
// value shown at its limit passes ("22 px" off against a limit of "22 px").
bool withinLimit(double value, double limit);

}  // namespace qv
