#pragma once
// The controller's side of the report protocol, written from the device's
// point of view: it answers the same 64-byte feature reports a real unit does.
// Thread-safe; deterministic for a given seed and report sequence.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "device/protocol.h"
#include "simulator_profiles.h"

namespace qv::sim {

// Simulated firmware images start with this header so that the restarted
// controller can report the version it was given: magic, major, minor.
constexpr std::uint8_t kImageMagic[4] = {'Q', 'V', 'F', 'W'};

struct SimInterface {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
};

struct ReportRecord {
    bool toDevice = true;  // set-feature (true) or get-feature (false)
    bool ok = true;
    std::array<std::uint8_t, kReportSize> bytes{};
};

// What the controller keeps, in its own units.
struct SimSettings {
    int threshold = 30;
    bool touchOutput = true;
    int foilSize = 120;
    char foilLayout = 'B';
    int noiseFilter = 1;
    int calibrateMode = 0;
    int areaLeft = 0, areaRight = 4095, areaTop = 0, areaBottom = 4095;  // 0..4095
    std::array<std::uint8_t, 10> edgeAndEraser{};  // edge enhance 5, eraser 5
    int calibrateEnable = 0;
    std::array<int, 8> calibratePoints{};
    std::array<std::uint8_t, 4> userParams{};
    int touchPointNum = 10;
    int scanSetting = 20;
    int calibrationMode = 0;  // last selectCalibrationMode argument
};

struct Touch {
    int x = 0;  // 0..4095
    int y = 0;
};

class ControllerSimulator {
public:
    using Clock = std::function<std::chrono::milliseconds()>;

    explicit ControllerSimulator(const SimulatorProfile& profile = defaultSimulatorProfile(),
                                 std::uint32_t seed = 1);

    // Bus side.
    std::vector<SimInterface> interfaces();
    // Changes every time the controller (re)appears: handles from before are dead.
    std::uint64_t connection();
    bool setFeature(std::uint64_t connection, const std::string& path, const std::uint8_t* report,
                    std::size_t length);
    bool getFeature(std::uint64_t connection, const std::string& path, std::uint8_t* report,
                    std::size_t length);
    // Platform error of a refused open, 0 when opens succeed.
    int openError() const;

    // Test and demo controls.
    // Unplugging takes the controller's power: plugged in again, it starts
    // afresh from its flash.
    void unplug();
    void plug();
    bool pluggedIn();
    void setOpenError(int error);  // e.g. EBUSY: another program holds the device
    // The report exchange after `count` more good ones fails; with `unplug`
    // the controller drops off the bus there instead.
    void failAfterReports(int count, bool unplug = false);
    // Every request with this code (and its reply) fails; -1 clears it.
    void failCommand(int code);
    // Fails only the requests of `code` whose byte 2 is `argument` (the finish
    // of 0x0D but not its commits, say); -1 clears.
    void failCommandWithArgument(int code, int argument);
    // The block read returns the written block with this byte inverted; -1 clears.
    void corruptReadBackAt(int index);
    void setLatency(std::chrono::microseconds perReport);
    // The report exchange after `count` more ones waits (the caller's thread
    // blocks, as on a stalled bus) until release(), or at most 30 seconds.
    void holdAfterReports(int count);
    bool holding();
    void release();
    void setLoaderDelay(std::chrono::milliseconds delay);
    void setClock(Clock clock);
    void setTouches(std::vector<Touch> touches);  // fixed touches
    // A finger on the panel at `at` (controller units) for `duration`: the
    // only touch reported meanwhile, whatever the scene holds.
    void holdFinger(Touch at, std::chrono::milliseconds duration);
    void setMovingTouches(bool moving);           // the demo's wandering touches
    void setTestFrameFaults(const TestFrameFaults& faults);
    void setCalibrationStep(int progressPerRead);
    void setFramesPerSecond(int framesPerSecond);  // what the status reply reports
    void setFlashCopyReads(int reads);  // flash status reads before 'c'
    void setTestReadyAfter(int statusReads);
    // Another controller of the same kind put in while unplugged, say.
    void setVersions(int userMajor, int userMinor, int coreMajor, int coreMinor);  // -1: the test frame is never ready
    // What the controller does after an update's finish command: start the
    // firmware it was given, or, as faults, stay in its loader (a firmware
    // that does not start) or start with the version it ran before.
    enum class AfterUpdate { Starts, StaysInLoader, OldVersion };
    void setAfterUpdate(AfterUpdate after);

