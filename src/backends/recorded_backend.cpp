/*
 * Holds two opposite backends around one text format. The recording backend wraps another, passes
 * calls through and appends a line for each listing, open, transfer and close, flushed as it goes.
 * The replay backend checks a whole file first, keeps it as a list of events, and answers the
 * program by moving one cursor, at_, forward through them. Requests therefore have to come in the
 * recorded order; the first open or transfer that does not match is kept as the divergence, and
 * after it no further event is handed out. Devices of both kinds write to or read from their
 * backend by reference, so the backend must outlive them.
 */
#include "backends/recorded_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backends/backend_selection.h"
#include "device/log_console.h"
#include "device/platform_error.h"
#include "files/user_file.h"

namespace qv {

#ifndef QVCTRL_VERSION
// Stands in when the build defines no version; it appears in the recording's comment line, which
// the parser skips.
#define QVCTRL_VERSION "unknown"
#endif

namespace {

// The one report size a recording may hold; parse refuses a line with any other.
constexpr std::size_t kReportBytes = 64;
// Upper bound for the count on an L line, checked as the line is read.
constexpr long kMaxListed = 4096;

// The format's first line, with its version; a reader takes the versions it
// knows (1 had no line about its maker, 2 adds it and places).
constexpr char kHeaderWord[] = "qvctrl-recording";
// What the writer puts in the header. The parser compares the version with "1" and "2" as text, so
// raising this number also means extending that check, or new recordings would be refused.
constexpr int kFormatVersion = 2;
// A recording's pause is played back up to this long: a recording is
// untrusted, and a day-long pause in one must not hang a replay.
constexpr long kMaxReplayPauseMicros = 2000000;

// Two uppercase digits a byte, so 0x0A gives "0A". unhex accepts uppercase alone, so the two must
// change together.
std::string hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t k = 0; k < size; ++k) {
        text += digits[data[k] >> 4];
        text += digits[data[k] & 0x0F];
    }
    return text;
}

// Refuses an odd number of digits, lowercase letters and anything else that hex does not write.
// Empty text is accepted as zero bytes. After a false return `out` may hold the bytes decoded so
// far.
bool unhex(const std::string& text, std::vector<std::uint8_t>& out) {
    const auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t k = 0; k < text.size(); k += 2) {
        const int high = value(text[k]);
        const int low = value(text[k + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// Paths are written with %XX for spaces, '%' and control bytes.
std::string escapePath(const std::string& path) {
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // The fields of a line are split at spaces, so an unescaped space would break a path in
        // two: "a b" is written as "a%20b". Escaping '%' itself as "%25" keeps the decoding
        // unambiguous.
        if (byte <= 0x20 || byte == '%' || byte >= 0x7F) {
            text += '%' + hex(&byte, 1);
        } else {
            text += c;
        }
    }
    // An empty path still has to fill its field. A lone "%" cannot be mistaken for a real path,
    // since a real percent sign is written as "%25".
    return text.empty() ? "%" : text;
}

bool unescapePath(const std::string& text, std::string& path) {
    path.clear();
    if (text == "%") return true;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            path += text[k];
            continue;
        }
        std::vector<std::uint8_t> byte;
        // Two digits must follow the percent sign: "%20" has size 3 and passes with k at 0, while
        // "%2" has size 2 and is refused.
        if (k + 2 >= text.size() || !unhex(text.substr(k + 1, 2), byte)) return false;
        path += static_cast<char>(byte[0]);
        // Skips the two digits; the loop's own step passes the percent sign.
        k += 2;
    }
    return true;
}

// Sends each transfer to the real device first and writes it down afterwards, so the line can
// carry the result. The answer goes back to the program unchanged, whether or not the line could
// be written.
class RecordingDevice : public HidDevice {
public:
    RecordingDevice(std::unique_ptr<HidDevice> inner, RecordingBackend& recording)
        : inner_(std::move(inner)), recording_(recording) {}
    int sendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        const int result = inner_->sendFeatureReport(data, length);
        // The whole buffer is written whatever the result, a failed transfer included; that is why
        // parse can insist on a full report in each S and G line.
        recording_.write("S " + std::to_string(result) + " " + hex(data, length));
        return result;
    }
    int getFeatureReport(std::uint8_t* data, std::size_t length) override {
        const int result = inner_->getFeatureReport(data, length);
        recording_.write("G " + std::to_string(result) + " " + hex(data, length));
        return result;
    }
    bool close() override {
        // Written before the device closes, and without a result: the format has no field for one.
        recording_.write("C");
        return inner_->close();
    }
    std::string node() const override { return inner_->node(); }

