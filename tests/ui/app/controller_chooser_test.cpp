// The line under the tabs: which controller the window is on, the others
// to choose from (in its loader, held by another program), a choice read
// whole from the chosen one; --device, also for the real program.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QScrollBar>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <vector>

#include "cli/cli.h"
#include "support/device_settle.h"
#include "support/json_reader.h"
#include "support/modal_answerer.h"
#include "support/service_bench.h"
#include "support/temp_dir.h"
#include "ui/app/command_line.h"
#include "ui/app/controller_chooser.h"
#include "ui/app/main_dialog.h"
#include "ui/calibration/touch_test_screen.h"
#include "ui/config/param_dialog.h"

namespace qv {
namespace {

using test::ServiceBench;

// As a map's keys, the controllers come in ascending order. The program is named as the service's
// log names it: by default this test, whose window runs in it, and in the last test the real
// program with its process number.
std::vector<int> reached(const ServiceBench& bench, const std::string& program = ServiceBench::thisProgram()) {
    std::vector<int> controllers;
    for (const auto& [controller, count] : bench.reportsOf(program)) {
        controllers.push_back(controller);
    }
    return controllers;
}

// Goes through the command-line tool as a process of its own, so it adds nothing to what reached()
// counts for this program. A failed call is reported with the tool's error text, and the parse
// goes on with whatever it printed.
test::Json statusOf(const ServiceBench& bench, int controller) {
    const test::ChildOutcome status =
        bench.cli({"--device", "sim-port:" + std::to_string(controller), "status", "--json"});
    EXPECT_EQ(status.code, cli::kOk) << status.err;
    return test::Json::parse(status.out);
}

// "U1.5 + C2.3" from a status document.
QString firmwareOf(const test::Json& status) {
    return QStringLiteral("U%1 + C%2")
        .arg(QString::fromStdString(status["userVersion"].toString()),
             QString::fromStdString(status["coreVersion"].toString()));
}

QStringList lines(const ControllerChooser* chooser) {
    QStringList texts;
    for (int k = 0; k < chooser->count(); ++k) {
        texts << chooser->itemText(k);
    }
    return texts;
}

// qvctrl-sim hold N, until the test ends.
struct Holder {
    // Starts the holder and waits for its "HELD " output, since a window that looks earlier could
    // still get the controller. `held` stays false if that output does not come, so each test
    // asserts it before going on.
    Holder(const ServiceBench& bench, int controller)
        : process(QVCTRL_SIM_EXECUTABLE, {"--socket", bench.socket(), "hold", std::to_string(controller)}, {}) {
        held = process.waitForOutput("HELD ");
    }
    std::string name() const { return "qvctrl-sim (process " + std::to_string(process.pid()) + ")"; }
    test::ChildProcess process;
    bool held = false;
};

// A test makes a bench in `dir`, opens a window on one of its controllers with windowOn() and then
// drives it with poll(). Since `dir` is a member, the folder lasts longer than the bench and
// window in the test body.
class ControllerChoice : public ::testing::Test {
protected:
    std::unique_ptr<MainDialog> windowOn(const std::string& device) {
        // Called before the constructor so that the new window already knows which controller it
        // is to be on; the empty string names none, and the window then takes the first.
        startOnController(device);
        auto window = std::make_unique<MainDialog>();
        test::settle();
        // Stopped so that counts of reports can be compared: a poll on the timer's own time would
        // add reports between two readings of the log.
        window->pollTimer()->stop();
        poll(*window);
        return window;
    }
    static void poll(MainDialog& window) {
        window.detectDriverStatus();
        test::settle();
    }
    test::TempWorkDir dir;
};

TEST_F(ControllerChoice, TheLineListsTheBenchAndAChoiceIsReadWholeFromTheChosenOne) {
    ServiceBench bench(dir.path(), {"qvb-r2", "qvb-r3", "loader", "qvm-r1"});
    ASSERT_TRUE(bench.ready());
    const test::Json first = statusOf(bench, 1);
    const test::Json second = statusOf(bench, 2);
    Holder holder(bench, 4);
    ASSERT_TRUE(holder.held);
    test::ModalAnswerer answerer;
    const std::unique_ptr<MainDialog> window = windowOn(std::string());
    ASSERT_TRUE(window->shown().present);
    ControllerChooser* chooser = window->comboBoxController;
    EXPECT_EQ(chooser->currentText(), QStringLiteral("QVBR2 at sim-port:1: ") + firmwareOf(first));
    EXPECT_EQ(reached(bench), std::vector<int>{1}) << "nothing but its own until the list is opened";

    // Here the others are read for the first time, which is why the check of reached() stands
    // before it.
    window->listControllers();
    test::settle();
    EXPECT_EQ(lines(chooser), (QStringList{QStringLiteral("QVBR2 at sim-port:1: ") + firmwareOf(first),
                                           QStringLiteral("QVBR3 at sim-port:2: ") + firmwareOf(second),
                                           QStringLiteral("QVBR3 at sim-port:3: in its loader"),
                                           QStringLiteral("sim-port:4: held by ") +
                                               QString::fromStdString(holder.name())}));
    EXPECT_EQ(chooser->currentIndex(), 0);
    EXPECT_EQ(bench.setsOf(ServiceBench::thisProgram(), 4), std::vector<std::string>{}) << "a held one is left";

    // The About tab first shows the first controller, then the second: each
    // value from the one controller the line names.
    window->tabWidget->setCurrentIndex(3);
    // Counted after the list was read, because that reading may send reports to the first
    // controller too. From here its count must stand still.
    const std::map<int, int> before = bench.reportsOf(ServiceBench::thisProgram());
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // test emits it for row 1, the second controller.
    emit chooser->activated(1);
    test::settle();
    // Polls after the choice have to go to the second controller as well; one to the first would
    // raise its count.
    for (int tick = 0; tick < 2; ++tick) {
        poll(*window);
    }
    EXPECT_EQ(chooser->currentText(), QStringLiteral("QVBR3 at sim-port:2: ") + firmwareOf(second));
    EXPECT_EQ(window->label_product_name->text(), QStringLiteral("QVBR3"));
    EXPECT_EQ(window->labelFirmwareVersion->text(), firmwareOf(second));
    EXPECT_EQ(window->labelTouchPoints->text(), QString::number(second["touchPoints"].toInt()));
    // RX is the Y count and TX the X count: a controller with sensorCountX 80 and sensorCountY 45
    // shows "RX:45 TX:80".
    EXPECT_EQ(window->labelLayout->text(), QStringLiteral("RX:%1 TX:%2")
                                               .arg(second["sensorCountY"].toInt())
                                               .arg(second["sensorCountX"].toInt()));
    EXPECT_EQ(window->label_ID->text(), QString::fromStdString(second["info"].toString()));
    const std::map<int, int> after = bench.reportsOf(ServiceBench::thisProgram());
    EXPECT_EQ(after.at(1), before.at(1)) << "nothing more to the first one once the second is chosen";
    EXPECT_EQ(after.count(4), 0u);
    EXPECT_TRUE(answerer.boxes.empty());
}

// Opened the first time, the list is read while it is already up: it grows
// to show every line read, not a strip of one line with a scroll arrow.
TEST_F(ControllerChoice, TheListOpenedTheFirstTimeShowsEveryLineRead) {
    ServiceBench bench(dir.path(), {"qvb-r2", "qvb-r3", "qvb-r3", "loader"});
    ASSERT_TRUE(bench.ready());
    const std::unique_ptr<MainDialog> window = windowOn(std::string());
    ASSERT_TRUE(window->shown().present);
    ControllerChooser* chooser = window->comboBoxController;
    ASSERT_EQ(chooser->count(), 1);
    chooser->showPopup();
    test::settle();
    // settle() is followed by one more pass of the event loop, for layout events that the longer
    // list may have posted.
    QApplication::processEvents();
    ASSERT_EQ(chooser->count(), 4);
    QAbstractItemView* list = chooser->view();
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(list->verticalScrollBar()->isVisible()) << "a strip with a scroll arrow";
    // The hidden scroll bar alone is not enough: the view must have room for four rows, so with
    // rows of 20 pixels at least 80.
    EXPECT_GE(list->viewport()->height(), 4 * list->sizeHintForRow(0));
    for (int row = 0; row < chooser->count(); ++row) {
        EXPECT_FALSE(chooser->itemText(row).contains(QStringLiteral("not read"))) << chooser->itemText(row).toStdString();
    }
    chooser->hidePopup();
}

TEST_F(ControllerChoice, AControllerInItsLoaderSaysSoAndOffersToFinishTheUpdate) {
    ServiceBench bench(dir.path(), {"qvb-r3", "loader"});
    ASSERT_TRUE(bench.ready());
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:2");
    ASSERT_TRUE(window->shown().present);
    EXPECT_TRUE(window->shown().inLoader());
    EXPECT_EQ(window->comboBoxController->currentText(), QStringLiteral("QVBR3 at sim-port:2: in its loader"));
    EXPECT_EQ(window->labelFPS->text(), QStringLiteral("in its loader"));
    EXPECT_FALSE(window->checkBoxEnableUSB->isChecked()) << "a loader gives no touches";
    EXPECT_FALSE(window->checkBoxEnableUSB->isEnabled());
    // Each row is a tab, a label on it and the text expected there. The tab is selected before its
    // label is read, so the text is checked as a user would see it.
    const struct {
        int tab;
        QLabel* label;
        const char* text;
    } shown[] = {
        {2, window->labelUart, "Disabled"},
        {3, window->label_product_name, "QVBR3"},
        {3, window->labelFirmwareVersion, "in its loader"},
        {3, window->labelTouchPoints, "N/A"},
        {3, window->labelLayout, "N/A"},
    };
    for (const auto& s : shown) {
        window->tabWidget->setCurrentIndex(s.tab);
        EXPECT_EQ(s.label->text(), QString::fromLatin1(s.text)) << s.label->objectName().toStdString();
    }
    window->tabWidget->setCurrentIndex(1);
    poll(*window);
    EXPECT_EQ(window->pBUpdate->text(), QStringLiteral("Download Firmware"));
    EXPECT_TRUE(window->pBUpdate->isEnabled());
    // Nothing but reads reached the loader (no filter written to it).
    for (const std::string& code : bench.setsOf(ServiceBench::thisProgram(), 2)) {
        EXPECT_EQ(code, "0x5D") << "only its identity is read";
    }
    EXPECT_EQ(reached(bench), std::vector<int>{2});
}

TEST_F(ControllerChoice, AHeldControllerNamesItsHolderAndComesBackWhenFree) {
    ServiceBench bench(dir.path(), {"qvb-r2", "qvb-r3"});
    ASSERT_TRUE(bench.ready());
    test::ModalAnswerer answerer;
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:2");
    ASSERT_TRUE(window->shown().present);
    {
        // Lives in this block alone: its end stops the holding process and frees the controller
        // for the poll that follows.
        Holder holder(bench, 2);
        ASSERT_TRUE(holder.held);
        poll(*window);
        EXPECT_FALSE(window->shown().present);
        const QString held = QStringLiteral("held by ") + QString::fromStdString(holder.name());
        EXPECT_EQ(window->comboBoxController->currentText(), QStringLiteral("sim-port:2: ") + held);
        EXPECT_TRUE(window->groupBox->toolTip().contains(QString::fromStdString(holder.name())));
        ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return !answerer.boxes.empty(); }));
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Controller busy"));
        EXPECT_TRUE(answerer.boxes[0].text.contains(QString::fromStdString(holder.name())));
    }
    poll(*window);
    EXPECT_TRUE(window->shown().present);
    // The "U" begins the firmware text, which a held, missing or loader-bound controller does not
    // show, so the prefix proves that its version is shown again.
    EXPECT_TRUE(window->comboBoxController->currentText().startsWith(QStringLiteral("QVBR3 at sim-port:2: U")));
    EXPECT_EQ(reached(bench), std::vector<int>{2});
}

