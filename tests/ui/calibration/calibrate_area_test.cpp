// The calibration screen: targets and progress as painted, the area drawn
// with the mouse, and whole calibrations through the simulator.
#include "ui/calibration/calibrate_area.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "device/status_commands.h"
#include "support/render_at.h"
#include "support/calibration_reports.h"
#include "support/modal_answerer.h"
#include "support/device_settle.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/app/main_dialog.h"
#include "ui/dialogs/message.h"
#include "ui/dialogs/prompt.h"
#include "ui/calibration/display_orientation.h"

namespace qv {
namespace {

using test::SimulatedController;

// Checks a CalibrateArea screen at two levels. The first tests use a bare screen with a fixed
// rotation and a 1920 x 1080 desktop, feed it a status or mouse events, and read back its pixels,
// targets and area fields. The later ones open it from a MainDialog on a SimulatedController, stop
// the poll and refresh timers, and advance it by hand with rePaint() followed by settle(). They
// then compare the logged requests, where 0x01 sets touch output, 0x02 starts, 0x03 writes the
// area and 0x05 sets the mode. The log has to be cleared just before the action under test, or
// requests from the setup are counted too.
class Calibration : public ::testing::Test {
protected:
    // The controller has to exist before the size is set, because state() reaches through the
    // pointer. screen() later copies this size into each CalibrateArea it makes.
    void SetUp() override {
        controller = std::make_unique<SimulatedController>();
        state().screenWidth = 1920;
        state().screenHeight = 1080;
    }
    ControllerState& state() { return controller->state(); }

    // A screen on a 1920 x 1080 desktop with the given rotation, not started.
    std::unique_ptr<CalibrateArea> screen(int rotation = 0) {
        auto area = std::make_unique<CalibrateArea>(nullptr);
        // The rotation is captured by value because the screen keeps the function after this call
        // has returned.
        area->setOrientationSource([rotation] { return rotation; });
        area->setDesktopSource([] { return QRect(0, 0, 1920, 1080); });
        // What a start would have read from the record.
        area->screenWidth = state().screenWidth;
        area->screenHeight = state().screenHeight;
        // Comes after the two size fields, since the whole-screen area runs from 0, 0 to 1920,
        // 1080 and so depends on them. The drag tests take that area as their starting point.
        area->resetArea();
        area->resize(1920, 1080);
        return area;
    }

    // Hands the screen a chosen status and progress through applyTick(), so a test can paint a
    // given moment without walking the simulator there. The image is then read with widget
    // coordinates, one pixel to one unit.
    QImage paintedWith(CalibrateArea& area, int status, int progress) {
        area.applyTick({true, status, progress});
        return test::renderAt(area);
    }

