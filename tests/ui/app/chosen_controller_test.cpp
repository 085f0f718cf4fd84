// The window on one controller of a bench that qvctrl-sim serves with
// several: whatever happens to its controller (unplugged, replugged, lent to
// qvctrl-cli, updated), the service's report log shows no report of the
// window reaching another controller.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "cli/cli.h"
#include "support/device_settle.h"
#include "support/firmware_image.h"
#include "support/firmware_server.h"
#include "support/json_reader.h"
#include "support/modal_answerer.h"
#include "support/service_bench.h"
#include "support/temp_dir.h"
#include "ui/app/command_line.h"
#include "ui/app/controller_chooser.h"
#include "ui/app/main_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/config/param_dialog.h"
#include "ui/diagnostics/raw_graph.h"
#include "ui/update/server_settings.h"
#include "ui/update/update_threads.h"
#include "update/server_request.h"
#include "update/update_procedure.h"

namespace qv {
namespace {

using test::ServiceBench;

// Three different units, so that a value shown from the wrong one shows.
const std::vector<std::string> kBench = {"qvb-r2", "qvb-r3,loader-delay=0ms", "qvm-r1"};

// The controllers the window's reports reached, whatever their number.
std::vector<int> reached(const ServiceBench& bench) {
    // Builds a list from the keys of the report counts, which come in ascending order, so a test
    // can compare it with a literal such as {2}. The counts span the whole life of the bench's
    // service: one stray report at any moment of a test leaves its controller in the list for
    // good.
    std::vector<int> controllers;
    for (const auto& [controller, count] : bench.reportsOf(ServiceBench::thisProgram())) {
        controllers.push_back(controller);
    }
    return controllers;
}

// Asks through the command-line tool, a separate process, so its reports are logged under another
// program and do not disturb what reached() says of the window. The exit code is checked with
// EXPECT because gtest's fatal ASSERT needs a function that returns void.
test::Json statusOf(const ServiceBench& bench, int controller) {
    const test::ChildOutcome status =
        bench.cli({"--device", "sim-port:" + std::to_string(controller), "status", "--json"});
    EXPECT_EQ(status.code, cli::kOk) << status.err;
    return test::Json::parse(status.out);
}

// Each test makes its own bench under `dir`, then a window, and moves the window on by hand with
// poll(). `dir` is a member, so it outlives the bench and the window that a test body declares.
class ChosenController : public ::testing::Test {
protected:
    // The window as `qvctrl --device DEVICE` opens it, polled by hand.
    std::unique_ptr<MainDialog> windowOn(const std::string& device) {
        // The choice is made before the window is built, so its first look for a controller
        // already goes by it; an empty string leaves the choice to the window, which takes the
        // first found.
        startOnController(device);
        auto window = std::make_unique<MainDialog>();
        test::settle();
        // With the timer stopped, a test decides when the window polls; the calibration case where
        // no poll sees the unplug depends on it.
        window->pollTimer()->stop();
        poll(*window);
        return window;
    }
    static void poll(MainDialog& window) {
        window.detectDriverStatus();
        test::settle();
    }
    static std::string productShown(const MainDialog& window) {
        return window.shown().productLine + window.shown().productRelease;
    }

