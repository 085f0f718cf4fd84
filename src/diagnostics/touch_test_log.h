#pragma once
// The touch test's record: "touch test.log" in the working folder, one run
// after another (appended, never replaced), and its part of the support bundle.

#include <cstddef>
#include <string>
#include <vector>

#include "diagnostics/touch_accuracy.h"
#include "files/user_file.h"

namespace qv {

constexpr const char* kTouchTestLogName = "touch test.log";

// One finished run and where it ran.
struct TouchTestRecord {
    std::string date;      // "2025-01-31 14:05:09", local time
    std::string location;  // where the controller is plugged in; empty: none known
    std::string product;
    std::string firmware;
    // The screen the test ran on, as the system names it (none: not known).
    int screenNumber = 0;
    std::string screenName;
    std::string screenModel;
    std::string screenGeometry;  // "1080x1920+1920+0", logical pixels on the desktop
    int width = 0;  // the screen in its own pixels
    int height = 0;
    double ratio = 1;  // device pixels per logical pixel
    int rotation = 0;  // quarter turns, as the calibration counts them
    int perSide = 3;
    TouchTestLimits limits;
    std::vector<TargetResult> targets;
    std::vector<GuideLine> guides;
    std::vector<LineResult> lines;  // one per guide; an empty one was not drawn
};

// Every line starts with the date: a header (controller, screen, limits),
// one line per target, one per guide line, the totals
// "mean=N px max=N px jitter=N px result=pass|fail", where the error grows,
// and one line per reason of a failure.
std::string touchTestLogText(const TouchTestRecord& record, const AccuracySummary& summary,
                             const TouchVerdict& verdict);

// Appends `text` to the file at `path` as every user file is written: never
// through a link, never waiting on a pipe; not ok, with why, when not whole.
FileWrite appendTouchTestLog(const std::string& path, const std::string& text);

// The support bundle's section: the log's last `bytes` (from a line start),
// or that there is none.
constexpr std::size_t kBundledLogBytes = 256 * 1024;
std::string touchTestLogSection(const std::string& path, std::size_t bytes = kBundledLogBytes);

}  // namespace qv