private:
    std::unique_ptr<HidDevice> inner_;
    RecordingBackend& recording_;
};

// Has no position of its own. The cursor lives in the backend, so listings, opens and the
// transfers of several devices all draw on one sequence.
class ReplayDevice : public HidDevice {
public:
    explicit ReplayDevice(ReplayBackend& replay) : replay_(replay) {}
    int sendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        // The cast does not lead to a write: transfer stores into `data` for 'G' alone, and for
        // 'S' it compares.
        return replay_.transfer('S', const_cast<std::uint8_t*>(data), length);
    }
    int getFeatureReport(std::uint8_t* data, std::size_t length) override {
        return replay_.transfer('G', data, length);
    }
    bool close() override {
        // A close that the recording does not have at this point is let pass without counting as a
        // difference.
        replay_.transfer('C', nullptr, 0);
        return true;
    }
    // A recording keeps no trace of which appearance it spoke to.
    std::string node() const override { return std::string(); }

private:
    ReplayBackend& replay_;
};

}  // namespace

// Takes over `file`, which the destructor closes. The clock starts here, so the first event's time
// is the pause since the recording was set up.
RecordingBackend::RecordingBackend(std::unique_ptr<HidBackend> inner, std::FILE* file)
    : inner_(std::move(inner)), file_(file), last_(std::chrono::steady_clock::now()) {
    // Who made it, where and when: support reads it before anything else.
    char when[32] = "unknown";
    const std::time_t now = std::time(nullptr);
    // When the time cannot be converted, `when` keeps the word "unknown" it started with.
    if (const std::tm* utc = std::gmtime(&now)) {
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", utc);
    }
    // Printed directly and not through write(), which would add a time to both lines; the parser
    // expects the version to be the last thing on the first one.
    std::fprintf(file_, "%s %d\n# qvctrl %s %s %s\n", kHeaderWord, kFormatVersion, QVCTRL_VERSION, platformName(),
                 when);
    // Tells recordingFromEnvironment whether the file takes any data at all, while it can still
    // give the bare backend back.
    healthy_ = std::fflush(file_) == 0 && !std::ferror(file_);
}

RecordingBackend::~RecordingBackend() { std::fclose(file_); }

void RecordingBackend::write(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    const long micros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count());
    // Times are differences between neighbouring lines, not offsets from the start, so replay can
    // pause before an event without any sum.
    last_ = now;
    // Each line at once: a program that ends in the middle leaves a recording
    // that replays up to there.
    std::fprintf(file_, "%s @%ld\n", line.c_str(), micros);
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        // Stays false from then on, even if a later line gets through, because the recording
        // already has a gap.
        healthy_ = false;
    }
}

bool RecordingBackend::enumerate(std::vector<HidInterfaceInfo>& interfaces) {
    const bool listed = inner_->enumerate(interfaces);
    // -1 marks a listing that failed, 0 one that succeeded and found nothing; replay returns false
    // for the first and true for the second.
    write("L " + std::to_string(listed ? static_cast<long>(interfaces.size()) : -1L));
    for (const HidInterfaceInfo& info : listed ? interfaces : std::vector<HidInterfaceInfo>{}) {
        write("I " + escapePath(info.path) + " " + std::to_string(info.vendorId) + " " + std::to_string(info.productId) +
              " " + std::to_string(info.usagePage) + " " + std::to_string(info.usage) +
              (info.location.empty() ? std::string() : " loc=" + escapePath(info.location)));
    }
    return listed;
}