TEST_F(ControllerChoice, ADeviceThatIsNotThereIsSaidAndNoOtherIsUsed) {
    ServiceBench bench(dir.path(), {"qvb-r2", "qvb-r3"});
    ASSERT_TRUE(bench.ready());
    test::ModalAnswerer answerer;
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:9");
    for (int tick = 0; tick < 3; ++tick) {
        poll(*window);
    }
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return !answerer.boxes.empty(); }));
    // Three polls have missed the controller by now, and windowOn() made one more, yet the message
    // is given once.
    EXPECT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Controller not found"));
    EXPECT_TRUE(answerer.boxes[0].text.startsWith(QStringLiteral("No supported controller is connected at sim-port:9")))
        << answerer.boxes[0].text.toStdString();
    EXPECT_FALSE(window->shown().present);
    EXPECT_EQ(window->comboBoxController->currentText(), QStringLiteral("sim-port:9: not connected"));
    EXPECT_EQ(reached(bench), std::vector<int>{});
    // Stronger than the empty reached(): a client that opened a controller without sending a
    // report would show here.
    EXPECT_TRUE(bench.clientsOf(ServiceBench::thisProgram()).empty()) << "not even claimed";
}

// qvctrl --touch-test --device of nothing: said in the words of that mode
// (it has no line to choose another in), and logged for that controller.
TEST_F(ControllerChoice, TheTouchTestAloneSaysAMissingDeviceInItsOwnWordsAndLogsIt) {
    ServiceBench bench(dir.path(), {"qvb-r2", "qvb-r3"});
    ASSERT_TRUE(bench.ready());
    test::ModalAnswerer answerer;
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:9");
    TouchTestScreen* touchTest = window->openTouchTest(true);
    ASSERT_NE(touchTest, nullptr);
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return !answerer.boxes.empty(); }));
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Controller not found"));
    EXPECT_TRUE(answerer.boxes[0].text.endsWith(
        QStringLiteral("The touch test works on sim-port:9 only: it waits for it there and uses no other controller.")))
        << answerer.boxes[0].text.toStdString();
    EXPECT_FALSE(answerer.boxes[0].text.contains(QStringLiteral("line under the tabs")));
    // A clock the test moves itself, so holding each target takes no real time. The screen reaches
    // this local by reference through the lambda, so the local must last as long as the screen
    // asks for the time.
    qint64 clock = 0;
    touchTest->setClock([&clock] { return clock; });
    touchTest->gridBox->setCurrentIndex(2);  // targets only
    // Goes on until the last target is done and the stage changes; the targets are asked for again
    // in each round, as the current one moves on.
    while (touchTest->stage() == TouchTestScreen::Stage::Targets) {
        const ScreenPoint target = touchTest->targets()[static_cast<std::size_t>(touchTest->currentTarget())];
        // Targets are in physical pixels and mouse events in logical ones: at a ratio of 1.5 a
        // target at x = 300 is pressed at 200.
        const QPoint at(qRound(target.x / touchTest->devicePixelRatioF()), qRound(target.y / touchTest->devicePixelRatioF()));
        QTest::mousePress(touchTest, Qt::LeftButton, {}, at);
        // The press is timed at the old clock value. Moving on by the full kHoldMs before
        // checkHold() makes the hold long enough, and the release comes after it so that the
        // target already counts.
        clock += TouchTestScreen::kHoldMs;
        touchTest->checkHold();
        QTest::mouseRelease(touchTest, Qt::LeftButton, {}, at);
    }
    // The log has its line when the last target is done, before Escape closes the screen. Without
    // a controller, product and firmware are "none", but the location asked for is kept.
    EXPECT_NE(dir.readFile("touch test.log").find(" touch test location=sim-port:9 product=none firmware=none "),
              std::string::npos)
        << dir.readFile("touch test.log");
    QTest::keyClick(touchTest, Qt::Key_Escape);
    test::settle();
    EXPECT_EQ(reached(bench), std::vector<int>{});
}