    test::TempWorkDir dir;
};

TEST_F(ChosenController, TheFirstFoundIsKeptThroughItsUnplug) {
    ServiceBench bench(dir.path(), {"qvb-r2", "qvb-r3"});
    ASSERT_TRUE(bench.ready());
    const std::unique_ptr<MainDialog> window = windowOn(std::string());
    ASSERT_TRUE(window->shown().present);
    EXPECT_EQ(productShown(*window), "QVBR2");
    EXPECT_EQ(window->shown().controller, "sim-port:1");

    ASSERT_TRUE(bench.unplug(1));
    // More than one poll, so that a window which gives up on its controller after some missed
    // polls and takes the second one would be caught as well.
    for (int tick = 0; tick < 3; ++tick) {
        poll(*window);
    }
    // Shown as unplugged, and the second controller left alone.
    EXPECT_FALSE(window->shown().present);
    EXPECT_EQ(window->labelFPS->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window->comboBoxController->currentText(), QStringLiteral("sim-port:1: not connected"));
    EXPECT_EQ(reached(bench), std::vector<int>{1});

    ASSERT_TRUE(bench.plug(1));
    poll(*window);
    EXPECT_TRUE(window->shown().present);
    EXPECT_EQ(productShown(*window), "QVBR2");
    EXPECT_EQ(reached(bench), std::vector<int>{1});
}

TEST_F(ChosenController, ADownloadWhileItsControllerIsUnpluggedReachesNoOther) {
    ServiceBench bench(dir.path(), kBench);
    ASSERT_TRUE(bench.ready());
    test::ModalAnswerer answerer;
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:2");
    ASSERT_TRUE(window->shown().present);
    ASSERT_EQ(productShown(*window), "QVBR3");
    ParamDialog dialog;
    test::settle();
    QStandardItemModel* model = dialog.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row, 0)->text() == QStringLiteral("ERASER_AREA")) {
            model->item(row, 1)->setText(QStringLiteral("51"));
        }
    }
    ASSERT_TRUE(bench.unplug(2));
    poll(*window);
    QTest::mouseClick(dialog.downloadButton, Qt::LeftButton);
    test::settle();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return !answerer.boxes.empty(); }));
    EXPECT_TRUE(answerer.boxes[0].text.startsWith(QStringLiteral("The parameters were not sent")))
        << answerer.boxes[0].text.toStdString();
    // Plugged in again before the log is read: a download kept for later would go out now and show
    // up in the checks below.
    ASSERT_TRUE(bench.plug(2));
    poll(*window);
    EXPECT_TRUE(window->shown().present);

    EXPECT_EQ(reached(bench), std::vector<int>{2});
    EXPECT_EQ(bench.setsOf(ServiceBench::thisProgram(), 1), std::vector<std::string>{});
    // Controller 2 is asked too: the refused value must not have reached even its own controller
    // after the replug. Since 51 is the value looked for, it has to differ from what each bench
    // profile starts with.
    for (int controller : {1, 2, 3}) {
        const test::ChildOutcome got =
            bench.cli({"--device", "sim-port:" + std::to_string(controller), "params", "get", "ERASER_AREA"});
        EXPECT_NE(got.out, "ERASER_AREA=51\n") << "controller " << controller;
    }
}