    // Declared before the controller, so it is built first and destroyed last: the controller does
    // not outlive the directory.
    test::TempWorkDir dir;
    std::unique_ptr<SimulatedController> controller;
};

// An exact match: a pixel blended with its neighbour at an edge counts as not black. The same
// holds for isGreen(), and the edge checks below rely on it.
bool isBlack(const QColor& c) { return c == QColor(Qt::black); }
bool isGreen(const QColor& c) { return c == QColor(Qt::green); }

// Escape and close end a calibration through overrides, not new slots: the
// class's own slots stay the four it has always had, in their order.
TEST_F(Calibration, ItsOwnSlotsAreTheFourInTheirOrder) {
    const QMetaObject& meta = CalibrateArea::staticMetaObject;
    QStringList ownSlots;
    // methodCount() includes inherited methods and methodOffset() is the index of the first one
    // the class adds itself, so this range leaves out the slots of the base classes. The indexes
    // follow the order of declaration, which is why the list also pins the order.
    for (int k = meta.methodOffset(); k < meta.methodCount(); ++k) {
        if (meta.method(k).methodType() == QMetaMethod::Slot) {
            ownSlots << QString::fromLatin1(meta.method(k).methodSignature());
        }
    }
    EXPECT_EQ(ownSlots, (QStringList{QStringLiteral("calStart()"), QStringLiteral("calStop()"),
                                  QStringLiteral("comboxSelect(int)"), QStringLiteral("rePaint()")}));
}

// Each target lies a tenth of the area in from its corner: 1920 / 10 = 192 and 1080 / 10 = 108, so
// the far side is at 1728 and 972. A rotation of n starts the same clockwise round n corners
// later; with rotation 3, target 0 is where target 3 is without rotation, at 192, 972.
TEST_F(Calibration, TargetsForEachRotation) {
    const struct {
        int rotation;
        QPoint targets[4];
    } cases[] = {
        {0, {{192, 108}, {1728, 108}, {1728, 972}, {192, 972}}},
        {1, {{1728, 108}, {1728, 972}, {192, 972}, {192, 108}}},
        {2, {{1728, 972}, {192, 972}, {192, 108}, {1728, 108}}},
        {3, {{192, 972}, {192, 108}, {1728, 108}, {1728, 972}}},
    };
    for (const auto& c : cases) {
        auto area = screen(c.rotation);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(QPoint(area->targetX[k], area->targetY[k]), c.targets[k])
                << "rotation " << c.rotation << " target " << k;
        }
    }
}

TEST_F(Calibration, TheTargetCrossIsRWideAndTheDiskGrowsWithProgress) {
    auto area = screen();
    // Status 1 selects target 0, which is at 192, 108 on an unrotated screen.
    const QImage shot = paintedWith(*area, 1, 75);
    const int tx = 192, ty = 108;
    // r = 1080 / 15 = 72: the cross reaches 72 pixels out, and no further.
    EXPECT_TRUE(isBlack(shot.pixelColor(tx - 72, ty)));
    EXPECT_TRUE(isBlack(shot.pixelColor(tx + 72, ty)));
    EXPECT_TRUE(isBlack(shot.pixelColor(tx, ty - 72)));
    // One pixel past each end of the horizontal arm, so that a cross drawn too long fails as well
    // as one too short.
    EXPECT_FALSE(isBlack(shot.pixelColor(tx - 73, ty)));
    EXPECT_FALSE(isBlack(shot.pixelColor(tx + 73, ty)));
    // Progress 75 of 150: a green disk of radius 36, measured across one row.
    int green = 0, first = -1;
    // The scan runs 80 pixels to either side, past the radius of 72, so a disk drawn too large is
    // counted in full. It uses the row below the centre because the black horizontal arm of the
    // cross occupies the centre row.
    for (int x = tx - 80; x <= tx + 80; ++x) {
        if (isGreen(shot.pixelColor(x, ty + 1))) {
            green += 1;
            first = first < 0 ? x : first;
        }
    }
    // The radius is 72 * 75 / 150 = 36, so the disk is 72 pixels across and begins at 192 - 36 =
    // 156. The count may fall short by two pixels, but the left edge has to be exact.
    EXPECT_GE(green, 70);
    EXPECT_LE(green, 72);
    EXPECT_EQ(first, tx - 36);
    // Nothing at the other targets.
    EXPECT_FALSE(isBlack(shot.pixelColor(1728, 108)));
    // The outline of the whole area in blue.
    EXPECT_EQ(shot.pixelColor(0, 500), QColor(Qt::blue));
    // The area's right and bottom are 1920 and 1080, one past the last pixel, so the outline has
    // to be drawn at 1919 and 1079 to be seen at all.
    EXPECT_EQ(shot.pixelColor(1919, 500), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(900, 1079), QColor(Qt::blue));
    // The outline is one pixel thick: the column next to it is already free of blue.
    EXPECT_NE(shot.pixelColor(1, 500), QColor(Qt::blue));
    // The target circle in its square: x from tx - 72 to tx + 71.
    EXPECT_TRUE(isBlack(shot.pixelColor(tx - 72, ty + 1)));
    // The square is 144 pixels wide, from 120 to 263. The circle therefore ends one pixel before
    // the right tip of the cross, which is at 264 in the row above.
    EXPECT_TRUE(isBlack(shot.pixelColor(tx + 71, ty + 1)));
    EXPECT_FALSE(isBlack(shot.pixelColor(tx + 72, ty + 1)));
}

// The status is not simply the target number plus one: 3 selects target 3 and 10 selects target 2.
// The values 0, 5 and 11 leave all four places empty.
TEST_F(Calibration, EachStatusDrawsItsTarget) {
    const struct {
        int status;
        int target;  // -1: none
    } cases[] = {{1, 0}, {2, 1}, {3, 3}, {10, 2}, {0, -1}, {5, -1}, {11, -1}};
    for (const auto& c : cases) {
        // A new screen for each status, so that nothing from the previous case can show in the
        // picture.
        auto area = screen();
        const QImage shot = paintedWith(*area, c.status, 0);
        for (int k = 0; k < 4; ++k) {
            // Ten pixels right of the centre is on the horizontal arm of the cross. Progress is 0
            // here, so no green disk lies over that point.
            EXPECT_EQ(isBlack(shot.pixelColor(area->targetX[k] + 10, area->targetY[k])), k == c.target)
                << "status " << c.status << " target " << k;
        }
    }
}

// One drag with the mouse and what should come of it: a Prompt that refuses it, a Message that
// asks for confirmation, or neither.
struct DragCase {
    const char* name;
    // Index into modeBox: 0 is normal mode, 1 is the mode in which an area can be drawn.
    int modeIndex;
    QPoint from, to;
    // The answer to the Message; it has no effect in the cases where none is shown.
    bool accept;
    QString promptText;  // what a Prompt said, empty for none
    bool messageShown;
    QRect area;  // left, top, right, bottom as (left, top) - (right, bottom)
};

// The cases pin three outcomes by size. A drag 79 wide and 400 high is dropped without a word, 100
// by 400 and 400 by 100 are refused with a Prompt, and 600 by 500 leads to the question. The first
// case also runs from bottom right to top left, so the corners have to be put in order before they
// are stored.
TEST_F(Calibration, DrawingAnArea) {
    // The two-point constructor keeps both corners as given, so right and bottom stay 1920 and
    // 1080 with no one-pixel correction. The comparison at the end builds its rectangle in the
    // same way.
    const QRect whole(QPoint(0, 0), QPoint(1920, 1080));
    const DragCase cases[] = {
        {"confirmed drag up and left", 1, {1000, 800}, {400, 300}, true, "", true,
         QRect(QPoint(400, 300), QPoint(1000, 800))},
        {"cancelled keeps the area", 1, {1000, 800}, {400, 300}, false, "", true, whole},
        {"79 pixels wide does nothing", 1, {500, 500}, {579, 900}, true, "", false, whole},
        {"100 pixels wide is too small", 1, {500, 500}, {600, 900}, true, "area is too small!", false, whole},
        {"too low", 1, {500, 500}, {900, 600}, true, "area is too small!", false, whole},
        {"normal mode draws nothing", 0, {1000, 800}, {400, 300}, true, "", false, whole},
    };
    for (const DragCase& c : cases) {
        auto area = screen();
        area->modeBox->setCurrentIndex(c.modeIndex);
        // Has to be in place before the drag: the dialog opens and is answered inside
        // mouseRelease(), and the results are read straight after it with no settle() between.
        test::ModalAnswerer answerer;
        QString prompted;
        bool messageShown = false;
        answerer.other = [&](QWidget* modal) {
            if (auto* prompt = qobject_cast<Prompt*>(modal)) {
                // The text is taken before the click, because the click ends the dialog.
                prompted = prompt->messageLabel->text();
                prompt->okButton->click();
            } else if (auto* message = qobject_cast<Message*>(modal)) {
                messageShown = true;
                (c.accept ? message->okButton : message->cancelButton)->click();
            }
        };
        QTest::mousePress(area.get(), Qt::LeftButton, Qt::NoModifier, c.from);
        // A press begins a drawing in mode 1 and is ignored in mode 0.
        EXPECT_EQ(area->drawing, c.modeIndex == 1) << c.name;
        // A stop halfway, such as 700, 550 for the drag from 1000, 800 to 400, 300. The area must
        // come from the release point and not from this one.
        QTest::mouseMove(area.get(), (c.from + c.to) / 2);
        QTest::mouseRelease(area.get(), Qt::LeftButton, Qt::NoModifier, c.to);
        // The drawing state ends with the release whatever the outcome, including a refused or
        // cancelled area; otherwise later mouse moves would go on drawing.
        EXPECT_FALSE(area->drawing) << c.name;
        EXPECT_EQ(prompted, c.promptText) << c.name;
        EXPECT_EQ(messageShown, c.messageShown) << c.name;
        EXPECT_EQ(QRect(QPoint(area->areaLeft, area->areaTop), QPoint(area->areaRight, area->areaBottom)),
                  c.area)
            << c.name;
    }
}

TEST_F(Calibration, AConfirmedAreaPlacesTheTargetsInIt) {
    auto area = screen();
    area->modeBox->setCurrentIndex(1);
    test::ModalAnswerer answerer;
    answerer.other = [](QWidget* modal) {
        if (auto* message = qobject_cast<Message*>(modal)) message->okButton->click();
    };
    QTest::mousePress(area.get(), Qt::LeftButton, Qt::NoModifier, QPoint(1000, 800));
    QTest::mouseRelease(area.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    // The inset of a tenth applies to the drawn area, not to the screen. The area is 600 by 500,
    // so the insets are 60 and 50: 400 + 60 = 460, 1000 - 60 = 940, 300 + 50 = 350 and 800 - 50 =
    // 750.
    const QPoint expected[] = {{460, 350}, {940, 350}, {940, 750}, {460, 750}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(QPoint(area->targetX[k], area->targetY[k]), expected[k]) << k;
    }
}

TEST_F(Calibration, ModeChangesAndTheHint) {
    auto area = screen();
    // Drops whatever was sent while the controller and screen were set up, so that the log holds
    // the two mode changes alone.
    controller->clearLog();
    area->modeBox->setCurrentIndex(1);
    EXPECT_EQ(area->mode, 1);
    EXPECT_EQ(area->hintLabel->text(), QStringLiteral(" use the left\n button to draw\n touch area"));
    area->modeBox->setCurrentIndex(0);
    EXPECT_EQ(area->mode, 0);
    EXPECT_EQ(area->hintLabel->text(), QString());
    EXPECT_EQ(controller->requestCodes(), (std::vector<int>{0x05, 0x05}));
    std::vector<int> arguments;
    for (const sim::ReportRecord& record : controller->simulator().log()) {
        // The log holds both directions, so replies are skipped. In a mode request the third byte
        // carries the new mode.
        if (record.toDevice) arguments.push_back(record.bytes[2]);
    }
    EXPECT_EQ(arguments, (std::vector<int>{1, 0}));
    EXPECT_EQ(area->modeBox->itemText(0), QStringLiteral("Normal mode"));
    EXPECT_EQ(area->modeBox->itemText(1), QStringLiteral("Erea mode"));
}

TEST(DisplayOrientation, QuarterTurnsAsQtCountsThem) {
    const Qt::ScreenOrientation orientations[] = {
        Qt::PortraitOrientation, Qt::LandscapeOrientation, Qt::InvertedPortraitOrientation,
        Qt::InvertedLandscapeOrientation};
    const QScreen* primary = QGuiApplication::primaryScreen();
    // The loop below calls through this pointer, so the test has to stop here if there is no
    // screen.
    ASSERT_NE(primary, nullptr);
    // All sixteen pairs are compared with Qt's own angle. Landscape to portrait, for example, is
    // one quarter turn, and Qt gives 90 degrees for it.
    for (Qt::ScreenOrientation native : orientations) {
        for (Qt::ScreenOrientation current : orientations) {
            EXPECT_EQ(quarterTurns(native, current) * 90, primary->angleBetween(native, current))
                << native << " " << current;
        }
    }
    // A screen that reports nothing special is not turned.
    EXPECT_EQ(primaryScreenQuarterTurns(), 0);
}

// X11 names the current orientation from the RandR rotation (normal:
// landscape, left: portrait, inverted, right: inverted portrait) and no
// native one. "left" turns the picture counter-clockwise, so the monitor is
// turned clockwise and the panel's first corner sits at the top right: one
// quarter turn, where target 0 is the top-right corner.
TEST(DisplayOrientation, TurnsFromEitherSourceOfTheNativeOrientation) {
    const struct {
        const char* platform;
        // Qt::PrimaryOrientation stands here for a platform that reports no native orientation.
        Qt::ScreenOrientation reportedNative;
        Qt::ScreenOrientation current;
        int turns;
    } cases[] = {
        // X11: no native orientation; an unrotated screen is landscape.
        {"xcb", Qt::PrimaryOrientation, Qt::LandscapeOrientation, 0},
        {"xcb", Qt::PrimaryOrientation, Qt::PortraitOrientation, 1},
        {"xcb", Qt::PrimaryOrientation, Qt::InvertedLandscapeOrientation, 2},
        {"xcb", Qt::PrimaryOrientation, Qt::InvertedPortraitOrientation, 3},
        {"xcb", Qt::PrimaryOrientation, Qt::PrimaryOrientation, 0},
        // A platform that names the native orientation is taken at its word.
        {"xcb", Qt::PortraitOrientation, Qt::PortraitOrientation, 0},
        {"wayland", Qt::LandscapeOrientation, Qt::PortraitOrientation, 1},
        {"wayland", Qt::PortraitOrientation, Qt::LandscapeOrientation, 3},
        {"windows", Qt::LandscapeOrientation, Qt::InvertedLandscapeOrientation, 2},
        {"windows", Qt::LandscapeOrientation, Qt::InvertedPortraitOrientation, 3},
        // Neither known: not turned.
        {"offscreen", Qt::PrimaryOrientation, Qt::PortraitOrientation, 0},
        {"wayland", Qt::PrimaryOrientation, Qt::InvertedLandscapeOrientation, 0},
    };
    // The rows without a native orientation show that the fallback depends on the platform: the
    // inverted landscape gives 2 turns on xcb, where landscape is assumed as native, and 0 on
    // wayland, where nothing is assumed.
    for (const auto& c : cases) {
        EXPECT_EQ(screenQuarterTurns(c.reportedNative, c.current, QString::fromLatin1(c.platform)), c.turns)
            << c.platform << " native " << c.reportedNative << " current " << c.current;
    }
}

// The area write as the controller receives it: mode, then the screen size
// and the four edges, big-endian.
using test::areaWrite;

// Picks the requests with one code out of the log, for tests that look at the bytes of a request
// and not just at the order of the codes.
std::vector<sim::ReportRecord> requests(SimulatedController& controller, int code) { return controller.requests(code); }

// Base for the tests that run through a main window. It holds no controller, because each test,
// and in some tests each case, makes its own to start from a fresh device.
class FullCalibration : public ::testing::Test {
protected:
    // Quit answers at once unless a test asks for the double-click guard.
    void SetUp() override {
        // The interval belongs to the whole application, so the old value is kept and put back in
        // TearDown(). That runs even when an ASSERT ends a test early, so a changed interval does
        // not leak into later tests.
        savedInterval = QApplication::doubleClickInterval();
        QApplication::setDoubleClickInterval(0);
    }
    void TearDown() override { QApplication::setDoubleClickInterval(savedInterval); }
    int savedInterval = 0;
    test::TempWorkDir dir;
};

// A main window on the simulator with a calibration under way (touch output
// was on), its timers stopped so the test drives the ticks.
struct CalibratingWindow {
    // The controller comes before the window, so that it is there when the window is constructed
    // and is still there while the window is destroyed.
    SimulatedController controller;
    MainDialog window;
    // Belongs to the window; it is borrowed here and must not be deleted.
    CalibrateArea* area = nullptr;
    // Counts how often Qt reported the last window closed, which by default makes an application
    // quit. It has to stay 0 while the main window and the calibration screen take turns.
    int lastWindowClosed = 0;

    CalibratingWindow() {
        // Lets the work begun by the window's constructor finish before polling is stopped, so
        // that the calibration starts with a known controller.
        test::settle();
        window.pollTimer()->stop();
        window.show();
        area = window.calibrateArea;
        // Set before the click, because the start is what places the screen on the desktop.
        area->setDesktopSource([] { return QRect(0, 0, 1920, 1080); });
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [this] { ++lastWindowClosed; });
        QTest::mouseClick(window.pushButtonCalib, Qt::LeftButton);
        test::settle();
        // Stopped after the start has settled, since a start sets the ticks going. From here on
        // the screen moves forward when a test calls rePaint().
        area->refreshTimer->stop();
        area->rePaint();
        test::settle();
    }
    // The connection has no receiver object that would end it, and its lambda holds this. It has
    // to be cut before the members are destroyed, or closing the window could count into an object
    // that is going away.
    ~CalibratingWindow() { QObject::disconnect(qApp, &QGuiApplication::lastWindowClosed, nullptr, nullptr); }
};

TEST_F(FullCalibration, EveryWayOutEndsAsQuitDoes) {
    const struct {
        const char* name;
        std::function<void(CalibrateArea*)> leave;
    } ways[] = {
        {"Escape", [](CalibrateArea* a) { QTest::keyClick(a, Qt::Key_Escape); }},
        {"reject", [](CalibrateArea* a) { a->reject(); }},
        {"close", [](CalibrateArea* a) { a->close(); }},
        {"the window system's close", [](CalibrateArea* a) { a->windowHandle()->close(); }},
        {"Quit", [](CalibrateArea* a) { QTest::mouseClick(a->quitButton, Qt::LeftButton); }},
    };
    for (const auto& way : ways) {
        CalibratingWindow c;
        // These three conditions are what leaving has to undo. Without them, the checks after the
        // exit could pass on a calibration that had not begun.
        ASSERT_TRUE(c.area->isVisible()) << way.name;
        ASSERT_TRUE(c.controller.simulator().calibrating()) << way.name;
        ASSERT_FALSE(c.controller.simulator().settings().touchOutput) << way.name;
        c.controller.clearLog();

        way.leave(c.area);
        test::settle();

        EXPECT_FALSE(c.area->isVisible()) << way.name;
        EXPECT_TRUE(c.window.isVisible()) << way.name;
        // The main window has to be visible again by the time the screen closes. With the order
        // reversed there would be a moment with no window open, and Qt would report the last one
        // closed.
        EXPECT_EQ(c.lastWindowClosed, 0) << way.name;
        EXPECT_FALSE(c.controller.simulator().calibrating()) << way.name;
        EXPECT_TRUE(c.controller.simulator().settings().touchOutput) << way.name;
        // The area is written first and touch output is switched back on after it. Both are sent
        // once, although closing and rejecting can lead into each other.
        EXPECT_EQ(c.controller.requestCodes(), (std::vector<int>{0x03, 0x01})) << way.name;
        // The screen serves the next calibration.
        c.controller.clearLog();
        QTest::mouseClick(c.window.pushButtonCalib, Qt::LeftButton);
        test::settle();
        EXPECT_TRUE(c.area->isVisible()) << way.name;
        // The second start sends the same two requests as a first one: touch output off, then
        // start. No 0x05 is among them, because the mode box already shows the right mode.
        EXPECT_EQ(c.controller.requestCodes(), (std::vector<int>{0x01, 0x02})) << way.name;
        c.area->calStop();
        test::settle();
    }
}

// The second press of a double click comes as a double click, to whatever
// is under the pointer by then.
void doubleClickPress(QWidget* widget) {
    // Sends just the second half of a double click; the caller has already made the first click.
    // By default Qt widgets treat a double-click event as another press, so together with the
    // release it would click the button.
    const QPoint at = widget->rect().center();
    QMouseEvent press(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The last button argument is the set still held down, which is empty once the button is
    // released.
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

TEST_F(FullCalibration, ADoubleClickOnCalibrateStartsOnceAndDoesNotQuit) {
    const struct {
        const char* name;
        bool screenUpFirst;  // the second press lands on Quit, or on Calibrate again
    } cases[] = {{"second press on Quit", true}, {"second press on Calibrate", false}};
    for (const auto& c : cases) {
        SimulatedController controller;
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        window.show();
        CalibrateArea* area = window.calibrateArea;
        area->setDesktopSource([] { return QRect(0, 0, 1920, 1080); });
        // 24 * 3600 * 1000 = 86,400,000 milliseconds, one day, which still fits an int. However
        // slow the run is, the second press falls within the interval.
        QApplication::setDoubleClickInterval(24 * 3600 * 1000);
        controller.clearLog();

        QTest::mouseClick(window.pushButtonCalib, Qt::LeftButton);
        // With settle() first, the screen is up and the press reaches Quit. Without it, the press
        // reaches Calibrate while the start it has just triggered may still be under way.
        if (c.screenUpFirst) {
            test::settle();
            doubleClickPress(area->quitButton);
        } else {
            doubleClickPress(window.pushButtonCalib);
        }
        test::settle();
        area->refreshTimer->stop();
        EXPECT_TRUE(area->isVisible()) << c.name;
        EXPECT_TRUE(controller.simulator().calibrating()) << c.name;
        // A second start would add another 0x01 and 0x02, and a quit would add 0x03 and 0x01, so
        // the exact list rules out both.
        EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x01, 0x02})) << c.name;

        // A single click on Quit quits at once, whatever the interval.
        QTest::mouseClick(area->quitButton, Qt::LeftButton);
        test::settle();
        EXPECT_FALSE(area->isVisible()) << c.name;
        EXPECT_FALSE(controller.simulator().calibrating()) << c.name;
        EXPECT_TRUE(controller.simulator().settings().touchOutput) << c.name;
        QApplication::setDoubleClickInterval(0);
    }
}

