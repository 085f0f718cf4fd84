// The calibration and the touch test on a desktop of two or three screens
// (Qt's offscreen platform given a screen layout): the frame's screen is
// asked for with a touch the simulated controller reports, remembered,
// named with --screen, and covered alone; and the touch test tells a frame
// that is off from a system that maps it elsewhere.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device/command_table.h"
#include "diagnostics/touch_test_log.h"
#include "support/calibration_reports.h"
#include "support/device_settle.h"
#include "support/modal_answerer.h"
#include "support/shown_window.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/app/main_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/calibration/frame_screen.h"
#include "ui/calibration/frame_screen_prompt.h"
#include "ui/calibration/touch_test_screen.h"

namespace qv {
namespace {

using test::SimulatedController;

// Adds two things to the shared shown window. location() gives the string under which
// rememberFrameScreen and rememberedFrameScreen keep a controller's screen. finger() sets what the
// simulated frame reports from then on, so a finger stays down until a test passes an empty list
// to lift it.
struct ShownWindow : test::ShownWindow {
    std::string location() const { return window.shown().location; }
    // Where the controller itself reports a finger: none, or one.
    void finger(std::vector<sim::Touch> touches) { controller.simulator().setTouches(std::move(touches)); }
};

bool waitFor(const std::function<bool()>& done) { return test::ModalAnswerer::waitFor(done); }

// The question has asked the controller once: a finger put on after this
// is one that began while it showed.
bool askedOnce(ShownWindow& w) {
    // The count is taken at the call, so polls made earlier do not satisfy the wait: with three
    // 0x51 requests already logged, it takes a fourth to return true. Callers assert the result,
    // since a finger set without that fresh poll could pass for one that was down before.
    const int before = w.controller.requestCount(0x51);
    return waitFor([&] { return w.controller.requestCount(0x51) > before; });
}

// One pixel close to the top left corner stands for the pane's background, away from the words of
// its label.
QColor paneColour(FrameScreenPane* pane) { return pane->grab().toImage().pixelColor(3, 3); }

using test::sendMouse;

// Every request the controller got read something; nothing was changed.
void expectOnlyReads(SimulatedController& controller, const std::string& name) {
    // Looks at what the controller's log holds when it is called. A test that calls clearLog()
    // first checks just the requests made after that; one that does not has the window's opening
    // requests checked as well.
    for (int code : controller.requestCodes()) {
        EXPECT_TRUE(test::isReadCommand(code)) << name << ": 0x" << std::hex << code << " reached the controller";
    }
}

// Gives each test a working directory and a settings folder of its own, so that neither the log
// nor a remembered screen carries over from one test to the next. Within one test the rows of a
// table share both, and so have to clear what the row before left behind.
class FrameScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests look up screen 2 and screens by name, which a desktop of one screen cannot
        // give. Skipping in SetUp keeps the test body from running at all.
        if (QGuiApplication::screens().size() < 2) {
            GTEST_SKIP() << "this Qt's offscreen platform takes no screen layout (offscreen:configfile)";
        }
        // The path has to be set before the window or a helper makes its QSettings, because
        // setPath does not affect objects that exist already. From here on the user's own settings
        // file is neither read nor written.
        ASSERT_TRUE(settingsFolder.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    }
    // The system numbers the screens in its own order (the offscreen
    // platform's is not the file's): by number, or by name.
    static QScreen* screen(int number) { return QGuiApplication::screens().at(number - 1); }
    // Gives null for a name no screen has, so a caller that goes on to use the geometry must pass
    // a name from the layout.
    static QScreen* screen(const QString& name) {
        for (QScreen* each : QGuiApplication::screens()) {
            if (each->name() == name) return each;
        }
        return nullptr;
    }
    // Numbers count from 1 as the window shows them, while Qt's list counts from 0: the second
    // screen in the list gives 2. An unknown name gives 0, as indexOf then returns -1.
    static int numberOf(const QString& name) { return QGuiApplication::screens().indexOf(screen(name)) + 1; }
    // Nothing remembered: the next test asks.
    static void forgetScreens() {
        // The temporary QSettings writes the emptied file as it is destroyed at the end of the
        // statement, so a window made afterwards finds no screen remembered. It clears the whole
        // file, not just the frameScreen keys.
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl")).clear();
    }