// A step made for the controller a view was opened on is refused once the
// link takes another: it fails as without a controller, and reaches none.
TEST_F(ControllerChoice, AStepForAnotherControllerThanTheOneOpenIsRefused) {
    ServiceBench bench(dir.path(), {"qvb-r2", "qvb-r3"});
    ASSERT_TRUE(bench.ready());
    test::ModalAnswerer answerer;
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:1");
    // Opened while the link is on controller 1, which ties the dialog's later download to that
    // controller.
    ParamDialog dialog;
    test::settle();
    window->chooseController("sim-port:2");
    test::settle();
    ASSERT_EQ(window->shown().productLine + window->shown().productRelease, "QVBR3");
    // Taken after the switch, so the sets the window itself made on both controllers while
    // changing over are already in them and the click alone is measured.
    const std::vector<std::string> firstBefore = bench.setsOf(ServiceBench::thisProgram(), 1);
    const std::vector<std::string> secondBefore = bench.setsOf(ServiceBench::thisProgram(), 2);
    QTest::mouseClick(dialog.downloadButton, Qt::LeftButton);
    test::settle();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return !answerer.boxes.empty(); }));
    EXPECT_TRUE(answerer.boxes[0].text.startsWith(QStringLiteral("The parameters were not sent")));
    // Both are compared: the first shows that the link was not turned back for the step, the
    // second that the step did not land on the new controller.
    EXPECT_EQ(bench.setsOf(ServiceBench::thisProgram(), 1), firstBefore);
    EXPECT_EQ(bench.setsOf(ServiceBench::thisProgram(), 2), secondBefore);
}