// Past the double-click interval a double click on Quit is a user's: it quits.
TEST_F(FullCalibration, ALateDoubleClickOnQuitQuits) {
    CalibratingWindow c;
    // With an interval of 0 the press counts as late, however soon it follows the click that
    // opened the screen.
    QApplication::setDoubleClickInterval(0);
    doubleClickPress(c.area->quitButton);
    test::settle();
    EXPECT_FALSE(c.area->isVisible());
    EXPECT_FALSE(c.controller.simulator().calibrating());
}

TEST_F(FullCalibration, EndsByItselfWritesTheAreaAndGivesTheDesktopBack) {
    SimulatedController controller;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    window.show();
    ASSERT_TRUE(controller.state().present);
    // Touch output has to be on at the start; otherwise the check that it comes back on at the end
    // would say nothing.
    ASSERT_TRUE(controller.state().touchOutputEnabled);
    int lastWindowClosed = 0;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { ++lastWindowClosed; });
    CalibrateArea* area = window.calibrateArea;
    area->setDesktopSource([] { return QRect(0, 0, 1920, 1080); });
    controller.clearLog();

    QTest::mouseClick(window.pushButtonCalib, Qt::LeftButton);

    test::settle();
    EXPECT_TRUE(area->isVisible());
    // The main window is hidden while the calibration screen is up, so leaving has to bring it
    // back.
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(area->windowFlags() & Qt::FramelessWindowHint);
    // Touch output off, no mode command (the box already shows 0), start.
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x01, 0x02}));
    EXPECT_EQ(requests(controller, 0x01)[0].bytes[2], 0);

    area->refreshTimer->stop();
    int ticks = 0;
    // Ends when the screen closes, when it offers the touch test, or after 200 ticks, so that a
    // calibration that gets stuck fails the check below and does not hang the run.
    while (area->isVisible() && !area->offeringTouchTest() && ticks < 200) {
        area->rePaint();
        test::settle();
        ++ticks;
    }
    EXPECT_LT(ticks, 100);  // four targets walked by the simulator
    ASSERT_TRUE(area->offeringTouchTest());  // stored: Done gives the desktop back
    QTest::mouseClick(area->doneButton, Qt::LeftButton);
    EXPECT_FALSE(area->isVisible());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(lastWindowClosed, 0);
    const std::vector<sim::ReportRecord> writes = requests(controller, 0x03);
    ASSERT_EQ(writes.size(), 1u);
    // The order is mode, width, height, left, right, top, bottom: the two horizontal edges come
    // before the two vertical ones. Here they span the whole screen in normal mode.
    EXPECT_EQ(areaWrite(writes[0]), (std::vector<int>{0, 1920, 1080, 0, 1920, 0, 1080}));
    const std::vector<int> codes = controller.requestCodes();
    // The size is unsigned, so with fewer than two codes the index below would wrap round to a
    // huge number.
    ASSERT_GE(codes.size(), 2u);
    // Just the last two codes are compared, because the ticks before them may have logged requests
    // of their own. The area write must come before touch output is given back.
    EXPECT_EQ(codes[codes.size() - 2], 0x03);
    EXPECT_EQ(codes.back(), 0x01);
    EXPECT_EQ(requests(controller, 0x01).back().bytes[2], 1);  // as it was
    EXPECT_TRUE(controller.state().touchOutputEnabled);
    EXPECT_EQ(controller.state().calibrateMode, 0);

    // The main window goes on working.
    window.detectDriverStatus();
    test::settle();
    EXPECT_TRUE(controller.state().present);
}

