// The firmware check and update as the main window runs them: its workers,
// its button and its boxes, against the simulator and the local HTTPS server.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "device/controller_state.h"
#include "support/render_at.h"
#include "support/firmware_server.h"
#include "support/modal_answerer.h"
#include "support/device_settle.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/app/main_dialog.h"
#include "ui/update/server_settings.h"
#include "ui/update/update_threads.h"
#include "update/server_request.h"
#include "update/update_procedure.h"

namespace qv {
namespace {

using test::SimulatedController;

const char* const kPassword = "window-test-Pw";

class UpdateWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new test::FirmwareServerProcess(kPassword); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server->ready());
        useServer("demo");
        savedClock = updateClock();
        // The update's waits, a hundred times shorter.
        updateClock().sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 100); };
    }

    void TearDown() override { updateClock() = savedClock; }

    static void useServer(const std::string& user) {
        qputenv(kServerAddressVariable, QByteArray::fromStdString(server->baseAddress()));
        qputenv(kServerUserVariable, QByteArray::fromStdString(user));
        qputenv(kServerPasswordVariable, kPassword);
        qputenv(kServerCaVariable, QByteArray::fromStdString(server->caFile()));
        qputenv(kServerLowSpeedTimeVariable, "1000");
        setFirmwareServerSettings(loadServerSettings());
    }

    // Opens the Advanced tab and lets the poll start the check; waits for its end.
    static void runCheck(MainDialog& window) {
        window.tabWidget->setCurrentIndex(1);
        window.detectDriverStatus();
        test::settle();
        ASSERT_TRUE(test::ModalAnswerer::waitFor([&] {
            return window.updateCheckThread->isFinished() && !window.pBUpdate->text().isEmpty();
        }));
    }

    static test::FirmwareServerProcess* server;
    test::TempWorkDir dir;
    UpdateClock savedClock;
};

test::FirmwareServerProcess* UpdateWindow::server = nullptr;

TEST_F(UpdateWindow, TheCheckArmsTheButton) {
    const struct {
        const char* user;
        int userMajor;
        int userMinor;
        const char* text;
        bool enabled;
    } cases[] = {
        {"demo", 1, 5, "Download Firmware", true},
        {"demo", 2, 7, "Firmware Up To Date", false},
        {"fault-old-version", 1, 5, "Network Error", false},
    };
    for (const auto& c : cases) {
        useServer(c.user);
        sim::SimulatorProfile profile = test::profileNamed("qvb-r3");
        profile.userVersionMajor = c.userMajor;
        profile.userVersionMinor = c.userMinor;
        SimulatedController controller(profile);
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        runCheck(window);
        EXPECT_EQ(window.pBUpdate->text(), QString::fromLatin1(c.text)) << c.user << " " << c.userMajor;
        EXPECT_EQ(window.pBUpdate->isEnabled(), c.enabled) << c.user;
    }
}

TEST_F(UpdateWindow, AReconnectRunsTheCheckAgain) {
    SimulatedController controller;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    runCheck(window);
    const auto versionRequests = [&] {
        const std::string log = server->requestLog();
        int n = 0;
        const std::string request = "\"REQ\": \"VERSION\"";
        for (std::size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
            ++n;
        }
        return n;
    };
    const int before = versionRequests();
    window.detectDriverStatus();  // still connected: no second check
    test::settle();
    controller.simulator().unplug();
    window.detectDriverStatus();
    test::settle();
    EXPECT_EQ(window.pBUpdate->text(), QString());
    controller.simulator().plug();
    window.detectDriverStatus();  // attach
    test::settle();
    window.pBUpdate->setText(QString());
    runCheck(window);
    EXPECT_EQ(versionRequests(), before + 1);
    EXPECT_EQ(window.pBUpdate->text(), QStringLiteral("Download Firmware"));
}

// The worker started on its own, as a thread is: one check on what the
// record holds.
TEST_F(UpdateWindow, ACheckStartedDirectlyChecksTheRecord) {
    SimulatedController controller;  // 1.5: the server's 2.7 is newer
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    const int before = server->requestCount("VERSION");
    controller.state().updateState.store(1);
    window.updateCheckThread->start();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] {
        return window.updateCheckThread->isFinished() && window.pBUpdate->text() == "Download Firmware";
    }));
    EXPECT_EQ(controller.state().updateState.load(), 3);
    EXPECT_EQ(server->requestCount("VERSION"), before + 1);
}