    // The touch test writes its log into the working directory, and readFile reads it back from
    // there.
    test::TempWorkDir dir;
    QTemporaryDir settingsFolder;
    // Milliseconds, moved on by hand. It is not set back between the rows of a table, so time
    // never runs backwards within a test.
    qint64 clock = 0;
};

TEST_F(FrameScreen, TheQuestionGoesFromScreenToScreenAndATouchOfTheFrameChoosesTheOnePrompting) {
    const int screens = QGuiApplication::screens().size();
    // The bound is inclusive so that the last pass goes once round: on two screens, 0, 1 and 2
    // presses of Enter expect screens 1, 2 and 1.
    for (int enters = 0; enters <= screens; ++enters) {
        const int expected = enters % screens + 1;
        const std::string name = std::to_string(enters) + " times Enter";
        // The pass before ended with its screen remembered. Without this the test would open at
        // once and there would be no question to look at.
        forgetScreens();
        ShownWindow w;
        w.controller.clearLog();
        QTest::mouseClick(w.window.pushButtonTouchTest, Qt::LeftButton);
        // The click leads to the question and not to the test, which is made once a screen has
        // been chosen.
        EXPECT_EQ(w.window.touchTest(), nullptr) << name << ": the screen is asked for first";
        FrameScreenPrompt* prompt = w.window.frameScreenPrompt();
        ASSERT_NE(prompt, nullptr) << name;
        ASSERT_EQ(static_cast<int>(prompt->panes().size()), screens) << name;
        for (int k = 0; k < screens; ++k) {
            FrameScreenPane* pane = prompt->panes()[static_cast<std::size_t>(k)];
            EXPECT_TRUE(pane->isVisible()) << name;
            // Panes count from 0 and screens from 1, so pane k has to cover screen k + 1 exactly.
            EXPECT_EQ(pane->geometry(), screen(k + 1)->geometry()) << name << ": pane " << k + 1;
        }
        for (int k = 0; k < enters; ++k) {
            // Each Enter moves the prompt on, so the pane that takes the key is looked up afresh
            // on every turn instead of being kept from the one before.
            QTest::keyClick(prompt->panes()[static_cast<std::size_t>(prompt->prompting())], Qt::Key_Return);
        }
        ASSERT_EQ(prompt->prompting(), expected - 1) << name;
        // The finger below must begin after a poll that saw none. Put on sooner, it could be taken
        // for one that was resting there before the question, which chooses nothing.
        ASSERT_TRUE(askedOnce(w)) << name;
        // The prompt is light, the other screens dark with their numbers.
        for (int k = 0; k < screens; ++k) {
            FrameScreenPane* pane = prompt->panes()[static_cast<std::size_t>(k)];
            EXPECT_EQ(paneColour(pane), k == expected - 1 ? QColor(Qt::white) : QColor(Qt::black)) << name;
            EXPECT_EQ(pane->label()->text().contains(QStringLiteral("Touch this screen")), k == expected - 1) << name;
            EXPECT_TRUE(pane->label()->text().contains(QString::number(k + 1))) << name;
        }
        // About the middle of the frame's 0 to 4095 range. The place does not pick the screen: the
        // same touch chooses a different one on each pass, according to which pane is prompting.
        w.finger({{2048, 2048}});
        ASSERT_TRUE(waitFor([&] { return w.window.touchTest() != nullptr; })) << name;
        TouchTestScreen* test = w.window.touchTest();
        // The finger that chose the screen, still down, completes no target.
        qint64 clock = 0;
        // This local clock hides the fixture's and stands still unless the test moves it, so the
        // hold time cannot run out by itself while the waits below take real time.
        test->setClock([&clock] { return clock; });
        ASSERT_TRUE(waitFor([&] { return test->frameTouched(); })) << name;
        // Twice the time a target needs. If the choosing finger counted, the first target would be
        // complete at the next poll, so one more poll is awaited before the target is checked.
        clock += 2 * TouchTestScreen::kHoldMs;
        ASSERT_TRUE(askedOnce(w)) << name;
        EXPECT_EQ(test->currentTarget(), 0) << name << ": the choosing touch completed a target";
        EXPECT_EQ(test->frameScreen(), screen(expected)) << name;
        EXPECT_EQ(test->geometry(), screen(expected)->geometry()) << name;
        // The widget's geometry is in logical pixels and screenPixels() in the screen's own: 1080
        // x 1920 at ratio 2 has to give 2160 x 3840.
        EXPECT_EQ(test->screenPixels(), screen(expected)->geometry().size() * test->devicePixelRatioF()) << name;
        // The choice is stored as soon as the question is answered, before the test has been
        // finished or left.
        EXPECT_EQ(rememberedFrameScreen(w.location()), screen(expected)) << name;
        EXPECT_EQ(w.window.labelFrameScreen->text(),
                  QStringLiteral("frame on screen %1, %2").arg(expected).arg(screen(expected)->name()))
            << name;
        w.finger({});
        QTest::keyClick(test, Qt::Key_Escape);
        test::settle();
        EXPECT_TRUE(w.window.isVisible()) << name;
        expectOnlyReads(w.controller, name);
    }
}

TEST_F(FrameScreen, AClickOnThePromptChoosesItsScreenEscapeLeavesAndSendsNothing) {
    const struct {
        const char* name;
        std::function<void(FrameScreenPrompt*)> answer;
        int chosen;  // 0: none
    } answers[] = {
        {"a click on the prompt",
         [](FrameScreenPrompt* p) { QTest::mouseClick(p->panes()[0], Qt::LeftButton, {}, QPoint(40, 40)); }, 1},
        {"Enter, then a click on the prompt",
         [](FrameScreenPrompt* p) {
             // Enter moves the prompt from the first pane to the second, so the click that follows
             // lands on the pane now prompting and chooses screen 2.
             QTest::keyClick(p->panes()[0], Qt::Key_Return);
             QTest::mouseClick(p->panes()[1], Qt::LeftButton, {}, QPoint(40, 40));
         },
         2},
        {"a click on a dark screen chooses nothing, then Escape",
         [](FrameScreenPrompt* p) {
             // The first pane is still prompting here, so the second is dark and a click on it
             // must do nothing. The Escape after it is what ends the question.
             QTest::mouseClick(p->panes()[1], Qt::LeftButton, {}, QPoint(40, 40));
             QTest::keyClick(p->panes()[0], Qt::Key_Escape);
         },
         0},
        {"Escape", [](FrameScreenPrompt* p) { QTest::keyClick(p->panes()[0], Qt::Key_Escape); }, 0},
        {"the window system's close of a dark screen",
         [](FrameScreenPrompt* p) { p->panes()[1]->windowHandle()->close(); }, 0},
    };
    for (const auto& answer : answers) {
        forgetScreens();
        ShownWindow w;
        // The spy is connected before the question opens, so that an end signalled at any point of
        // the answer is counted.
        QSignalSpy ended(&w.window, &MainDialog::touchTestEnded);
        w.controller.clearLog();
        EXPECT_EQ(w.window.openTouchTest(true), nullptr) << answer.name;
        ASSERT_NE(w.window.frameScreenPrompt(), nullptr) << answer.name;
        answer.answer(w.window.frameScreenPrompt());
        test::settle();
        // Objects given to deleteLater() are destroyed here and now, so the checks below see the
        // state after the question has really gone and not a widget waiting to be deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(w.window.frameScreenPrompt(), nullptr) << answer.name << ": the question is gone";
        if (answer.chosen == 0) {
            EXPECT_EQ(w.window.touchTest(), nullptr) << answer.name;
            // Leaving the question ends the touch test as far as listeners can tell, although no
            // test screen was made: exactly one signal, with NotFinished, and no screen
            // remembered.
            ASSERT_EQ(ended.count(), 1) << answer.name;
            EXPECT_EQ(ended.at(0).at(0).toInt(), static_cast<int>(TouchTestScreen::NotFinished)) << answer.name;
            EXPECT_EQ(rememberedFrameScreen(w.location()), nullptr) << answer.name;
        } else {
            ASSERT_NE(w.window.touchTest(), nullptr) << answer.name;
            EXPECT_EQ(w.window.touchTest()->frameScreen(), screen(answer.chosen)) << answer.name;
            QTest::keyClick(w.window.touchTest(), Qt::Key_Escape);
            test::settle();
        }
        // Goes through the application's own list of windows, since the main dialog no longer has
        // a question to ask about its panes. One left visible would go on covering a screen.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(widget->isVisible() && qobject_cast<FrameScreenPane*>(widget) != nullptr) << answer.name;
        }
        expectOnlyReads(w.controller, answer.name);
        EXPECT_TRUE(w.controller.simulator().settings().touchOutput) << answer.name;
    }
}