// Whichever way the calibration is left, and whenever its controller comes
// back, its end and the touch output go to the controller it was taken from.
TEST_F(ChosenController, TheCalibrationsWayOutGoesBackToItsControllerAfterAReplug) {
    // Two moments decide the path: whether Escape comes before or after the replug, and whether a
    // poll in between tells the window of the loss. In the third case the window has no poll
    // between unplug and replug, so the calibration must end properly without a poll having
    // noticed anything.
    const struct {
        const char* name;
        bool escapeWhileUnplugged;
        bool pollSeesTheUnplug;
    } cases[] = {
        {"Escape after the replug", false, true},
        {"Escape while unplugged, a poll saw the loss", true, true},
        {"Escape while unplugged, a quick replug no poll saw", true, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A service of its own each time: its log numbers the clients afresh.
        ServiceBench bench(test::makeFolder(dir.path() + "/" + std::to_string(++round)), kBench);
        ASSERT_TRUE(bench.ready()) << c.name;
        const std::unique_ptr<MainDialog> window = windowOn("sim-port:2");
        ASSERT_TRUE(window->shown().present) << c.name;
        window->show();
        CalibrateArea* area = window->calibrateArea;
        area->setDesktopSource([] { return QRect(0, 0, 1920, 1080); });
        area->calStart();
        test::settle();
        // From here the view refreshes where the test calls rePaint(), so the refresh during the
        // unplug happens at a known point.
        area->refreshTimer->stop();
        ASSERT_TRUE(area->isVisible()) << c.name;
        ASSERT_EQ(bench.setsOf(ServiceBench::thisProgram(), 2).back(), "0x02") << c.name << ": started";

        ASSERT_TRUE(bench.unplug(2)) << c.name;
        area->rePaint();
        test::settle();
        if (c.pollSeesTheUnplug) {
            poll(*window);
        }
        if (!c.escapeWhileUnplugged) {
            ASSERT_TRUE(bench.plug(2)) << c.name;
            area->rePaint();
            test::settle();
        }
        // In the first case the controller is back by now; in the other two this Escape finds it
        // gone, and the end of the calibration has to reach it after the plug() below.
        QTest::keyClick(area, Qt::Key_Escape);
        test::settle();
        EXPECT_FALSE(area->isVisible()) << c.name;
        if (c.escapeWhileUnplugged) {
            ASSERT_TRUE(bench.plug(2)) << c.name;
        }
        poll(*window);
        EXPECT_TRUE(window->shown().present) << c.name;
        EXPECT_TRUE(window->checkBoxEnableUSB->isChecked()) << c.name;

        // After the start: the area written (which ends the calibration), then the touch output.
        const std::vector<std::string> sets = bench.setsOf(ServiceBench::thisProgram(), 2);
        // The reverse search finds the last "0x02" and base() gives the element after it. With the
        // sets "0x02", "0x03", "0x01", `started` is at "0x03", `ended` too, and the search for
        // "0x01" begins there, so a "0x01" sent before the end of the calibration does not count.
        const auto started = std::find(sets.rbegin(), sets.rend(), "0x02").base();
        const auto ended = std::find(started, sets.end(), "0x03");
        EXPECT_NE(ended, sets.end()) << c.name;
        // If `ended` is sets.end(), this search covers an empty range and fails too.
        EXPECT_NE(std::find(ended, sets.end(), "0x01"), sets.end()) << c.name;
        EXPECT_EQ(reached(bench), std::vector<int>{2}) << c.name;
        for (int controller : {1, 2, 3}) {
            EXPECT_TRUE(statusOf(bench, controller)["touchOutput"].toBool()) << c.name << ", " << controller;
        }
    }
}

TEST_F(ChosenController, LentToACommandLineLoopTheWindowStaysOnItsController) {
    ServiceBench bench(dir.path(), kBench);
    ASSERT_TRUE(bench.ready());
    test::ModalAnswerer answerer;
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:2");
    ASSERT_TRUE(window->shown().present);
    for (int round = 0; round < 3; ++round) {
        test::ChildOutcome outcome;
        std::atomic<bool> done{false};
        // bench.cli() blocks until the tool has ended, so it runs on a thread of its own while
        // this one, which owns the window, keeps polling. `done` just ends the loop below;
        // `outcome` is a plain object and is read after join(), when the other thread can no
        // longer write to it.
        std::thread caller([&] {
            outcome = bench.cli({"--device", "sim-port:2", "selftest"});
            done = true;
        });
        while (!done) {
            poll(*window);
            QTest::qWait(50);
        }
        caller.join();
        EXPECT_EQ(outcome.code, cli::kOk) << outcome.err;
    }
    poll(*window);
    EXPECT_TRUE(window->shown().present);
    EXPECT_EQ(window->shown().controller, "sim-port:2");
    EXPECT_EQ(productShown(*window), "QVBR3");
    EXPECT_EQ(reached(bench), std::vector<int>{2});
    EXPECT_TRUE(answerer.boxes.empty()) << "held between two of its tests is no news";
}

TEST_F(ChosenController, TheRawViewAfterAnUnplugKeepsItsLastPictureAndSaysSo) {
    ServiceBench bench(dir.path(), kBench);
    ASSERT_TRUE(bench.ready());
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:2");
    ASSERT_TRUE(window->shown().present);
    RawGraph raw;
    raw.refreshTimer->stop();
    raw.rePaint();
    test::settle();
    ASSERT_EQ(raw.framesShown(), 1);
    // A copy, not a reference: the comparison below would otherwise hold whatever the view shows
    // by then.
    const LiveFrame last = raw.shown();
    ASSERT_EQ(last.sensorCountX, 80);  // QVB R3's, not another unit's

    ASSERT_TRUE(bench.unplug(2));
    for (int tick = 0; tick < 3; ++tick) {
        poll(*window);
        // Each refresh without the controller must leave both the frame count and the picture
        // alone.
        raw.rePaint();
        test::settle();
    }
    EXPECT_EQ(raw.framesShown(), 1);
    EXPECT_EQ(raw.shown().frame, last.frame);
    EXPECT_EQ(raw.rateLabel->text(), QStringLiteral("no controller"));
    EXPECT_EQ(reached(bench), std::vector<int>{2});
}

// An update in the window ends on the controller it updated: the window
// shows that one afterwards, and the others kept their firmware.
TEST_F(ChosenController, AfterAnUpdateTheWindowIsOnTheControllerItUpdated) {
    test::FirmwareServerProcess server("chosen-Pw");
    ASSERT_TRUE(server.ready());
    qputenv(kServerAddressVariable, QByteArray::fromStdString(server.baseAddress()));
    qputenv(kServerUserVariable, "demo");
    qputenv(kServerPasswordVariable, "chosen-Pw");
    qputenv(kServerCaVariable, QByteArray::fromStdString(server.caFile()));
    // Takes its values from the environment, so it has to follow the four qputenv() calls.
    setFirmwareServerSettings(loadServerSettings());
    // updateClock() hands out one shared clock, so the saved copy is put back at the end. The
    // replaced sleep waits a hundredth of the time asked for, in whole milliseconds: 2000 ms
    // become 20, and anything under 100 ms becomes none.
    const UpdateClock savedClock = updateClock();
    updateClock().sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 100); };

    ServiceBench bench(dir.path(), kBench);
    ASSERT_TRUE(bench.ready());
    // Taken before the window starts, in the order of controllers 1 and 3, to compare with the
    // versions after the update.
    const std::string otherFirmware[] = {statusOf(bench, 1)["userVersion"].toString(),
                                         statusOf(bench, 3)["userVersion"].toString()};
    test::ModalAnswerer answerer;
    const std::unique_ptr<MainDialog> window = windowOn("sim-port:2");
    ASSERT_TRUE(window->shown().present);
    window->tabWidget->setCurrentIndex(1);
    poll(*window);
    // The button can be clicked once the check for new firmware has ended and enabled it; the
    // check runs on its own thread, so the test waits for both.
    ASSERT_TRUE(test::ModalAnswerer::waitFor(
        [&] { return window->updateCheckThread->isFinished() && window->pBUpdate->isEnabled(); }));
    window->pBUpdate->click();
    EXPECT_FALSE(window->comboBoxController->isEnabled()) << "no other choice while it runs";
    // windowOn() stopped the poll timer, so the timer running again is the sign that the update is
    // over. It is stopped once more for the polls by hand.
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return window->pollTimer()->isActive(); }));
    window->pollTimer()->stop();
    EXPECT_EQ(window->pBUpdate->text(), QStringLiteral("Update successfully"));
    EXPECT_TRUE(answerer.boxes.empty());
    for (int tick = 0; tick < 3; ++tick) {
        poll(*window);
    }
    EXPECT_TRUE(window->shown().present);
    EXPECT_EQ(window->shown().controller, "sim-port:2");
    EXPECT_EQ(productShown(*window), "QVBR3");
    EXPECT_EQ(window->shown().userVersionMajor, 2) << "the firmware it wrote, read back";
    EXPECT_EQ(reached(bench), std::vector<int>{2});
    EXPECT_EQ(statusOf(bench, 1)["userVersion"].toString(), otherFirmware[0]);
    EXPECT_EQ(statusOf(bench, 3)["userVersion"].toString(), otherFirmware[1]);
    updateClock() = savedClock;
}

