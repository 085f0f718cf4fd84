// The live views: what they paint (read back from grabbed images), what they
// send on a tick, and the threshold slider's writes.
#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>
#include <chrono>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "device/status_commands.h"
#include "support/render_at.h"
#include "support/device_settle.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/device/device_thread.h"
#include "ui/diagnostics/graph.h"
#include "ui/diagnostics/raw_graph.h"

namespace qv {
namespace {

using test::SimulatedController;

// The Part's inclusive cell corners, computed here on their own.
QRect expectedCell(int i, int j, int x, int y) {
    return QRect(QPoint(15 + 800 * i / x, 70 + 600 * j / y),
                 QPoint(14 + 800 * (i + 1) / x, 69 + 600 * (j + 1) / y));
}

bool isRed(const QColor& c) { return c.red() == 255 && c.green() == 0 && c.blue() == 0; }

LiveTick tickOf(char selector, int x, int y, std::vector<std::uint8_t> frame,
                std::vector<TouchPoint> touches) {
    LiveTick tick;
    tick.ok = true;
    tick.data = LiveFrame{selector, x, y, std::move(frame), std::move(touches)};
    return tick;
}

template <typename View>
QImage painted(View& view, const LiveTick& tick) {
    view.refreshTimer->stop();
    view.applyTick(tick);
    return test::renderAt(view);
}

class LiveViews : public ::testing::Test {
protected:
    test::TempWorkDir dir;
};

TEST_F(LiveViews, RawCellsHaveThePartsRectanglesAndTheFrameBytesAsGrey) {
    SimulatedController controller;
    RawGraph raw;
    EXPECT_EQ(raw.size(), QSize(830, 685));
    // 3 x 7 cells: neither axis divides evenly, so truncation shows.
    const int x = 3;
    const int y = 7;
    std::vector<std::uint8_t> frame(x * y);
    for (int k = 0; k < x * y; ++k) {
        frame[k] = static_cast<std::uint8_t>(k == 0 ? 0 : k == 1 ? 255 : 11 * k);
    }
    const QImage shot = painted(raw, tickOf('S', x, y, frame, {}));
    for (int i = 0; i < x; ++i) {
        for (int j = 0; j < y; ++j) {
            const int v = frame[i * y + j];
            const QRect cell = expectedCell(i, j, x, y);
            for (const QPoint corner : {cell.topLeft(), cell.topRight(), cell.bottomLeft(),
                                        cell.bottomRight(), cell.center()}) {
                EXPECT_EQ(shot.pixelColor(corner), QColor(v, v, v)) << i << "," << j;
            }
        }
    }
    // Nothing is painted outside the plot.
    EXPECT_NE(shot.pixelColor(14, 300), QColor(0, 0, 0));
    EXPECT_EQ(shot.pixelColor(14, 300), shot.pixelColor(820, 675));
}

TEST_F(LiveViews, RawTouchAtTheFarCornerAndViewsWithoutCells) {
    SimulatedController controller;
    RawGraph raw;
    QImage shot = painted(raw, tickOf('S', 80, 142, std::vector<std::uint8_t>(80 * 142, 40),
                                      {{4095, 4095}, {0, 0}}));
    // The square (807, 662)-(822, 677): its centre is red, just outside is not.
    EXPECT_TRUE(isRed(shot.pixelColor(815, 670)));
    EXPECT_TRUE(isRed(shot.pixelColor(808, 670)));
    EXPECT_FALSE(isRed(shot.pixelColor(806, 670)));
    EXPECT_FALSE(isRed(shot.pixelColor(815, 679)));
    EXPECT_TRUE(isRed(shot.pixelColor(15, 70)));

    for (const auto& [x, y] : {std::pair{0, 142}, std::pair{80, 0}}) {
        RawGraph empty;
        shot = painted(empty, tickOf('S', x, y, {}, {{2048, 2048}}));
        const QColor background = shot.pixelColor(5, 300);
        EXPECT_EQ(shot.pixelColor(100, 100), background) << x << "x" << y;
        EXPECT_TRUE(isRed(shot.pixelColor(15 + 2048 * 800 / 4095, 70 + 2048 * 600 / 4095)));
    }
}

TEST_F(LiveViews, RawTickReadsTheFrameThenTheTouchesOnlyWhilePresent) {
    SimulatedController controller;
    ASSERT_EQ(readStatus(controller.state()), 1);
    RawGraph raw;
    raw.refreshTimer->stop();

    controller.clearLog();
    controller.state().present = false;
    raw.rePaint();
    test::settle();
    EXPECT_EQ(controller.requestCodes(), std::vector<int>{});

    controller.state().present = true;
    raw.rePaint();
    test::settle();
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x53, 0x51}));
    EXPECT_EQ(raw.shown().frame.size(), 80u * 142u);

    // A lost controller skips the picture: the last one stays, and the rate
    // says that nothing arrives.
    controller.simulator().unplug();
    raw.rePaint();
    test::settle();
    EXPECT_EQ(raw.shown().frame.size(), 80u * 142u);
    EXPECT_EQ(raw.rateLabel->text(), QStringLiteral("no controller"));

    controller.simulator().plug();
    controller.clearLog();
    raw.close();
    EXPECT_EQ(controller.requestCodes(), std::vector<int>{});
}