// Unplug and replug during a slow check: the check asked for by the new
// connection runs after the old one, whose result (for the controller that
// was unplugged) is dropped.
TEST_F(UpdateWindow, ACheckOfAnEarlierConnectionDoesNotDecideTheButton) {
    useServer("hold");
    server->hold();
    const int before = server->requestCount("VERSION");
    SimulatedController controller;  // 1.5: the server's 2.7 is newer
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    window.tabWidget->setCurrentIndex(1);
    window.detectDriverStatus();
    test::settle();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return server->requestCount("VERSION") == before + 1; }));

    controller.simulator().unplug();
    window.detectDriverStatus();
    test::settle();
    // Another controller, already up to date, is plugged in.
    controller.simulator().setVersions(2, 7, 3, 1);
    controller.simulator().plug();
    window.detectDriverStatus();  // found
    test::settle();
    window.detectDriverStatus();  // asks for its check while the old one runs
    test::settle();
    EXPECT_EQ(controller.state().updateState.load(), 1);

    server->release();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] {
        return window.updateCheckThread->isFinished() && !window.pBUpdate->text().isEmpty();
    }));
    EXPECT_EQ(server->requestCount("VERSION"), before + 2);
    EXPECT_EQ(controller.state().updateState.load(), 4);
    EXPECT_EQ(window.pBUpdate->text(), QStringLiteral("Firmware Up To Date"));
    EXPECT_FALSE(window.pBUpdate->isEnabled());
}

TEST_F(UpdateWindow, AWholeUpdateFromTheButton) {
    SimulatedController controller;
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    runCheck(window);
    ASSERT_TRUE(window.pBUpdate->isEnabled());
    test::ModalAnswerer answerer;
    QTest::mouseClick(window.pBUpdate, Qt::LeftButton);
    EXPECT_FALSE(window.pBUpdate->isEnabled());
    EXPECT_FALSE(window.pollTimer()->isActive());
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return window.pollTimer()->isActive(); }));
    EXPECT_EQ(controller.state().updateState.load(), 64);
    EXPECT_EQ(window.pBUpdate->text(), QStringLiteral("Update successfully"));
    EXPECT_FALSE(window.pBUpdate->isEnabled());
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(controller.simulator().userVersionMajor(), 2);
    // The next ticks find the restarted controller and check again: up to date.
    window.detectDriverStatus();
    test::settle();
    window.detectDriverStatus();
    test::settle();
    EXPECT_TRUE(controller.state().present);
}