// The main window shown on a controller whose stored area (Erea mode) is
// 10, 20 to 1900, 1000 of a 1920 x 1080 screen; its calibration screen.
CalibrateArea* showWithStoredEreaArea(SimulatedController& controller, MainDialog& window) {
    // The record is changed after the start-up requests have settled and polling has stopped, so
    // that no late answer overwrites the values set here.
    test::settle();
    window.pollTimer()->stop();
    window.show();
    // Changes the program's record directly, not the simulated device, so the next start reads
    // these values as the stored area.
    ControllerState& s = controller.state();
    s.screenWidth = 1920;
    s.screenHeight = 1080;
    s.calibrateMode = 1;
    s.calibrateLeft = 10;
    s.calibrateTop = 20;
    s.calibrateRight = 1900;
    s.calibrateBottom = 1000;
    window.calibrateArea->setDesktopSource([] { return QRect(0, 0, 1920, 1080); });
    return window.calibrateArea;
}

TEST_F(FullCalibration, QuitAfterAConfirmedAreaWritesTheStoredArea) {
    SimulatedController controller;
    MainDialog window;
    CalibrateArea* area = showWithStoredEreaArea(controller, window);
    test::ModalAnswerer answerer;
    answerer.other = [](QWidget* modal) {
        if (auto* message = qobject_cast<Message*>(modal)) message->okButton->click();
    };
    controller.clearLog();
    area->calStart();
    test::settle();
    area->refreshTimer->stop();
    EXPECT_EQ(area->mode, 1);
    // The 0x05 appears here, unlike in a normal-mode start, because the record's mode 1 differs
    // from the 0 the box showed. It goes out before the start request.
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x01, 0x05, 0x02}));
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(1000, 800));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    // Makes sure the drag really replaced the area. Without that, writing the stored edges would
    // prove nothing about quitting.
    ASSERT_EQ(area->areaLeft, 400);
    controller.clearLog();
    QTest::mouseClick(area->quitButton, Qt::LeftButton);
    test::settle();
    EXPECT_FALSE(area->isVisible());
    EXPECT_TRUE(window.isVisible());
    const std::vector<sim::ReportRecord> writes = requests(controller, 0x03);
    ASSERT_EQ(writes.size(), 1u);
    // Quit writes the stored edges, left 10, right 1900, top 20, bottom 1000, and not the 400 to
    // 1000 just drawn and confirmed.
    EXPECT_EQ(areaWrite(writes[0]), (std::vector<int>{1, 1920, 1080, 10, 1900, 20, 1000}));
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x03, 0x01}));
}