std::unique_ptr<HidDevice> RecordingBackend::openPath(const std::string& path) {
    std::unique_ptr<HidDevice> device = inner_->openPath(path);
    // 0 stands for an opened device, otherwise the error is asked for right after the failed open,
    // before another call could change it.
    write("O " + escapePath(path) + " " + std::to_string(device != nullptr ? 0 : inner_->lastError()));
    return device != nullptr ? std::make_unique<RecordingDevice>(std::move(device), *this) : nullptr;
}

std::unique_ptr<HidBackend> recordingFromEnvironment(std::unique_ptr<HidBackend> backend, std::string* problem) {
    const char* path = std::getenv("QVCTRL_RECORD");
    // Unset, empty and a null backend all hand back what came in, so a caller can pass the result
    // of createBackend straight on.
    if (path == nullptr || *path == '\0' || backend == nullptr) {
        return backend;
    }
    const auto said = [problem](const std::string& text) {
        if (problem != nullptr) {
            *problem = text;
        } else {
            std::fprintf(stderr, "qvctrl: %s\n", text.c_str());
        }
    };
    // Never over the recording being replayed.
    std::error_code error;
    // equivalent compares the files themselves and not the spelling, so a relative path or a link
    // to the same recording is caught as well. For a file that does not exist yet it gives false
    // through the error code, without throwing.
    if (const auto* replay = dynamic_cast<const ReplayBackend*>(backend.get());
        replay != nullptr && std::filesystem::equivalent(path, replay->path(), error)) {
        said(std::string("QVCTRL_RECORD: ") + path + " is the recording being replayed; it is left as it is");
        return backend;
    }
    // The same bytes on every platform: a recording made on Windows replays
    // on Linux at the support desk.
    FileWrite opened;
    std::FILE* file = openStreamFile(path, opened);
    if (file == nullptr) {
        said("QVCTRL_RECORD: " + opened.problem + "; nothing is recorded");
        return backend;
    }
    // `backend` is empty after this move; the failure path below has to get it back through
    // takeInner.
    auto recording = std::make_unique<RecordingBackend>(std::move(backend), file);
    if (!recording->healthy()) {
        // Asked for and not made (a full disk): said, never silent.
        said(std::string("QVCTRL_RECORD: ") + path + " cannot be written; nothing is recorded");
        // The inner backend is moved out before `recording` is destroyed, which closes the file.
        return recording->takeInner();
    }
    return recording;
}

std::unique_ptr<ReplayBackend> ReplayBackend::load(const std::string& path, bool timing, std::string& problem) {
    std::error_code error;
    // Asked first because on some platforms a stream opens a folder without complaint and fails at
    // the first read, which would give a less helpful message.
    if (std::filesystem::is_directory(path, error)) {
        problem = path + " is a folder, not a recording";
        return nullptr;
    }
    // Binary, so line endings arrive as they are in the file; parse removes a carriage return
    // itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = path + " cannot be read";
        return nullptr;
    }
    return parse(in, timing, path, problem);
}

