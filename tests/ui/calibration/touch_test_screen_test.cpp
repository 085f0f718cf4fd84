// The touch test screen, driven by Qt's own touch and mouse events: what it
// measures and paints on several desktops and at device pixel ratio 1 and 2
// (the @ratio2 run), its log, and that it only reads: every way out leaves
// the controller as it was.
#include "ui/calibration/touch_test_screen.h"
#include "ui/calibration/touch_test_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <functional>
#include <memory>

#include "diagnostics/touch_test_log.h"
#include "support/device_settle.h"
#include "support/render_at.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/calibration/touch_test_settings.h"

namespace qv {
namespace {

// Which kind of Qt event a Finger sends; the screen is expected to measure the same with both.
enum class Input { Touch, Mouse };

const char* nameOf(Input input) { return input == Input::Touch ? "touch" : "mouse"; }

// The touch screen the events come from (one for the whole run).
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using TouchDevice = QPointingDevice;
#else
using TouchDevice = QTouchDevice;
#endif
TouchDevice* touchScreen() {
    // Made at the first call and then shared, so that every touch event of the run comes from one
    // and the same device.
    static TouchDevice* device = QTest::createTouchDevice();
    return device;
}

// One finger (or the mouse's left button) on the screen, as the system
// delivers it.
class Finger {
public:
    // Keeps a reference to the widget, which must outlive the finger. The id tells touches apart
    // when several are down; mouse input ignores it.
    Finger(QWidget& screen, Input input, int id = 0) : screen_(screen), input_(input), id_(id) {}

    void press(QPoint at) {
        if (input_ == Input::Touch) {
            // The sequence is a temporary that sends its event as it is destroyed at the end of
            // the statement, so the screen has handled the touch when press() returns.
            QTest::touchEvent(&screen_, device()).press(id_, at, &screen_);
        } else {
            send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        }
    }
    void move(QPoint at) {
        if (input_ == Input::Touch) {
            QTest::touchEvent(&screen_, device()).move(id_, at, &screen_);
        } else {
            // Qt reports a move with no button as its cause but with the left one still held.
            // Without the held button it would be a hover and not a stroke.
            send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
    }
    void release(QPoint at) {
        if (input_ == Input::Touch) {
            QTest::touchEvent(&screen_, device()).release(id_, at, &screen_);
        } else {
            // The reverse of the press: the left button is the cause and is no longer among those
            // held.
            send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        }
    }
    // The first point is the press, the last the release, those between are moves: 101 points make
    // one press, 99 moves and one release. The list must not be empty. Writing k + 1 < size()
    // avoids subtracting from an unsigned size.
    void draw(const std::vector<QPoint>& points) {
        press(points.front());
        for (std::size_t k = 1; k + 1 < points.size(); ++k) move(points[k]);
        release(points.back());
    }
    static TouchDevice* device() { return touchScreen(); }

private:
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // Carries the global position as well as the local one, as a real event does. sendEvent
        // delivers at once, so an event on the stack is enough.
        QMouseEvent event(type, at, screen_.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&screen_, &event);
    }
    QWidget& screen_;
    Input input_;
    int id_;
};

// Where a point of the screen's own pixels is in the widget, whole pixels.
QPoint logical(ScreenPoint p, double ratio) { return QPoint(qRound(p.x / ratio), qRound(p.y / ratio)); }

// The offscreen platform makes a full-screen window its own screen's size
// (800 x 600): the tests give the window the desktop they chose instead.
void unFullScreen(QWidget& screen, QSize desktop) {
    // The change of state is worked off before the resize, so that a size the platform sets while
    // leaving full screen does not come after the chosen one and undo it.
    screen.setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    screen.resize(desktop);
    QApplication::processEvents();
}

// Runs the screen without a controller and with the desktop size, rotation and time supplied by
// the test. Settings and log go to folders made for each test, so the limits are the defaults
// unless a test writes others.
class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settingsFolder.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    }