TEST_F(LiveViews, TheRefreshRateCountsOnlyFramesShown) {
    SimulatedController controller;
    RawGraph raw;
    raw.refreshTimer->stop();
    EXPECT_EQ(raw.rateLabel->text(), QString());
    raw.applyTick(tickOf('S', 2, 2, {1, 2, 3, 4}, {}));
    EXPECT_EQ(raw.rateLabel->text(), QStringLiteral("1 FPS"));
    raw.applyTick(tickOf('S', 2, 2, {1, 2, 3, 4}, {}));
    EXPECT_EQ(raw.rateLabel->text(), QStringLiteral("2 FPS"));
    // A failed read: nothing painted, and the count starts again from the
    // next frame that is.
    raw.applyTick(LiveTick{});
    EXPECT_EQ(raw.rateLabel->text(), QStringLiteral("no controller"));
    EXPECT_EQ(raw.framesShown(), 2);
    raw.applyTick(tickOf('S', 2, 2, {1, 2, 3, 4}, {}));
    EXPECT_EQ(raw.rateLabel->text(), QStringLiteral("1 FPS"));
}

TEST_F(LiveViews, RawTestDisplayIsAbortedWhenTheControllerIsLost) {
    SimulatedController controller;
    RawGraph raw;
    raw.refreshTimer->stop();
    raw.testPhase = 127;
    raw.testButton->setEnabled(false);
    raw.resultLabel->setText(QStringLiteral("Pass"));
    controller.state().present = false;
    raw.rePaint();
    test::settle();
    EXPECT_EQ(raw.testPhase, 0);
    EXPECT_TRUE(raw.testButton->isEnabled());
    EXPECT_EQ(raw.resultLabel->text(), QString());
    EXPECT_EQ(raw.resultLabel->styleSheet(), QStringLiteral("color:black"));
}

TEST_F(LiveViews, GraphGreyMappingOfTheSignedFrame) {
    SimulatedController controller;
    Graph graph(controller.state().threshold);
    EXPECT_EQ(graph.size(), QSize(830, 685));
    // X = 4, Y = 1: rows of Y + 2 = 3 bytes; row 0 and the edge columns are not shown.
    std::vector<std::uint8_t> frame(5 * 3, 0x7F);
    const int values[] = {-5, 10, 21, 22};
    const int greys[] = {0, 120, 252, 255};
    for (int i = 1; i <= 4; ++i) {
        frame[i * 3 + 1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(values[i - 1]));
    }
    const QImage shot = painted(graph, tickOf('R', 4, 1, frame, {}));
    for (int i = 0; i < 4; ++i) {
        const QRect cell = expectedCell(i, 0, 4, 1);
        for (const QPoint p : {cell.topLeft(), cell.bottomRight(), cell.center()}) {
            EXPECT_EQ(shot.pixelColor(p), QColor(greys[i], greys[i], greys[i])) << values[i];
        }
    }
}

