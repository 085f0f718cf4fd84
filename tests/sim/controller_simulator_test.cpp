// Behaviour through the simulator, reached only through the link the tool uses.
#include "controller_simulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/controller_link.h"
#include "device/log_console.h"
#include "simulated_backend.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "diagnostics/sensor_test.h"

namespace qv {
namespace {

using std::chrono::milliseconds;

// Puts a simulated controller behind the ControllerLink singleton, so the tests call the same
// command functions as the tool and then look at both ends: the ControllerState the commands fill
// and the simulator's own record. The link outlives a test, so TearDown takes the backend out
// again. Time comes from the member now and moves when a test adds to it.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { use("qvb-r3"); }
    void TearDown() override { ControllerLink::instance().setBackend(nullptr); }

    // Replaces simulator, backend and state together, so nothing read from an earlier profile is
    // left to satisfy a later check; now keeps its value. The ASSERT for an unknown profile
    // returns from this helper alone, and a test that calls it goes on with the simulator it had.
    void use(const std::string& profile, std::uint32_t seed = 1) {
        const sim::SimulatorProfile* found = sim::findSimulatorProfile(profile);
        ASSERT_NE(found, nullptr) << profile;
        simulator = std::make_shared<sim::ControllerSimulator>(*found, seed);
        // The clock reads the fixture's member through this, so delays can be tested to the
        // millisecond without sleeping, and the simulator must not ask for the time once the
        // fixture is gone.
        simulator->setClock([this] { return now; });
        ControllerLink::instance().setBackend(std::make_unique<SimulatedBackend>(simulator));
        state = std::make_unique<ControllerState>();
        state->screenWidth = 1920;
        state->screenHeight = 1080;
    }

    // Lists the command codes sent to the controller, oldest first. Byte 0 of a report is the
    // report number and byte 1 the command, so replies have to be left out before byte 1 is read
    // as a code.
    std::vector<int> requestCodes() {
        std::vector<int> codes;
        for (const sim::ReportRecord& record : simulator->log()) {
            if (record.toDevice) {
                codes.push_back(record.bytes[1]);
            }
        }
        return codes;
    }