    // The sources are set before start(), which lays the test out from them. The size is applied
    // afterwards, as start() shows the screen full screen. The clock refers to the fixture, which
    // outlives the screens its tests make.
    std::unique_ptr<TouchTestScreen> open(QSize desktop, int rotation = 0, int perSide = 3) {
        auto screen = std::make_unique<TouchTestScreen>(nullptr);
        screen->setDesktopSource([desktop] { return desktop; });
        screen->setOrientationSource([rotation] { return rotation; });
        screen->setClock([this] { return clock; });
        screen->start(perSide);
        unFullScreen(*screen, desktop);
        return screen;
    }

    // Holds the current target at `at` (logical pixels) with reports `noise`
    // pixels to each side, then lifts.
    void hold(TouchTestScreen& screen, Finger& finger, QPoint at, int noise = 0) {
        // Noise adds four moves 100 ms apart, one to each side. They cancel out, so the mean stays
        // at the touched point while the farthest report is "noise" pixels from it, which is the
        // jitter expected.
        finger.press(at);
        if (noise > 0) {
            for (const QPoint step : {QPoint(noise, 0), QPoint(-noise, 0), QPoint(0, noise), QPoint(0, -noise)}) {
                clock += 100;
                finger.move(at + step);
            }
        }
        // The full hold time is added after the last move, so the hold is long enough with noise
        // or without.
        clock += TouchTestScreen::kHoldMs;
        // The real timer knows nothing of the test's clock, so its check is made by hand. It has
        // to come before the release: a finger lifted unmeasured leaves the target lit.
        screen.checkHold();  // the hold timer's tick
        finger.release(at);
    }

    // Every target touched where it is.
    void allTargets(TouchTestScreen& screen, Finger& finger) {
        // Ends when the last target changes the stage, to Lines or, for a test of targets only, to
        // Results. The current target is read again on each turn, as each hold moves it on.
        while (screen.stage() == TouchTestScreen::Stage::Targets) {
            hold(screen, finger, logical(screen.targets()[screen.currentTarget()], ratio(screen)));
        }
    }

    static double ratio(const QWidget& screen) { return screen.devicePixelRatioF(); }

    test::TempWorkDir dir;
    QTemporaryDir settingsFolder;
    // Milliseconds; hold() moves it on, and nothing sets it back within a test.
    qint64 clock = 1000;
};

TEST_F(TouchTest, EachTargetsOffsetDistanceAndJitter) {
    const struct {
        Input input;
        QSize desktop;
    } cases[] = {{Input::Touch, {1920, 1080}}, {Input::Mouse, {1920, 1080}}, {Input::Touch, {1024, 768}},
                 {Input::Mouse, {1024, 768}}};
    for (const auto& c : cases) {
        auto screen = open(c.desktop);
        const double r = ratio(*screen);
        Finger finger(*screen, c.input);
        std::vector<QPoint> touched;
        for (int k = 0; k < 9; ++k) {
            ASSERT_EQ(screen->currentTarget(), k) << nameOf(c.input);
            // A different offset by column and row: target 0 gets (-7, -5), target 4 none, target
            // 5 (7, 0). Using 7 across and 5 down makes swapped axes or a wrong sign show up.
            const QPoint offset((k % 3 - 1) * 7, (k / 3 - 1) * 5);
            touched.push_back(logical(screen->targets()[k], r) + offset);
            // The noise is 0, 1 or 2 px by column, so jitter is checked apart from the offset.
            hold(*screen, finger, touched.back(), k % 3);
        }
        ASSERT_EQ(screen->stage(), TouchTestScreen::Stage::Lines) << nameOf(c.input);
        const std::vector<TargetResult>& results = screen->targetResults();
        ASSERT_EQ(results.size(), 9u);
        for (int k = 0; k < 9; ++k) {
            const ScreenPoint target = screen->targets()[k];
            // Worked out from the point really touched and not from the offset alone, since
            // logical() rounds the target to a whole pixel and that fraction belongs to the
            // distance.
            const double dx = touched[k].x() * r - target.x, dy = touched[k].y() * r - target.y;
            EXPECT_NEAR(results[k].dx, dx, 1) << nameOf(c.input) << " target " << k;
            EXPECT_NEAR(results[k].dy, dy, 1) << nameOf(c.input) << " target " << k;
            EXPECT_NEAR(results[k].distance, std::hypot(dx, dy), 1) << nameOf(c.input) << " target " << k;
            // The noise is in logical pixels and the result in the screen's own, so 2 px becomes 4
            // at ratio 2.
            EXPECT_NEAR(results[k].jitter, (k % 3) * r, 1) << nameOf(c.input) << " target " << k;
        }
    }
}