// The calibration ends by itself while "save the area?" is open: the
// question closes as Cancel with the screen, and the dragged area is not taken.
TEST_F(FullCalibration, AQuestionOpenWhenTheCalibrationEndsClosesAsCancel) {
    SimulatedController controller;
    MainDialog window;
    CalibrateArea* area = showWithStoredEreaArea(controller, window);
    // A QPointer turns null when its dialog is destroyed, so the test can ask later whether the
    // question still exists without touching freed memory.
    QPointer<QWidget> question;
    bool askedToSave = false;
    bool leftOpen = false;
    int ticks = 0;
    test::ModalAnswerer answerer;
    // Runs while the question is open, inside the mouseRelease() below. The ticks made here
    // therefore take the calibration to its end underneath the dialog.
    answerer.other = [&](QWidget* modal) {
        question = modal;
        askedToSave = askedToSave || qobject_cast<Message*>(modal) != nullptr;
        // Left open: the calibration walks on to its end under it.
        while (area->isVisible() && !area->offeringTouchTest() && ticks < 300) {
            area->rePaint();
            test::settle();
            ++ticks;
        }
        // Reached with the dialog still open only if the end of the calibration did not close it.
        // The failure is noted and the dialog is closed by hand, since mouseRelease() would not
        // return otherwise.
        if (modal->isVisible()) {
            leftOpen = true;
            static_cast<QDialog*>(modal)->reject();  // so that the test goes on
        }
    };
    area->calStart();
    test::settle();
    area->refreshTimer->stop();
    ASSERT_EQ(area->mode, 1);
    controller.clearLog();
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(1000, 800));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    test::settle();
    ASSERT_TRUE(askedToSave);
    EXPECT_LT(ticks, 300);
    EXPECT_FALSE(leftOpen) << "the question outlived the calibration screen";
    EXPECT_TRUE(question.isNull()) << "the question's run has ended and it is gone";
    EXPECT_FALSE(messageAccepted);
    ASSERT_TRUE(area->offeringTouchTest());
    area->doneButton->click();
    EXPECT_FALSE(area->isVisible());
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(area->areaLeft, 400);
    // Looks at every top-level window for a dialog left on the screen, whichever code opened it;
    // the main window is the one exception.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible() && qobject_cast<QDialog*>(widget) != nullptr && widget != &window)
            << widget->metaObject()->className();
    }
    const std::vector<sim::ReportRecord> writes = requests(controller, 0x03);
    ASSERT_EQ(writes.size(), 1u);
    // Index 3 is the left edge. The dragged area would have put 400 there.
    EXPECT_NE(areaWrite(writes[0])[3], 400);
    EXPECT_EQ(requests(controller, 0x01).back().bytes[2], 1);  // touch output as it was
}