TEST(WindowOptions, DeviceAndHelpAmongTheToolkitsOwn) {
    // The toolkit's own words such as -platform offscreen are passed over. A missing and an empty
    // value are both errors. On a second --device the first value stays and the error is set, even
    // when both name the same controller.
    const struct {
        std::vector<const char*> args;
        std::string device;
        bool help;
        bool error;
    } cases[] = {
        {{"qvctrl"}, "", false, false},
        {{"qvctrl", "--device", "usb:1-2"}, "usb:1-2", false, false},
        {{"qvctrl", "-platform", "offscreen", "--device", "/dev/hidraw3"}, "/dev/hidraw3", false, false},
        {{"qvctrl", "--device=sim-port:2", "-style", "fusion"}, "sim-port:2", false, false},
        {{"qvctrl", "--help"}, "", true, false},
        {{"qvctrl", "--device"}, "", false, true},
        {{"qvctrl", "--device", ""}, "", false, true},
        {{"qvctrl", "--device="}, "", false, true},
        {{"qvctrl", "--device", "sim-port:2", "--device", "sim-port:3"}, "sim-port:2", false, true},
        {{"qvctrl", "--device=sim-port:2", "--device", "sim-port:2"}, "sim-port:2", false, true},
    };
    for (const auto& c : cases) {
        const WindowOptions options = parseWindowOptions(static_cast<int>(c.args.size()), c.args.data());
        const std::string said = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(options.device, c.device) << said;
        EXPECT_EQ(options.screen, "") << said;
        EXPECT_EQ(options.help, c.help) << said;
        EXPECT_EQ(!options.error.empty(), c.error) << said;
    }
}