TEST_F(TouchTest, LiftedTooSoonMeasuresNothingAndTheTargetStaysLit) {
    auto screen = open({1920, 1080});
    Finger finger(*screen, Input::Touch);
    const QPoint at = logical(screen->targets()[0], ratio(*screen));
    finger.press(at);
    // Half the hold time: the check finds the hold too short and the release then discards it,
    // leaving no result behind.
    clock += TouchTestScreen::kHoldMs / 2;
    screen->checkHold();
    finger.release(at);
    EXPECT_EQ(screen->currentTarget(), 0);
    EXPECT_TRUE(screen->targetResults().empty());
    EXPECT_TRUE(screen->hintLabel->text().startsWith(QStringLiteral("Hold the target a little longer")));
    // A second finger elsewhere during the next hold is not measured.
    finger.press(at + QPoint(5, 0));
    // stationary(0) keeps the first finger in the event while a second joins; a touch event lists
    // all fingers that are down, and one left out would not look held.
    QTest::touchEvent(screen.get(), Finger::device()).stationary(0).press(1, QPoint(1500, 800), screen.get());
    QTest::touchEvent(screen.get(), Finger::device()).stationary(0).move(1, QPoint(1400, 700), screen.get());
    clock += TouchTestScreen::kHoldMs;
    screen->checkHold();
    ASSERT_EQ(screen->targetResults().size(), 1u);
    // The first finger's 5 px and nothing else. Had the second, more than a thousand pixels away,
    // entered the mean, the distance would be in the hundreds.
    EXPECT_NEAR(screen->targetResults()[0].distance, 5 * ratio(*screen), 1);
    EXPECT_EQ(screen->currentTarget(), 1);
}

TEST_F(TouchTest, TwoFingersAreEachDrawnInTheirOwnColour) {
    auto screen = open({1920, 1080});
    const QColor first = TouchTestScreen::fingerColour(0), second = TouchTestScreen::fingerColour(1);
    ASSERT_NE(first, second);
    const QPoint a(300, 300), b(700, 420);
    // Both fingers are in one event and stay down while the screen is painted, as their marks are
    // looked for under them.
    QTest::touchEvent(screen.get(), Finger::device()).press(0, a, screen.get()).press(1, b, screen.get());
    QImage shot = test::renderAt(*screen);
    EXPECT_EQ(shot.pixelColor(a), first);
    EXPECT_EQ(shot.pixelColor(b), second);
    QTest::touchEvent(screen.get(), Finger::device()).release(0, a, screen.get()).release(1, b, screen.get());

    // Free drawing keeps every trace, each finger's in its colour.
    QTest::mouseClick(screen->freeButton, Qt::LeftButton);
    ASSERT_EQ(screen->stage(), TouchTestScreen::Stage::FreeDrawing);
    // Two parallel strokes with 200 px between them, reported every 20 px from x = 200 to 600.
    QTest::touchEvent(screen.get(), Finger::device()).press(0, {200, 600}, screen.get()).press(1, {200, 800}, screen.get());
    for (int x = 220; x <= 600; x += 20) {
        QTest::touchEvent(screen.get(), Finger::device()).move(0, {x, 600}, screen.get()).move(1, {x, 800}, screen.get());
    }
    QTest::touchEvent(screen.get(), Finger::device()).release(0, {600, 600}, screen.get()).release(1, {600, 800}, screen.get());
    shot = test::renderAt(*screen, 2);
    // Painted at ratio 2, so logical positions are doubled. x = 410 lies between the reports at
    // 400 and 420: the colour there shows that the points are joined to a line, and the white half
    // way between the strokes that they are not joined to each other.
    EXPECT_EQ(shot.pixelColor(2 * 410, 2 * 600), first);
    EXPECT_EQ(shot.pixelColor(2 * 410, 2 * 800), second);
    EXPECT_EQ(shot.pixelColor(2 * 410, 2 * 700), QColor(Qt::white));
    QTest::mouseClick(screen->clearButton, Qt::LeftButton);
    // Clearing is checked on a spot that the trace had coloured before.
    EXPECT_EQ(test::renderAt(*screen).pixelColor(410, 600), QColor(Qt::white));
}