    milliseconds now{0};
    std::shared_ptr<sim::ControllerSimulator> simulator;
    std::unique_ptr<ControllerState> state;
};

// What one profile must report. Kind 11 is a controller running its firmware; the two loader
// profiles give 9 and 10 and have no sensor counts, hence the zeros in their rows.
struct ProfileCase {
    const char* profile;
    int kind;
    const char* line;
    const char* release;
    int x, y;
    bool userPlusCore;
    const char* customerName;
};

TEST_F(SimulatorTest, StatusAndIdentityRoundTripPerProfile) {
    const ProfileCase cases[] = {
        {"qvb-r3", 11, "QVB", "R3", 80, 142, true, "Disable"},
        {"qvb-r2", 11, "QVB", "R2", 142, 80, false, "Disable"},
        {"qva-r1", 11, "QVA", "R1", 56, 96, false, "Disable"},
        {"qvm-r1", 11, "QVM", "R1", 24, 48, false, "Disable"},
        {"qvb-r3-abc", 11, "QVB", "R3", 80, 142, true, "ABC"},
        {"legacy", 11, "QVA", "R1", 56, 96, false, ""},
        {"loader", 9, "QVB", "R3", 0, 0, true, ""},
        {"old-loader", 10, "QVB", "R2", 0, 0, false, ""},
    };
    for (const ProfileCase& c : cases) {
        use(c.profile);
        ASSERT_EQ(readStatus(*state), 1) << c.profile;
        EXPECT_EQ(state->deviceKind, c.kind) << c.profile;
        ASSERT_EQ(readIdentity(*state), 1) << c.profile;
        EXPECT_EQ(state->productLine, c.line) << c.profile;
        EXPECT_EQ(state->productRelease, c.release) << c.profile;
        EXPECT_EQ(state->sensorCountX, c.x) << c.profile;
        EXPECT_EQ(state->sensorCountY, c.y) << c.profile;
        EXPECT_EQ(state->userPlusCore, c.userPlusCore) << c.profile;
        EXPECT_EQ(state->customerName, c.customerName) << c.profile;
        // The loader rows stop at the columns above; versions, frame rate, customer code and info
        // text are compared for running controllers.
        if (c.kind == 11) {
            const sim::SimulatorProfile& p = simulator->profile();
            EXPECT_EQ(state->userVersionMajor, p.userVersionMajor) << c.profile;
            EXPECT_EQ(state->userVersionMinor, p.userVersionMinor) << c.profile;
            EXPECT_EQ(state->coreVersionMajor, p.coreVersionMajor) << c.profile;
            EXPECT_EQ(state->coreVersionMinor, p.coreVersionMinor) << c.profile;
            EXPECT_EQ(state->framesPerSecond, p.framesPerSecond) << c.profile;
            EXPECT_EQ(state->customerCode, p.customerCode) << c.profile;
            ASSERT_EQ(readInfoText(*state), 1);
            // The text starts at byte 1 of the report and is taken up to its first zero byte.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->infoReport + 1)), p.infoText);
        }
    }
}

TEST_F(SimulatorTest, ConfigurationWrittenIsReadBack) {
    // Read before the fields are set: a status read fills these same fields, so a later one would
    // overwrite the values to be written.
    ASSERT_EQ(readStatus(*state), 1);
    state->threshold = 45;
    state->noiseFilter = 2;
    state->foilLayout = 'S';
    state->foilSize = 215;
    state->edgeEnhanceEnable = 1;
    state->eraserThresh = 99;
    state->calibrateEnable = 1;
    for (int i = 0; i < 8; ++i) {
        // Eight different values from 1000 to 3331, each too large for one byte, so a swapped pair
        // or a lost high byte shows in the comparison.
        state->calibratePoints[i] = 1000 + 333 * i;
    }
    state->touchPointNum = 5;
    state->userParams[2] = 77;
    state->calibrateMode = 1;
    state->calibrateLeft = 100;
    state->calibrateRight = 1820;
    state->calibrateTop = 50;
    state->calibrateBottom = 1030;
    ASSERT_EQ(writeConfiguration(*state), 1);
    // 0x50 is the status read at the top of the test; the write itself is the three commands after
    // it, and their order is part of the check.
    EXPECT_EQ(requestCodes(), (std::vector<int>{0x50, 0x04, 0x0F, 0x03}));

    // A second state that has not seen the written values: whatever it holds after its one status
    // read came from the controller. It gets the same screen size as the first, so the calibration
    // edges are compared like for like.
    auto fresh = std::make_unique<ControllerState>();
    fresh->screenWidth = 1920;
    fresh->screenHeight = 1080;
    ASSERT_EQ(readStatus(*fresh), 1);
    EXPECT_EQ(fresh->threshold, 45);
    EXPECT_EQ(fresh->noiseFilter, 2);
    EXPECT_EQ(fresh->foilLayout, 'S');
    EXPECT_EQ(fresh->foilSize, 215);
    EXPECT_EQ(fresh->edgeEnhanceEnable, 1);
    EXPECT_EQ(fresh->eraserThresh, 99);
    EXPECT_EQ(fresh->calibrateEnable, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(fresh->calibratePoints[i], 1000 + 333 * i) << i;
    }
    EXPECT_EQ(fresh->touchPointNum, 5);
    EXPECT_EQ(fresh->userParams[2], 77);
    EXPECT_EQ(fresh->calibrateMode, 1);
    EXPECT_EQ(fresh->calibrateLeft, 100);
    EXPECT_EQ(fresh->calibrateRight, 1820);
    EXPECT_EQ(fresh->calibrateTop, 50);
    EXPECT_EQ(fresh->calibrateBottom, 1030);
}

TEST_F(SimulatorTest, TouchOutputAndScanSettingAreReported) {
    state->touchOutputEnabled = false;
    // The wanted value is taken from the state, so it is set there first; the scan setting is
    // passed as an argument instead.
    ASSERT_EQ(setTouchOutput(*state), 1);
    ASSERT_TRUE(writeScanSetting(28, *state));
    ASSERT_EQ(readStatus(*state), 1);
    EXPECT_FALSE(state->touchOutputEnabled);
    EXPECT_EQ(state->scanSetting, 28);
}

TEST_F(SimulatorTest, UnplugDuringAFrameReadClosesTheLinkAndReplugIsRediscovered) {
    ASSERT_EQ(readStatus(*state), 1);
    // Lets 40 more reports through, then fails and takes the controller off the bus. An 'S' frame
    // of this profile is 179 reports, so the cut falls in the middle of its replies.
    simulator->failAfterReports(40, true);
    EXPECT_EQ(readFrame(*state, 'S'), -1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    // The failed frame closed the link, so this command has to look for a controller again. It
    // finds none and leaves kind 0.
    EXPECT_EQ(readStatus(*state), -1);
    EXPECT_EQ(state->deviceKind, 0);

    simulator->plug();
    // One command is enough after the replug because the link was already closed; with a stale
    // handle still open the first command would fail.
    EXPECT_EQ(readStatus(*state), 1);
    EXPECT_EQ(readFrame(*state, 'S'), 1);
}

// Off the bus is off the cable's power: a test scan, a calibration walk and
// the scan setting the test wrote are memory and go; what the controller
// keeps in flash stays. A failed transfer on the bus changes none of it.
TEST_F(SimulatorTest, AnUnplugTakesWhatTheControllerKeepsInMemory) {
    // The three ways to lose an exchange. A count of 0 makes the very next report fail; the second
    // argument decides whether the controller also leaves the bus, and with it whether its memory
    // is lost.
    const struct {
        const char* name;
        std::function<void(sim::ControllerSimulator&)> cut;
        bool poweredOff;
    } cases[] = {
        {"unplugged", [](sim::ControllerSimulator& s) { s.unplug(); }, true},
        {"gone in the middle of an exchange", [](sim::ControllerSimulator& s) { s.failAfterReports(0, true); }, true},
        {"a failed transfer", [](sim::ControllerSimulator& s) { s.failAfterReports(0); }, false},
    };
    for (const auto& c : cases) {
        use("qvb-r3");
        ASSERT_EQ(readStatus(*state), 1) << c.name;
        // The setting the controller starts with, kept before the test writes its own, as this is
        // what must come back after a power loss.
        const int powerOn = state->scanSetting;
        state->threshold = 44;
        ASSERT_EQ(writeThreshold(*state), 1) << c.name;
        ASSERT_TRUE(writeScanSetting(kQvbTestScanSetting, *state)) << c.name;
        ASSERT_TRUE(scanControl(kScanPrepareTest, *state)) << c.name;
        ASSERT_EQ(startCalibration(*state), 1) << c.name;
        // Makes sure both modes are really on before the cut; otherwise the checks that they ended
        // would pass without proving anything.
        ASSERT_TRUE(simulator->inTestScan() && simulator->calibrating()) << c.name;
        c.cut(*simulator);
        EXPECT_EQ(readStatus(*state), -1) << c.name;
        // In the failed-transfer case the controller is still on the bus, and the checks below
        // also show that this call does not reset it.
        simulator->plug();
        ASSERT_EQ(readStatus(*state), 1) << c.name;
        EXPECT_EQ(simulator->inTestScan(), !c.poweredOff) << c.name;
        EXPECT_EQ(simulator->calibrating(), !c.poweredOff) << c.name;
        EXPECT_EQ(state->scanSetting, c.poweredOff ? powerOn : kQvbTestScanSetting) << c.name;
        // The same in all three cases, since the threshold is kept in flash.
        EXPECT_EQ(state->threshold, 44) << c.name;
    }
}

TEST_F(SimulatorTest, StaleHandleFailsAfterReplugAndTheNextCommandReopens) {
    ASSERT_EQ(readStatus(*state), 1);
    // No command runs between the two calls, so the link does not notice the replug and still
    // holds the handle from before it.
    simulator->unplug();
    simulator->plug();
    EXPECT_EQ(readStatus(*state), -1);  // the old handle is dead
    EXPECT_EQ(readStatus(*state), 1);   // fresh discovery
}

TEST_F(SimulatorTest, LoaderSwitchAndReappearance) {
    // With a delay of 500 ms the controller is absent at 0 and 499 ms after the switch and back at
    // exactly 500 ms, now as kind 9. The three openLink calls below check those moments.
    simulator->setLoaderDelay(milliseconds(500));
    ASSERT_EQ(readStatus(*state), 1);
    ASSERT_EQ(enterLoader(*state), 1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());

    EXPECT_FALSE(ControllerLink::instance().openLink(*state));
    EXPECT_EQ(state->deviceKind, 0);
    now += milliseconds(499);
    EXPECT_FALSE(ControllerLink::instance().openLink(*state));
    now += milliseconds(1);
    ASSERT_TRUE(ControllerLink::instance().openLink(*state));
    EXPECT_EQ(state->deviceKind, 9);

    // Emptied so that the product line checked below can come from nothing but the loader's
    // identity read.
    state->productLine.clear();
    ASSERT_EQ(readLoaderIdentity(*state), 1);
    EXPECT_EQ(state->productLine, "QVB");
    EXPECT_EQ(state->productRelease, "R3");
    EXPECT_TRUE(state->userPlusCore);
}

TEST_F(SimulatorTest, LoaderSwitchNeedsTheGuardBytes) {
    ASSERT_TRUE(ControllerLink::instance().openLink(*state));
    ControllerLink& link = ControllerLink::instance();
    // The request carries the command code without the guard bytes that enterLoader adds. The
    // report itself is accepted, so the refusal shows only in the controller staying out of its
    // loader and still answering a status read.
    link.beginRequest(kEnterLoader);
    ASSERT_TRUE(link.sendReport(true));
    EXPECT_FALSE(simulator->inLoader());
    EXPECT_EQ(readStatus(*state), 1);
}

TEST_F(SimulatorTest, FirmwareIsWrittenReadBackCommittedAndRestarted) {
    use("loader");
    simulator->setLoaderDelay(milliseconds(100));
    ASSERT_EQ(readLoaderIdentity(*state), 1);

    std::vector<std::uint8_t> image(20000);
    // A pattern that differs from byte to byte and repeats every 256 bytes: 3, 10, 17 and so on,
    // with index 36 giving 255 and index 37 wrapping to 6. Misplaced bytes within a block would
    // show in the read-back.
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // The header the simulator reads a version from: four letters, then major 3 and minor 7. The
    // restarted controller must report this 3.7 at the end of the test.
    image[0] = 'Q';
    image[1] = 'V';
    image[2] = 'F';
    image[3] = 'W';
    image[4] = 3;
    image[5] = 7;
    ASSERT_EQ(blockWrite(image.data(), static_cast<std::int32_t>(image.size()), *state), 1);
    ControllerLink& link = ControllerLink::instance();
    ASSERT_EQ(blockRead(link.readBack, static_cast<std::int32_t>(image.size()), 0, *state), 1);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), link.readBack));

    // The order matters: the blocks are written and compared first, then committed, and the flash
    // status must be 'c' before the committed image is looked at. The false passed to
    // committedImage selects the user image, true the core image.
    ASSERT_EQ(firmwareControl(kCommitUserImage, *state), 1);
    char status = 0;
    ASSERT_EQ(readFlashStatus(status, *state), 1);
    EXPECT_EQ(status, 'c');
    EXPECT_EQ(simulator->committedImage(false), image);

    ASSERT_EQ(firmwareControl(kFinishUpdate, *state), 1);
    // With the link closed the next command has to discover the controller again. It finds none
    // while the restart runs, and after the 100 ms a running one of kind 11 in place of the
    // loader.
    link.closeLink();
    EXPECT_EQ(readStatus(*state), -1);
    now += milliseconds(100);
    ASSERT_EQ(readStatus(*state), 1);
    EXPECT_EQ(state->deviceKind, 11);
    EXPECT_EQ(state->userVersionMajor, 3);
    EXPECT_EQ(state->userVersionMinor, 7);
}