// Touches that wander (the simulator's demo) and a finger that rested on
// the frame before the question name no screen: only a finger put on while
// the question shows, and held still, does.
TEST_F(FrameScreen, OnlyAFingerPutOnWhileTheQuestionShowsNamesAScreen) {
    // Each row puts the frame in a state that must not answer the question; "before" runs ahead of
    // the click that opens it.
    const struct {
        const char* name;
        std::function<void(ShownWindow&)> before;  // the frame before the question
    } cases[] = {
        {"touches that wander", [](ShownWindow& w) { w.controller.simulator().setMovingTouches(true); }},
        {"a finger resting before", [](ShownWindow& w) { w.finger({{1000, 3000}}); }},
    };
    for (const auto& c : cases) {
        forgetScreens();
        ShownWindow w;
        c.before(w);
        QTest::mouseClick(w.window.pushButtonTouchTest, Qt::LeftButton);
        FrameScreenPrompt* prompt = w.window.frameScreenPrompt();
        ASSERT_NE(prompt, nullptr) << c.name;
        // Ten times as long as a held finger needs.
        QTest::qWait(FrameScreenPrompt::kStillMs * 10);
        // Shows that the quiet result below means something: the controller was polled more than
        // five times with touches present, and still no screen was chosen.
        EXPECT_GT(w.controller.requestCount(0x51), 5) << c.name << ": the controller was asked";
        EXPECT_EQ(w.window.frameScreenPrompt(), prompt) << c.name;
        EXPECT_EQ(w.window.touchTest(), nullptr) << c.name;
        // Lifted, then put on: that names the screen.
        w.controller.simulator().setMovingTouches(false);
        w.finger({});
        // The question has to see the frame empty once. If the finger went back on before that
        // poll, it would look like the resting one that was never lifted.
        ASSERT_TRUE(askedOnce(w)) << c.name;
        // The same spot the resting finger had, so it is the new beginning that makes it count and
        // not the position. No Enter was pressed, so the first screen is chosen.
        w.finger({{1000, 3000}});
        ASSERT_TRUE(waitFor([&] { return w.window.touchTest() != nullptr; })) << c.name;
        EXPECT_EQ(w.window.touchTest()->frameScreen(), screen(1)) << c.name;
        w.finger({});
        QTest::keyClick(w.window.touchTest(), Qt::Key_Escape);
        test::settle();
    }
}

