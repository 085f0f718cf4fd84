// The touch test as the window opens it: from its button, at the end of a
// calibration and alone (qvctrl --touch-test). Every way out, at every
// stage, gives the window back and leaves the controller untouched: the
// simulator's report log has nothing from the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "device/command_table.h"
#include "diagnostics/touch_test_log.h"
#include "support/child_process.h"
#include "support/device_settle.h"
#include "support/environment.h"
#include "support/shown_window.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/app/main_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/calibration/touch_test_screen.h"

namespace qv {
namespace {

using test::SimulatedController;

using test::isReadCommand;

// The main window on the simulator, polled by hand.
struct ShownWindow : test::ShownWindow {
    // Qt's lastWindowClosed signals counted since this object was built. The main window hides
    // while the test is up, so a count of 0 shows that the handover between the two never looked
    // to Qt like the end of the program.
    int lastWindowClosed = 0;

    // The lambda holds this object's address and the connection has no context object to end it,
    // so it must be cut before the object dies; the destructor does that.
    ShownWindow() {
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [this] { ++lastWindowClosed; });
    }
    // With no receiver named, this drops every connection to the signal, not only this object's.
    // Of two ShownWindows alive together, the survivor would stop counting once the other is
    // destroyed.
    ~ShownWindow() { QObject::disconnect(qApp, &QGuiApplication::lastWindowClosed, nullptr, nullptr); }

    // What is left once the test has gone: no dialog but the window.
    std::vector<std::string> otherWindowsShown() {
        // A widget released with deleteLater stays among the top-level widgets until its deferred
        // delete is delivered. Delivering them here keeps a dialog that is already on its way out
        // from being reported.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<std::string> shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Hidden top-level widgets don't count. The class name is kept so that a failure can
            // say which window stayed.
            if (widget->isVisible() && widget != &window) shown.push_back(widget->metaObject()->className());
        }
        return shown;
    }
};

// Fixture with a hand-driven clock, so that holds take no real time. A test that uses holdTarget
// must first pass this clock to the screen with setClock, or the screen won't see the time go by.
class TouchTestWindow : public ::testing::Test {
public:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its own
        // settings folder.
        ASSERT_TRUE(settingsFolder.isValid());
        // The path is process-wide and applies to QSettings objects made after this call, so it
        // has to be set before a test builds its window.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder.path());
    }

    // One press, held, where the screen's current target is.
    void holdTarget(TouchTestScreen& test) {
        // The current target serves as an index, so call this only in the Targets stage; the
        // callers that loop check the stage before each hold.
        const ScreenPoint target = test.targets()[static_cast<std::size_t>(test.currentTarget())];
        const double r = test.devicePixelRatioF();
        // Targets are in device pixels and mouse events in logical ones. At a ratio of 1.5, a
        // target at x = 300 is pressed at x = 200.
        const QPoint at(qRound(target.x / r), qRound(target.y / r));
        mouse(test, QEvent::MouseButtonPress, at);
        // The clock moves by exactly the hold time while the button is down, then checkHold looks
        // at it. Releasing first would end the press with no time passed.
        clock += TouchTestScreen::kHoldMs;
        test.checkHold();
        mouse(test, QEvent::MouseButtonRelease, at);
    }
    // Static, so that the stage lambdas can call it without capturing the fixture.
    static void mouse(QWidget& widget, QEvent::Type type, QPoint at) { test::sendMouse(widget, type, at); }

    test::TempWorkDir dir;
    QTemporaryDir settingsFolder;
    // Milliseconds, moved only by holdTarget. The value carries on from one case to the next
    // within a test.
    qint64 clock = 0;
};