TEST_F(SimulatorTest, FlashStatusIsBusyForTheConfiguredReads) {
    use("loader");
    // The copy takes two status reads, not time: the first two answer 'b' and the third 'c', which
    // gives "bbc".
    simulator->setFlashCopyReads(2);
    std::uint8_t data[64] = {};
    ASSERT_EQ(blockWrite(data, 64, *state), 1);
    ASSERT_EQ(firmwareControl(kCommitCoreImage, *state), 1);
    std::string statuses;
    for (int i = 0; i < 3; ++i) {
        char status = 0;
        ASSERT_EQ(readFlashStatus(status, *state), 1);
        statuses += status;
    }
    EXPECT_EQ(statuses, "bbc");
    EXPECT_EQ(simulator->committedImage(true).size(), 64u);
}

TEST_F(SimulatorTest, RawFrameShowsBaselineAndTouches) {
    simulator->setTouches({{2048, 2048}});
    ASSERT_EQ(readStatus(*state), 1);
    ASSERT_EQ(readFrame(*state, 'S'), 1);
    const int y = state->sensorCountY;
    const int touchedX = 2048 * state->sensorCountX / 4096;
    const int touchedY = 2048 * y / 4096;
    EXPECT_LT(state->frame[touchedX * y + touchedY], 120);
    int baselineCells = 0;
    // A corner block of 10 by 10 cells, far from the touch, must show the untouched level.
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 10; ++j) {
            const int value = state->frame[i * y + j];
            EXPECT_GE(value, 190);
            EXPECT_LE(value, 202);
            ++baselineCells;
        }
    }
    EXPECT_EQ(baselineCells, 100);
}