// While the update runs its step and share stand in the button's place; the
// button comes back with the outcome's text.
TEST_F(UpdateWindow, TheUpdateShowsItsStepsInTheButtonsPlace) {
    SimulatedController controller("qvb-r3");
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    std::atomic<bool> release{false};
    std::atomic<bool> waiting{false};
    // Held at the first wait for the copy status, after the user image's commit.
    updateClock().sleep = [&](std::chrono::milliseconds d) {
        if (d == std::chrono::milliseconds(1000) && !release) {
            waiting = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    window.tabWidget->setCurrentIndex(1);
    window.show();
    QStringList steps;
    QObject::connect(window.updateThread, &UpdateThread::progress, &window,
                     [&](const QString& step, int percent) { steps << QStringLiteral("%1 %2").arg(percent).arg(step); });
    EXPECT_FALSE(window.updateProgressBar->isVisible());
    test::ModalAnswerer answerer;
    window.UpdateFWStart();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return waiting.load() && steps.size() >= 8; }));
    QTest::qWait(20);
    const QStringList expected = {
        QStringLiteral("0 backup note"),
        QStringLiteral("15 reading the loader identity"),
        QStringLiteral("20 getting the user image"),
        QStringLiteral("30 getting the core image"),
        QStringLiteral("40 writing the user image"),
        QStringLiteral("50 reading back the user image"),
        QStringLiteral("55 committing the user image"),
    };
    // A loader controller goes straight to its identity; this one switches first.
    QStringList seen = steps;
    ASSERT_GE(seen.size(), 8);
    EXPECT_EQ(seen.takeAt(1), QStringLiteral("5 switching to the loader"));
    EXPECT_EQ(seen, expected);
    ASSERT_TRUE(window.updateProgressBar->isVisible());
    EXPECT_EQ(window.updateProgressBar->geometry(), window.pBUpdate->geometry());
    EXPECT_EQ(window.updateProgressBar->value(), 55);
    EXPECT_EQ(window.updateProgressBar->text(), QStringLiteral("Committing the user image 55%"));
    // What is painted: the bar's chunk fills about the first half, not the end.
    const QImage shot = test::renderAt(*window.groupBox_6, 1, window.updateProgressBar->geometry());
    // The style shades the chunk: near the highlight's hue, well saturated.
    const QColor chunk = window.updateProgressBar->palette().color(QPalette::Highlight);
    const auto isChunk = [&](const QColor& c) {
        return c.hsvSaturation() > 100 && std::abs(c.hsvHue() - chunk.hsvHue()) < 20;
    };
    const auto chunkPixelsIn = [&](int fromX, int toX) {
        int count = 0;
        for (int x = fromX; x < toX; ++x) {
            for (int y = 0; y < shot.height(); ++y) {
                count += isChunk(shot.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(chunkPixelsIn(shot.width() / 10, shot.width() * 4 / 10), shot.width() / 2);
    EXPECT_EQ(chunkPixelsIn(shot.width() * 7 / 10, shot.width() * 95 / 100), 0);
    release = true;
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return window.pollTimer()->isActive(); }));
    EXPECT_FALSE(window.updateProgressBar->isVisible());
    EXPECT_TRUE(window.pBUpdate->isVisible());
    EXPECT_EQ(window.pBUpdate->text(), QStringLiteral("Update successfully"));
    EXPECT_EQ(steps.last(), QStringLiteral("100 done"));
    EXPECT_TRUE(steps.contains(QStringLiteral("95 finishing")));
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(UpdateWindow, EachOutcomeHasItsBoxAndButton) {
    const struct {
        const char* user;
        const char* profile;
        std::function<void(sim::ControllerSimulator&)> fault;
        const char* box;  // null: no box
        const char* button;
    } cases[] = {
        {"fault-checksum", "qvb-r3", {}, "Firmware download failed - network error. 11", "Download Firmware"},
        {"demo", "qvb-r3", [](sim::ControllerSimulator& s) { s.failCommand(0x0C); }, "USB communication error. 5",
         "Download Firmware"},
        {"fault-text-20479", "qvb-r2", {}, "Firmware download failed - firmware data format error. 1",
         "Download Firmware"},
        {"demo", "loader", [](sim::ControllerSimulator& s) { s.failCommand(0x5D); }, "Product error . QVBR3",
         "Download Firmware"},
    };
    // Each failed with the controller in its loader, which the box says too;
    // the button then offers what the box says finishes the update.
    const QString inLoader =
        QStringLiteral("\n\nThe controller is in its loader now: Download Firmware finishes the update.");
    for (const auto& c : cases) {
        useServer(c.user);
        SimulatedController controller(c.profile);
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        if (c.fault) {
            c.fault(controller.simulator());
        }
        test::ModalAnswerer answerer;
        window.UpdateFWStart();
        // A controller found in its loader has the offer before the update, too.
        ASSERT_TRUE(test::ModalAnswerer::waitFor(
            [&] { return !answerer.boxes.empty() && window.pBUpdate->text() == c.button; }))
            << c.user;
        ASSERT_EQ(answerer.boxes.size(), 1u) << c.user;
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Warning"));
        EXPECT_EQ(answerer.boxes[0].text, QString::fromLatin1(c.box) + inLoader);
        EXPECT_TRUE(controller.simulator().inLoader()) << c.user;
        EXPECT_TRUE(window.pBUpdate->isEnabled()) << c.user;
        EXPECT_TRUE(window.pollTimer()->isActive());
    }
}

// The controller is read again after the write: an update it does not run
// is no success. The box keeps the procedure's words and says what is known
// after them; the controller is as the box says.
TEST_F(UpdateWindow, AnUpdateTheControllerDoesNotRunIsSaid) {
    using After = sim::ControllerSimulator::AfterUpdate;
    const QString written = QStringLiteral("\n\nThe firmware was written, but the controller ");
    const struct {
        const char* name;
        After after;
        bool away;  // off the bus after the write, longer than the window waits
        QString box;
        bool inLoader;
        int userMinor;
    } cases[] = {
        {"does not start", After::StaysInLoader, false,
         QStringLiteral("USB communication error. 13") + written +
             QStringLiteral("came back in its loader: the firmware did not start.\n\nThe controller is in its "
                            "loader now: Download Firmware finishes the update."),
         true, 5},
        {"starts with the old version", After::OldVersion, false,
         QStringLiteral("USB communication error. 14") + written + QStringLiteral("came back running 1.5, not 2.7."),
         false, 5},
        {"written, then away", After::Starts, true,
         QStringLiteral("USB communication error. 12") + written + QStringLiteral("has not answered since."), false,
         7},
    };
    for (const auto& c : cases) {
        SimulatedController controller("qvb-r3");
        sim::ControllerSimulator& simulator = controller.simulator();
        simulator.setLoaderDelay(std::chrono::milliseconds(0));
        simulator.setAfterUpdate(c.after);
        if (c.away) {
            updateClock().sleep = [&simulator](std::chrono::milliseconds d) {
                if (d == std::chrono::milliseconds(1000)) simulator.setLoaderDelay(std::chrono::hours(1));
            };
        }
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        runCheck(window);  // the server's 2.7 is what the controller must run
        test::ModalAnswerer answerer;
        window.UpdateFWStart();
        ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return window.pollTimer()->isActive(); })) << c.name;
        updateClock().sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d / 100); };
        // Left in its loader, the button offers to finish the update.
        EXPECT_EQ(window.pBUpdate->text(),
                  c.inLoader ? QStringLiteral("Download Firmware") : QStringLiteral("Error")) << c.name;
        ASSERT_EQ(answerer.boxes.size(), 1u) << c.name;
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Warning"));
        EXPECT_EQ(answerer.boxes[0].text, c.box) << c.name;
        EXPECT_EQ(simulator.inLoader(), c.inLoader) << c.name;
        EXPECT_EQ(simulator.userVersionMinor(), c.userMinor) << c.name;
    }
}