// Runs each of the five stages against each of the four ways out, 20 cases, every one on a new
// window and simulator so that an unplug in one can't affect the next.
TEST_F(TouchTestWindow, EveryWayOutAtEveryStageGivesTheWindowBackAndSendsNothing) {
    const struct {
        const char* name;
        std::function<void(TouchTestWindow&, TouchTestScreen&)> reach;
        // The stage that reach must end in. It is asserted before leaving, so a way out is never
        // judged from the wrong stage.
        TouchTestScreen::Stage stage;
    } stages[] = {
        {"at the first target", [](TouchTestWindow&, TouchTestScreen&) {}, TouchTestScreen::Stage::Targets},
        {"half way, a finger down",
         [](TouchTestWindow& t, TouchTestScreen& s) {
             for (int k = 0; k < 4; ++k) t.holdTarget(s);
             // This press has no release: the way out is taken with the button still down.
             mouse(s, QEvent::MouseButtonPress, QPoint(30, 30));
         },
         TouchTestScreen::Stage::Targets},
        {"drawing a line",
         [](TouchTestWindow& t, TouchTestScreen& s) {
             while (s.stage() == TouchTestScreen::Stage::Targets) t.holdTarget(s);
             const GuideLine& g = s.guides()[0];
             const double r = s.devicePixelRatioF();
             mouse(s, QEvent::MouseButtonPress, QPoint(qRound(g.from.x / r), qRound(g.from.y / r)));
             // Half way along in x, at the height of the start: a line from x = 100 to x = 900 is
             // drawn to x = 500 at a ratio of 1. With no release, the stroke is still open when
             // the test is left.
             mouse(s, QEvent::MouseMove, QPoint(qRound((g.from.x + g.to.x) / 2 / r), qRound(g.from.y / r)));
         },
         TouchTestScreen::Stage::Lines},
        {"at the verdict",
         [](TouchTestWindow& t, TouchTestScreen& s) {
             while (s.stage() == TouchTestScreen::Stage::Targets) t.holdTarget(s);
             // Three clicks pass over the guide lines without drawing on them, and the verdict
             // follows.
             for (int line = 0; line < 3; ++line) QTest::mouseClick(s.nextLineButton, Qt::LeftButton);
         },
         TouchTestScreen::Stage::Results},
        {"drawing freely",
         [](TouchTestWindow&, TouchTestScreen& s) {
             // Free drawing is entered straight from the first target, with no target held.
             QTest::mouseClick(s.freeButton, Qt::LeftButton);
             mouse(s, QEvent::MouseButtonPress, QPoint(50, 50));
             mouse(s, QEvent::MouseMove, QPoint(90, 70));
         },
         TouchTestScreen::Stage::FreeDrawing},
    };
    const struct {
        const char* name;
        std::function<void(ShownWindow&, TouchTestScreen*)> leave;
    } ways[] = {
        {"Escape", [](ShownWindow&, TouchTestScreen* s) { QTest::keyClick(s, Qt::Key_Escape); }},
        {"Close", [](ShownWindow&, TouchTestScreen* s) { QTest::mouseClick(s->closeButton, Qt::LeftButton); }},
        {"the window system's close", [](ShownWindow&, TouchTestScreen* s) { s->windowHandle()->close(); }},
        {"an unplug",
         [](ShownWindow& w, TouchTestScreen*) {
             // Unplugging changes only the simulator; the window finds out through the
             // detectDriverStatus call that follows.
             w.controller.simulator().unplug();
             w.window.detectDriverStatus();
             test::settle();
         }},
    };
    for (const auto& stage : stages) {
        for (const auto& way : ways) {
            const std::string name = std::string(stage.name) + ", " + way.name;
            ShownWindow w;
            ASSERT_TRUE(w.window.shown().present) << name;
            // Drops the requests made while the window started, so that the checks below see only
            // what came after the test was opened.
            w.controller.clearLog();
            QTest::mouseClick(w.window.pushButtonTouchTest, Qt::LeftButton);
            TouchTestScreen* test = w.window.touchTest();
            ASSERT_NE(test, nullptr) << name;
            // Must come before reach, whose holds advance this clock.
            test->setClock([this] { return clock; });
            EXPECT_TRUE(test->isVisible()) << name;
            EXPECT_FALSE(w.window.isVisible()) << name;
            stage.reach(*this, *test);
            ASSERT_EQ(test->stage(), stage.stage) << name;

            way.leave(w, test);
            test::settle();

            // The message is evaluated only when the check fails, and then the list has a first
            // element to show.
            EXPECT_TRUE(w.otherWindowsShown().empty()) << name << ": " << w.otherWindowsShown()[0];
            // The window is asked again because the pointer taken earlier may no longer be valid
            // once the test has been left.
            EXPECT_EQ(w.window.touchTest(), nullptr) << name;
            EXPECT_TRUE(w.window.isVisible()) << name;
            EXPECT_EQ(w.lastWindowClosed, 0) << name;
            for (int code : w.controller.requestCodes()) {
                EXPECT_TRUE(isReadCommand(code)) << name << ": 0x" << std::hex << code << " reached the controller";
            }
            // The test reads where the controller itself puts the touches, and nothing else.
            if (std::string(way.name) != "an unplug") {
                // The unplug case is left out because it polls the window as well, which may add
                // other reads; the loop above still holds it to reads. An empty log passes both
                // loops.
                for (int code : w.controller.requestCodes()) {
                    EXPECT_EQ(code, 0x51) << name;
                }
            }
            EXPECT_TRUE(w.controller.simulator().settings().touchOutput) << name;
            EXPECT_FALSE(w.controller.simulator().calibrating()) << name;
        }
    }
}