// The horizontal line drawn with a bow of 20 px, the vertical one with the
// touch lost for a stretch, the diagonal straight.
TEST_F(TouchTest, LinesWithABowAndAGapEndInAFailedVerdictAndItsLog) {
    for (const Input input : {Input::Mouse, Input::Touch}) {
        auto screen = open({1920, 1080});
        const double r = ratio(*screen);
        Finger finger(*screen, input);
        // The lines come after the targets, so these are completed first, each on its spot, which
        // leaves the verdict to the lines.
        allTargets(*screen, finger);
        ASSERT_EQ(screen->stage(), TouchTestScreen::Stage::Lines);
        // The point at fraction t of a guide, moved sideways by "across" logical pixels. (nx, ny)
        // is the unit vector at right angles to the guide: for one that runs from left to right it
        // is (0, 1), so a positive value goes down. The guide is in the screen's own pixels and is
        // divided by r; the sideways part is logical already.
        const auto onGuide = [&](int line, double t, double across) {
            const GuideLine& g = screen->guides()[line];
            const double length = std::hypot(g.to.x - g.from.x, g.to.y - g.from.y);
            const double nx = -(g.to.y - g.from.y) / length, ny = (g.to.x - g.from.x) / length;
            return QPoint(qRound((g.from.x + t * (g.to.x - g.from.x)) / r + nx * across),
                          qRound((g.from.y + t * (g.to.y - g.from.y)) / r + ny * across));
        };
        // 101 evenly spaced points between two fractions of the guide. From 0.6 to 1 the step is
        // 0.004, close enough that the one gap found is the one left on purpose.
        const auto stroke = [&](int line, double from, double to, const std::function<double(double)>& across) {
            std::vector<QPoint> points;
            for (int k = 0; k <= 100; ++k) {
                const double t = from + (to - from) * k / 100.0;
                points.push_back(onGuide(line, t, across(t)));
            }
            return points;
        };
        // A bow that peaks at one point: 20 px half way.
        finger.draw(stroke(0, 0, 1, [](double t) { return 20 * (1 - std::fabs(2 * t - 1)); }));
        ASSERT_EQ(screen->currentLine(), 1) << nameOf(input) << ": drawn end to end, the next line lights";
        const LineResult& bowed = screen->lineResults()[0];
        // The bow is 20 * (1 - |2t - 1|): 10 px at a quarter, 20 px at the half, 0 at the ends.
        // The peak must be found in size, times the ratio, and in place, at half the length.
        EXPECT_NEAR(bowed.deviation, 20 * r, 1) << nameOf(input);
        EXPECT_NEAR(bowed.deviationAlong / bowed.length, 0.5, 0.02) << nameOf(input);
        EXPECT_TRUE(bowed.gaps.empty()) << nameOf(input);

        const auto straight = [](double) { return 0.0; };
        // The first stroke stops at 40 % of the guide. Lifting there neither ends the line nor
        // throws away what was drawn.
        finger.draw(stroke(1, 0, 0.4, straight));
        EXPECT_EQ(screen->currentLine(), 1) << nameOf(input) << ": not drawn to its end yet";
        // The second stroke goes on from 60 % to the end, which completes the line. The two
        // strokes count as one line with the stretch between them lost.
        finger.draw(stroke(1, 0.6, 1, straight));
        ASSERT_EQ(screen->currentLine(), 2) << nameOf(input);
        const LineResult& broken = screen->lineResults()[1];
        ASSERT_EQ(broken.gaps.size(), 1u) << nameOf(input);
        // Lost from 0.4 to 0.6, so the gap starts at 0.4 of the length and is 0.2 of it long.
        EXPECT_NEAR(broken.gaps[0].from / broken.length, 0.4, 0.01) << nameOf(input);
        EXPECT_NEAR(broken.gaps[0].length(), 0.2 * broken.length, 2) << nameOf(input);

        finger.draw(stroke(2, 0, 1, straight));
        ASSERT_EQ(screen->stage(), TouchTestScreen::Stage::Results) << nameOf(input);
        EXPECT_EQ(screen->outcome(), TouchTestScreen::Failed);
        const std::string gapWords = "the vertical line loses the touch for " +
                                     std::to_string(wholePixels(broken.gaps[0].length())) + " px at 40 % of its length";
        // Exactly one reason: the bow of 20 px stays within the limit for this desktop, so the gap
        // alone makes the test fail.
        EXPECT_EQ(screen->verdict().reasons, std::vector<std::string>{gapWords}) << nameOf(input);
        EXPECT_TRUE(screen->resultLabel->isVisible());
        EXPECT_TRUE(screen->resultLabel->text().startsWith(QStringLiteral("FAIL\n")));
        EXPECT_TRUE(screen->resultLabel->text().contains(QString::fromStdString(gapWords)));
        ASSERT_TRUE(screen->logWritten());
    }
    // Both runs, one after the other.
    const std::string log = dir.readFile(kTouchTestLogName);
    std::size_t runs = 0;
    // Searching on from at + 1 finds the next heading instead of the same one again. The location
    // is "none" because the screen was opened without a controller.
    for (std::size_t at = log.find(" touch test location=none "); at != std::string::npos;
         at = log.find(" touch test location=none ", at + 1)) {
        ++runs;
    }
    // Both inputs wrote into the same file, so two headings show that the second run was added and
    // did not replace the first.
    EXPECT_EQ(runs, 2u) << log;
    EXPECT_NE(log.find(" mean=0 px max=0 px jitter=0 px result=fail"), std::string::npos) << log;
    EXPECT_NE(log.find(" line vertical deviation=0 px at "), std::string::npos) << log;
}

