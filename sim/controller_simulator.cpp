/*
 * Plays one touch controller in memory: setFeature takes a request, which changes settings or
 * builds a reply, and getFeature hands that reply out one report at a time. The same object is
 * either the application firmware or the loader; a switch between them takes it off the bus for a
 * while and raises the connection number, so handles opened earlier stop working. Requests,
 * replies and bus state are guarded by mutex_, and the methods ending in Locked need the caller to
 * hold it. Countdowns let a test hold, fail or unplug a chosen exchange.
 */
#include "controller_simulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace qv::sim {

namespace {

constexpr std::uint16_t kLoaderVendorId = 0x0547;
constexpr std::uint16_t kDigitizerUsagePage = 0x0D;
constexpr std::uint16_t kDigitizerUsage = 0x04;
// Status values of the four calibration steps in walk order, indexed by calibrationTarget_. An
// index of 4 is past the table and means the walk is finished; that it equals kCalibrationDone, a
// status value, plays no part.
constexpr int kCalibrationTargets[] = {1, 2, 10, 3};
constexpr int kCalibrationDone = 4;
constexpr int kCalibrationFullProgress = 150;

// High byte first: 0x01 0x2C reads as 300.
int be16(const std::uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }

void putBe16(std::uint8_t* bytes, int value) {
    bytes[0] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The capacity counts the closing zero, so it must be at least 1; longer text is cut to capacity -
// 1 characters.
void putText(std::uint8_t* reply, std::size_t offset, std::size_t capacity, const std::string& text) {
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(reply + offset, text.data(), length);
    reply[offset + length] = 0;
}

// First and second status byte of a sensor count (counts of 6..255 in one byte).
void encodeCount(int count, std::uint8_t& first, std::uint8_t& second) {
    // A first byte of 6 or more is the count itself, a smaller one the high part: 80 gives (80,
    // 0), 300 gives (1, 44), 5 gives (0, 5). This stays unambiguous up to 1535, as 1536 would give
    // (6, 0), the same as 6.
    if (count >= 6 && count <= 255) {
        first = static_cast<std::uint8_t>(count);
        second = 0;
    } else {
        first = static_cast<std::uint8_t>(count / 256);
        second = static_cast<std::uint8_t>(count % 256);
    }
}

int toControllerUnits(int pixels, int size) {
    // The size comes out of a host report, and a zero there would divide by zero below.
    if (size <= 0) {
        return 0;
    }
    // Rounded up, so that the host's truncating conversion gives the pixel back.
    const long long units = (static_cast<long long>(pixels) * 4095 + size - 1) / size;
    // With pixel 100 of 1920 this gives 214, which converts back to 100; truncating would give 213
    // and come back as 99. A pixel beyond the size ends at 4095.
    return static_cast<int>(std::clamp<long long>(units, 0, 4095));
}

// The loader is another device to the host, under a path of its own, as
// the kernel gives a re-enumerated device a new node.
std::string configPath(const SimulatorProfile& profile, bool loader) {
    return "sim:" + profile.name + (loader ? ":loader" : ":config");
}

}  // namespace

// The versions are copied out of the profile because an update changes them while the profile
// stays as it was. The same seed and the same requests give the same frame noise.
ControllerSimulator::ControllerSimulator(const SimulatorProfile& profile, std::uint32_t seed)
    : profile_(profile),
      random_(seed),
      userMajor_(profile.userVersionMajor),
      userMinor_(profile.userVersionMinor),
      coreMajor_(profile.coreVersionMajor),
      coreMinor_(profile.coreVersionMinor) {
    const auto start = std::chrono::steady_clock::now();
    // Time counts from construction, and now() reads it through this function for the restart
    // delay and the finger's end.
    clock_ = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    };
    loader_ = profile.startsInLoader;
    faults_ = profile.testFaults;
    settings_.edgeAndEraser = {0, 5, 5, 5, 5, 1, 3, 8, 10, 20};
    // Four pairs, each coordinate 100 units in from one end of the range 0..4095.
    settings_.calibratePoints = {100, 100, 3995, 100, 3995, 3995, 100, 3995};
    // clear() keeps this capacity and a block's length is capped at the same limit, so arriving
    // chunks never reallocate.
    block_.reserve(kMaxBlockLength);
}

