/*
 * Writes a finished touch test as dated lines of text, and reads the end of such a log back as a
 * headed section. touchTestLogText does no measuring: it takes the record with its summary and
 * verdict already worked out. appendTouchTestLog puts the text into a file, and
 * touchTestLogSection later cuts that file at a line break, which works because each entry is a
 * line of its own.
 */
#include "diagnostics/touch_test_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qv {

namespace {

// A value as one word: spaces, '%' and control bytes as %XX; "none" for nothing.
std::string word(const std::string& value) {
    // An empty value would leave a bare "key=" in the line.
    if (value.empty()) {
        return "none";
    }
    std::string out;
    for (const char c : value) {
        // Where char is signed, bytes above 0x7F would be negative and count as control bytes; the
        // cast lets UTF-8 text through unchanged. "50 %" becomes "50%20%25": escaping '%' itself
        // keeps the escapes unambiguous.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == '%' || byte == 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string px(double value) { return std::to_string(wholePixels(value)) + " px"; }

// A length of 0 gives 0 %, and shares beyond the ends are held to 0..100.
std::string percent(double part, double whole) {
    const double share = whole > 0 ? 100.0 * part / whole : 0;
    return std::to_string(static_cast<int>(std::lround(share < 0 ? 0 : share > 100 ? 100 : share))) + " %";
}

// A stream drops trailing zeros, so 1.5 stays "1.5" where std::to_string would give "1.500000".
std::string ratioText(double ratio) {
    std::ostringstream text;
    text << ratio;
    return text.str();
}

}  // namespace

std::string touchTestLogText(const TouchTestRecord& r, const AccuracySummary& summary, const TouchVerdict& verdict) {
    // The limits are percentages of this diagonal: on 1920 x 1080 it is about 2203 pixels, so 1 %
    // is logged as 22 px.
    const double diagonal = std::hypot(r.width, r.height);
    const std::string at = r.date + " ";
    std::ostringstream log;
    log << at << "touch test location=" << word(r.location) << " product=" << word(r.product)
        << " firmware=" << word(r.firmware);
    // Without a screen name, the number, model and geometry are left out as well.
    if (!r.screenName.empty()) {
        log << " display=" << r.screenNumber << " name=" << word(r.screenName) << " model=" << word(r.screenModel)
            << " geometry=" << word(r.screenGeometry);
    }
    log << " screen=" << r.width << "x" << r.height
        << " ratio=" << ratioText(r.ratio) << " rotation=" << r.rotation << " targets=" << r.perSide << "x"
        << r.perSide << " limits distance=" << px(r.limits.maxDistancePercent / 100 * diagonal)
        << " jitter=" << px(r.limits.maxJitterPercent / 100 * diagonal)
        << " deviation=" << px(r.limits.maxDeviationPercent / 100 * diagonal) << "\n";
    for (std::size_t k = 0; k < r.targets.size(); ++k) {
        const TargetResult& t = r.targets[k];
        log << at << "target " << k + 1 << " at " << wholePixels(t.target.x) << "," << wholePixels(t.target.y)
            << " dx=" << wholePixels(t.dx) << " dy=" << wholePixels(t.dy) << " distance=" << px(t.distance)
            << " jitter=" << px(t.jitter) << " samples=" << t.samples;
        // The controller's own figure beside the system's.
        if (t.frameSamples > 0) {
            log << " frame=" << wholePixels(t.frameAt.x) << "," << wholePixels(t.frameAt.y)
                << " frame-distance=" << px(t.frameDistance);
        } else if (t.frameSamples == 0) {
            // The controller was asked and reported nothing. When it was not asked (-1), no frame
            // field is written, which keeps the two cases apart.
            log << " frame=none";
        }
        log << " (" << placeWords(t.target, r.width, r.height) << ")\n";
    }
    for (std::size_t k = 0; k < r.guides.size(); ++k) {
        log << at << "line " << r.guides[k].name;
        // lines may be shorter than guides, or empty; the index is checked first, so a guide
        // without a result reads as not drawn.
        if (k >= r.lines.size() || r.lines[k].samples == 0) {
            log << " not drawn\n";
            continue;
        }
        const LineResult& line = r.lines[k];
        double longestGap = 0;
        for (const Stretch& gap : line.gaps) longestGap = std::max(longestGap, gap.length());
        double longestJump = 0;
        for (const Jump& jump : line.jumps) longestJump = std::max(longestJump, jump.length);
        // "longest" appears twice: each belongs to the count just before it, gaps first, then
        // jumps, and is 0 px when that count is 0.
        log << " deviation=" << px(line.deviation) << " at " << percent(line.deviationAlong, line.length)
            << " drawn=" << percent(line.coveredFrom, line.length) << "-" << percent(line.coveredTo, line.length)
            << " gaps=" << line.gaps.size() << " longest=" << px(longestGap) << " jumps=" << line.jumps.size()
            << " longest=" << px(longestJump) << "\n";
    }
    log << at << "mean=" << px(summary.meanDistance) << " max=" << px(summary.maxDistance)
        << " jitter=" << px(summary.maxJitter) << " result=" << (verdict.pass ? "pass" : "fail") << "\n";
    if (!summary.errorGrowth.empty()) {
        log << at << "error grows " << summary.errorGrowth << "\n";
    }
    // Reasons are written as they are, spaces included, so each runs to the end of its line.
    for (const std::string& reason : verdict.reasons) {
        log << at << "reason " << reason << "\n";
    }
    return log.str();
}

FileWrite appendTouchTestLog(const std::string& path, const std::string& text) {
    return appendToFile(path, text, LineEnds::Text);
}

std::string touchTestLogSection(const std::string& path, std::size_t bytes) {
    std::string section = "\n== touch test log (" + path + ") ==\n";
    std::error_code error;
    // With an error code this does not throw: a path that cannot be examined counts as no link and
    // goes on to the open below. A link is refused so that the contents of another file do not end
    // up in the section.
    if (std::filesystem::is_symlink(path, error)) {
        return section + "(a link, not read)\n";
    }
    // Binary keeps the bytes as stored, so the size compared with the allowance is the file's own.
    std::ifstream log(path, std::ios::binary);
    if (!log) {
        return section + "(none in the working folder)\n";
    }
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.size() > bytes) {
        // The cut usually falls inside a line, so the text resumes after the next line break. With
        // "one\ntwo\nsix\n" and 6 bytes, the search starts at the last letter of "two" and leaves
        // "six\n". No break after the cut leaves nothing.
        const std::size_t lineStart = text.find('\n', text.size() - bytes);
        text = lineStart == std::string::npos ? std::string() : text.substr(lineStart + 1);
        section += "(earlier runs left out)\n";
    }
    // Whatever follows the section then starts on a new line; this can add one byte beyond the
    // allowance.
    if (!text.empty() && text.back() != '\n') {
        text += "\n";
    }
    return section + text;
}

}  // namespace qv