TEST_F(TouchTestWindow, TheLogNamesTheControllerAsTheWindowShowsIt) {
    ShownWindow w;
    const ControllerSnapshot shown = w.window.shown();
    ASSERT_TRUE(shown.present);
    // An empty location would still match below but would prove nothing about the name.
    ASSERT_FALSE(shown.location.empty());
    QTest::mouseClick(w.window.pushButtonTouchTest, Qt::LeftButton);
    TouchTestScreen* test = w.window.touchTest();
    ASSERT_NE(test, nullptr);
    test->setClock([this] { return clock; });
    // Chosen before the first hold. With this choice the last target ends the test, so the loop
    // below leaves the log already written.
    test->gridBox->setCurrentIndex(2);  // targets only
    while (test->stage() == TouchTestScreen::Stage::Targets) holdTarget(*test);
    ASSERT_TRUE(test->logWritten());
    const std::string log = dir.readFile(kTouchTestLogName);
    // Built from the snapshot taken before the click. User version 1.2 and core version 3.4 give
    // "firmware=U1.2+C3.4 screen=".
    const std::string controller = "location=" + shown.location + " product=" + shown.productLine +
                                   shown.productRelease + " firmware=U" + std::to_string(shown.userVersionMajor) +
                                   "." + std::to_string(shown.userVersionMinor) + "+C" +
                                   std::to_string(shown.coreVersionMajor) + "." +
                                   std::to_string(shown.coreVersionMinor) + " screen=";
    EXPECT_NE(log.find(controller), std::string::npos) << log;
    EXPECT_NE(log.find(test::platformText(" result=pass\n")), std::string::npos) << log;
    QTest::mouseClick(test->closeButton, Qt::LeftButton);
    EXPECT_TRUE(w.window.isVisible());
}

TEST_F(TouchTestWindow, OfferedOnceTheCalibrationHasStoredItsArea) {
    const struct {
        const char* name;
        std::function<void(CalibrateArea*)> answer;
        bool testOpens;
    } answers[] = {
        {"Touch test", [](CalibrateArea* a) { QTest::mouseClick(a->touchTestButton, Qt::LeftButton); }, true},
        {"Done", [](CalibrateArea* a) { QTest::mouseClick(a->doneButton, Qt::LeftButton); }, false},
        {"Escape", [](CalibrateArea* a) { QTest::keyClick(a, Qt::Key_Escape); }, false},
        {"closing", [](CalibrateArea* a) { a->close(); }, false},
    };
    for (const auto& answer : answers) {
        ShownWindow w;
        CalibrateArea* area = w.window.calibrateArea;
        // A fixed desktop and orientation, which the touch test must take over: both values are
        // checked again on its screen.
        area->setDesktopSource([] { return QRect(0, 0, 1920, 1080); });
        area->setOrientationSource([] { return 1; });
        QTest::mouseClick(w.window.pushButtonCalib, Qt::LeftButton);
        test::settle();
        // With the timer stopped, the calibration advances only through the rePaint calls below,
        // at most 200 of them, so one that never finishes fails the assertion instead of hanging.
        area->refreshTimer->stop();
        for (int tick = 0; tick < 200 && !area->offeringTouchTest(); ++tick) {
            area->rePaint();
            test::settle();
        }
        ASSERT_TRUE(area->offeringTouchTest()) << answer.name;
        EXPECT_TRUE(area->isVisible()) << answer.name;
        EXPECT_FALSE(area->quitButton->isVisible()) << answer.name;
        EXPECT_FALSE(w.controller.simulator().calibrating()) << answer.name << ": the area is stored first";
        EXPECT_TRUE(w.controller.simulator().settings().touchOutput) << answer.name;
        // The calibration's own requests are dropped here, so the empty log expected at the end
        // covers only the answer and what follows it.
        w.controller.clearLog();

        answer.answer(area);
        test::settle();
        EXPECT_FALSE(area->isVisible()) << answer.name;
        EXPECT_FALSE(area->offeringTouchTest()) << answer.name;
        TouchTestScreen* test = w.window.touchTest();
        // The test must open for the one answer that asks for it and for none of the others.
        EXPECT_EQ(test != nullptr, answer.testOpens) << answer.name;
        if (test != nullptr) {
            // On the calibration's desktop and orientation.
            EXPECT_TRUE(test->isVisible());
            EXPECT_FALSE(w.window.isVisible());
            // The source gives logical pixels and the screen reports device pixels: at a ratio of
            // 2 this is 3840 by 2160.
            EXPECT_EQ(test->screenPixels(), QSize(1920, 1080) * test->devicePixelRatioF());
            EXPECT_EQ(test->rotation(), 1);
            // Leaving the test here brings all four answers to the same state, so the checks below
            // apply to each.
            QTest::keyClick(test, Qt::Key_Escape);
            test::settle();
        }
        EXPECT_TRUE(w.otherWindowsShown().empty()) << answer.name;
        EXPECT_TRUE(w.window.isVisible()) << answer.name;
        EXPECT_EQ(w.lastWindowClosed, 0) << answer.name;
        EXPECT_TRUE(w.controller.requestCodes().empty()) << answer.name;
        // The screen serves the next calibration, with its own controls.
        QTest::mouseClick(w.window.pushButtonCalib, Qt::LeftButton);
        test::settle();
        EXPECT_TRUE(area->quitButton->isVisible()) << answer.name;
        EXPECT_FALSE(area->touchTestButton->isVisible()) << answer.name;
        // Ends the second calibration before the window is destroyed.
        area->calStop();
        test::settle();
    }
}