std::chrono::milliseconds ControllerSimulator::now() const { return clock_(); }

// No timer ends a restart: the first caller after reappearAt_ does it here, so call this before
// reading the bus state. The connection number rises once on leaving the bus and again on the
// return.
void ControllerSimulator::updateBusLocked() {
    if (restarting_ && now() >= reappearAt_) {
        restarting_ = false;
        ++connection_;
    }
}

std::vector<SimInterface> ControllerSimulator::interfaces() {
    std::lock_guard<std::mutex> lock(mutex_);
    updateBusLocked();
    std::vector<SimInterface> list;
    // Off the bus the list is empty; otherwise it holds two interfaces for the application and one
    // for the loader.
    if (!plugged_ || restarting_) {
        return list;
    }
    const std::uint16_t vendorId = loader_ ? kLoaderVendorId : profile_.vendorId;
    const std::uint16_t productId = loader_ ? profile_.loaderProductId : profile_.productId;
    if (!loader_) {
        // The touch digitizer comes first, as on the real unit.
        list.push_back({"sim:" + profile_.name + ":digitizer", vendorId, productId,
                        kDigitizerUsagePage, kDigitizerUsage});
    }
    list.push_back({configPath(profile_, loader_), vendorId, productId, kVendorUsagePage, kVendorUsage});
    return list;
}

// The number that setFeature and getFeature expect back with each exchange. Bringing the bus up to
// date first makes a restart that has just ended count.
std::uint64_t ControllerSimulator::connection() {
    std::lock_guard<std::mutex> lock(mutex_);
    updateBusLocked();
    return connection_;
}

int ControllerSimulator::openError() const { return openError_; }

// Runs before the exchange takes the lock. A holdCountdown_ of 2 lets two exchanges pass and holds
// the third; -1 means no hold is set.
void ControllerSimulator::waitBeforeExchange() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holdCountdown_ == 0) {
        holdCountdown_ = -1;
        holding_ = true;
        holdChanged_.notify_all();
        // The wait gives up the mutex, so another thread can clear holding_ meanwhile. After 30
        // seconds the exchange goes on by itself, so a forgotten release cannot hang it.
        holdChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return !holding_; });
        holding_ = false;
    } else if (holdCountdown_ > 0) {
        --holdCountdown_;
    }
    // Copied under the lock and slept without it, so a slow exchange does not block other callers.
    const std::chrono::microseconds latency = latency_;
    lock.unlock();
    if (latency.count() > 0) {
        std::this_thread::sleep_for(latency);
    }
}

// Decides whether one exchange, request or reply, goes through. The bus check comes first, so an
// exchange on an old handle or path does not use up the fault countdown.
bool ControllerSimulator::exchangeAllowedLocked(std::uint64_t connection, const std::string& path,
                                                int code) {
    updateBusLocked();
    if (!plugged_ || restarting_ || connection != connection_ ||
        path != configPath(profile_, loader_)) {
        return false;
    }
    // Counts like the hold: 2 lets two exchanges pass and fails the third, and a negative value is
    // off. The fault strikes once.
    if (failCountdown_ == 0) {
        failCountdown_ = -1;
        if (failByUnplug_) {
            plugged_ = false;
            // The old handle stays dead even when the unit is plugged in again.
            ++connection_;
            powerOffLocked();
        }
        return false;
    }
    if (failCountdown_ > 0) {
        --failCountdown_;
    }
    return failCode_ < 0 || code != failCode_;
}

bool ControllerSimulator::setFeature(std::uint64_t connection, const std::string& path,
                                     const std::uint8_t* report, std::size_t length) {
    waitBeforeExchange();
    std::lock_guard<std::mutex> lock(mutex_);
    // A failing command fails its reply too, so remember the code even when
    // the request itself is refused.
    lastCode_ = length > 1 ? report[1] : -1;
    // With an argument, only that request of the code fails.
    const int code = failArgument_ >= 0 && length > 2 && report[2] != failArgument_ ? -2 : lastCode_;
    // A report of the wrong length is refused before the bus state or the fault countdown is
    // touched.
    const bool ok = length == kReportSize && exchangeAllowedLocked(connection, path, code);
    recordLocked(true, ok, report);
    if (ok) {
        handleRequestLocked(report);
    }
    return ok;
}

