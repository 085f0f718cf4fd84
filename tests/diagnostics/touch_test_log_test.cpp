/*
 * Puts made-up touch tests through measuring, summarising and judging, and compares the log text
 * with what each run must say. Summary and verdict are worked out from the record each time its
 * text is made, so a test changes the record first and the text follows. The later tests write to
 * disk under a bare file name, which lands in the temporary working folder that lasts as long as
 * its object, and read the log back whole or as a bundle section.
 */
#include "diagnostics/touch_test_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qv {
namespace {

// A run on 1920 x 1080: the top-left target 23 px to the left, the others
// 1 px to the right with 1 px of jitter; the horizontal line drawn with a
// gap, the others not.
TouchTestRecord aRun() {
    TouchTestRecord r;
    r.date = "2025-01-31 14:05:09";
    r.location = "sim-port:1";
    r.product = "QVBR3";
    r.firmware = "U1.5+C2.3";
    r.width = 1920;
    r.height = 1080;
    r.perSide = 3;
    // The targets stand at 10, 50 and 90 % of each side, row by row, so the first is the top-left
    // one at (192, 108). Its 23 px are one more than the distance limit of 22 that the header line
    // shows.
    for (const ScreenPoint& place : touchTargets(3, 1920, 1080)) {
        const bool first = r.targets.empty();
        const double dx = first ? -23 : 1;
        r.targets.push_back(measureTarget(place, {{place.x + dx, place.y - 1}, {place.x + dx, place.y + 1}}));
    }
    r.guides = guideLines(1920, 1080);
    Stroke left, right;
    // The line runs 1536 px from x = 192. The bump of 7 px at 400 lies at 208 / 1536, or 14 %. The
    // strokes stop at 800 and resume at 920, a gap of 120 px at 608 / 1536, or 40 %. The last step
    // of 16 lands on 1720, so the line counts as drawn to 99 %. The steps are whole numbers, which
    // makes the comparison with 400 exact.
    for (double x = 192; x <= 800; x += 16) left.push_back({x, x == 400 ? 547.0 : 540.0});
    for (double x = 920; x <= 1728; x += 16) right.push_back({x, 540});
    // Results pair with the guides by position: horizontal, vertical, diagonal. An empty result
    // stands for a line not drawn.
    r.lines = {measureLine(r.guides[0], {left, right}, std::hypot(1920.0, 1080.0)), LineResult{}, LineResult{}};
    return r;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of a CRLF ending, so that the same expected lines hold for
        // either kind.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string logOf(const TouchTestRecord& r) {
    const AccuracySummary summary = summarise(r.targets, r.width, r.height);
    const TouchVerdict verdict = judgeTouchTest(r.targets, r.guides, r.lines, r.limits, r.width, r.height);
    return touchTestLogText(r, summary, verdict);
}

TEST(TouchTestLog, TheLinesOfARun) {
    const std::vector<std::string> lines = linesOf(logOf(aRun()));
    // Figures are rounded to whole pixels: the mean is (23 + 8 * 1) / 9 = 3.4 and reads 3. The
    // reasons come last, and a skipped line gives one too.
    const std::vector<std::string> expected = {
        "2025-01-31 14:05:09 touch test location=sim-port:1 product=QVBR3 firmware=U1.5+C2.3 screen=1920x1080 "
        "ratio=1 rotation=0 targets=3x3 limits distance=22 px jitter=6 px deviation=22 px",
        "2025-01-31 14:05:09 target 1 at 192,108 dx=-23 dy=0 distance=23 px jitter=1 px samples=2 (top-left corner)",
        "2025-01-31 14:05:09 target 2 at 960,108 dx=1 dy=0 distance=1 px jitter=1 px samples=2 (top edge)",
        "2025-01-31 14:05:09 target 3 at 1728,108 dx=1 dy=0 distance=1 px jitter=1 px samples=2 (top-right corner)",
        "2025-01-31 14:05:09 target 4 at 192,540 dx=1 dy=0 distance=1 px jitter=1 px samples=2 (left edge)",
        "2025-01-31 14:05:09 target 5 at 960,540 dx=1 dy=0 distance=1 px jitter=1 px samples=2 (centre)",
        "2025-01-31 14:05:09 target 6 at 1728,540 dx=1 dy=0 distance=1 px jitter=1 px samples=2 (right edge)",
        "2025-01-31 14:05:09 target 7 at 192,972 dx=1 dy=0 distance=1 px jitter=1 px samples=2 (bottom-left corner)",
        "2025-01-31 14:05:09 target 8 at 960,972 dx=1 dy=0 distance=1 px jitter=1 px samples=2 (bottom edge)",
        "2025-01-31 14:05:09 target 9 at 1728,972 dx=1 dy=0 distance=1 px jitter=1 px samples=2 "
        "(bottom-right corner)",
        "2025-01-31 14:05:09 line horizontal deviation=7 px at 14 % drawn=0 %-99 % gaps=1 longest=120 px jumps=0 "
        "longest=0 px",
        "2025-01-31 14:05:09 line vertical not drawn",
        "2025-01-31 14:05:09 line diagonal not drawn",
        "2025-01-31 14:05:09 mean=3 px max=23 px jitter=1 px result=fail",
        "2025-01-31 14:05:09 error grows toward the top-left corner",
        "2025-01-31 14:05:09 reason top-left corner is 23 px off, pointing left",
        "2025-01-31 14:05:09 reason the horizontal line loses the touch for 120 px at 40 % of its length",
        "2025-01-31 14:05:09 reason the vertical line was skipped: not drawn",
        "2025-01-31 14:05:09 reason the diagonal line was skipped: not drawn",
    };
    EXPECT_EQ(lines, expected);
}

TEST(TouchTestLog, WordsWithSpacesAndNothingKnown) {
    const struct {
        const char* name;
        std::string location, product, firmware;
        double ratio;
        int rotation;
        // A space parts the fields, so a space, a percent sign or a control byte inside a value is
        // written as % and two hex digits: a tab becomes %09. The percent sign needs this too, or
        // a literal %20 could not be told from a coded space. An empty value reads none.
        std::string header;  // from "location=" to "targets=..."
    } cases[] = {
        {"no controller", "", "", "", 1, 0,
         "location=none product=none firmware=none screen=1920x1080 ratio=1 rotation=0 targets=3x3"},
        {"a location with spaces and a percent sign", "USB port 3%", "QVBR3", "U1.5+C2.3", 2, 1,
         "location=USB%20port%203%25 product=QVBR3 firmware=U1.5+C2.3 screen=1920x1080 ratio=2 rotation=1 "
         "targets=3x3"},
        {"a product with a control byte", "1-2", "QV\tB", "U1.5+C2.3", 1.5, 3,
         "location=1-2 product=QV%09B firmware=U1.5+C2.3 screen=1920x1080 ratio=1.5 rotation=3 targets=3x3"},
    };
    for (const auto& c : cases) {
        TouchTestRecord r = aRun();
        r.location = c.location;
        r.product = c.product;
        r.firmware = c.firmware;
        r.ratio = c.ratio;
        r.rotation = c.rotation;
        const std::string header = linesOf(logOf(r)).front();
        EXPECT_NE(header.find(" touch test " + c.header + " limits "), std::string::npos) << c.name << ": " << header;
    }
}

TEST(TouchTestLog, APassingRunSaysPassAndNoReason) {
    TouchTestRecord r = aRun();
    r.targets[0] = measureTarget(r.targets[0].target, {{r.targets[0].target.x + 1, r.targets[0].target.y}});
    // A test of the targets alone: no lines.
    r.guides.clear();
    // Guides and lines go together, as they pair by position; a guide left with an undrawn line
    // would add a reason.
    r.lines.clear();
    const std::vector<std::string> lines = linesOf(logOf(r));
    EXPECT_EQ(lines[lines.size() - 2], "2025-01-31 14:05:09 mean=1 px max=1 px jitter=1 px result=pass");
    EXPECT_EQ(lines.back(), "2025-01-31 14:05:09 error grows evenly");
}

TEST(TouchTestLog, RunsAreAppendedNeverReplaced) {
    test::TempWorkDir dir;
    dir.writeFile(kTouchTestLogName, "an earlier run\n");
    TouchTestRecord first = aRun();
    TouchTestRecord second = aRun();
    // A different date tells the two runs apart, so the order of appending shows.
    second.date = "2025-02-01 09:00:00";
    ASSERT_TRUE(appendTouchTestLog(kTouchTestLogName, logOf(first)).ok());
    ASSERT_TRUE(appendTouchTestLog(kTouchTestLogName, logOf(second)).ok());
    std::vector<std::string> expected = {"an earlier run"};
    for (const std::string& line : linesOf(logOf(first))) expected.push_back(line);
    for (const std::string& line : linesOf(logOf(second))) expected.push_back(line);
    EXPECT_EQ(linesOf(dir.readFile(kTouchTestLogName)), expected);
}

TEST(TouchTestLog, ALinkIsNotWrittenThrough) {
    test::TempWorkDir dir;
    dir.writeFile("elsewhere", "kept\n");
    std::error_code error;
    std::filesystem::create_symlink("elsewhere", kTouchTestLogName, error);
    if (error) {
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    const FileWrite refused = appendTouchTestLog(kTouchTestLogName, logOf(aRun()));
    EXPECT_EQ(refused.fault, FileFault::Link) << refused.problem;
    EXPECT_EQ(dir.readFile("elsewhere"), "kept\n");
    // Reading is refused as well: the section says there is a link in place of showing what it
    // points to.
    EXPECT_NE(touchTestLogSection(kTouchTestLogName).find("(a link, not read)"), std::string::npos);
}

TEST(TouchTestLog, TheBundleSection) {
    test::TempWorkDir dir;
    EXPECT_EQ(touchTestLogSection(kTouchTestLogName),
              "\n== touch test log (touch test.log) ==\n(none in the working folder)\n");
    // Of these 25 bytes the last 12 begin inside "run two", at its final two letters; that remnant
    // is dropped, which leaves "run three". The text has no final newline, and the section adds
    // one.
    dir.writeFile(kTouchTestLogName, "run one\nrun two\nrun three");
    EXPECT_EQ(touchTestLogSection(kTouchTestLogName),
              "\n== touch test log (touch test.log) ==\nrun one\nrun two\nrun three\n");
    // The last 12 bytes, from the next whole line.
    EXPECT_EQ(touchTestLogSection(kTouchTestLogName, 12),
              "\n== touch test log (touch test.log) ==\n(earlier runs left out)\nrun three\n");
}

}  // namespace
}  // namespace qv