// Next line skips a line: a test whose lines were skipped is no pass, all
// targets on the spot or not. A test of the targets alone, chosen up front
// in the box or the settings, has no lines and passes on its targets.
TEST_F(TouchTest, SkippedLinesAreNoPassAndTargetsOnlyIsChosenUpFront) {
    {
        auto screen = open({1024, 768});
        Finger finger(*screen, Input::Mouse);
        allTargets(*screen, finger);
        // One click for each of the three guides, none of them drawn.
        for (int line = 0; line < 3; ++line) {
            QTest::mouseClick(screen->nextLineButton, Qt::LeftButton);
        }
        ASSERT_EQ(screen->stage(), TouchTestScreen::Stage::Results);
        EXPECT_EQ(screen->outcome(), TouchTestScreen::Failed);
        EXPECT_TRUE(screen->resultLabel->text().startsWith(QStringLiteral("FAIL\n")));
        EXPECT_TRUE(screen->resultLabel->text().contains(QStringLiteral("the diagonal line was skipped: not drawn")));
        const std::string log = dir.readFile(kTouchTestLogName);
        EXPECT_NE(log.find(" line diagonal not drawn"), std::string::npos) << log;
        // Looks at the whole file, so this has to stay ahead of the next block, whose passing run
        // shares the working directory.
        EXPECT_EQ(log.find("result=pass"), std::string::npos) << log;
    }
    {
        auto screen = open({1024, 768});
        // Changing the box starts the test again without lines, so the guides are gone and the
        // targets lead straight to the results.
        screen->gridBox->setCurrentIndex(2);  // "3 × 3, targets only"
        EXPECT_FALSE(screen->linesDrawn());
        Finger finger(*screen, Input::Mouse);
        allTargets(*screen, finger);
        ASSERT_EQ(screen->stage(), TouchTestScreen::Stage::Results) << "no lines to draw";
        EXPECT_EQ(screen->outcome(), TouchTestScreen::Passed);
        EXPECT_EQ(screen->perSide(), 3);
        EXPECT_TRUE(screen->guides().empty());
    }
    {
        QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl"));
        file.setValue(QStringLiteral("touchTest/lines"), false);
        // Deliberately at odds with the setting above: the 5 x 5 grid is asked for together with
        // no lines. Targets only wins, and it comes with the 3 x 3 grid, third in the box.
        file.setValue(QStringLiteral("touchTest/targets"), 5);
        file.sync();
        EXPECT_FALSE(loadTouchTestLines());
        // Made by hand because open() passes on the grid alone, while this case also needs the
        // choice of lines given to start(). No touches are sent, so the window's size does not
        // matter.
        auto screen = std::make_unique<TouchTestScreen>(nullptr);
        screen->setDesktopSource([] { return QSize(1024, 768); });
        screen->setClock([this] { return clock; });
        screen->start(loadTouchTestGrid(), loadTouchTestLines());
        EXPECT_EQ(screen->gridBox->currentIndex(), 2);
        EXPECT_FALSE(screen->linesDrawn());
        EXPECT_EQ(screen->perSide(), 3) << "targets only is the 3 x 3 grid";
    }
}