// qvctrl --touch-test: no window comes back, and the test's end is the
// program's, with the outcome as its code.
TEST_F(TouchTestWindow, AloneNothingComesBackAndItsEndIsTheOutcome) {
    ShownWindow w;
    w.window.hide();
    // The test is the only visible window here, so closing it would otherwise make Qt quit the
    // application the tests run in. The setting is global and is put back below.
    QApplication::setQuitOnLastWindowClosed(false);
    TouchTestScreen* test = w.window.openTouchTest(true);
    ASSERT_NE(test, nullptr);
    // Not the outcome expected below, so a signal that never arrives fails the check.
    int ended = -1;
    QObject::connect(test, &TouchTestScreen::ended, [&ended](int outcome) { ended = outcome; });
    QTest::keyClick(test, Qt::Key_Escape);
    test::settle();
    QApplication::setQuitOnLastWindowClosed(true);
    EXPECT_EQ(ended, TouchTestScreen::NotFinished);
    EXPECT_FALSE(w.window.isVisible());
    EXPECT_TRUE(w.otherWindowsShown().empty());
}

#ifdef QVCTRL_SIM_EXECUTABLE
// The real program on a controller of qvctrl-sim: it runs the test alone and
// ends with it when the controller is unplugged (exit 2: no verdict), as a
// second start does at once; the service's report log has no write from it.
TEST_F(TouchTestWindow, TheProgramAloneEndsWithTheTest) {
    const std::string socket = dir.path() + "/sim.sock";
    const std::string reports = dir.path() + "/reports.log";
    test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, {"--socket", socket, "--report-log", reports, "qvb-r3"}, {});
    // The tool is started only once the service reports its one controller; earlier it might find
    // none.
    ASSERT_TRUE(service.waitForOutput("READY socket=" + socket + " controllers=1\n"));
    QDir(QString::fromStdString(dir.path())).mkpath(QStringLiteral("tmp"));
    test::ChildProcess tool(QVCTRL_EXECUTABLE, {"--touch-test"},
                            {"QT_QPA_PLATFORM=offscreen", "QVCTRL_DEVICE=shared:" + socket, "TMPDIR=" + dir.path() + "/tmp"});
    // Up once its start-up log is written (the controller was found).
    for (int wait = 0; wait < 1000 && !QFile::exists(QStringLiteral("Rvn.log")) && tool.running(); ++wait) {
        // At most 1000 waits of 20 ms, about 20 seconds; the loop also stops as soon as the
        // program exits.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(QFile::exists(QStringLiteral("Rvn.log")));
    ASSERT_TRUE(tool.running()) << "the test is open: the program waits for it";
    // A second start while one runs tests nothing: no verdict.
    const test::ChildOutcome second =
        test::ChildProcess(QVCTRL_EXECUTABLE, {"--touch-test"},
                           {"QT_QPA_PLATFORM=offscreen", "QVCTRL_DEVICE=shared:" + socket, "TMPDIR=" + dir.path() + "/tmp"})
            .finish();
    EXPECT_EQ(second.code, TouchTestScreen::NotFinished);
    EXPECT_EQ(test::ChildProcess(QVCTRL_SIM_EXECUTABLE, {"--socket", socket, "unplug", "1"}, {}).finish().code, 0);
    // Nothing else tells the program to stop, so its exit comes from the unplug.
    const test::ChildOutcome ended = tool.finish();
    EXPECT_TRUE(ended.exited) << ended.err;
    EXPECT_EQ(ended.code, TouchTestScreen::NotFinished) << ended.err;
    std::ifstream log(reports);
    int sent = 0;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        std::string client, controller, what, code;
        int clientNumber = 0, controllerNumber = 0;
        // A line counts when it reads as word, number, word, number, "set", code; others are
        // skipped. The code is parsed as hexadecimal, so 51 and 0x51 both give 81.
        if (words >> client >> clientNumber >> controller >> controllerNumber >> what >> code && what == "set") {
            ++sent;
            EXPECT_TRUE(isReadCommand(std::stoi(code, nullptr, 16))) << line;
        }
    }
    // Without this, a log that is missing or in another format would pass the loop with nothing
    // checked.
    EXPECT_GT(sent, 0) << "the window's reads are in the log";
    EXPECT_FALSE(QFile::exists(QString::fromLatin1(kTouchTestLogName))) << "no verdict, no record";
}
#endif

}  // namespace
}  // namespace qv