// Reads and checks everything before a backend exists: a recording with a bad line is refused as a
// whole, with the line's number, and does not fail halfway through a session.
std::unique_ptr<ReplayBackend> ReplayBackend::parse(std::istream& in, bool timing, const std::string& path,
                                                    std::string& problem) {
    std::string line;
    if (!std::getline(in, line)) {
        problem = path + " is not a recording";
        return nullptr;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The space belongs to the match, so what remains of the line is the version alone:
    // "qvctrl-recording 2" leaves "2".
    const std::string header = std::string(kHeaderWord) + " ";
    if (line.rfind(header, 0) != 0) {
        problem = path + " is not a recording";
        return nullptr;
    }
    const std::string version = line.substr(header.size());
    if (version != "1" && version != "2") {
        // The version is text from the file, so it is made displayable before it goes into a
        // message.
        problem = path + " is a recording of format " + displayableValue(version) + ", which this qvctrl does not read (it reads 1 and 2)";
        return nullptr;
    }
    std::vector<Event> events;
    std::vector<int> eventLines;  // where each event stands in the file
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '#') {
            continue;  // who made it, and when
        }
        std::istringstream fields(line);
        Event event;
        std::string word;
        std::string at;
        std::string lateAt;  // the time, already read while looking for more
        // On an empty line nothing is read and the kind stays 0, which the switch refuses; blank
        // lines are not skipped.
        fields >> event.kind;
        bool ok = true;
        switch (event.kind) {
        case 'L':
            ok = static_cast<bool>(fields >> event.result) && event.result >= -1 && event.result <= kMaxListed;
            break;
        case 'I': {
            unsigned vendor = 0, product = 0, page = 0, usage = 0;
            // Read as wide numbers and checked against 0xFFFF, since the casts below would quietly
            // turn 65536 into 0.
            ok = static_cast<bool>(fields >> word >> vendor >> product >> page >> usage) &&
                 unescapePath(word, event.info.path) && vendor <= 0xFFFF && product <= 0xFFFF && page <= 0xFFFF &&
                 usage <= 0xFFFF;
            event.info.vendorId = static_cast<std::uint16_t>(vendor);
            event.info.productId = static_cast<std::uint16_t>(product);
            event.info.usagePage = static_cast<std::uint16_t>(page);
            event.info.usage = static_cast<std::uint16_t>(usage);
            // Where it was plugged in, in recordings that know it.
            if (ok && fields >> word) {
                if (word.rfind("loc=", 0) == 0) {
                    ok = unescapePath(word.substr(4), event.info.location) && !event.info.location.empty();
                } else {
                    lateAt = word;
                }
            }
            break;
        }
        case 'O':
            ok = static_cast<bool>(fields >> word >> event.result) && unescapePath(word, event.path);
            break;
        case 'S':
        case 'G':
            // The whole report as the program's buffer held it, whatever
            // the transfer moved: anything else is no report of ours.
            ok = static_cast<bool>(fields >> event.result >> word) && unhex(word, event.report) &&
                 event.result >= -1 && event.result <= static_cast<int>(kReportBytes);
            if (ok && event.report.size() != kReportBytes) {
                problem = path + ": line " + std::to_string(number) + " holds a report of " +
                          std::to_string(event.report.size()) + " bytes, not " + std::to_string(kReportBytes);
                return nullptr;
            }
            break;
        case 'C':
            break;
        default:
            ok = false;
        }
        if (!lateAt.empty()) {
            at = lateAt;
        } else if (ok && !(fields >> at)) {
            ok = false;
        }
        if (!ok || at.size() < 2 || at[0] != '@') {
            problem = path + ": line " + std::to_string(number) + " is not understood";
            return nullptr;
        }
        char* end = nullptr;
        event.micros = std::strtol(at.c_str() + 1, &end, 10);
        // The digits must run to the end of the word, so "@12x" is refused, and so is a negative
        // pause.
        if (end == at.c_str() + 1 || *end != '\0' || event.micros < 0) {
            problem = path + ": line " + std::to_string(number) + " is not understood";
            return nullptr;
        }
        events.push_back(std::move(event));
        eventLines.push_back(number);
    }
    // A listing is followed by as many interfaces as it counts.
    for (std::size_t k = 0; k < events.size(); ++k) {
        if (events[k].kind != 'L' || events[k].result < 0) continue;
        std::size_t listed = 0;
        while (k + 1 + listed < events.size() && events[k + 1 + listed].kind == 'I') ++listed;
        if (listed != static_cast<std::size_t>(events[k].result)) {
            problem = path + ": line " + std::to_string(eventLines[k]) + " counts " +
                      std::to_string(events[k].result) + " interfaces, but " + std::to_string(listed) + " follow it";
            return nullptr;
        }
    }
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<ReplayBackend> replay(new ReplayBackend(std::move(events), timing));
    // Kept for recordingFromEnvironment, which must not record over this file.
    replay->path_ = path;
    return replay;
}

void ReplayBackend::wait(const Event& event) const {
    if (timing_ && event.micros > 0) {
        // A recorded 5000000 microseconds is played as 2000000, two seconds; shorter pauses are
        // played as they were.
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(event.micros, kMaxReplayPauseMicros)));
    }
}