TEST_F(SimulatorTest, SignalFrameIsSmallSignedNoiseWithPeaksAtTouches) {
    simulator->setTouches({{1024, 3072}});
    ASSERT_EQ(readStatus(*state), 1);
    ASSERT_EQ(readFrame(*state, 'R'), 1);
    const int x = state->sensorCountX;
    const int y = state->sensorCountY;
    const int columns = y + 2;
    const int peakI = 1 + 1024 * x / 4096;
    const int peakJ = 1 + 3072 * y / 4096;
    EXPECT_GT(static_cast<std::int8_t>(state->frame[peakI * columns + peakJ]), 22);
    for (int i = 1; i <= x; ++i) {
        for (int j = 1; j <= y; ++j) {
            // The cells are stored as unsigned bytes but hold signed values; without the cast a
            // noise of -1 would read as 255.
            const int value = static_cast<std::int8_t>(state->frame[i * columns + j]);
            // The peak spreads to its neighbours, so the square of 4 cells on each side of it is
            // left out of the noise check.
            if (std::abs(i - peakI) > 4 || std::abs(j - peakJ) > 4) {
                ASSERT_LE(std::abs(value), 2) << i << "," << j;
            }
        }
    }
    for (int j = 0; j < columns; ++j) {
        EXPECT_EQ(state->frame[j], 0);  // row 0 is not a sensor line
    }
}