bool ControllerSimulator::getFeature(std::uint64_t connection, const std::string& path,
                                     std::uint8_t* report, std::size_t length) {
    waitBeforeExchange();
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused read leaves the caller's buffer and the reply position as they were. The log entry
    // comes after the fill, so it holds the reply's bytes.
    const bool ok = length == kReportSize && exchangeAllowedLocked(connection, path, lastCode_);
    if (ok) {
        fillReplyLocked(report);
    }
    recordLocked(false, ok, report);
    return ok;
}

void ControllerSimulator::recordLocked(bool toDevice, bool ok, const std::uint8_t* report) {
    ReportRecord record;
    record.toDevice = toDevice;
    record.ok = ok;
    std::memcpy(record.bytes.data(), report, kReportSize);
    log_.push_back(record);
    // The log keeps the newest kLogCapacity reports, refused ones included.
    if (log_.size() > kLogCapacity) {
        log_.pop_front();
    }
}

// Reading past the end of a reply still succeeds and gives zeros: an 'R' frame of 183 reports is
// followed by zero reports until the next request.
void ControllerSimulator::fillReplyLocked(std::uint8_t* report) {
    if (replyOffset_ + kReportSize <= reply_.size()) {
        std::memcpy(report, reply_.data() + replyOffset_, kReportSize);
        replyOffset_ += kReportSize;
    } else {
        std::memset(report, 0, kReportSize);
    }
}