TEST(WindowOptions, TheFramesScreenOnceByNameOrNumber) {
    // The error texts are compared whole here, so an empty string stands for no error. Both forms,
    // "--screen 2" and "--screen=2", share the texts.
    const struct {
        std::vector<const char*> args;
        std::string screen;
        std::string error;
    } cases[] = {
        {{"qvctrl", "--screen", "2"}, "2", ""},
        {{"qvctrl", "--screen=HDMI-1", "--touch-test"}, "HDMI-1", ""},
        {{"qvctrl", "--device", "sim-port:1", "--screen", "DP-2"}, "DP-2", ""},
        {{"qvctrl", "--screen"}, "", "--screen needs the name or the number of a screen"},
        {{"qvctrl", "--screen", ""}, "", "--screen needs the name or the number of a screen"},
        {{"qvctrl", "--screen="}, "", "--screen needs the name or the number of a screen"},
        {{"qvctrl", "--screen", "2", "--screen", "1"}, "2", "--screen is given twice"},
        {{"qvctrl", "--screen=1", "--screen=1"}, "1", "--screen is given twice"},
    };
    for (const auto& c : cases) {
        const WindowOptions options = parseWindowOptions(static_cast<int>(c.args.size()), c.args.data());
        const std::string said = c.args[1] + std::string(c.args.size() > 2 ? " ..." : "");
        EXPECT_EQ(options.screen, c.screen) << said;
        EXPECT_EQ(options.error, c.error) << said;
    }
}

