// The commands that look at the controller: list, status, frame, touches
// and the support bundle.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/json.h"
#include "device/command_table.h"
#include "device/controller_link.h"
#include "device/controller_listing.h"
#include "device/customer_name.h"
#include "device/device_table.h"
#include "device/platform_error.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "diagnostics/startup_log.h"
#include "files/user_file.h"
#include "diagnostics/touch_test_log.h"
#include "update/server_settings.h"

#ifndef QVCTRL_VERSION
// A build that defines no version still compiles, and its support bundles then read "unknown" as
// the tool version.
#define QVCTRL_VERSION "unknown"
#endif

namespace qv::cli {

namespace {

// Pads to four digits, so 0x5F comes out as 0x005F. The largest 16-bit value still needs six
// characters and the closing null, which fit the eight bytes.
std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The foil layout as the Advanced tab offers it: 'B' base, 'S' the other.
std::string layoutName(char layout) {
    // A value that is neither letter is shown as its number, so a zero byte reads "0" instead of
    // putting an unprintable character into the output.
    return layout == 'B' ? "B" : layout == 'S' ? "S" : std::to_string(static_cast<int>(layout));
}

// The JSON twin of writeStatusText: a field added to one usually belongs in the other. The two
// differ in that customer and info go through controllerText here, while the text form prints them
// as they come. The key names are what scripts read, so renaming one breaks them.
Json statusJson(const ControllerState& s) {
    return Json{{"productLine", s.productLine},
                {"productRelease", s.productRelease},
                {"deviceKind", static_cast<int>(s.deviceKind)},
                {"mode", isLoader(s) ? "loader" : "application"},
                {"userVersion", firmwareVersion(s.userVersionMajor, s.userVersionMinor)},
                {"coreVersion", firmwareVersion(s.coreVersionMajor, s.coreVersionMinor)},
                {"userPlusCore", s.userPlusCore},
                {"sensorCountX", s.sensorCountX},
                {"sensorCountY", s.sensorCountY},
                {"framesPerSecond", s.framesPerSecond},
                {"touchPoints", s.touchPointNum},
                {"noiseFilter", s.noiseFilter},
                {"touchOutput", s.touchOutputEnabled},
                {"foilSize", s.foilSize},
                {"foilLayout", layoutName(s.foilLayout)},
                {"customer", controllerText(customerDisplayName(s))},
                {"info", controllerText(infoText(s))}};
}

}  // namespace

// Shared by statusCommand and by bundleCommand, which passes its own string stream, so nothing
// here may write to standard output directly. Both callers run readInfoText first, because the
// last line prints infoText.
void writeStatusText(const ControllerState& s, std::ostream& out) {
    // A controller in its loader gets this extra line and then the same fields as a running one;
    // the JSON form says it through "mode" instead.
    if (isLoader(s)) {
        out << "mode           loader: the controller needs a firmware update (qvctrl-cli update)\n";
    }
    // The labels are padded to fifteen characters so that the values line up. The cast on
    // deviceKind prints a number even if the field has a character-sized type.
    out << "product        " << s.productLine << s.productRelease << " (device kind " << int(s.deviceKind) << ")\n"
        << "firmware       user " << firmwareVersion(s.userVersionMajor, s.userVersionMinor) << ", core "
        << firmwareVersion(s.coreVersionMajor, s.coreVersionMinor) << (s.userPlusCore ? " (user and core image)" : "")
        << "\n"
        << "sensors        X " << s.sensorCountX << ", Y " << s.sensorCountY << "\n"
        << "frame rate     " << s.framesPerSecond << " FPS\n"
        << "touch points   " << s.touchPointNum << "\n"
        << "noise filter   " << s.noiseFilter << "\n"
        << "touch output   " << (s.touchOutputEnabled ? "on" : "off") << "\n"
        << "foil           size " << s.foilSize << ", layout " << layoutName(s.foilLayout) << "\n"
        << "customer       " << customerDisplayName(s) << "\n"
        << "info           " << infoText(s) << "\n";
}

// Lists without attaching to a controller, so it still works when none can be opened. The exit
// code comes from the entries' opens flags at the end and is the same for the text and the JSON
// form.
int listCommand(Invocation& run) {
    bool listedAtAll = true;
    const std::vector<ListedController> listed = listControllers(&listedAtAll);
    // A listing that failed is kept apart from one that found nothing: this branch gives the
    // listing's own reason, while an empty list goes on and says that no supported controller was
    // found.
    if (!listedAtAll) {
        return fail(run, kNoController) << listingFailure();
    }
    if (run.json) {
        Json controllers = Json::array();
        for (const ListedController& c : listed) {
            // deviceKind as status names it, and kind, the same number, for
            // scripts that read that name.
            Json entry = {{"path", c.info.path},
                          {"location", c.info.location},
                          {"vendorId", hex16(c.info.vendorId)},
                          {"productId", hex16(c.info.productId)},
                          {"deviceKind", c.kind},
                          {"kind", c.kind},
                          {"usagePage", hex16(c.info.usagePage)},
                          {"usage", hex16(c.info.usage)},
                          {"configurationCollection", c.configurationCollection}};
            // Whether it opens is reported just for a configuration collection; other interfaces
            // of the same controller are listed without an "opens" key, so scripts must not expect
            // it in each entry.
            if (c.configurationCollection) {
                entry["opens"] = c.opens;
                if (!c.opens) {
                    entry["error"] = c.error;
                    entry["problem"] = openProblemText(c.problem);
                    // The optional keys are left out when there is nothing to say, so a script
                    // tests for the key and not for an empty string.
                    if (!c.holder.empty()) entry["holder"] = c.holder;
                    if (!c.lockProblem.empty()) entry["lockProblem"] = c.lockProblem;
                }
            }
            entry["node"] = c.node;
            controllers.push_back(entry);
        }
        run.doc["controllers"] = controllers;
    } else {
        if (listed.empty()) {
            run.out << "no supported controller found\n";
        }
        for (const ListedController& c : listed) {
            run.out << c.info.path << (c.info.location.empty() ? std::string() : "  at " + c.info.location) << "  "
                    << hex16(c.info.vendorId) << ":" << hex16(c.info.productId) << "  kind "
                    << c.kind << "  usage " << hex16(c.info.usagePage) << "/" << hex16(c.info.usage);
            if (c.configurationCollection) {
                // The most telling reason wins: who holds the controller, then what is wrong with
                // the lock, and the general text for the problem if neither is known.
                const std::string why = !c.holder.empty()        ? "held by " + c.holder
                                        : !c.lockProblem.empty() ? c.lockProblem
                                                                 : std::string(openProblemText(c.problem));
                run.out << (c.opens ? std::string("  opens")
                                    : "  cannot be opened: " + why + " (error " + std::to_string(c.error) + ")");
            }
            if (!c.node.empty()) {
                run.out << "  [" << c.node << "]";
            }
            run.out << "\n";
        }
    }
    // Two controllers of which one opens end with kOk; two that both fail to open end with
    // kPermissionDenied; an empty list ends with kNoController, although the output was written
    // normally.
    bool anyOpens = false;
    for (const ListedController& c : listed) {
        anyOpens = anyOpens || c.opens;
    }
    // Controllers there, none of which can be opened: as a command that needs one would end.
    return listed.empty() ? kNoController : anyOpens ? kOk : kPermissionDenied;
}

// Uses attach, not attachRunning as frame and touches do, since both output forms have words for a
// controller that sits in its loader.
int statusCommand(Invocation& run) {
    ControllerState& state = ControllerState::instance();
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    // Has to come before either form is written, because both of them print infoText from the
    // state it updates.
    readInfoText(state);
    if (run.json) {
        run.doc.update(statusJson(state));
    } else {
        writeStatusText(state, run.out);
    }
    return kOk;
}

int frameCommand(Invocation& run) {
    // A missing word and a surplus one both give an empty kind, so "frame" alone and "frame raw
    // extra" end in the same usage message as a misspelt kind, before the controller is attached.
    const std::string kind = run.words.size() == 2 ? run.words[1] : "";
    if (kind != "raw" && kind != "signed") {
        return fail(run, kUsage) << "frame raw|signed [--count N]";
    }
    ControllerState& state = ControllerState::instance();
    if (const int code = attachRunning(state, run); code != kOk) {
        return code;
    }
    const bool raw = kind == "raw";
    // Taken once, so that the reported size, the row lengths and the index arithmetic below agree
    // for all frames of the run.
    const int x = state.sensorCountX;
    const int y = state.sensorCountY;
    if (run.json) {
        // Filled frame by frame: a stream cut short still ends as a document,
        // with the frames read and the error.
        run.doc["kind"] = kind;
        run.doc["sensorCountX"] = x;
        run.doc["sensorCountY"] = y;
        run.doc["frames"] = Json::array();
    }
    // Each round reads a new frame over the previous one in state.frame, so a frame has to be
    // written out or stored before the next read. Frames already printed stay printed when a later
    // read fails: a failure on the third of five says "after 2 of 5".
    for (int n = 0; n < run.count; ++n) {
        if (readFrame(state, raw ? 'S' : 'R') != 1) {
            return fail(run, kTransferFailed) << "the frame could not be read"
                    << (n > 0 ? " (after " + std::to_string(n) + " of " + std::to_string(run.count) + ")" : "");
        }
        Json rows = Json::array();
        // In text form a blank line separates frames; none comes before the first, so a single
        // frame is plain comma-separated rows.
        if (!run.json && n > 0) {
            run.out << "\n";
        }
        // One row per Y line, the X lines across, as in the logs.
        for (int j = 0; j < y; ++j) {
            Json row = Json::array();
            for (int i = 0; i < x; ++i) {
                // The frame is stored X line by X line, so printing by Y line turns it round. Raw
                // cells are packed: with y = 20, cell i = 3, j = 5 is at 3 * 20 + 5 = 65. The
                // signed frame has a border cell on each side, which is skipped: the same cell is
                // at 4 * 22 + 6 = 94. The cast makes a byte of 0xFF read as -1.
                const int value = raw ? state.frame[static_cast<std::size_t>(i) * y + j]
                                      : static_cast<std::int8_t>(state.frame[static_cast<std::size_t>(i + 1) * (y + 2) + j + 1]);
                if (run.json) {
                    row.push_back(value);
                } else {
                    run.out << (i == 0 ? "" : ",") << value;
                }
            }
            if (run.json) {
                rows.push_back(std::move(row));
            } else {
                run.out << "\n";
            }
        }
        if (run.json) {
            run.doc["frames"].push_back(std::move(rows));
        }
    }
    return kOk;
}

// Takes one reading and ends. With no finger on the panel touchCount is 0, which gives an empty
// array or no lines at all and still ends with kOk.
int touchesCommand(Invocation& run) {
    ControllerState& state = ControllerState::instance();
    if (const int code = attachRunning(state, run); code != kOk) {
        return code;
    }
    if (readTouchPoints(state) != 1) {
        return fail(run, kTransferFailed) << "the touch points could not be read";
    }
    if (run.json) {
        Json touches = Json::array();
        for (int k = 0; k < state.touchCount; ++k) {
            touches.push_back({{"x", state.touchPoints[k].x}, {"y", state.touchPoints[k].y}});
        }
        run.doc["touches"] = touches;
    } else {
        for (int k = 0; k < state.touchCount; ++k) {
            run.out << state.touchPoints[k].x << "," << state.touchPoints[k].y << "\n";
        }
    }
    return kOk;
}

// Collects the whole bundle in memory and writes the file near the end, so an error on the way
// there leaves no half-written bundle. A controller that can't be attached is noted in the text
// and does not stop the other sections.
int bundleCommand(Invocation& run) {
    if (run.words.size() != 2) {
        return fail(run, kUsage) << "bundle FILE";
    }
    std::ostringstream bundle;
    const char* selection = std::getenv("QVCTRL_DEVICE");
    bundle << "qvctrl support bundle\ntool version  " << QVCTRL_VERSION << "\nQVCTRL_DEVICE "
           << (selection != nullptr ? selection : "(unset: hid)") << "\n\n== controller ==\n";
    ControllerState& state = ControllerState::instance();
    std::ostringstream attachErrors;
    // A second invocation takes attach's messages into attachErrors, so that a failure becomes a
    // line of the bundle instead of an error on the user's screen. The initialisers go by
    // position, so a change to the order of Invocation's members has to be followed here.
    Invocation quiet{{}, false, 1, {}, {}, bundle, attachErrors, false};
    quiet.decidedAtStart = run.decidedAtStart;
    quiet.controllerNamed = true;  // named below, for the bundle's reader
    const int attached = attach(state, quiet);
    if (attached == kOk) {
        // Attach was told that the controller is already named, so the naming is done here,
        // through the user's own invocation and not the quiet one.
        nameController(state, run);
    }
    // Taken before the start-up log, whose frame reads would fill the trace.
    std::vector<LinkTraceEntry> trace;
    if (attached == kOk) {
        readInfoText(state);
        const HidInterfaceInfo& open = ControllerLink::instance().openInterface();
        bundle << "controller     " << deviceName(open) << " (" << open.path << ")\n";
        writeStatusText(state, bundle);
        bundle << "\n== parameters ==\n";
        bundle << state.configFileText();
        trace = ControllerLink::instance().recentTrace();
        bundle << "\n== start-up log ==\n" << startupLogText(state);
    } else {
        // The trace is taken after a failed attach too, as the last reports before the failure are
        // what explain it.
        trace = ControllerLink::instance().recentTrace();
        bundle << "not attached: " << attachErrors.str();
    }
    bundle << "\n== HID interfaces of supported controllers ==\n";
    // Listed whether or not the attach worked, so that the bundle shows which interfaces were
    // there and why one did not open.
    for (const ListedController& c : listControllers()) {
        bundle << c.info.path << "  " << hex16(c.info.vendorId) << ":" << hex16(c.info.productId) << "  usage "
               << hex16(c.info.usagePage) << "/" << hex16(c.info.usage) << "  kind " << c.kind;
        if (c.configurationCollection) {
            bundle << (c.opens ? "  opens" : std::string("  cannot be opened: ") + openProblemText(c.problem));
        }
        bundle << "  node: " << (c.node.empty() ? "(not a file)" : c.node) << "\n";
    }
    bundle << "\n== last reports on the link (command, direction, result) ==\n";
    for (const LinkTraceEntry& entry : trace) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", entry.code);
        bundle << code << " " << commandName(entry.code) << " " << (entry.toDevice ? "sent" : "reply")
               << (entry.ok ? "" : " FAILED") << "\n";
    }
    bundle << touchTestLogSection(kTouchTestLogName);
    // The screens as the window last saw them, and the frame's screen per controller.
    bundle << "\n== screens (as the window last saw them) ==\n";
    // The settings are read once, and both sections come from that same text, so they belong to
    // one state of the file.
    const std::string settings = userSettingsText();
    const auto screens = iniSection(settings, "screens");
    const auto frames = iniSection(settings, "frameScreen");
    if (screens.empty() && frames.empty()) {
        bundle << "(none recorded)\n";
    }
    for (const auto& [number, description] : screens) {
        bundle << "screen " << number << " " << description << "\n";
    }
    for (const auto& [key, screen] : frames) {
        // The window's settings escape a key's ':' and the like as %XX.
        std::string location;
        // Undoes the escaping of a key: "usb%3A1|2" becomes "usb:1/2". At the '%' the two digits
        // 3A give a colon, and k moves on by two, with the loop's own step passing the last digit.
        // A '%' without two hex digits after it, as in "50%", is kept as it stands. The casts are
        // needed because isxdigit is undefined for negative values.
        for (std::size_t k = 0; k < key.size(); ++k) {
            if (key[k] == '%' && k + 2 < key.size() && std::isxdigit(static_cast<unsigned char>(key[k + 1])) &&
                std::isxdigit(static_cast<unsigned char>(key[k + 2]))) {
                location += static_cast<char>(std::stoi(key.substr(k + 1, 2), nullptr, 16));
                k += 2;
            } else {
                location += key[k] == '|' ? '/' : key[k];
            }
        }
        bundle << "frame of " << location << " on screen " << screen << "\n";
    }
    if (!run.record.empty()) {
        // A recording made with QVCTRL_RECORD: support replays it at the desk.
        std::error_code error;
        // Tested first because on some platforms a folder opens as a stream and fails just at the
        // first read, which would give a misleading message. The error_code form keeps a failed
        // test from throwing.
        if (std::filesystem::is_directory(run.record, error)) {
            return fail(run, kFileError) << run.record << " is a folder, not a recording";
        }
        std::ifstream recording(run.record, std::ios::binary);
        std::string first;
        if (!recording) {
            return fail(run, kFileError) << run.record << " cannot be read";
        }
        // rfind from position 0 is a test for the beginning of the line. An empty file fails at
        // getline and gets the same message. These checks return before replaceFile, so a wrong
        // recording leaves an existing bundle file as it was.
        if (!std::getline(recording, first) || first.rfind("qvctrl-recording ", 0) != 0) {
            return fail(run, kFileError) << run.record << " is not a recording (QVCTRL_RECORD makes them)";
        }
        // The first line was consumed by the check, so it is written back before the rest of the
        // stream. The recording is read in binary, so a CR at the end of that line is still there
        // and meets the added LF; the loop below folds the pair.
        bundle << "\n== recording (replay with QVCTRL_DEVICE=replay:FILE) ==\n" << first << "\n"
               << recording.rdbuf();
    }
    // A text file as this platform writes text (line ends in CR LF on
    // Windows), whatever line ends its parts came with.
    std::string text = bundle.str();
    // Removes the CR of each CR LF pair, so "a CR LF b" becomes "a LF b". After the erase the
    // position is on the LF, and the search goes on from there. A CR without an LF behind it is
    // kept.
    std::string::size_type at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        text.erase(at, 1);
    }
    if (const FileWrite written = replaceFile(run.words[1], text, LineEnds::Text); !written.ok()) {
        return fail(run, kFileError) << written.problem;
    }
    if (run.json) {
        // Filled in before the attach result is judged below, so a run that ends with an error
        // still names the file that was written.
        run.doc["bundle"] = run.words[1];
        run.doc["attached"] = attached == kOk;
    } else {
        run.out << "support bundle written to " << run.words[1] << "\n";
    }
    // Written either way (support wants it most when nothing attaches); a
    // controller asked for by --device and not found ends as any command's.
    if (attached != kOk && !run.device.empty()) {
        // The exit code and message are those attach left in the quiet invocation. Without
        // --device the command ends with kOk even when nothing attached, and a script has to look
        // at "attached" in the JSON to tell.
        return fail(run, attached) << quiet.failed.message;
    }
    return kOk;
}

}  // namespace qv::cli
