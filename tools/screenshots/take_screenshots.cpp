// Grabs each tab of the main window, attached to the simulated controller,
// for the README:   build/take_screenshots docs/images
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QPushButton>
#include <QLabel>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QDir>
#ifndef _WIN32
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <QAbstractItemView>
#include <QPainter>
#include <cstring>
#include <cmath>
#include <functional>
#include <cstdio>
#include <fstream>
#include <memory>

#include "backends/shared_backend.h"
#include "device/protocol.h"
#include "ui/app/controller_chooser.h"
#include "ui/app/main_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/calibration/frame_screen_prompt.h"
#include "diagnostics/touch_mapping.h"
#include "ui/calibration/touch_test_screen.h"
#include "ui/update/server_settings.h"
#include "ui/update/update_threads.h"
#include "ui/diagnostics/graph.h"
#include "ui/diagnostics/raw_graph.h"
#include "device/controller_link.h"
#include "device/device_lock.h"
#include "diagnostics/sensor_test_steps.h"
#include "device/controller_state.h"
#include "device/status_commands.h"
#include "simulated_backend.h"
#include "ui/device/device_thread.h"

namespace {

// The simulated controller, locked as a real one is on its node.
class NodeLockedBackend : public qv::SimulatedBackend {
public:
    NodeLockedBackend(std::shared_ptr<qv::sim::ControllerSimulator> simulator, std::string node)
        : SimulatedBackend(std::move(simulator)), node_(std::move(node)) {}
    std::unique_ptr<qv::DeviceLock> lockFor(const std::string&) override { return qv::systemDeviceLock(node_); }

private:
    std::string node_;
};

#if defined(QVCTRL_SIM_EXECUTABLE) && !defined(_WIN32)
// The window and its open list together, as the screen shows them.
QPixmap withPopup(QWidget& window, QWidget* popup) {
    const QRect area = window.geometry().united(popup->geometry());
    QPixmap picture(area.size());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(window.geometry().topLeft() - area.topLeft(), window.grab());
    painter.drawPixmap(popup->geometry().topLeft() - area.topLeft(), popup->grab());
    return picture;
}

// A bench of three controllers served by qvctrl-sim: the chooser line with
// its list open, the window on the one in its loader, and on one that a
// qvctrl-cli holds.
bool takeBenchPictures(QApplication& application, qv::DeviceThread& device, qv::MainDialog& window,
                       const QString& output) {
    const auto settle = [&] { device.settle(); };
    const std::string socket = QDir::tempPath().toStdString() + "/qvctrl-screenshots.sock";
    int ready[2] = {-1, -1};
    if (::pipe(ready) != 0) {
        return false;
    }
    const pid_t service = ::fork();
    if (service == 0) {
        ::dup2(ready[1], STDOUT_FILENO);
        ::execl(QVCTRL_SIM_EXECUTABLE, "qvctrl-sim", "--socket", socket.c_str(), "qvb-r3", "qvb-r2", "loader",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char said[128] = {};
    const bool up = service > 0 && ::read(ready[0], said, sizeof said - 1) > 0 && std::strstr(said, "READY") != nullptr;
    bool ok = up;
    pid_t holder = -1;
    if (up) {
        settle();
        qv::ControllerLink::instance().setBackend(std::make_unique<qv::SharedBackend>(socket));
        qv::ControllerLink::instance().setLendBetweenSteps(true);
        // The window stays on the first port: there is the bench's first now.
        for (int poll = 0; poll < 2; ++poll) {
            window.detectDriverStatus();
            settle();
        }
        window.tabWidget->setCurrentIndex(0);
        window.reSetFPS();
        window.listControllers();
        settle();
        window.comboBoxController->showPopup();
        settle();
        application.processEvents();
        QWidget* popup = window.comboBoxController->view()->window();
        ok = window.comboBoxController->count() == 3 &&
             withPopup(window, popup).save(output + QStringLiteral("/controller-chooser.png")) && ok;
        window.comboBoxController->hidePopup();

        window.chooseController("sim-port:3");
        settle();
        application.processEvents();
        ok = window.shown().inLoader() && window.grab().save(output + QStringLiteral("/controller-in-loader.png")) &&
             ok;

        // A qvctrl-cli in a second terminal holds the second controller.
        window.chooseController("sim-port:2");
        settle();
        int held[2] = {-1, -1};
        holder = ::pipe(held) == 0 ? ::fork() : -1;
        if (holder == 0) {
            ::prctl(PR_SET_NAME, "qvctrl-cli");
            qv::SharedBackend own(socket);
            std::vector<qv::HidInterfaceInfo> interfaces;
            own.enumerate(interfaces);
            for (const qv::HidInterfaceInfo& info : interfaces) {
                if (info.location == "sim-port:2" && info.usagePage == qv::kVendorUsagePage) {
                    std::unique_ptr<qv::DeviceLock> lock = own.lockFor(info.path);
                    if (lock->take() == qv::DeviceLock::Result::Taken && ::write(held[1], "h", 1) == 1) {
                        ::pause();
                    }
                }
            }
            ::_exit(1);
        }
        char taken = 0;
        ok = holder > 0 && ::read(held[0], &taken, 1) == 1 && ok;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->close();  // the busy warning has its own picture
            }
        });
        closer.start(100);
        window.detectDriverStatus();
        settle();
        for (int wait = 0; wait < 10; ++wait) {
            application.processEvents();
            QThread::msleep(50);
        }
        closer.stop();
        ok = !window.shown().present && !window.shown().discovery.holder.empty() &&
             window.grab().save(output + QStringLiteral("/controller-held.png")) && ok;
    }
    if (holder > 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    if (service > 0) {
        ::kill(service, SIGTERM);
        ::waitpid(service, nullptr, 0);
    }
    settle();
    qv::ControllerLink::instance().setLendBetweenSteps(false);
    return ok;
}
#endif

}  // namespace