void ControllerSimulator::handleRequestLocked(const std::uint8_t* report) {
    const std::uint8_t code = report[1];
    // Each request drops what was left unread of the last reply. One zeroed report is the default
    // answer, and the builders that write through reply_.data() rely on its kReportSize bytes
    // being there.
    reply_.assign(kReportSize, 0);
    replyOffset_ = 0;

    // The loader answers only these commands; the return below keeps application commands from
    // running in it.
    if (loader_) {
        switch (code) {
        case kReadIdentity:
            // The old loader has no identity command and answers nothing useful.
            if (profile_.loaderProductId != 0x5001) {
                buildIdentityLocked();
            }
            break;
        case kBeginBlockWrite:
            // The length comes low byte first: 0x40 0x1F 0 0 announces 8000 bytes.
            blockLength_ = std::min<std::size_t>(
                static_cast<std::size_t>(report[4]) | (static_cast<std::size_t>(report[5]) << 8) |
                    (static_cast<std::size_t>(report[6]) << 16) |
                    (static_cast<std::size_t>(report[7]) << 24),
                kMaxBlockLength);
            block_.clear();
            break;
        case kBlockWriteChunk: {
            // Takes no more than was announced, so the filler of the last chunk is dropped. With
            // blockLength_ at 0, as after a power-off, chunks add nothing.
            const std::size_t room = blockLength_ - std::min(blockLength_, block_.size());
            const std::size_t take = std::min(room, kBlockChunkData);
            block_.insert(block_.end(), report + 4, report + 4 + take);
            break;
        }
        case kBlockRead:
            reply_ = block_;
            // Only the copy being read back is damaged; block_ stays intact for a commit.
            if (corruptReadBack_ >= 0 && static_cast<std::size_t>(corruptReadBack_) < reply_.size()) {
                reply_[corruptReadBack_] ^= 0xFF;
            }
            // Rounded up to whole reports, because fillReplyLocked serves nothing shorter: 100
            // bytes become 128.
            reply_.resize((block_.size() + kReportSize - 1) / kReportSize * kReportSize);
            break;
        case kFirmwareControl:
            if (report[2] == kCommitUserImage || report[2] == kCommitCoreImage) {
                (report[2] == kCommitUserImage ? committedUser_ : committedCore_) = block_;
                // The copy lasts a number of status reads, not a time: 3 gives three 'b' answers
                // and then kFlashCopied. A negative count never finishes.
                flashReadsLeft_ = flashCopyReads_;
            } else if (report[2] == kFinishUpdate) {
                finishUpdateLocked();
            }
            break;
        case kReadFlashStatus:
            if (flashReadsLeft_ == 0) {
                reply_[0] = static_cast<std::uint8_t>(kFlashCopied);
            } else {
                reply_[0] = 'b';
                if (flashReadsLeft_ > 0) {
                    --flashReadsLeft_;
                }
            }
            break;
        default:
            break;
        }
        return;
    }

    switch (code) {
    case kSetTouchOutput:
        settings_.touchOutput = report[2] != 0;
        break;
    case kStartCalibration:
        calibrating_ = true;
        calibrationTarget_ = 0;
        calibrationProgress_ = 0;
        break;
    case kWriteCalibrationArea: {
        // The host writes the area when it leaves the calibration, finished
        // or quit: the walk ends there.
        calibrating_ = false;
        // Back to 0 so that the next progress reply says idle, not done.
        calibrationTarget_ = 0;
        settings_.calibrateMode = report[2];
        // The edges are pixel positions on a screen of this width and height, so each is scaled by
        // its own axis. A zero width or height gives 0 for both of its edges.
        const int width = be16(report + 3);
        const int height = be16(report + 5);
        settings_.areaLeft = toControllerUnits(be16(report + 7), width);
        settings_.areaRight = toControllerUnits(be16(report + 9), width);
        settings_.areaTop = toControllerUnits(be16(report + 11), height);
        settings_.areaBottom = toControllerUnits(be16(report + 13), height);
        break;
    }
    case kWriteThreshold:
        settings_.threshold = report[2];
        break;
    case kSelectCalibrationMode:
        settings_.calibrationMode = report[2];
        break;
    case kWriteScanSetting:
        // The byte is kept signed, so 0xFF is stored as -1 and goes back in the status as 0xFF.
        settings_.scanSetting = static_cast<std::int8_t>(report[2]);
        break;
    case kWriteConfiguration:
        settings_.noiseFilter = static_cast<std::int8_t>(report[2]);
        settings_.foilLayout = static_cast<char>(report[3]);
        settings_.foilSize = be16(report + 4);
        std::copy(report + 6, report + 16, settings_.edgeAndEraser.begin());
        settings_.calibrateEnable = static_cast<std::int8_t>(report[16]);
        for (int i = 0; i < 8; ++i) {
            // Low byte first here, unlike the foil size above: 0x9B 0x0F is 3995. The status reply
            // sends these points high byte first.
            settings_.calibratePoints[i] = report[17 + 2 * i] | (report[18 + 2 * i] << 8);
        }
        settings_.touchPointNum = report[33];
        settings_.calibrateMode = report[34];
        std::copy(report + 60, report + 64, settings_.userParams.begin());
        break;
    case kScanControl:
        if (report[2] == kScanPrepareTest) {
            // The same command starts and ends the test, so a repeated one switches it off.
            // Clearing the count makes each test wait anew.
            testMode_ = !testMode_;
            statusReadsInTest_ = 0;
        }
        break;
    case kReadStatus:
        buildStatusLocked();
        break;
    case kReadTouchPoints:
        // The moving touches advance by one step per touch or frame request, not with time, so a
        // given series of requests sees the same scene.
        advanceSceneLocked();
        buildTouchReplyLocked();
        break;
    case kReadFrameR:
    case kReadFrameS:
    case kReadFrameU:
        advanceSceneLocked();
        buildFrameLocked(static_cast<char>(code));
        // A test scan is one frame. A QVB controller is told to end it (the
        // tool sends its scan setting and scan control again); the others
        // end it by delivering the frame, and a second test then starts as
        // the first did.
        if (code == kReadFrameU && testMode_ && profile_.identityText.rfind("QVB", 0) != 0) {
            testMode_ = false;
        }
        break;
    case kReadCalibrationProgress:
        buildCalibrationReplyLocked();
        break;
    case kReadInfoText:
        // The text starts at byte 1, and byte 0 stays zero.
        putText(reply_.data(), 1, kReportSize - 1, profile_.infoText);
        break;
    case kReadIdentity:
        buildIdentityLocked();
        break;
    case kEnterLoader:
        // Every byte after the code must be the guard byte, otherwise the request does nothing.
        if (std::all_of(report + 2, report + kReportSize,
                        [](std::uint8_t b) { return b == kLoaderGuardByte; })) {
            loader_ = true;
            restarting_ = true;
            reappearAt_ = now() + loaderDelay_;
            // From here even the reply to this request fails on the old handle; the host has to
            // list and open the loader.
            ++connection_;
            testMode_ = false;
            calibrating_ = false;
        }
        break;
    default:
        break;
    }
}