// `qvctrl --device PATH` means the controller at that path now: the window
// follows it into its loader (under another path) as it does with a
// location, and never takes another. The raw view's test is refused there
// in words, before anything is sent, and nothing lands in "tp test.log".
TEST_F(ChosenController, APathGivenAtTheStartFollowsItsControllerIntoItsLoader) {
    ServiceBench bench(dir.path(), {"qvb-r3", "qvb-r2,after-update=stays-in-loader,loader-delay=0ms", "qvm-r1"});
    ASSERT_TRUE(bench.ready());
    const std::unique_ptr<MainDialog> window = windowOn("sim2:qvb-r2:config");
    ASSERT_TRUE(window->shown().present);
    EXPECT_EQ(window->shown().controller, "sim-port:2");
    EXPECT_EQ(productShown(*window), "QVBR2");

    // Another program's update leaves it in its loader.
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    const test::ChildOutcome update =
        bench.cli({"--device", "sim-port:2", "update", "--image", dir.path() + "/user.hex"});
    // The tool's expected result here is kNotRunning, not kOk: the profile's stays-in-loader
    // setting keeps the controller in its loader after the update.
    EXPECT_EQ(update.code, cli::kNotRunning) << update.err;
    for (int tick = 0; tick < 3; ++tick) {
        poll(*window);
    }
    EXPECT_TRUE(window->shown().present);
    EXPECT_TRUE(window->shown().inLoader());
    EXPECT_EQ(window->shown().controller, "sim-port:2");

    RawGraph raw;
    raw.refreshTimer->stop();
    raw.testButton->click();
    for (int tick = 0; tick < 3; ++tick) {
        raw.rePaint();
        test::settle();
    }
    EXPECT_EQ(raw.testPhase, kTestIdle);
    EXPECT_EQ(raw.resultLabel->text(), QStringLiteral("In its loader"));
    EXPECT_NE(raw.notesLabel->text().indexOf(QStringLiteral("needs a firmware update")), -1)
        << raw.notesLabel->text().toStdString();
    EXPECT_TRUE(raw.testButton->isEnabled());
    // A relative name: TempWorkDir made the test's directory the working directory, so a log of
    // this run would be there.
    EXPECT_FALSE(std::filesystem::exists("tp test.log"));
    // Nothing but reads reached it: no scan setting, no scan control.
    const std::vector<std::string> sets = bench.setsOf(ServiceBench::thisProgram(), 2);
    EXPECT_EQ(std::count(sets.begin(), sets.end(), "0x0A"), 0);
    EXPECT_EQ(std::count(sets.begin(), sets.end(), "0x3F"), 0);
    EXPECT_EQ(reached(bench), std::vector<int>{2});
}

}  // namespace
}  // namespace qv