TEST_F(SimulatorTest, TestFrameWithAndWithoutFaults) {
    ASSERT_EQ(readStatus(*state), 1);
    const int x = state->sensorCountX;
    const int y = state->sensorCountY;
    ASSERT_EQ(readFrame(*state, 'U'), 1);
    for (int cell = 0; cell < x * y; ++cell) {
        ASSERT_GE(state->frame[cell], 18);
        ASSERT_LE(state->frame[cell], 251);
    }
    simulator->setTestFrameFaults({7, true});
    ASSERT_EQ(readFrame(*state, 'U'), 1);
    for (int j = 1; j < y - 1; ++j) {
        EXPECT_LT(state->frame[7 * y + j], 18);
    }
    // The first and last cell of the first and last line: 0, 141, 11218 and 11359 on this sensor.
    for (int corner : {0, y - 1, (x - 1) * y, x * y - 1}) {
        EXPECT_EQ(state->frame[corner], 255);
    }
}

TEST_F(SimulatorTest, SensorTestFrameBecomesReadyAfterAFewStatusReads) {
    ASSERT_EQ(readStatus(*state), 1);
    EXPECT_EQ(state->testReady, 0);
    ASSERT_TRUE(scanControl(kScanPrepareTest, *state));
    std::vector<int> ready;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(readStatus(*state), 1);
        ready.push_back(state->testReady);
    }
    // Readiness is counted in status reads: two still say no, and from the third on the frame is
    // ready and stays so.
    EXPECT_EQ(ready, (std::vector<int>{0, 0, 1, 1}));
    ASSERT_TRUE(scanControl(kScanPrepareTest, *state));  // the second request ends the test mode
    ASSERT_EQ(readStatus(*state), 1);
    EXPECT_EQ(state->testReady, 0);
}