void ControllerSimulator::powerOffLocked() {
    // Off the bus is off the cable's power: what the controller keeps only
    // in its memory is gone when it comes back (a test scan, a calibration
    // walk, a reply half read, a block not yet committed, the scan setting
    // the sensor test wrote). Its flash (settings, images) stays.
    testMode_ = false;
    statusReadsInTest_ = 0;
    calibrating_ = false;
    calibrationTarget_ = 0;
    calibrationProgress_ = 0;
    reply_.clear();
    replyOffset_ = 0;
    block_.clear();
    blockLength_ = 0;
    settings_.scanSetting = powerOnScanSetting_;
}

void ControllerSimulator::finishUpdateLocked() {
    auto versionOf = [](const std::vector<std::uint8_t>& image, int& major, int& minor) {
        // An image that is too short or lacks the magic leaves the version alone, so with no core
        // image committed the core keeps its number.
        if (image.size() >= 6 && std::equal(image.begin(), image.begin() + 4, kImageMagic)) {
            major = image[4];
            minor = image[5];
        }
    };
    // Versions change only when the new firmware starts, not at the commit; in the other outcomes
    // the status goes on showing the old ones.
    if (afterUpdate_ == AfterUpdate::Starts) {
        versionOf(committedUser_, userMajor_, userMinor_);
        versionOf(committedCore_, coreMajor_, coreMinor_);
    }
    // Restart: off the bus for a moment, then the application firmware (or,
    // when it does not start, the loader again).
    loader_ = afterUpdate_ == AfterUpdate::StaysInLoader;
    restarting_ = true;
    reappearAt_ = now() + loaderDelay_;
    ++connection_;
}

void ControllerSimulator::buildStatusLocked() {
    std::uint8_t* r = reply_.data();
    // With testReadyAfter_ at 3 the third status read of a test is the first to say ready; at 0
    // the first one does, and a negative value never does.
    const bool readsToGo = testReadyAfter_ < 0 || statusReadsInTest_ < testReadyAfter_;
    if (testMode_ && readsToGo) {
        ++statusReadsInTest_;
    }
    const bool testReady = testMode_ && testReadyAfter_ >= 0 && statusReadsInTest_ >= testReadyAfter_;
    std::uint8_t xFirst, xSecond, yFirst, ySecond;
    encodeCount(profile_.sensorCountX, xFirst, xSecond);
    encodeCount(profile_.sensorCountY, yFirst, ySecond);

    // The versions, the touch point number and all four sensor count bytes are scrambled; the
    // other fields go out plain. The host's decoder depends on which are which.
    r[0] = scrambleByte(static_cast<std::uint8_t>(userMajor_), kMaskA);
    r[1] = scrambleByte(static_cast<std::uint8_t>(userMinor_), kMaskA);
    r[2] = scrambleByte(static_cast<std::uint8_t>(settings_.touchPointNum), kMaskA);
    r[3] = scrambleByte(xFirst, kMaskA);
    r[4] = scrambleByte(yFirst, kMaskA);
    r[5] = settings_.touchOutput ? 1 : 0;
    r[6] = static_cast<std::uint8_t>(settings_.threshold);
    r[7] = static_cast<std::uint8_t>(profile_.framesPerSecond);
    r[8] = scrambleByte(static_cast<std::uint8_t>(coreMajor_), kMaskA);
    r[9] = scrambleByte(static_cast<std::uint8_t>(coreMinor_), kMaskA);
    r[10] = testReady ? 1 : 0;
    // The second bytes of the counts lie apart from the first: X in bytes 3 and 11, Y in bytes 4
    // and 24.
    r[11] = scrambleByte(xSecond, kMaskA);
    putBe16(r + 12, settings_.foilSize);
    r[15] = static_cast<std::uint8_t>(settings_.calibrateMode);
    putBe16(r + 16, settings_.areaLeft);
    putBe16(r + 18, settings_.areaRight);
    putBe16(r + 20, settings_.areaTop);
    putBe16(r + 22, settings_.areaBottom);
    r[24] = scrambleByte(ySecond, kMaskA);
    r[29] = static_cast<std::uint8_t>(settings_.foilLayout);
    r[30] = static_cast<std::uint8_t>(settings_.scanSetting);
    r[31] = static_cast<std::uint8_t>(settings_.noiseFilter);
    r[32] = static_cast<std::uint8_t>(profile_.customerCode);
    // From here the report is full to its end: ten bytes at 33, eight points at 43, one byte at 59
    // and four at 60.
    std::copy(settings_.edgeAndEraser.begin(), settings_.edgeAndEraser.end(), r + 33);
    for (int i = 0; i < 8; ++i) {
        putBe16(r + 43 + 2 * i, settings_.calibratePoints[i]);
    }
    r[59] = static_cast<std::uint8_t>(settings_.calibrateEnable);
    std::copy(settings_.userParams.begin(), settings_.userParams.end(), r + 60);
}