// Where the targets are and how they are painted on each desktop: the
// record's pixels are the screen's own (logical times the ratio).
TEST_F(TouchTest, TheGeometryOfEachDesktop) {
    // Targets lie a tenth of the desktop in from each edge: 192 and 108 for 1920 x 1080, and 1728
    // and 972 at the far corner. For 1024 the exact tenth is 102.4, hence the half pixel allowed
    // below.
    const struct {
        QSize desktop;
        int rotation;
        QPoint first, last;  // logical
    } cases[] = {
        {{1920, 1080}, 0, {192, 108}, {1728, 972}},
        {{1024, 768}, 0, {102, 76}, {921, 691}},
        // A display turned a quarter: the desktop is portrait, the grid
        // still runs row by row from the top left as it is seen.
        {{1080, 1920}, 1, {108, 192}, {972, 1728}},
    };
    for (const auto& c : cases) {
        auto screen = open(c.desktop, c.rotation);
        const double r = ratio(*screen);
        EXPECT_EQ(screen->size(), c.desktop);
        EXPECT_EQ(screen->screenPixels(), c.desktop * r);
        EXPECT_EQ(screen->rotation(), c.rotation);
        ASSERT_EQ(screen->targets().size(), 9u);
        EXPECT_NEAR(screen->targets()[0].x / r, c.first.x(), 0.5);
        EXPECT_NEAR(screen->targets()[0].y / r, c.first.y(), 0.5);
        EXPECT_NEAR(screen->targets()[8].x / r, c.last.x(), 0.5);
        EXPECT_NEAR(screen->targets()[8].y / r, c.last.y(), 0.5);
        // The lit target's cross, at ratio 1 and 2 alike.
        const double radius = std::min(c.desktop.width(), c.desktop.height()) / 40.0;
        for (const qreal paintRatio : {1.0, 2.0}) {
            const QImage shot = test::renderAt(*screen, paintRatio);
            const QPoint lit = logical(screen->targets()[0], r);
            // Takes logical coordinates and scales them to the picture, so one pair of checks
            // serves both paint ratios.
            const auto at = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * paintRatio); };
            // The arm of the cross is a fortieth of the shorter side: 27 px on a 1080 px side. 25
            // px from the middle must still be black, and 35 px away the background is white
            // again.
            EXPECT_EQ(at(lit.x() + static_cast<int>(radius) - 2, lit.y()), QColor(Qt::black))
                << c.desktop.width() << "x" << c.desktop.height() << " at ratio " << paintRatio;
            EXPECT_EQ(at(lit.x() + static_cast<int>(radius) + 8, lit.y()), QColor(Qt::white));
        }
        // A touch 20 px left of the first target, 30 px above the last.
        Finger finger(*screen, Input::Touch);
        hold(*screen, finger, logical(screen->targets()[0], r) + QPoint(-20, 0));
        // Stops short of target 8, so that the last one can be touched off its spot below.
        while (screen->currentTarget() < 8) {
            hold(*screen, finger, logical(screen->targets()[screen->currentTarget()], r));
        }
        hold(*screen, finger, logical(screen->targets()[8], r) + QPoint(0, -30));
        // Left and up are negative: the offset is the touch minus the target.
        EXPECT_NEAR(screen->targetResults()[0].dx, -20 * r, 1);
        EXPECT_NEAR(screen->targetResults()[8].dy, -30 * r, 1);
        // Taken after the last target, when the landings are still painted. 1 % of the diagonal is
        // about 22 px on the 1920 x 1080 desktops and 12.8 px on 1024 x 768, so 30 px is over the
        // limit on each.
        const QImage shot = test::renderAt(*screen);
        // The far-off landing, red: over 1 % of the diagonal.
        EXPECT_EQ(shot.pixelColor(logical(screen->targets()[8], r) + QPoint(0, -30)), QColor(210, 0, 0));
    }
}