// On a desktop of two screens (a laptop and a portrait kiosk): the question
// which screen carries the frame, the prompt on the kiosk; and the kiosk
// saying that the system maps the frame's touches onto the laptop.
bool takeFrameScreenPictures(QApplication& application, qv::DeviceThread& device, qv::MainDialog& window,
                             const QString& output) {
    if (QGuiApplication::screens().size() < 2) {
        std::fprintf(stderr, "take_screenshots: --frame-screens needs a desktop of two screens\n");
        return false;
    }
    window.openTouchTest();
    qv::FrameScreenPrompt* prompt = window.frameScreenPrompt();
    if (prompt == nullptr) {
        return false;
    }
    prompt->nextScreen();
    application.processEvents();
    // Side by side at a third of their size, their tops aligned.
    const QPixmap laptop = prompt->panes()[0]->grab().scaledToHeight(360, Qt::SmoothTransformation);
    const QPixmap kiosk = prompt->panes()[1]->grab().scaledToHeight(640, Qt::SmoothTransformation);
    QPixmap desk(laptop.width() + 16 + kiosk.width(), std::max(laptop.height(), kiosk.height()));
    desk.fill(QColor(90, 90, 90));
    {
        QPainter painter(&desk);
        painter.drawPixmap(0, 0, laptop);
        painter.drawPixmap(laptop.width() + 16, 0, kiosk);
    }
    bool ok = desk.save(output + QStringLiteral("/frame-screen-question.png"));
    // The finger at 10 % / 10 % of the kiosk, the system's touch at the same place on the laptop.
    const qv::TouchSighting touch{{2028, 192}, qv::ScreenPoint{2029, 193}, qv::ScreenPoint{192, 108}};
    const qv::MappingVerdict verdict =
        qv::judgeSighting(touch, {{0, 0, 1920, 1080}, {1920, 0, 1080, 1920}}, 1, 22);
    prompt->panes()[1]->showNote(QString::fromStdString(verdict.words));
    application.processEvents();
    ok = !verdict.words.empty() &&
         prompt->panes()[1]->grab().scaledToHeight(640, Qt::SmoothTransformation)
             .save(output + QStringLiteral("/frame-screen-system.png")) &&
         ok;
    prompt->leave();
    device.settle();
    // The Settings tab names the frame's screen under the touch test.
    window.setScreenOption(QStringLiteral("2"));
    window.tabWidget->setCurrentIndex(0);
    application.processEvents();
    ok = window.labelFrameScreen->isVisible() &&
         window.grab().save(output + QStringLiteral("/tab-settings-frame-screen.png")) && ok;
    return ok;
}

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const bool frameScreens = argc == 3 && std::strcmp(argv[2], "--frame-screens") == 0;
    if (argc != 2 && !frameScreens) {
        std::fprintf(stderr, "usage: take_screenshots OUTPUT_DIR [--frame-screens]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    qv::ControllerState::setDesktopGeometry(desktop.left(), desktop.top(), desktop.right(),
                                            desktop.bottom());
    auto simulator = std::make_shared<qv::sim::ControllerSimulator>();
    qv::ControllerLink::instance().setBackend(std::make_unique<qv::SimulatedBackend>(simulator));

    qv::DeviceThread device(qv::ControllerState::instance());
    const auto settle = [&] { device.settle(); };
    qv::MainDialog window;
    window.pollTimer()->stop();
    window.show();
    settle();
    window.detectDriverStatus();
    settle();
    window.reSetFPS();
    if (frameScreens) {
        return takeFrameScreenPictures(application, device, window, output) ? 0 : 1;
    }
    const char* names[] = {"settings", "advanced", "custom", "about"};
    bool ok = true;
    for (int tab = 0; tab < 4; ++tab) {
        window.tabWidget->setCurrentIndex(tab);
        window.reSetFPS();
        application.processEvents();
        ok = window.grab().save(output + QStringLiteral("/tab-%1.png").arg(QLatin1String(names[tab]))) && ok;
    }
    // The live views, after one tick each on the simulated panel.
    qv::RawGraph raw;
    raw.refreshTimer->stop();
    raw.rePaint();
    settle();
    raw.show();
    application.processEvents();
    // A picture without a frame is no picture of the view.
    ok = !raw.shown().frame.empty() && raw.grab().save(output + QStringLiteral("/raw-graph.png")) && ok;
    raw.hide();
    qv::Graph graph(window.shown().threshold);
    graph.refreshTimer->stop();
    graph.rePaint();
    settle();
    graph.show();
    application.processEvents();
    ok = !graph.shown().frame.empty() && graph.grab().save(output + QStringLiteral("/threshold-graph.png")) && ok;
    graph.hide();

    // The firmware check and a whole update against the local firmware server
    // (scripts/screenshots starts it and sets the environment).
    const auto waitUntil = [&](const std::function<bool()>& done) {
        for (int step = 0; step < 600 && !done(); ++step) {
            application.processEvents();
            QThread::msleep(50);
        }
        application.processEvents();
        return done();
    };
    qv::setFirmwareServerSettings(qv::loadServerSettings());
    window.tabWidget->setCurrentIndex(1);
    window.detectDriverStatus();
    ok = waitUntil([&] { return window.updateCheckThread->isFinished() && !window.pBUpdate->text().isEmpty(); }) &&
         window.grab().save(output + QStringLiteral("/firmware-available.png")) && ok;
    // Half way: the update's step and share in the button's place.
    bool progressShot = false;
    const QMetaObject::Connection whileWriting = QObject::connect(
        window.updateThread, &qv::UpdateThread::progress, &window, [&](const QString& step, int) {
            if (!progressShot && step == QStringLiteral("writing the user image")) {
                progressShot = window.grab().save(output + QStringLiteral("/firmware-updating.png"));
            }
        });
    window.pBUpdate->click();
    ok = waitUntil([&] { return window.updateThread->isFinished() && window.pollTimer()->isActive(); }) &&
         window.grab().save(output + QStringLiteral("/firmware-updated.png")) && ok;
    QObject::disconnect(whileWriting);
    ok = progressShot && ok;
    window.pollTimer()->stop();

    // The window follows an unplug: the next poll finds no controller (after
    // one that finds the controller the update restarted).
    window.detectDriverStatus();
    settle();
    simulator->unplug();
    window.tabWidget->setCurrentIndex(0);
    window.detectDriverStatus();
    settle();
    application.processEvents();
    ok = !window.shown().present && window.grab().save(output + QStringLiteral("/controller-unplugged.png")) && ok;
    simulator->plug();
    window.detectDriverStatus();
    settle();

    // An update that fails after the loader switch (the image reads back
    // wrong): the outcome's box says the controller waits in its loader.
    {
        auto stranded = std::make_shared<qv::sim::ControllerSimulator>();
        settle();
        qv::ControllerLink::instance().setBackend(std::make_unique<qv::SimulatedBackend>(stranded));
        qv::ControllerState::instance().updateState.store(0);
        window.tabWidget->setCurrentIndex(1);
        window.detectDriverStatus();
        settle();
        window.detectDriverStatus();
        const bool offered = waitUntil([&] {
            return window.updateCheckThread->isFinished() && window.pBUpdate->isEnabled() &&
                   !window.pBUpdate->text().isEmpty();
        });
        stranded->corruptReadBackAt(100);
        bool grabbed = false;
        QTimer grabber;
        QObject::connect(&grabber, &QTimer::timeout, [&] {
            // The outcome's box, not the window (which is modal too).
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->isVisible() && !grabbed) {
                    grabbed = box->grab().save(output + QStringLiteral("/firmware-left-in-loader.png"));
                    box->done(QMessageBox::Ok);
                }
            }
        });
        grabber.start(200);
        if (offered) {
            window.pBUpdate->click();
            // The failed update takes its time (it waits for the controller
            // to come back): until the box has been taken.
            for (int wait = 0; wait < 8 && !grabbed; ++wait) {
                waitUntil([&] { return grabbed; });
            }
        }
        grabber.stop();
        if (!offered || !grabbed) {
            std::fprintf(stderr, "take_screenshots: no picture of an update left in the loader (%s)\n",
                         offered ? "no box" : "no update offered");
        }
        ok = offered && grabbed && ok;
        window.pollTimer()->stop();
        stranded->corruptReadBackAt(-1);
    }

    // The sensor test on a healthy panel, on one with a broken sensor, and on
    // a controller whose test frame never gets ready (the bounded wait ends
    // in "Failed").
    // With `cutShort` the controller is unplugged once the test is under way:
    // the view says the test was interrupted.
    const auto testedOn = [&](std::shared_ptr<qv::sim::ControllerSimulator> panel, const char* file,
                              bool cutShort = false) {
        settle();
        qv::ControllerLink::instance().setBackend(std::make_unique<qv::SimulatedBackend>(panel));
        qv::ControllerState& state = qv::ControllerState::instance();
        // A loader is there as the window's poll finds one: identified by its kind.
        state.present = (qv::readStatus(state) > 0 && qv::readIdentity(state) > 0) ||
                        (qv::openLink() && qv::isLoader(state));
        qv::RawGraph tested;
        tested.refreshTimer->stop();
        tested.rePaint();  // a live frame first, as a technician sees it
        settle();
        tested.TP_Test();
        if (cutShort) {
            tested.rePaint();
            settle();
            panel->unplug();
        }
        for (int tick = 0; tick < 2 * qv::kTestReadyPolls && tested.testPhase != qv::kTestDone && tested.testPhase != qv::kTestIdle;
             ++tick) {
            tested.rePaint();
            settle();
        }
        tested.show();
        application.processEvents();
        const bool refused = tested.resultLabel->text() == QStringLiteral("In its loader");
        const bool ended = cutShort ? tested.resultLabel->text() == QStringLiteral("No device")
                                    : tested.testPhase == qv::kTestDone || refused;
        const bool saved = ended && tested.grab().save(output + QString::fromLatin1(file));
        tested.hide();
        return saved;
    };
    const std::pair<const char*, const char*> tests[] = {{"qvb-r3", "/sensor-test-pass.png"},
                                                         {"qvb-r3-broken-sensor", "/sensor-test-failed.png"}};
    for (const auto& [profile, file] : tests) {
        ok = testedOn(std::make_shared<qv::sim::ControllerSimulator>(*qv::sim::findSimulatorProfile(profile)), file) &&
             ok;
    }
    auto neverReady = std::make_shared<qv::sim::ControllerSimulator>();
    neverReady->setTestReadyAfter(-1);
    ok = testedOn(neverReady, "/sensor-test-not-ready.png") && ok;
    ok = testedOn(std::make_shared<qv::sim::ControllerSimulator>(), "/sensor-test-interrupted.png", true) && ok;
    ok = testedOn(std::make_shared<qv::sim::ControllerSimulator>(*qv::sim::findSimulatorProfile("loader")),
                  "/sensor-test-in-loader.png") &&
         ok;