TEST_F(LiveViews, GraphTouchesAreClampedToThePlot) {
    SimulatedController controller;
    Graph graph(controller.state().threshold);
    QImage shot = painted(graph, tickOf('R', 4, 1, std::vector<std::uint8_t>(15, 5), {{-100, 5000}}));
    // px 0, py 600: the square (7, 662)-(22, 677).
    EXPECT_TRUE(isRed(shot.pixelColor(15, 670)));
    EXPECT_FALSE(isRed(shot.pixelColor(15, 680)));

    Graph empty(30);
    shot = painted(empty, tickOf('R', 0, 0, {}, {{4095, 0}}));
    EXPECT_TRUE(isRed(shot.pixelColor(815, 70)));
    EXPECT_EQ(shot.pixelColor(400, 300), shot.pixelColor(5, 300));
}

TEST_F(LiveViews, GraphTickReadsTheSignalFrameThenTheTouches) {
    SimulatedController controller;
    ASSERT_EQ(readStatus(controller.state()), 1);
    Graph graph(controller.state().threshold);
    graph.refreshTimer->stop();
    controller.clearLog();
    controller.state().present = false;  // the graph does not look at it
    graph.rePaint();
    test::settle();
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x52, 0x51}));
    EXPECT_EQ(graph.shown().frame.size(), 81u * 144u);
}

std::vector<int> thresholdWrites(SimulatedController& controller) {
    test::settle();
    std::vector<int> values;
    for (const sim::ReportRecord& record : controller.simulator().log()) {
        if (record.toDevice && record.bytes[1] == 0x04) {
            values.push_back(record.bytes[2]);
        }
    }
    return values;
}

TEST_F(LiveViews, EverySliderStepIsWrittenAtOnce) {
    SimulatedController controller;
    controller.state().threshold = 10;
    Graph graph(controller.state().threshold);
    graph.refreshTimer->stop();
    controller.clearLog();
    graph.thresholdSlider->setFocus();
    for (int step = 0; step < 4; ++step) {
        QTest::keyClick(graph.thresholdSlider, Qt::Key_Right);
    }
    EXPECT_EQ(thresholdWrites(controller), (std::vector<int>{11, 12, 13, 14}));
    EXPECT_EQ(controller.state().threshold, 14);
    EXPECT_EQ(graph.thresholdLabel->text(), QStringLiteral("Threshold:14"));
    EXPECT_EQ(controller.simulator().settings().threshold, 14);
}

TEST_F(LiveViews, AStoredThresholdOutsideTheSliderIsShownAndNothingIsSent) {
    SimulatedController controller;
    controller.state().threshold = 35;
    controller.clearLog();
    Graph graph(controller.state().threshold);
    graph.refreshTimer->stop();
    EXPECT_EQ(graph.thresholdSlider->value(), 30);
    EXPECT_EQ(graph.thresholdLabel->text(), QStringLiteral("Threshold:35"));
    EXPECT_EQ(controller.requestCodes(), std::vector<int>{});

    QTest::mouseClick(graph.plusButton, Qt::LeftButton);  // already at 30
    EXPECT_EQ(thresholdWrites(controller), std::vector<int>{});
    QTest::mouseClick(graph.minusButton, Qt::LeftButton);
    EXPECT_EQ(thresholdWrites(controller), std::vector<int>{29});
    graph.thresholdSlider->setValue(4);
    controller.clearLog();
    QTest::mouseClick(graph.minusButton, Qt::LeftButton);  // at 4
    EXPECT_EQ(thresholdWrites(controller), std::vector<int>{});
}

// Ticks never pile up: while one is under way the timer posts no other, so
// a slow controller is asked for the newest frame, not for a backlog.
TEST_F(LiveViews, AViewPostsItsNextTickOnlyWhenTheLastHasComeBack) {
    SimulatedController controller;
    ASSERT_EQ(readStatus(controller.state()), 1);
    controller.state().present = true;
    Graph graph(controller.state().threshold);
    graph.refreshTimer->stop();
    RawGraph raw;
    raw.refreshTimer->stop();
    controller.clearLog();
    {
        DeviceThread::Borrow hold;  // the device thread is busy elsewhere
        for (int tick = 0; tick < 5; ++tick) {
            graph.rePaint();
            raw.rePaint();
        }
        EXPECT_TRUE(graph.tickInFlight());
        EXPECT_TRUE(raw.tickInFlight());
    }
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x52, 0x51, 0x53, 0x51}));
    EXPECT_FALSE(graph.tickInFlight());
    EXPECT_EQ(graph.shown().frame.size(), 81u * 144u);
    graph.rePaint();
    EXPECT_EQ(controller.requestCount(0x52), 2);
}