TEST_F(FrameScreen, AKnownScreenIsTakenAtOnceAndOneThatIsGoneIsAskedForAgain) {
    // An option, when given, decides alone: one that names no screen leads to the question even if
    // a good screen is remembered. A remembered name that no screen carries does the same.
    const struct {
        const char* name;
        QString option;      // --screen
        QString remembered;  // the screen's name in qvctrl.ini for this controller
        QString opensOn;     // by number or name; empty: asked for
    } cases[] = {
        {"--screen 2", QStringLiteral("2"), QString(), QStringLiteral("2")},
        {"--screen by its name", QStringLiteral("kiosk"), QString(), QStringLiteral("kiosk")},
        {"--screen over a remembered one", QStringLiteral("laptop"), QStringLiteral("kiosk"), QStringLiteral("laptop")},
        {"remembered", QString(), QStringLiteral("kiosk"), QStringLiteral("kiosk")},
        {"a remembered screen that is gone", QString(), QStringLiteral("projector"), QString()},
        {"--screen of no screen", QStringLiteral("9"), QString(), QString()},
        {"--screen of no name", QStringLiteral("projector"), QString(), QString()},
        {"--screen of no screen over a remembered one", QStringLiteral("9"), QStringLiteral("kiosk"), QString()},
    };
    for (const auto& c : cases) {
        forgetScreens();
        ShownWindow w;
        if (!c.remembered.isEmpty()) {
            // Lets the program write the entry under its own key, then replaces just the value.
            // The test so needs no knowledge of how the key is made from the location, and after
            // the clearing above exactly one key must be there.
            rememberFrameScreen(w.location(), screen(QStringLiteral("kiosk")));
            // The name as it stands in the file: a screen of another name is gone.
            QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvctrl"), QStringLiteral("qvctrl"));
            const QStringList keys = file.allKeys().filter(QStringLiteral("frameScreen/"));
            ASSERT_EQ(keys.size(), 1) << c.name;
            // The settings object goes out of scope right after this, which writes the value to
            // the file before openTouchTest() looks for it.
            file.setValue(keys.front(), c.remembered);
        }
        w.window.setScreenOption(c.option);
        TouchTestScreen* test = w.window.openTouchTest();
        if (c.opensOn.isEmpty()) {
            EXPECT_EQ(test, nullptr) << c.name;
            ASSERT_NE(w.window.frameScreenPrompt(), nullptr) << c.name;
            EXPECT_EQ(w.window.labelFrameScreen->text(), QStringLiteral("frame's screen: asked at the next test"))
                << c.name;
            // Why it asks: the screen named is none of these.
            const QString said = w.window.frameScreenPrompt()->panes()[0]->label()->text();
            // Compares two truths: the words must open with the sentence when an option was given
            // and must not when it was empty. For option 9 the pane has to begin with "--screen 9
            // names no screen here."
            EXPECT_EQ(said.startsWith(QStringLiteral("--screen %1 names no screen here.").arg(c.option)),
                      !c.option.isEmpty())
                << c.name << ": " << said.toStdString();
            QTest::keyClick(w.window.frameScreenPrompt()->panes()[0], Qt::Key_Escape);
            test::settle();
            continue;
        }
        ASSERT_NE(test, nullptr) << c.name;
        EXPECT_EQ(w.window.frameScreenPrompt(), nullptr) << c.name;
        bool byNumber = false;
        // toInt clears byNumber for a name such as kiosk, which is then looked up by name; "2" is
        // taken as a number.
        const int number = c.opensOn.toInt(&byNumber);
        QScreen* expected = byNumber ? screen(number) : screen(c.opensOn);
        EXPECT_EQ(test->frameScreen(), expected) << c.name;
        EXPECT_EQ(test->geometry(), expected->geometry()) << c.name;
        EXPECT_EQ(w.window.labelFrameScreen->text(),
                  QStringLiteral("frame on screen %1, %2").arg(QGuiApplication::screens().indexOf(expected) + 1)
                      .arg(expected->name()))
            << c.name;
        QTest::keyClick(test, Qt::Key_Escape);
        test::settle();
    }
}