#ifndef _WIN32
    // The window finds its controller held by another program: a child
    // process that calls itself qvctrl-cli holds the lock of a file that
    // stands for the controller's node, so the system names it.
    {
        const std::string node = QDir::tempPath().toStdString() + "/qvctrl-screenshot-node";
        std::ofstream(node).flush();
        int ready[2] = {-1, -1};
        const bool piped = ::pipe(ready) == 0;
        const pid_t holder = piped ? ::fork() : -1;
        if (holder == 0) {
            ::prctl(PR_SET_NAME, "qvctrl-cli");
            std::unique_ptr<qv::DeviceLock> lock = qv::systemDeviceLock(node);
            if (lock->take() == qv::DeviceLock::Result::Taken && ::write(ready[1], "h", 1) == 1) {
                ::pause();
            }
            ::_exit(1);
        }
        char held = 0;
        if (holder > 0) {
            (void)!::read(ready[0], &held, 1);
        }
        auto busy = std::make_shared<qv::sim::ControllerSimulator>();
        settle();
        qv::ControllerLink::instance().setBackend(std::make_unique<NodeLockedBackend>(busy, node));
        bool grabbed = false;
        QTimer grabber;
        QObject::connect(&grabber, &QTimer::timeout, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                grabbed = box->grab().save(output + QStringLiteral("/controller-busy.png"));
                box->close();
            }
        });
        grabber.start(200);
        window.detectDriverStatus();
        waitUntil([&] { return grabbed; });
        grabber.stop();
        ok = grabbed && ok;
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        ::unlink(node.c_str());
    }