TEST_F(SimulatorTest, CalibrationWalksTheTargetsThenReportsFinished) {
    // Progress moves by 50 with each read, so a target takes four reads: 0, 50, 100 and 150. The
    // four targets report status 1, 2, 10 and 3, in that order, and the 17th read gives status 4
    // with the progress left at 150.
    simulator->setCalibrationStep(50);
    ASSERT_EQ(startCalibration(*state), 1);
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(readCalibrationProgress(*state), 1);
        seen.emplace_back(state->calibrationStatus, state->calibrationProgress);
    }
    const std::vector<std::pair<int, int>> expected = {
        {1, 0},  {1, 50},  {1, 100},  {1, 150},  {2, 0}, {2, 50}, {2, 100}, {2, 150}, {10, 0},
        {10, 50}, {10, 100}, {10, 150}, {3, 0}, {3, 50}, {3, 100}, {3, 150}, {4, 150},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(SimulatorTest, TouchPointsFixedAndMoving) {
    simulator->setTouches({{100, 200}, {4000, 3000}});
    ASSERT_EQ(readTouchPoints(*state), 1);
    ASSERT_EQ(state->touchCount, 2);
    EXPECT_EQ(state->touchPoints[0].x, 100);
    EXPECT_EQ(state->touchPoints[0].y, 200);
    EXPECT_EQ(state->touchPoints[1].x, 4000);
    EXPECT_EQ(state->touchPoints[1].y, 3000);

    // An empty list does not mean no touch: it hands over to the moving touches. Nothing is
    // reported only when those are switched off too, as at the end of the test.
    simulator->setTouches({});
    ASSERT_EQ(readTouchPoints(*state), 1);
    // A copy, because each read writes the new positions over touchPoints. The test clock stands
    // still meanwhile, so the change looked for comes from the reads themselves.
    const TouchPoint first = state->touchPoints[0];
    ASSERT_GE(state->touchCount, 1);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(readTouchPoints(*state), 1);
    }
    EXPECT_TRUE(state->touchPoints[0].x != first.x || state->touchPoints[0].y != first.y);
    for (int i = 0; i < state->touchCount; ++i) {
        EXPECT_GE(state->touchPoints[i].x, 0);
        EXPECT_LE(state->touchPoints[i].x, 4095);
    }

    simulator->setMovingTouches(false);
    ASSERT_EQ(readTouchPoints(*state), 1);
    EXPECT_EQ(state->touchCount, 0);
}

TEST_F(SimulatorTest, FailedCommandAndFailedNthReport) {
    // This failure lasts until it is lifted with -1 and hits one command only. The identity read
    // in between succeeds and reopens the link that the failed status read closed.
    simulator->failCommand(kReadStatus);
    EXPECT_EQ(readStatus(*state), -1);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    EXPECT_EQ(readIdentity(*state), 1);
    simulator->failCommand(-1);
    EXPECT_EQ(readStatus(*state), 1);

    // Unlike failCommand this fails once and then clears itself; without the second argument the
    // controller also stays plugged in.
    simulator->failAfterReports(1);
    EXPECT_EQ(readStatus(*state), -1);  // request passes, reply fails
    EXPECT_EQ(readStatus(*state), 1);   // a single failure: the unit answers again
    EXPECT_TRUE(simulator->pluggedIn());
}

TEST_F(SimulatorTest, LogRecordsEveryReport) {
    ASSERT_EQ(readStatus(*state), 1);
    const std::vector<sim::ReportRecord> log = simulator->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].toDevice);
    EXPECT_EQ(log[0].bytes[0], 3);
    EXPECT_EQ(log[0].bytes[1], 0x50);
    EXPECT_FALSE(log[1].toDevice);
    EXPECT_TRUE(log[1].ok);
    simulator->clearLog();
    EXPECT_TRUE(simulator->log().empty());
}