TEST_F(FrameScreen, TheCalibrationCoversTheFrameScreenAloneAndStoresItsSize) {
    ShownWindow w;
    // A portrait screen beside a landscape laptop: the primary is 1920 x 1080.
    QScreen* kiosk = screen(QStringLiteral("kiosk"));
    // The pixel values below are worked out for this size, so a different layout stops the test
    // here instead of failing each of them.
    ASSERT_EQ(kiosk->geometry().size(), QSize(1080, 1920));
    w.window.setScreenOption(QStringLiteral("kiosk"));
    CalibrateArea* area = w.window.calibrateArea;
    w.controller.clearLog();
    QTest::mouseClick(w.window.pushButtonCalib, Qt::LeftButton);
    test::settle();
    // From here the calibration moves on by the rePaint() calls below and not by real time, so the
    // positions are read before a tick changes anything.
    area->refreshTimer->stop();
    ASSERT_TRUE(area->isVisible());
    EXPECT_EQ(area->geometry(), kiosk->geometry());
    EXPECT_EQ(area->desktopWidth, 1080);
    EXPECT_EQ(area->desktopHeight, 1920);
    // The targets and the controls on that screen, in its own pixels.
    EXPECT_EQ(area->targetX[0], 108);
    // The targets lie a tenth of the screen in from its edges: 1080 / 10 = 108 and 1920 / 10 = 192
    // for the first, and 972 and 1728, nine tenths, for the opposite corner.
    EXPECT_EQ(area->targetY[0], 192);
    EXPECT_EQ(area->targetX[2], 972);
    EXPECT_EQ(area->targetY[2], 1728);
    // A twentieth of the screen each way, 54 x 96, centred across: half of 54 to the left of 540.
    // Its top is 48 px below the middle at 960.
    EXPECT_EQ(area->quitButton->geometry(), QRect(540 - 27, 960 + 48, 54, 96));
    // The simulated calibration needs an unstated number of ticks. The limit of 300 keeps a
    // calibration that does not finish from hanging the run, and the assertion after the loop
    // reports it.
    for (int tick = 0; tick < 300 && !area->offeringTouchTest(); ++tick) {
        area->rePaint();
        test::settle();
    }
    ASSERT_TRUE(area->offeringTouchTest());
    const std::vector<sim::ReportRecord> writes = w.controller.requests(0x03);
    // One write for the whole calibration: a second one, say with the primary screen's size, would
    // fail here before the values are compared.
    ASSERT_EQ(writes.size(), 1u);
    // Normal mode, the kiosk's size, its whole area.
    EXPECT_EQ(test::areaWrite(writes[0]), (std::vector<int>{0, 1080, 1920, 0, 1080, 0, 1920}));
    // The touch test it offers runs on the same screen.
    QTest::mouseClick(area->touchTestButton, Qt::LeftButton);
    test::settle();
    ASSERT_NE(w.window.touchTest(), nullptr);
    EXPECT_EQ(w.window.touchTest()->frameScreen(), kiosk);
    EXPECT_EQ(w.window.touchTest()->geometry(), kiosk->geometry());
    QTest::keyClick(w.window.touchTest(), Qt::Key_Escape);
    test::settle();
    // After the calibration and the touch test the controller must be back to normal use: sending
    // touches to the system and out of its calibration mode.
    EXPECT_TRUE(w.controller.simulator().settings().touchOutput);
    EXPECT_FALSE(w.controller.simulator().calibrating());
}