    // The most recent reports, oldest first: a bounded history, since a live
    // view exchanges thousands of reports a second.
    static constexpr std::size_t kLogCapacity = 4096;
    std::vector<ReportRecord> log();
    void clearLog();
    SimSettings settings();
    void setSettings(const SimSettings& settings);
    bool inLoader();
    bool calibrating();  // a calibration started and not yet ended
    bool inTestScan();   // the sensor test's scan requested and not yet ended
    int userVersionMajor();
    int userVersionMinor();
    int coreVersionMajor();
    int coreVersionMinor();
    std::vector<std::uint8_t> committedImage(bool core);
    const SimulatorProfile& profile() const { return profile_; }

private:
    void updateBusLocked();
    bool exchangeAllowedLocked(std::uint64_t connection, const std::string& path, int code);
    void handleRequestLocked(const std::uint8_t* report);
    void fillReplyLocked(std::uint8_t* report);
    void buildStatusLocked();
    void buildIdentityLocked();
    void buildFrameLocked(char selector);
    void buildTouchReplyLocked();
    void buildCalibrationReplyLocked();
    void finishUpdateLocked();
    // An unplug: the memory goes, the flash stays.
    void powerOffLocked();
    void advanceSceneLocked();
    std::vector<Touch> currentTouchesLocked() const;
    void recordLocked(bool toDevice, bool ok, const std::uint8_t* report);
    // Before each exchange: the hold, then the latency.
    void waitBeforeExchange();
    std::chrono::milliseconds now() const;

    std::mutex mutex_;
    SimulatorProfile profile_;
    std::mt19937 random_;
    Clock clock_;

    bool plugged_ = true;
    bool loader_ = false;
    bool restarting_ = false;
    std::chrono::milliseconds reappearAt_{0};
    std::chrono::milliseconds loaderDelay_{500};
    std::uint64_t connection_ = 1;
    int openError_ = 0;

    int failCountdown_ = -1;
    bool failByUnplug_ = false;
    int failCode_ = -1;
    int failArgument_ = -1;
    int corruptReadBack_ = -1;
    int lastCode_ = -1;
    std::chrono::microseconds latency_{0};
    int holdCountdown_ = -1;
    bool holding_ = false;
    std::condition_variable holdChanged_;
    std::deque<ReportRecord> log_;

    SimSettings settings_;
    // What the scan setting is after power-on: it lives in memory only.
    int powerOnScanSetting_ = SimSettings().scanSetting;
    int userMajor_, userMinor_, coreMajor_, coreMinor_;

    // The reply queued by the last request.
    std::vector<std::uint8_t> reply_;
    std::size_t replyOffset_ = 0;

    // Scene.
    std::uint64_t step_ = 0;
    bool movingTouches_ = true;
    std::vector<Touch> fixedTouches_;
    Touch finger_;
    std::chrono::milliseconds fingerUntil_{0};
    TestFrameFaults faults_;

    // Sensor test.
    bool testMode_ = false;
    int statusReadsInTest_ = 0;
    int testReadyAfter_ = 3;

    // Calibration walk.
    bool calibrating_ = false;
    int calibrationTarget_ = 0;  // index into the target order, 4 when done
    int calibrationProgress_ = 0;
    int calibrationStep_ = 10;

    // Firmware.
    std::vector<std::uint8_t> block_;
    std::size_t blockLength_ = 0;
    std::vector<std::uint8_t> committedUser_;
    std::vector<std::uint8_t> committedCore_;
    int flashReadsLeft_ = -1;
    int flashCopyReads_ = 0;
    AfterUpdate afterUpdate_ = AfterUpdate::Starts;
};

}  // namespace qv::sim