TEST_F(SimulatorTest, TheLogKeepsTheMostRecentReportsOnly) {
    // The frame size is set by hand to 80 * 142 = 11360 cells, which fill 178 replies of 64. With
    // the request that is 179 records a frame, 5370 for the loop below.
    state->sensorCountX = 80;
    state->sensorCountY = 142;
    ASSERT_EQ(readStatus(*state), 1);
    // Each 'S' frame is one request and 178 replies: 30 frames pass the bound.
    for (int frame = 0; frame < 30; ++frame) {
        ASSERT_EQ(readFrame(*state, 'S'), 1);
    }
    ASSERT_EQ(readStatus(*state), 1);
    const std::vector<sim::ReportRecord> log = simulator->log();
    ASSERT_EQ(log.size(), sim::ControllerSimulator::kLogCapacity);
    // The newest records are kept, in order: the last status exchange ends it.
    EXPECT_TRUE(log[log.size() - 2].toDevice);
    EXPECT_EQ(log[log.size() - 2].bytes[1], 0x50);
    EXPECT_FALSE(log.back().toDevice);
    // The record just before the last status exchange must belong to the last frame: one of its
    // replies, or its request, whose code 0x53 is the letter 'S'.
    EXPECT_TRUE(log[log.size() - 3].bytes[1] == 0x53 || !log[log.size() - 3].toDevice);
}

TEST_F(SimulatorTest, RefusedOpenIsLoggedWithThePlatformError) {
    std::vector<std::string> logged;
    // The observer writes into a local vector, so it is removed before the test ends, and before
    // the last status read, so that logged holds what the refused open alone produced.
    setLogConsoleObserver([&](const std::string& line) { logged.push_back(line); });
    simulator->setOpenError(EBUSY);
    EXPECT_EQ(readStatus(*state), -1);
    setLogConsoleObserver({});
    EXPECT_EQ(logged, std::vector<std::string>{"error = " + std::to_string(EBUSY) + "\n"});
    simulator->setOpenError(0);
    EXPECT_EQ(readStatus(*state), 1);
}

TEST_F(SimulatorTest, FramesAreDeterministicForASeed) {
    // Every call builds a new simulator, so each frame is the first one after a start with the
    // given seed. The 24 * 48 = 1152 cells are copied out because the next call replaces the state
    // they are in.
    auto frameOf = [this](std::uint32_t seed) {
        use("qvm-r1", seed);
        EXPECT_EQ(readStatus(*state), 1);
        EXPECT_EQ(readFrame(*state, 'S'), 1);
        return std::vector<std::uint8_t>(state->frame, state->frame + 24 * 48);
    };
    const auto first = frameOf(5);
    EXPECT_EQ(frameOf(5), first);
    EXPECT_NE(frameOf(6), first);
}

TEST_F(SimulatorTest, DigitizerCollectionIsListedButNotUsed) {
    std::vector<HidInterfaceInfo> interfaces;
    ASSERT_TRUE(ControllerLink::instance().backend()->enumerate(interfaces));
    ASSERT_EQ(interfaces.size(), 2u);
    // The digitizer page comes first in the list, so a link that simply took the first interface
    // would pick the wrong one. The status read succeeds because the vendor page 0xFF00 is chosen
    // instead.
    EXPECT_EQ(interfaces[0].usagePage, 0x0D);
    EXPECT_EQ(interfaces[1].usagePage, 0xFF00);
    ASSERT_EQ(readStatus(*state), 1);
}

// A held exchange blocks its caller mid-command until released: the window
// tests use it to stop the device thread inside a frame read.
TEST_F(SimulatorTest, AHeldExchangeWaitsForItsRelease) {
    // Opens the link and is then cleared from the log, so the counts below cover the held exchange
    // alone: 1 record while it waits and 2 once it is done.
    ASSERT_EQ(readStatus(*state), 1);
    simulator->clearLog();
    // Set before the thread starts, so its request passes as the one allowed report and the reply
    // is where it stops.
    simulator->holdAfterReports(1);
    int result = 0;
    std::thread reader([&] { result = readStatus(*state); });
    while (!simulator->holding()) {
        std::this_thread::yield();
    }
    // The request went out; its reply waits.
    EXPECT_EQ(simulator->log().size(), 1u);
    // Must come before the join, which would otherwise wait for a thread that is itself waiting.
    // The result and the state belong to the reader until it is joined.
    simulator->release();
    reader.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(simulator->log().size(), 2u);
    EXPECT_FALSE(simulator->holding());
}

}  // namespace
}  // namespace qv