TEST_F(TouchTest, TheLimitsAndTheGridComeFromTheSettings) {
    // One key is written per row and all four limits are checked, so a value read into the wrong
    // limit shows. A percentage that is no number, zero, negative or above 100 falls back to the
    // default of 1, 0.25 or 1, and gapsFail is turned off by "false" but not by "no".
    const struct {
        const char* key;
        const char* value;
        double distance, jitter, deviation;
        bool gapsFail;
    } cases[] = {
        {"maxDistancePercent", "2", 2, 0.25, 1, true},
        {"maxJitterPercent", "0.5", 1, 0.5, 1, true},
        {"maxDeviationPercent", "1.5", 1, 0.25, 1.5, true},
        {"maxDistancePercent", "wide", 1, 0.25, 1, true},
        {"maxDistancePercent", "0", 1, 0.25, 1, true},
        {"maxJitterPercent", "-1", 1, 0.25, 1, true},
        {"maxDeviationPercent", "101", 1, 0.25, 1, true},
        {"gapsFail", "false", 1, 0.25, 1, false},
        {"gapsFail", "no", 1, 0.25, 1, true},
    };
    for (const auto& c : cases) {
        {
            QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl"));
            // Removes the key of the row before, which would otherwise still change its limit
            // here. The inner block ends ahead of the load, so the file is written by then.
            file.clear();
            file.setValue(QStringLiteral("touchTest/") + QLatin1String(c.key), QString::fromLatin1(c.value));
        }
        const TouchTestLimits limits = loadTouchTestLimits();
        EXPECT_DOUBLE_EQ(limits.maxDistancePercent, c.distance) << c.key << "=" << c.value;
        EXPECT_DOUBLE_EQ(limits.maxJitterPercent, c.jitter) << c.key << "=" << c.value;
        EXPECT_DOUBLE_EQ(limits.maxDeviationPercent, c.deviation) << c.key << "=" << c.value;
        EXPECT_EQ(limits.gapsFail, c.gapsFail) << c.key << "=" << c.value;
    }
    // Just 5 gives the larger grid; another number or an empty value gives 3.
    for (const auto& [value, grid] : std::vector<std::pair<const char*, int>>{{"5", 5}, {"3", 3}, {"4", 3}, {"", 3}}) {
        QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl"));
        file.setValue(QStringLiteral("touchTest/targets"), QString::fromLatin1(value));
        // The settings object is still alive when the grid is loaded, so the value is written out
        // explicitly.
        file.sync();
        EXPECT_EQ(loadTouchTestGrid(), grid) << value;
    }
}