// A tick that outlasts the timer's period: the timeout that fell while it was
// under way posts the next tick as soon as it is back (once, however many
// timeouts fell), unless the timer has stopped meanwhile.
TEST_F(LiveViews, ATickAskedForWhileOneIsUnderWayFollowsAtOnce) {
    const struct {
        bool timerRunning;
        std::vector<int> graphCodes;
        std::vector<int> rawCodes;
    } cases[] = {
        {true, {0x52, 0x51, 0x52, 0x51}, {0x53, 0x51, 0x53, 0x51}},
        {false, {0x52, 0x51}, {0x53, 0x51}},
    };
    for (const auto& c : cases) {
        SimulatedController controller;
        ASSERT_EQ(readStatus(controller.state()), 1);
        controller.state().present = true;
        Graph graph(controller.state().threshold);
        RawGraph raw;
        for (LiveView* view : std::initializer_list<LiveView*>{&graph, &raw}) {
            QTimer* timer = view == &graph ? graph.refreshTimer : raw.refreshTimer;
            controller.clearLog();
            // A long interval: only the test's own calls tick.
            timer->start(24 * 3600 * 1000);
            {
                DeviceThread::Borrow hold;
                QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
                for (int missed = 0; missed < 3; ++missed) {
                    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
                }
                if (!c.timerRunning) {
                    timer->stop();
                }
            }
            test::settle();
            timer->stop();
            EXPECT_EQ(controller.requestCodes(), view == &graph ? c.graphCodes : c.rawCodes)
                << "timer running " << c.timerRunning;
            EXPECT_EQ(view->framesShown(), c.timerRunning ? 2 : 1);
            EXPECT_FALSE(view->tickInFlight());
        }
    }
}

// With one millisecond per report a frame takes some 200 ms. The window
// stays responsive meanwhile: a click on "+" is handled at once, and its
// write goes out right after the frame under way, before the next one.
TEST_F(LiveViews, TheThresholdIsWrittenBeforeTheNextFrameOnASlowController) {
    SimulatedController controller;
    ASSERT_EQ(readStatus(controller.state()), 1);
    controller.state().threshold = 20;
    controller.simulator().setLatency(std::chrono::milliseconds(1));
    Graph graph(controller.state().threshold);
    graph.show();  // the timer runs: ticks follow each other as they come back
    QTRY_VERIFY_WITH_TIMEOUT(!graph.shown().frame.empty(), 20000);

    // Stop the device thread in the middle of a frame read: its request and
    // 38 of its 183 replies have gone through.
    graph.refreshTimer->stop();
    test::settle();
    controller.simulator().holdAfterReports(40);
    graph.rePaint();
    graph.refreshTimer->start();
    QTRY_VERIFY_WITH_TIMEOUT(controller.simulator().holding(), 20000);
    ASSERT_TRUE(graph.tickInFlight());
    const std::size_t before = controller.simulator().log().size();

    QTest::mouseClick(graph.plusButton, Qt::LeftButton);
    EXPECT_EQ(graph.thresholdLabel->text(), QStringLiteral("Threshold:21"));  // handled mid-frame
    EXPECT_EQ(controller.simulator().log().size(), before);  // the frame is still held

    controller.simulator().release();
    QTRY_VERIFY_WITH_TIMEOUT(controller.simulator().settings().threshold == 21, 20000);
    graph.refreshTimer->stop();
    test::settle();
    const std::vector<sim::ReportRecord> log = controller.simulator().log();
    ASSERT_LT(log.size(), sim::ControllerSimulator::kLogCapacity);  // nothing dropped: indices hold
    // After the click: the rest of the frame, its touch read, then the write;
    // no frame request comes before it.
    std::vector<int> requests;
    for (std::size_t k = before; k < log.size(); ++k) {
        if (log[k].toDevice) {
            requests.push_back(log[k].bytes[1]);
        }
    }
    const auto write = std::find(requests.begin(), requests.end(), 0x04);
    ASSERT_NE(write, requests.end());
    EXPECT_EQ(std::vector<int>(requests.begin(), write), std::vector<int>{0x51});
}

}  // namespace
}  // namespace qv