#endif

#if defined(QVCTRL_SIM_EXECUTABLE) && !defined(_WIN32)
    if (!takeBenchPictures(application, device, window, output)) {
        std::fprintf(stderr, "take_screenshots: no pictures of the chooser line\n");
        ok = false;
    }
#endif

    // The calibration screen waiting at the second target, half touched
    // (grabbed at 1920 x 1080 and halved for the README).
    qv::CalibrateArea calibration(nullptr);
    calibration.setDesktopSource([] { return QRect(0, 0, 1920, 1080); });
    calibration.resetArea();
    calibration.applyTick({true, 2, 75});
    calibration.resize(1920, 1080);
    calibration.show();
    application.processEvents();
    ok = calibration.grab()
             .scaled(960, 540, Qt::KeepAspectRatio, Qt::SmoothTransformation)
             .save(output + QStringLiteral("/calibration.png")) &&
         ok;
    // Its controller unplugged: said where the hint is.
    calibration.applyTick({false, 0, 0});
    application.processEvents();
    ok = calibration.controllerAway() &&
         calibration.grab()
             .scaled(960, 540, Qt::KeepAspectRatio, Qt::SmoothTransformation)
             .save(output + QStringLiteral("/calibration-away.png")) &&
         ok;
    calibration.hide();
    settle();

    // The touch test on the same desktop, driven by the mouse events a
    // touch screen's finger would give: targets half done, a line drawn with
    // a bow, and a failed verdict with its arrows (made smaller for the README).
    {
        qint64 clock = 0;
        const auto mouse = [](QWidget& widget, QEvent::Type type, QPoint at) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, widget.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              held, Qt::NoModifier);
            QApplication::sendEvent(&widget, &event);
        };
        const auto open = [&](qv::TouchTestScreen& test) {
            test.setDesktopSource([] { return QSize(1920, 1080); });
            test.setClock([&clock] { return clock; });
            test.start(3);
        };
        // The current target held `offset` away, with a little noise.
        const auto hold = [&](qv::TouchTestScreen& test, QPoint offset) {
            const qv::ScreenPoint target = test.targets()[static_cast<std::size_t>(test.currentTarget())];
            const QPoint at = QPoint(qRound(target.x), qRound(target.y)) + offset;
            mouse(test, QEvent::MouseButtonPress, at);
            for (const QPoint noise : {QPoint(1, 0), QPoint(-1, 1), QPoint(0, -1)}) {
                clock += 100;
                mouse(test, QEvent::MouseMove, at + noise);
            }
            clock += qv::TouchTestScreen::kHoldMs;
            test.checkHold();
            mouse(test, QEvent::MouseButtonRelease, at);
        };
        const auto draw = [&](qv::TouchTestScreen& test, QPoint from, QPoint to, double bow) {
            const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
            const double nx = -(to.y() - from.y()) / length, ny = (to.x() - from.x()) / length;
            for (int k = 0; k <= 80; ++k) {
                const double t = k / 80.0;
                const double side = bow * std::sin(3.14159265358979 * t);
                const QPoint at(qRound(from.x() + t * (to.x() - from.x()) + nx * side),
                                qRound(from.y() + t * (to.y() - from.y()) + ny * side));
                mouse(test, k == 0 ? QEvent::MouseButtonPress : k == 80 ? QEvent::MouseButtonRelease : QEvent::MouseMove,
                      at);
            }
        };
        const auto save = [&](qv::TouchTestScreen& test, const char* file, int width = 960) {
            application.processEvents();
            const bool saved = test.grab()
                                   .scaled(width, width * 9 / 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                   .save(output + QString::fromLatin1(file));
            test.close();
            return saved;
        };
        const QPoint offsets[9] = {{-24, 3}, {2, -3}, {5, 4}, {-3, 1}, {1, 2}, {4, -2}, {-6, 5}, {3, 4}, {9, -17}};

        qv::TouchTestScreen halfDone(nullptr);
        open(halfDone);
        for (int k = 0; k < 4; ++k) hold(halfDone, offsets[k]);
        ok = halfDone.currentTarget() == 4 && save(halfDone, "/touch-test-targets.png") && ok;

        qv::TouchTestScreen straightness(nullptr);
        open(straightness);
        while (straightness.stage() == qv::TouchTestScreen::Stage::Targets) hold(straightness, QPoint(2, -1));
        draw(straightness, QPoint(192, 540), QPoint(1728, 540), 14);
        ok = straightness.currentLine() == 1 && save(straightness, "/touch-test-line.png") && ok;

        qv::TouchTestScreen failed(nullptr);
        open(failed);
        for (const QPoint offset : offsets) hold(failed, offset);
        draw(failed, QPoint(192, 540), QPoint(1728, 540), 6);
        draw(failed, QPoint(960, 108), QPoint(960, 972), -4);
        draw(failed, QPoint(192, 108), QPoint(1728, 972), 9);
        ok = failed.outcome() == qv::TouchTestScreen::Failed && save(failed, "/touch-test-failed.png", 1280) && ok;
    }
    return ok ? 0 : 1;
}