// Without a display the window says so and ends with 2 rather than being
// aborted by the toolkit; a platform that needs none, or one named, goes on.
TEST(WindowOptions, ADisplayIsMissingOnlyWhereTheToolkitWouldLookForOne) {
    // The three environment values of a start: null is a variable that is not set, "" one that is
    // set to nothing, and both are treated the same.
    struct Case {
        std::vector<const char*> args;
        const char* platform;
        const char* display;
        const char* wayland;
        bool missing;
    };
    // xcb needs DISPLAY, so naming it does not help, while offscreen does without one. A -platform
    // among the words also settles the matter, in either spelling.
    const Case cases[] = {
        {{"qvctrl"}, nullptr, nullptr, nullptr, true},
        {{"qvctrl"}, "", "", "", true},
        {{"qvctrl", "--touch-test"}, nullptr, nullptr, nullptr, true},
        {{"qvctrl"}, "xcb", nullptr, nullptr, true},
        {{"qvctrl"}, nullptr, ":0", nullptr, false},
        {{"qvctrl"}, nullptr, nullptr, "wayland-0", false},
        {{"qvctrl"}, "offscreen", nullptr, nullptr, false},
        {{"qvctrl"}, "wayland", nullptr, nullptr, false},
        {{"qvctrl", "-platform", "offscreen"}, nullptr, nullptr, nullptr, false},
        {{"qvctrl", "-platform=vnc"}, nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        // The values are handed in, so the result does not depend on the environment the tests run
        // in.
        const std::string why = missingDisplay(static_cast<int>(c.args.size()), c.args.data(), c.platform,
                                               c.display, c.wayland);
        EXPECT_EQ(!why.empty(), c.missing) << c.args.back() << " platform=" << (c.platform ? c.platform : "-")
                                           << " display=" << (c.display ? c.display : "-");
    }
}

TEST_F(ControllerChoice, WithoutADisplayTheWindowSaysSoAndEnds) {
    // Set to nothing, which overrides what the child would inherit, such as an offscreen platform
    // set for the test run.
    const std::vector<std::string> none = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    // The missing display comes before a complaint about the words: even an unknown option ends
    // with this message and 2.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--touch-test"}, {"--bogus"}}) {
        const test::ChildOutcome outcome = test::ChildProcess(QVCTRL_EXECUTABLE, args, none).finish();
        const std::string said = args.empty() ? "(none)" : args.front();
        // A toolkit that aborts ends the child by a signal, so `exited` tells an orderly end from
        // that.
        EXPECT_TRUE(outcome.exited) << said << ": signal " << outcome.signal;
        EXPECT_EQ(outcome.code, 2) << said;
        EXPECT_NE(outcome.err.find("no display to open the window on"), std::string::npos) << said << outcome.err;
    }
}

// The real program: --help without a display, a bad --device refused, and
// --device on a bench of two, whose report log shows it on that one only.
TEST_F(ControllerChoice, TheRealProgramWithDevice) {
    const test::ChildOutcome help = test::ChildProcess(QVCTRL_EXECUTABLE, {"--help"}, {}).finish();
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: qvctrl [--device PATH|LOCATION]"), std::string::npos) << help.out;
    // Without a display at all: the toolkit is not started for either.
    for (const char* word : {"--help", "--version"}) {
        const test::ChildOutcome answer =
            test::ChildProcess(QVCTRL_EXECUTABLE, {word}, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="}).finish();
        EXPECT_TRUE(answer.exited) << word << ": signal " << answer.signal;
        EXPECT_EQ(answer.code, 0) << word << ": " << answer.err;
    }
    const test::ChildOutcome version = test::ChildProcess(QVCTRL_EXECUTABLE, {"--version"}, {}).finish();
    EXPECT_EQ(version.out.rfind("qvctrl ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
    const test::ChildOutcome bad = test::ChildProcess(QVCTRL_EXECUTABLE, {"--device"}, {}).finish();
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--device needs the path or the location of a controller"), std::string::npos);

    ServiceBench bench(dir.path(), {"qvb-r2", "qvb-r3"});
    ASSERT_TRUE(bench.ready());
    test::makeFolder(dir.path() + "/tmp");
    std::vector<std::string> environment = bench.environment();
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("TMPDIR=" + dir.path() + "/tmp");  // its single-instance key alone
    test::ChildProcess window(QVCTRL_EXECUTABLE, {"--device", "sim-port:2"}, environment);
    // The log names a client by program and process number, which tells this window from the
    // test's own program and from other runs.
    const std::string program = "qvctrl (process " + std::to_string(window.pid()) + ")";
    // Its start-up log, then polls: more reports than the start's.
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return QFile::exists(QStringLiteral("Rvn.log")); }));
    // The map is a fresh copy at each call, and [2] gives 0 when nothing has reached controller 2
    // yet, so the count can be taken at any moment.
    const int atStart = bench.reportsOf(program)[2];
    // With 10 reports at the start it waits for the 13th.
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return bench.reportsOf(program)[2] > atStart + 2; }));
    // Two polls of its timer after the start's.
    const auto polls = [&] {
        const std::vector<std::string> sets = bench.setsOf(program, 2);
        return std::count(sets.begin(), sets.end(), "0x50");
    };
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return polls() >= 4; }));
    EXPECT_EQ(reached(bench, program), std::vector<int>{2});
    EXPECT_TRUE(window.running());
}

}  // namespace
}  // namespace qv
