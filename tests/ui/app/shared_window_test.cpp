// The window and qvctrl-cli in a second terminal on one controller of
// qvctrl-sim: the window lends the controller between its steps, so the
// command line's calls go through while the window polls; while the window
// calibrates or runs the sensor test, the controller stays its own.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "backends/shared_backend.h"
#include "cli/cli.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "support/child_process.h"
#include "support/device_settle.h"
#include "support/modal_answerer.h"
#include "support/temp_dir.h"
#include "ui/app/main_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/config/param_dialog.h"
#include "ui/diagnostics/graph.h"
#include "ui/diagnostics/raw_graph.h"

namespace qv {
namespace {

class SharedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        socketPath = dir.path() + "/qvctrl-sim.sock";
        reportLog = dir.path() + "/reports.log";
        service = std::make_unique<test::ChildProcess>(
            QVCTRL_SIM_EXECUTABLE, std::vector<std::string>{"--socket", socketPath, "--report-log", reportLog, "qvb-r3"},
            std::vector<std::string>{});
        ASSERT_TRUE(service->waitForOutput("READY socket=" + socketPath + " controllers=1\n"));
        test::settle();
        {
            DeviceThread::Borrow record;
            ControllerState& state = ControllerState::instance();
            state.present = false;
            state.deviceKind = 0;
        }
        ControllerLink& link = ControllerLink::instance();
        link.setBackend(std::make_unique<SharedBackend>(socketPath));
        link.setLendBetweenSteps(true);
        link.setLockWait(std::chrono::milliseconds(500));
    }

    void TearDown() override {
        test::settle();
        ControllerLink& link = ControllerLink::instance();
        link.setLendBetweenSteps(false);
        link.setLockWait(std::chrono::milliseconds(0));
        link.setBackend(nullptr);
    }

    // The window, polled by hand from here on, shows the service's controller.
    static bool showsController(MainDialog& window) {
        window.pollTimer()->stop();
        window.detectDriverStatus();
        test::settle();
        return window.shown().present;
    }

    // One qvctrl-cli call, while the window goes on polling every 50 ms.
    test::ChildOutcome cliWhilePolling(MainDialog& window, const std::vector<std::string>& args) {
        test::ChildOutcome outcome;
        std::atomic<bool> done{false};
        std::thread caller([&] {
            outcome = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
            done = true;
        });
        while (!done) {
            window.detectDriverStatus();
            test::settle();
            QTest::qWait(50);
        }
        caller.join();
        return outcome;
    }

    test::TempWorkDir dir;
    std::string socketPath;
    std::string reportLog;
    std::unique_ptr<test::ChildProcess> service;
};

TEST_F(SharedWindow, TheCommandLineUsesTheControllerTheWindowShows) {
    MainDialog window;
    test::ModalAnswerer answerer;
    ASSERT_TRUE(showsController(window));

    const test::ChildOutcome set = cliWhilePolling(window, {"params", "set", "EDGE_ENHANCE_LEFT=9"});
    EXPECT_EQ(set.code, cli::kOk) << set.err;
    const test::ChildOutcome got = cliWhilePolling(window, {"params", "get", "EDGE_ENHANCE_LEFT"});
    EXPECT_EQ(got.out, "EDGE_ENHANCE_LEFT=9\n") << got.err;
    // The window never lost its controller, and never said it was held.
    window.detectDriverStatus();
    test::settle();
    EXPECT_TRUE(window.shown().present);
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();
}

// The metrics timer fires while the window is open: it reads the controller
// between the window's steps, and the window never notices; during a
// calibration it reports the controller as held by the window and leaves it.
TEST_F(SharedWindow, MetricsReadBetweenTheWindowsStepsAndNeverDisturbIt) {
    MainDialog window;
    test::ModalAnswerer answerer;
    ASSERT_TRUE(showsController(window));
    for (int firing = 0; firing < 3; ++firing) {
        const test::ChildOutcome metrics = cliWhilePolling(window, {"metrics"});
        EXPECT_EQ(metrics.code, cli::kOk) << metrics.err;
        EXPECT_NE(metrics.out.find("qvctrl_controller_readable{location=\"sim-port:1\"} 1\n"), std::string::npos)
            << metrics.out;
        EXPECT_NE(metrics.out.find("qvctrl_controller_frames_per_second{"), std::string::npos) << metrics.out;
    }
    window.detectDriverStatus();
    test::settle();
    EXPECT_TRUE(window.shown().present);
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();

    window.calibrateArea->calStart();
    test::settle();
    const test::ChildOutcome held =
        test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"metrics"}, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
    EXPECT_EQ(held.code, cli::kOk) << held.err;
    EXPECT_NE(held.out.find(",holder=\"qvwidgets_tests (process " + std::to_string(getpid()) + ")\"} 1\n"),
              std::string::npos)
        << held.out;
    EXPECT_NE(held.out.find("qvctrl_controller_connected{location=\"sim-port:1\"} 1\n"), std::string::npos);
    EXPECT_NE(held.out.find("qvctrl_controller_held{location=\"sim-port:1\"} 1\n"), std::string::npos);
    EXPECT_TRUE(ControllerLink::instance().keepsLockBetweenSteps()) << "the calibration keeps its controller";
    window.calibrateArea->calStop();
    test::settle();
    EXPECT_TRUE(answerer.boxes.empty()) << answerer.boxes[0].text.toStdString();
}