TEST_F(TouchTest, TheGridChoiceStartsAgainWithFiveByFive) {
    auto screen = open({1920, 1080});
    Finger finger(*screen, Input::Mouse);
    // One target is completed first, so that starting again has something to throw away: the count
    // must go back from 1 to 0.
    hold(*screen, finger, logical(screen->targets()[0], ratio(*screen)));
    ASSERT_EQ(screen->currentTarget(), 1);
    screen->gridBox->setCurrentIndex(1);
    EXPECT_EQ(screen->perSide(), 5);
    EXPECT_EQ(screen->currentTarget(), 0);
    ASSERT_EQ(screen->targets().size(), 25u);
    // Five columns between 192 and 1728 are 1536 / 4 = 384 px apart, so the second one is at 192 +
    // 384 = 576.
    EXPECT_NEAR(screen->targets()[1].x / ratio(*screen), 576, 0.5);
    allTargets(*screen, finger);
    // Exactly 25: the result measured on the 3 x 3 grid is not carried over.
    EXPECT_EQ(screen->targetResults().size(), 25u);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The hint and the verdict cover no target of a 3 x 3 test (its ring
// included), at any ratio the run gives.
TEST_F(TouchTest, TheWordsCoverNoTarget) {
    // Wide, small and portrait desktops, as the room between the targets differs with each.
    for (const QSize desktop : {QSize(1920, 1080), QSize(1024, 768), QSize(800, 600), QSize(1080, 1920)}) {
        const std::string name = std::to_string(desktop.width()) + "x" + std::to_string(desktop.height());
        std::unique_ptr<TouchTestScreen> screen = open(desktop);
        // The choice starts the test again, so the targets are copied after it. The copy serves
        // both checks, that of the hint now and that of the verdict at the end.
        screen->gridBox->setCurrentIndex(2);  // targets only: the verdict follows the last target
        const std::vector<ScreenPoint> targets = screen->targets();
        // The radius of a target, a fortieth of the shorter side, with 4 px added for its ring: 31
        // px on a 1080 px side, 19 px on 800 x 600.
        const double ring = std::min(desktop.width(), desktop.height()) / 40.0 + 4;
        const auto covered = [&](const QLabel* words) {
            for (const ScreenPoint& target : targets) {
                const QPointF at(target.x / ratio(*screen), target.y / ratio(*screen));
                // Compares with the square around the ring, which is a little stricter than the
                // circle: words that touch just a corner of it count as covering too.
                if (QRectF(words->geometry()).intersects(QRectF(at.x() - ring, at.y() - ring, 2 * ring, 2 * ring))) {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(screen->hintLabel->isVisible()) << name;
        EXPECT_FALSE(covered(screen->hintLabel)) << name << ": the hint";
        // Every touch off: a verdict of many reasons, as tall as it gets.
        Finger finger(*screen, Input::Mouse);
        while (screen->stage() == TouchTestScreen::Stage::Targets) {
            // 25 px is over 1 % of the diagonal on each of these desktops, about 22 px on the
            // largest, so each target adds at least one reason to the verdict.
            hold(*screen, finger, logical(targets[screen->currentTarget()], ratio(*screen)) + QPoint(25, 0), 3);
        }
        ASSERT_EQ(screen->stage(), TouchTestScreen::Stage::Results) << name;
        ASSERT_GE(screen->verdict().reasons.size(), 9u) << name;
        // The label has to be on show for its geometry to mean anything: a hidden one could miss
        // the targets without being laid out at all.
        ASSERT_TRUE(screen->resultLabel->isVisible()) << name;
        EXPECT_FALSE(covered(screen->resultLabel)) << name << ": the verdict";
    }
}

}  // namespace
}  // namespace qv