TEST_F(FullCalibration, LosingTheControllerLeavesTheScreenUpUntilQuit) {
    SimulatedController controller;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    window.show();
    CalibrateArea* area = window.calibrateArea;
    area->calStart();
    test::settle();
    area->refreshTimer->stop();
    area->rePaint();
    test::settle();
    controller.simulator().unplug();
    // Several ticks without an answer, to show that the screen does not give up and close by
    // itself.
    for (int tick = 0; tick < 5; ++tick) {
        area->rePaint();
        test::settle();
    }
    EXPECT_TRUE(area->isVisible());
    // Quit has to work with no controller to receive the area or the touch output request;
    // otherwise the user could not get back to the main window.
    QTest::mouseClick(area->quitButton, Qt::LeftButton);
    test::settle();
    EXPECT_FALSE(area->isVisible());
    EXPECT_TRUE(window.isVisible());
    // Polling is stopped, so the loss is noticed when the test asks for it. The same call is
    // needed again after the controller is plugged back in.
    window.detectDriverStatus();
    test::settle();
    EXPECT_FALSE(controller.state().present);
    controller.simulator().plug();
    window.detectDriverStatus();
    test::settle();
    EXPECT_TRUE(controller.state().present);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Started while its controller is unplugged, or unplugged during it: the
// screen says so in words, and once the controller is back (it starts
// afresh from its flash) the calibration starts again and can finish.
TEST_F(FullCalibration, AControllerAwayIsSaidAndTheCalibrationGoesOnWhenItReturns) {
    // The two cases reach the same state by different paths: in one the start request itself gets
    // no answer, in the other a calibration already under way goes silent.
    for (const bool startUnplugged : {true, false}) {
        const std::string name = startUnplugged ? "started while unplugged" : "unplugged during it";
        SimulatedController controller;
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        window.show();
        CalibrateArea* area = window.calibrateArea;
        if (startUnplugged) controller.simulator().unplug();
        area->calStart();
        test::settle();
        area->refreshTimer->stop();
        if (!startUnplugged) {
            area->rePaint();
            test::settle();
            // Confirms that a calibration was running before the plug is pulled; otherwise this
            // case would be the same as the first.
            ASSERT_TRUE(controller.simulator().calibrating()) << name;
            controller.simulator().unplug();
        }
        area->rePaint();
        test::settle();
        EXPECT_TRUE(area->isVisible()) << name;
        EXPECT_TRUE(area->controllerAway()) << name;
        EXPECT_EQ(area->hintLabel->text(),
                  QStringLiteral("The controller does not answer (unplugged?). Plug it back in to go on, or Quit."))
            << name;
        // No target drawn: nothing black (a target's cross) on the screen.
        const QImage away = area->grab().toImage();
        bool black = false;
        // Every second row and column is sampled, a quarter of the pixels. A target's cross and
        // circle cross many rows and columns, so they cannot slip through, and the loops stop at
        // the first black pixel.
        for (int y = 0; y < away.height() && !black; y += 2) {
            for (int x = 0; x < away.width() && !black; x += 2) {
                const QPoint at(x, y);
                // The hint, the Quit button and the mode box may contain black text or frames of
                // their own, so their rectangles are left out of the search.
                if (area->hintLabel->geometry().contains(at) || area->quitButton->geometry().contains(at) ||
                    area->modeBox->geometry().contains(at)) {
                    continue;
                }
                black = away.pixelColor(x, y) == QColor(Qt::black);
            }
        }
        EXPECT_FALSE(black) << name << ": a target drawn while the controller is away";
        controller.simulator().plug();
        area->rePaint();
        test::settle();
        // One tick after the return is enough to clear the message and start again; the user does
        // not have to press anything.
        EXPECT_FALSE(area->controllerAway()) << name;
        EXPECT_EQ(area->hintLabel->text(), QString()) << name;
        EXPECT_TRUE(controller.simulator().calibrating()) << name << ": started again";
        EXPECT_FALSE(controller.simulator().settings().touchOutput) << name;
        // The restarted calibration begins from the first target, so it gets a full allowance of
        // ticks. The limit turns one that does not finish into a failed check.
        for (int tick = 0; tick < 300 && !area->offeringTouchTest() && area->isVisible(); ++tick) {
            area->rePaint();
            test::settle();
        }
        EXPECT_TRUE(area->offeringTouchTest() || !area->isVisible()) << name << ": finished";
        EXPECT_FALSE(controller.simulator().calibrating()) << name;
        EXPECT_TRUE(controller.simulator().settings().touchOutput) << name << ": touch output given back";
        // Done is clicked when the touch test is offered. If the screen has closed by itself the
        // click is left out, and the main window has to be back either way.
        if (area->offeringTouchTest()) area->doneButton->click();
        test::settle();
        EXPECT_TRUE(window.isVisible()) << name;
    }
}

}  // namespace
}  // namespace qv
