#pragma once
// Recording and replaying the link's exchange with a controller, so that a
// customer's controller can be brought to the support desk:
//   QVCTRL_RECORD=FILE    records whatever backend is in use,
//   QVCTRL_DEVICE=replay:FILE[,timing] answers from such a recording.
// A recording is text, one event a line: the listings, the opens, every
// feature report in both directions with its result and the time since the
// event before.

#include <chrono>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "device/hid_backend.h"

namespace qv {

class RecordingBackend : public HidBackend {
public:
    // Records to `file`, which it closes at the end.
    RecordingBackend(std::unique_ptr<HidBackend> inner, std::FILE* file);
    ~RecordingBackend() override;

    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
    std::unique_ptr<HidDevice> openPath(const std::string& path) override;
    int lastError() const override { return inner_->lastError(); }
    std::string lastErrorText() const override { return inner_->lastErrorText(); }
    std::unique_ptr<DeviceLock> lockFor(const std::string& path) override { return inner_->lockFor(path); }

    // One line of the recording (the devices it opens write through here).
    void write(const std::string& line);
    // False once a line could not be written (a full disk, say).
    bool healthy() const { return healthy_; }
    // The backend it records, taken back (this one records nothing more).
    std::unique_ptr<HidBackend> takeInner() { return std::move(inner_); }

private:
    std::unique_ptr<HidBackend> inner_;
    std::FILE* file_;
    std::chrono::steady_clock::time_point last_;
    bool healthy_ = true;
};

// QVCTRL_RECORD set: `backend` wrapped so that it records there. A file that
// cannot be made is said in `problem` when given, else on standard error, and
// nothing is recorded.
std::unique_ptr<HidBackend> recordingFromEnvironment(std::unique_ptr<HidBackend> backend,
                                                     std::string* problem = nullptr);

class ReplayBackend : public HidBackend {
public:
    struct Event {
        char kind = 0;  // L listing, I interface, O open, S sent, G got, C close
        std::string path;
        HidInterfaceInfo info;
        int result = 0;  // O: the error (0 opened); S, G: the byte count or -1
        std::vector<std::uint8_t> report;
        long micros = 0;
    };

    // Reads the recording; `problem` says what is wrong with a file that is
    // not one.
    static std::unique_ptr<ReplayBackend> load(const std::string& path, bool timing, std::string& problem);
    // The same from a stream (`path` names it in what is said).
    static std::unique_ptr<ReplayBackend> parse(std::istream& in, bool timing, const std::string& path,
                                                std::string& problem);

    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
    std::unique_ptr<HidDevice> openPath(const std::string& path) override;
    int lastError() const override { return lastError_; }
    // A recording played in this process: nobody else can reach it.
    std::unique_ptr<DeviceLock> lockFor(const std::string&) override { return nullptr; }

    // A device's transfer, answered from the recording (-1 past a difference).
    int transfer(char kind, std::uint8_t* data, std::size_t length);
    // What differed first, in words (empty while the replay follows its recording).
    std::string endedBecause() const override { return divergence_; }
    // The recording's file, as it was loaded.
    const std::string& path() const { return path_; }

private:
    ReplayBackend(std::vector<Event> events, bool timing) : events_(std::move(events)), timing_(timing) {}
    // The next event when it is of `kind`; else the replay has left the recording.
    const Event* next(char kind);
    void differs(const std::string& what, const Event* expected, const std::uint8_t* actual);
    void wait(const Event& event) const;

    std::vector<Event> events_;
    std::size_t at_ = 0;
    bool timing_ = false;
    std::string divergence_;  // what differed first; empty while the replay follows
    std::string path_;
    int lastError_ = 0;
    std::vector<HidInterfaceInfo> lastListing_;
};

}  // namespace qv