// What the box says holds: a second update finishes what the first left in
// the loader.
TEST_F(UpdateWindow, TheNextUpdateFinishesOneLeftInTheLoader) {
    useServer("demo");
    SimulatedController controller("qvb-r3");
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    controller.simulator().failCommand(0x5A);
    test::ModalAnswerer answerer;
    window.UpdateFWStart();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return window.pBUpdate->text() == "Download Firmware"; }));
    ASSERT_TRUE(controller.simulator().inLoader());
    controller.simulator().failCommand(-1);
    window.pollTimer()->stop();
    window.pBUpdate->click();  // offered by the button itself
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return window.pBUpdate->text() != "Download Firmware"; }));
    EXPECT_EQ(window.pBUpdate->text(), QStringLiteral("Update successfully"));
    EXPECT_EQ(answerer.boxes.size(), 1u);
}

TEST_F(UpdateWindow, NoControllerGivesTheFormatErrorWithFour) {
    SimulatedController controller;
    controller.simulator().unplug();
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    test::ModalAnswerer answerer;
    window.UpdateFWStart();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return window.pBUpdate->text() == "Error"; }));
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Firmware download failed - firmware data format error. 4"));
}

// The end slot called with no update of the worker behind it reads the record,
// as the outcome table gives it.
TEST_F(UpdateWindow, TheEndSlotOnItsOwnShowsTheRecordsOutcome) {
    const struct {
        int state;
        int stage;
        const char* box;  // null: none
        const char* button;
    } cases[] = {
        {5, 10, "Firmware download failed - network error. 10", "Error"},
        {6, 3, "USB communication error. 3", "Error"},
        {7, 1, "Firmware download failed - firmware data format error. 1", "Error"},
        {8, 4, "Firmware download failed - firmware data format error. 4", "Error"},
        {64, 0, nullptr, "Update successfully"},
        {2, 0, "Firmware download failed - unkown error. ", "Unkown error"},
    };
    for (const auto& c : cases) {
        SimulatedController controller;
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        controller.state().updateState.store(c.state);
        controller.state().updateStage = c.stage;
        test::ModalAnswerer answerer;
        window.UpdateFWEnd();
        EXPECT_EQ(window.pBUpdate->text(), QString::fromLatin1(c.button)) << c.state;
        ASSERT_EQ(answerer.boxes.size(), c.box != nullptr ? 1u : 0u) << c.state;
        if (c.box != nullptr) {
            EXPECT_EQ(answerer.boxes[0].text, QString::fromLatin1(c.box)) << c.state;
        }
        window.pollTimer()->stop();
    }
}

TEST_F(UpdateWindow, TheWindowDoesNotCloseWhileFirmwareIsWritten) {
    SimulatedController controller;
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    std::atomic<bool> release{false};
    std::atomic<bool> waiting{false};
    updateClock().sleep = [&](std::chrono::milliseconds) {
        waiting = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    window.show();
    test::ModalAnswerer answerer;
    window.UpdateFWStart();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return waiting.load(); }));
    EXPECT_FALSE(window.close());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return answerer.boxes.size() == 2; }));
    EXPECT_TRUE(answerer.boxes[0].text.contains(QStringLiteral("loader")));
    release = true;
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return window.updateThread->isFinished(); }));
    QTest::qWait(20);
    EXPECT_TRUE(window.close());
}

TEST_F(UpdateWindow, ClosingDuringACheckCancelsItsTransfer) {
    useServer("fault-stall");
    SimulatedController controller;
    {
        auto window = std::make_unique<MainDialog>();
        window->pollTimer()->stop();
        window->tabWidget->setCurrentIndex(1);
        window->detectDriverStatus();
        test::settle();
        ASSERT_TRUE(window->updateCheckThread->isRunning());
        // The stall would hold the transfer for 1000 s: only the cancel ends it.
        window.reset();
    }
    EXPECT_EQ(controller.state().updateState.load(), 5);
    EXPECT_FALSE(serverRequestsCancelled().load());
}

}  // namespace
}  // namespace qv