// While the controller is in a state another program must not disturb, the
// command line is refused with the window named; afterwards it is served.
TEST_F(SharedWindow, WhatMustNotBeDisturbedKeepsTheControllerToTheWindow) {
    const struct {
        const char* name;
        std::function<void(MainDialog&, std::unique_ptr<RawGraph>&)> begin;
        std::function<void(MainDialog&, std::unique_ptr<RawGraph>&)> end;
    } cases[] = {
        {"calibration",
         [](MainDialog& window, std::unique_ptr<RawGraph>&) {
             window.calibrateArea->calStart();
             test::settle();
         },
         [](MainDialog& window, std::unique_ptr<RawGraph>&) {
             window.calibrateArea->calStop();
             test::settle();
         }},
        {"sensor test",
         [](MainDialog&, std::unique_ptr<RawGraph>& raw) {
             raw = std::make_unique<RawGraph>();
             raw->refreshTimer->stop();
             raw->TP_Test();
             test::settle();
             raw->rePaint();  // the test scan is asked for
             test::settle();
         },
         [](MainDialog&, std::unique_ptr<RawGraph>& raw) {
             for (int tick = 0; tick < 200 && raw->testPhase != 127; ++tick) {
                 raw->rePaint();
                 test::settle();
             }
             EXPECT_EQ(raw->testPhase, 127);
         }},
    };
    for (const auto& c : cases) {
        MainDialog window;
        test::ModalAnswerer answerer;
        ASSERT_TRUE(showsController(window)) << c.name;
        std::unique_ptr<RawGraph> raw;
        c.begin(window, raw);
        EXPECT_TRUE(ControllerLink::instance().keepsLockBetweenSteps()) << c.name;
        const test::ChildOutcome refused =
            test::ChildProcess(QVCTRL_CLI_EXECUTABLE, {"status"}, {"QVCTRL_DEVICE=shared:" + socketPath}).finish();
        EXPECT_EQ(refused.code, cli::kPermissionDenied) << c.name << ": " << refused.err;
        // Named as the system names this program: its command name and process.
        EXPECT_NE(refused.err.find("qvwidgets_tests (process " + std::to_string(getpid()) + ")"), std::string::npos)
            << c.name << ": " << refused.err;
        c.end(window, raw);
        EXPECT_FALSE(ControllerLink::instance().keepsLockBetweenSteps()) << c.name;
        const test::ChildOutcome served = cliWhilePolling(window, {"status"});
        EXPECT_EQ(served.code, cli::kOk) << c.name << ": " << served.err;
        raw.reset();
        test::settle();
    }
}

// The window polls, a live view runs, and qvctrl-cli sets parameters in a
// loop: in the service's log every report moved belongs to the client that
// holds the controller at that moment, so no command's reports interleave
// with another program's.
TEST_F(SharedWindow, NoProgramsReportsComeBetweenAnothersCommand) {
    MainDialog window;
    test::ModalAnswerer answerer;
    ASSERT_TRUE(showsController(window));
    Graph graph(30);
    graph.show();
    for (int k = 0; k < 4; ++k) {
        const test::ChildOutcome set =
            cliWhilePolling(window, {"params", "set", "EDGE_ENHANCE_LEFT=" + std::to_string(10 + k)});
        EXPECT_EQ(set.code, cli::kOk) << set.err;
    }
    graph.close();
    test::settle();

    std::ifstream log(reportLog);
    std::map<int, int> holder;  // controller -> client
    std::map<int, int> reportsOf;
    int claims = 0;
    std::string line;
    int number = 0;
    while (std::getline(log, line)) {
        ++number;
        std::istringstream words(line);
        std::string clientWord, controllerWord, what;
        int client = 0, controller = 0;
        ASSERT_TRUE(words >> clientWord >> client >> controllerWord >> controller >> what) << line;
        if (what == "refused") {
            continue;  // a claim that waited: moved nothing
        }
        if (what == "claim") {
            EXPECT_EQ(holder[controller], 0) << "line " << number << ": claimed while held";
            holder[controller] = client;
            ++claims;
        } else if (what == "release") {
            EXPECT_EQ(holder[controller], client) << "line " << number;
            holder[controller] = 0;
        } else {
            EXPECT_EQ(holder[controller], client) << "line " << number << ": " << line << " outside its claim";
            ++reportsOf[client];
        }
    }
    EXPECT_GE(reportsOf.size(), 5u) << "the window and four command lines moved reports";
    EXPECT_GT(claims, 10) << "the window lent and took back the controller between its steps";
    EXPECT_TRUE(answerer.boxes.empty());
}

// A value another program sets while the parameter dialog is open stays
// when the dialog sends another cell: the dialog writes its edits on top of
// a fresh read, not the table it read when it opened.
TEST_F(SharedWindow, AChangeFromTheCommandLineSurvivesTheDialogsDownload) {
    MainDialog window;
    test::ModalAnswerer answerer;
    ASSERT_TRUE(showsController(window));
    ParamDialog dialog;
    test::settle();
    const test::ChildOutcome set = cliWhilePolling(window, {"params", "set", "EDGE_ENHANCE_LEFT=9"});
    ASSERT_EQ(set.code, cli::kOk) << set.err;
    QStandardItemModel* model = dialog.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row, 0)->text() == QStringLiteral("ERASER_AREA")) {
            model->item(row, 1)->setText(QStringLiteral("50"));
        }
    }
    QTest::mouseClick(dialog.downloadButton, Qt::LeftButton);
    test::settle();
    EXPECT_TRUE(answerer.boxes.empty());
    const test::ChildOutcome got = cliWhilePolling(window, {"params", "get", "EDGE_ENHANCE_LEFT", "ERASER_AREA"});
    EXPECT_EQ(got.out, "EDGE_ENHANCE_LEFT=9\nERASER_AREA=50\n") << got.err;
}

}  // namespace
}  // namespace qv