TEST_F(FrameScreen, TheQuestionSaysWhenTheSystemPutsTheFramesTouchOnAnotherScreen) {
    ShownWindow w;
    QTest::mouseClick(w.window.pushButtonTouchTest, Qt::LeftButton);
    FrameScreenPrompt* prompt = w.window.frameScreenPrompt();
    ASSERT_NE(prompt, nullptr);
    const int kioskIndex = numberOf(QStringLiteral("kiosk")) - 1;
    const int laptopIndex = numberOf(QStringLiteral("laptop")) - 1;
    // Enter goes round through the screens, so the loop reaches the kiosk whatever number the
    // platform gave it.
    while (prompt->prompting() != kioskIndex) {
        QTest::keyClick(prompt->panes()[static_cast<std::size_t>(prompt->prompting())], Qt::Key_Return);
    }
    ASSERT_TRUE(askedOnce(w));
    // The finger on the kiosk's middle; the system delivers it to the laptop's middle.
    FrameScreenPane* laptop = prompt->panes()[static_cast<std::size_t>(laptopIndex)];
    FrameScreenPane* kiosk = prompt->panes()[static_cast<std::size_t>(kioskIndex)];
    // The system's press goes to the laptop's pane first and the frame's finger follows, so both
    // are known by the time the finger has been held still. The same finger thus appears on two
    // different screens.
    sendMouse(*laptop, QEvent::MouseButtonPress, QPoint(960, 540));
    w.finger({{2048, 2048}});
    ASSERT_TRUE(waitFor([&] { return !prompt->note().isEmpty(); }));
    EXPECT_EQ(prompt->note().toStdString(),
              "The frame reports this touch where your finger is; the system maps the frame onto screen " +
                  std::to_string(laptopIndex + 1) +
                  ". On Windows: Control Panel, Tablet PC Settings, Setup. On X11: xinput map-to-output.");
    EXPECT_TRUE(kiosk->label()->text().contains(prompt->note()));
    // An ordinary held finger opens the test at once. Here the mismatch holds it back, and Enter
    // on the prompting pane then accepts the kiosk instead of moving on to the next screen.
    EXPECT_EQ(w.window.touchTest(), nullptr) << "the note is read first";
    w.finger({});
    QTest::keyClick(kiosk, Qt::Key_Return);
    test::settle();
    ASSERT_NE(w.window.touchTest(), nullptr);
    EXPECT_EQ(w.window.touchTest()->frameScreen(), screen(QStringLiteral("kiosk")))
        << "the frame's screen, not the system's";
    QTest::keyClick(w.window.touchTest(), Qt::Key_Escape);
    test::settle();
}