void ControllerSimulator::buildIdentityLocked() {
    std::uint8_t* r = reply_.data();
    putText(r, kIdentityTextOffset, kProductTextOffset,
            loader_ ? profile_.loaderIdentityText : profile_.identityText);
    // The capacity is the distance to the next text, so a long text is cut and does not run into
    // its neighbour.
    putText(r, kProductTextOffset, kMarkTextOffset - kProductTextOffset, profile_.productText);
    putText(r, kMarkTextOffset, kRoleTextOffset - kMarkTextOffset,
            profile_.userPlusCore ? kUserPlusCoreMark : "");
    putText(r, kRoleTextOffset, kReportSize - kRoleTextOffset, loader_ ? "Loader" : "User");
}

void ControllerSimulator::advanceSceneLocked() { ++step_; }

// A timed finger wins over the fixed touches, and these win over the moving ones. With movement
// off and no fixed touches the panel is empty.
std::vector<Touch> ControllerSimulator::currentTouchesLocked() const {
    if (now() < fingerUntil_) {
        return {finger_};
    }
    if (!fixedTouches_.empty() || !movingTouches_) {
        return fixedTouches_;
    }
    const double t = static_cast<double>(step_);
    std::vector<Touch> touches;
    // The swings keep both fingers inside 0..4095: this x, for one, runs from 548 to 3548.
    touches.push_back({static_cast<int>(2048 + 1500 * std::sin(t * 0.031)),
                       static_cast<int>(2048 + 1200 * std::sin(t * 0.047 + 1.0))});
    // The second finger is there in every other stretch of 150 steps: 150 to 299, 450 to 599 and
    // so on.
    if ((step_ / 150) % 2 == 1) {
        touches.push_back({static_cast<int>(2048 + 1300 * std::cos(t * 0.023)),
                           static_cast<int>(2048 + 1400 * std::sin(t * 0.019))});
    }
    return touches;
}

void ControllerSimulator::buildTouchReplyLocked() {
    const std::vector<Touch> touches = currentTouchesLocked();
    const std::size_t count = std::min(touches.size(), kTouchPointsPerReply);
    std::uint8_t* r = reply_.data();
    r[0] = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Coordinates go low byte first, unlike the status fields: 3995 is sent as 0x9B 0x0F.
        // Touches beyond kTouchPointsPerReply are left out.
        r[1 + 4 * i] = static_cast<std::uint8_t>(touches[i].x & 0xFF);
        r[2 + 4 * i] = static_cast<std::uint8_t>((touches[i].x >> 8) & 0xFF);
        r[3 + 4 * i] = static_cast<std::uint8_t>(touches[i].y & 0xFF);
        r[4 + 4 * i] = static_cast<std::uint8_t>((touches[i].y >> 8) & 0xFF);
    }
}