const ReplayBackend::Event* ReplayBackend::next(char kind) {
    // None of these cases moves the cursor, so the caller can still describe the event that was
    // expected. The kind alone is compared here; paths and report bytes are checked by the callers
    // beforehand.
    if (!divergence_.empty() || at_ >= events_.size() || events_[at_].kind != kind) {
        return nullptr;
    }
    // The pointer stays valid because events_ does not change once the backend is built. The
    // recorded time precedes the event, so the wait comes before the answer.
    const Event* event = &events_[at_++];
    wait(*event);
    return event;
}

void ReplayBackend::differs(const std::string& what, const Event* expected, const std::uint8_t* actual) {
    // Later mismatches mostly follow from the first, so that one is kept.
    if (!divergence_.empty()) {
        return;
    }
    // The cursor counts from 0 and the message from 1; it counts events, not lines of the file.
    std::string text = "replay: " + what + " at event " + std::to_string(at_ + 1) + " of the recording differs";
    if (at_ < events_.size()) {
        const Event& recorded = events_[at_];
        text += ": expected " + std::string(1, recorded.kind);
        if (!recorded.report.empty()) text += " " + hex(recorded.report.data(), recorded.report.size());
        if (expected == nullptr && actual != nullptr) text += ", actual " + hex(actual, 64);
    } else {
        text += ": the recording has ended";
    }
    // The program says it to its user (the command line on standard error,
    // the window in a box).
    divergence_ = text;
    logConsole("%s\n", text.c_str());
}

bool ReplayBackend::enumerate(std::vector<HidInterfaceInfo>& interfaces) {
    interfaces.clear();
    if (const Event* listing = next('L')) {
        // Replaced even by a failed listing, which leaves it empty.
        lastListing_.clear();
        for (long k = 0; k < listing->result; ++k) {
            const Event* entry = next('I');
            if (entry == nullptr) break;
            lastListing_.push_back(entry->info);
        }
        interfaces = lastListing_;
        return listing->result >= 0;
    }
    // A listing the program asks for beyond the recording: as it was last.
    interfaces = lastListing_;
    // An extra listing is no divergence: a program may poll for controllers more often than it did
    // while recording, and the cursor stays where it is for the next open or transfer.
    return true;
}

std::unique_ptr<HidDevice> ReplayBackend::openPath(const std::string& path) {
    // The path is compared before next() is called, so an open of another path leaves the cursor
    // on the expected event.
    const Event* open = at_ < events_.size() && events_[at_].kind == 'O' && events_[at_].path == path ? next('O')
                                                                                                     : nullptr;
    if (open == nullptr) {
        differs("the open of " + path, nullptr, nullptr);
        // Gives the program an ordinary open failure to handle; the real reason is in
        // endedBecause().
        lastError_ = ENODEV;
        return nullptr;
    }
    // A failed open in the recording is replayed as the same failure, with its error code. The
    // event is used up and the replay goes on.
    if (open->result != 0) {
        lastError_ = open->result;
        return nullptr;
    }
    return std::make_unique<ReplayDevice>(*this);
}

int ReplayBackend::transfer(char kind, std::uint8_t* data, std::size_t length) {
    if (kind == 'C') {
        next('C');
        return 0;
    }
    // A sent report must match byte for byte, and its size is compared first so that std::equal
    // stays within `data`. For 'G' the kind is enough, since the program supplies no content.
    const bool sameRequest = at_ < events_.size() && events_[at_].kind == kind &&
                             (kind != 'S' || (events_[at_].report.size() == length &&
                                              std::equal(events_[at_].report.begin(), events_[at_].report.end(), data)));
    if (!sameRequest) {
        differs(kind == 'S' ? "the request sent" : "the reply asked for", nullptr, kind == 'S' ? data : nullptr);
        return -1;
    }
    const Event* event = next(kind);
    // The cursor stays put after a difference, so a later request can match the event there;
    // next() still refuses it because the divergence is set.
    if (event == nullptr) {
        return -1;  // the replay has left the recording already
    }
    // Done for a recorded -1 too: the program then sees the buffer as it was after the failed
    // transfer.
    if (kind == 'G' && event->report.size() == length) {
        std::copy(event->report.begin(), event->report.end(), data);
    }
    return event->result;
}

}  // namespace qv