// The touch test on the kiosk, targets only, each target touched on the
// frame (the simulator's finger) and, or not, delivered by the system.
TEST_F(FrameScreen, TheTouchTestTellsAFrameThatIsOffFromASystemThatMapsItElsewhere) {
    // Each row plays a full 3 x 3 run. "logged" is looked for in the log and belongs to the first
    // target at 108,192: with the frame 200 px off, it reads 108,392.
    const struct {
        const char* name;
        int systemMisses;   // the first targets whose touch the system delivers elsewhere
        double frameOffY;   // how far below the target the frame reports the touch, px
        TouchMapping kind;
        const char* words;
        const char* logged;
    } cases[] = {
        {"both right", 0, 0, TouchMapping::Right, "", " frame=108,192 frame-distance=0 px"},
        {"the frame right, the system elsewhere", 9, 0, TouchMapping::SystemScreen,
         "The frame reports this touch where your finger is; the system maps the frame onto another screen.",
         " samples=0 frame=108,192 frame-distance=0 px"},
        {"the frame right, one touch of the system's elsewhere", 1, 0, TouchMapping::SystemScreen,
         "The frame reports this touch where your finger is; the system maps the frame onto another screen.",
         " samples=0 frame=108,192 frame-distance=0 px"},
        {"the frame off", 0, 200, TouchMapping::ControllerOff,
         "The frame itself reports this touch 200 px from where your finger is: a calibration is due.",
         " frame=108,392 frame-distance=200 px"},
    };
    for (const auto& c : cases) {
        ShownWindow w;
        w.window.setScreenOption(QStringLiteral("kiosk"));
        TouchTestScreen* test = w.window.openTouchTest();
        ASSERT_NE(test, nullptr) << c.name;
        test->setClock([this] { return clock; });
        test->gridBox->setCurrentIndex(2);  // targets only
        // A poll without a finger first, as in the question: a finger already down when the test
        // starts completes no target.
        ASSERT_TRUE(askedOnce(w)) << c.name << ": no finger down when the test began";
        const QSize pixels = test->screenPixels();
        const double ratio = test->devicePixelRatioF();
        while (test->stage() == TouchTestScreen::Stage::Targets) {
            const int before = test->currentTarget();
            const ScreenPoint target = test->targets()[static_cast<std::size_t>(before)];
            // The offset is in logical pixels and the targets in the screen's own, hence the
            // ratio.
            const double reportedY = target.y + c.frameOffY * ratio;
            // Turns the point into the frame's 0 to 4095 range. The first target 200 px too low is
            // at 392 of 1920, which gives 836, and that reads back as 392 once rounded.
            w.finger({{static_cast<int>(std::lround(target.x / pixels.width() * 4095)),
                       static_cast<int>(std::lround(reportedY / pixels.height() * 4095))}});
            ASSERT_TRUE(waitFor([&] { return test->frameTouched(); })) << c.name;
            // The system's event falls where the frame reports the touch, not on the target
            // itself, so a frame that is off misleads both figures alike.
            const QPoint at(qRound(target.x / ratio), qRound(reportedY / ratio));
            // With 1, just the first target goes undelivered; with 9, the whole grid; with 0,
            // none.
            const bool systemDelivers = before >= c.systemMisses;
            if (systemDelivers) sendMouse(*test, QEvent::MouseButtonPress, at);
            clock += TouchTestScreen::kHoldMs;
            // A delivered touch is completed by checkHold(). An undelivered one gets no event, so
            // its target has to be ended by the polls that see the frame's finger held.
            if (systemDelivers) {
                test->checkHold();
                sendMouse(*test, QEvent::MouseButtonRelease, at);
            }
            // The last target ends the stage, so a change of either the target or the stage counts
            // as done.
            ASSERT_TRUE(waitFor([&] { return test->currentTarget() != before || test->stage() != TouchTestScreen::Stage::Targets; }))
                << c.name << ": target " << before + 1;
            w.finger({});
            // The lift must be seen before the next target's finger goes on, or the two would run
            // together as one touch.
            ASSERT_TRUE(waitFor([&] { return !test->frameTouched(); })) << c.name;
        }
        ASSERT_EQ(test->stage(), TouchTestScreen::Stage::Results) << c.name;
        EXPECT_EQ(test->mapping().kind, c.kind) << c.name;
        // A target the system never delivered counts in no distance.
        if (c.systemMisses > 0 && c.systemMisses < 9) {
            // Holds for the row with one miss: the first target has no samples, and the largest
            // distance, taken from the other eight, stays within 1 px instead of being spoilt by
            // an empty result.
            EXPECT_EQ(test->targetResults()[0].samples, 0) << c.name;
            EXPECT_LE(wholePixels(test->summary().maxDistance), 1) << c.name;
        }
        if (std::string(c.words).empty()) {
            EXPECT_TRUE(test->verdict().pass) << c.name;
            EXPECT_EQ(test->mapping().words, "") << c.name;
        } else {
            EXPECT_FALSE(test->verdict().pass) << c.name;
            ASSERT_FALSE(test->verdict().reasons.empty()) << c.name;
            // rfind from position 0 tests for a beginning: the reason may go on after these words,
            // with advice for example. Being the front entry, it is also the first thing the user
            // reads.
            EXPECT_EQ(test->verdict().reasons.front().rfind(c.words, 0), 0u) << c.name << ": "
                                                                             << test->verdict().reasons.front();
            EXPECT_TRUE(test->resultLabel->text().contains(QString::fromLatin1(c.words))) << c.name;
        }
        // Both figures per target, and the screen, in the log.
        const std::string log = dir.readFile(kTouchTestLogName);
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
        const std::string display = " display=" + std::to_string(numberOf(QStringLiteral("kiosk"))) + " name=kiosk ";
        EXPECT_NE(log.find(display), std::string::npos) << c.name << "\n" << log;
        // Size and then top left corner: the kiosk starts at x = 1920, directly to the right of
        // the 1920 px wide laptop.
        EXPECT_NE(log.find(" geometry=1080x1920+1920+0 "), std::string::npos) << c.name << "\n" << log;
        QTest::keyClick(test, Qt::Key_Escape);
        test::settle();
        // Runs are added to the same log, so without this the next row could find its words in an
        // entry of the row before.
        std::remove(kTouchTestLogName);
        expectOnlyReads(w.controller, c.name);
    }
}

// Uses no fixture, since FrameScreen skips on a desktop of one screen, and so sets up its own
// settings folder and working directory before the window is made.
TEST(OneScreen, NothingIsAskedAndNothingShown) {
    // The reverse of the fixture's condition: of the two groups, one runs for a given desktop and
    // the other is skipped.
    if (QGuiApplication::screens().size() != 1) {
        GTEST_SKIP() << "a desktop of one screen";
    }
    QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    test::TempWorkDir dir;
    ShownWindow w;
    w.window.setScreenOption(QStringLiteral("2"));  // no such screen: nothing to choose from anyway
    TouchTestScreen* test = w.window.openTouchTest();
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(w.window.frameScreenPrompt(), nullptr);
    // The label says which screen the frame is on, which has no use when there is just one, so it
    // stays hidden even though an option was given.
    EXPECT_FALSE(w.window.labelFrameScreen->isVisible());
    EXPECT_EQ(test->geometry().size(), QGuiApplication::primaryScreen()->geometry().size());
    QTest::keyClick(test, Qt::Key_Escape);
    test::settle();
}

}  // namespace
}  // namespace qv