void ControllerSimulator::buildFrameLocked(char selector) {
    const int x = profile_.sensorCountX;
    const int y = profile_.sensorCountY;
    const bool signal = selector == 'R';
    // An 80 x 142 panel gives 81 x 144 = 11664 bytes in 183 reports for 'R', and 80 x 142 = 11360
    // bytes in 178 for the others.
    const int rows = signal ? x + 1 : x;
    const int columns = signal ? y + 2 : y;
    const std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    const std::size_t replies = (size + kReportSize - 1) / kReportSize;
    std::vector<std::uint8_t> values(replies * kReportSize, 0);
    std::uniform_int_distribution<int> noise(-2, 2);
    const std::vector<Touch> touches =
        selector == 'U' ? std::vector<Touch>() : currentTouchesLocked();

    // Strength of the touches at sensor line (i, j), 0..1.
    auto touchStrength = [&](int i, int j) {
        double strength = 0;
        for (const Touch& touch : touches) {
            const double ti = touch.x * static_cast<double>(x) / 4096.0;
            const double tj = touch.y * static_cast<double>(y) / 4096.0;
            const double distance = std::hypot(ti - i, tj - j);
            // Falls evenly from 1 at the touch to 0 three lines away, so 1.5 lines off gives 0.5.
            // Where touches overlap the stronger counts, not the sum.
            strength = std::max(strength, 1.0 - distance / 3.0);
        }
        return strength;
    };

    for (int i = 0; i < x; ++i) {
        for (int j = 0; j < y; ++j) {
            int value;
            if (selector == 'S') {
                // A touch lowers an 'S' value from about 200 by up to 120, while it raises an 'R'
                // value from about 0 by up to 60.
                value = 200 - (i + j) % 7 + noise(random_) - static_cast<int>(120 * touchStrength(i, j));
            } else if (selector == 'R') {
                value = noise(random_) + static_cast<int>(60 * touchStrength(i, j));
            } else {
                // A healthy cell lies between 118 and 132, and the faults below work on that
                // value.
                value = 120 + (i * 7 + j * 3) % 11 + noise(random_);
                if (faults_.steepStepFromXLine >= 0 && i >= faults_.steepStepFromXLine) {
                    // Raising every line from this one on leaves a single step between two
                    // neighbours: 125 becomes 162.
                    value = value * 13 / 10;
                }
                if (i == faults_.brokenSensor && j < 3) {
                    value = value / 2;
                }
                // Last of the faults, so a dead line or cell reads 4 whatever the others did to
                // it.
                if (i == faults_.brokenXLine || (i == faults_.lowCellX && j == faults_.lowCellY)) {
                    value = 4;
                }
            }
            // In an 'R' frame the sensors start at row 1 and column 1, so with 144 columns cell
            // (0, 0) is at index 145. The first row and the outer columns stay zero.
            const std::size_t index = signal ? static_cast<std::size_t>(i + 1) * columns + (j + 1)
                                             : static_cast<std::size_t>(i) * columns + j;
            // 'R' values are signed, and -2 is stored as 0xFE; the other frames use 0..255.
            values[index] = static_cast<std::uint8_t>(std::clamp(value, signal ? -128 : 0, signal ? 127 : 255));
        }
    }
    // Without the check on x and y the corner indexes would wrap on an empty panel. For 80 x 142
    // they are 0, 141, 11218 and 11359.
    if (selector == 'U' && faults_.saturatedCorners && x > 0 && y > 0) {
        for (std::size_t corner : {std::size_t{0}, static_cast<std::size_t>(y - 1),
                                   static_cast<std::size_t>(x - 1) * y,
                                   static_cast<std::size_t>(x) * y - 1}) {
            values[corner] = 255;
        }
    }
    const std::int32_t mask = signal ? kMaskA : kMaskB;
    // Scrambled once at the end, filler included, since the steps above need plain values.
    for (std::uint8_t& value : values) {
        value = scrambleByte(value, mask);
    }
    reply_ = std::move(values);
}

// Each read reports the present state and then moves on, so the host's polling drives the walk.
// With calibrationStep_ at 50 a target shows 0, 50, 100 and 150, and the fifth read shows the next
// target at 0.
void ControllerSimulator::buildCalibrationReplyLocked() {
    std::uint8_t* r = reply_.data();
    int status = 0;
    int progress = 0;
    if (calibrating_) {
        status = kCalibrationTargets[calibrationTarget_];
        progress = calibrationProgress_;
        calibrationProgress_ += calibrationStep_;
        if (calibrationProgress_ > kCalibrationFullProgress) {
            calibrationProgress_ = 0;
            if (++calibrationTarget_ == 4) {
                calibrating_ = false;
            }
        }
    } else if (calibrationTarget_ == 4) {
        status = kCalibrationDone;
        progress = kCalibrationFullProgress;
    }
    r[1] = static_cast<std::uint8_t>(status);
    putBe16(r + 2, progress);
}

}  // namespace qv::sim
