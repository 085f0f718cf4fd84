/*
 * Runs the main window: it polls the controller on a timer, sends changed settings to it, and
 * starts firmware updates, calibration, graphs and the touch test. Widgets are handled here, while
 * work on the controller is posted to the device thread and comes back as a snapshot kept in
 * shown_, from which the window's decisions are made. An update has its own worker: UpdateFWStart
 * stops polling and locks the controller choice, and UpdateFWEnd restores both. While that worker
 * runs, the window refuses to close.
 */
#include "ui/app/main_dialog.h"

#include <optional>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>

#include "ui/app/centre_on_desktop.h"
#include "ui/app/controller_chooser.h"
#include "ui/config/param_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/calibration/touch_test_screen.h"
#include "ui/calibration/touch_test_settings.h"
#include "ui/update/update_threads.h"
#include "update/server_request.h"
#include "update/update_check.h"
#include "update/update_procedure.h"
#include "ui/diagnostics/graph.h"
#include "ui/diagnostics/raw_graph.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "ui/device/device_thread.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"

// The images live in the static widget library: register them explicitly.
static void registerResources() { Q_INIT_RESOURCE(qvctrl); }

namespace qv {

namespace {

// Used both at construction and when UpdateFWEnd starts the stopped timer again.
constexpr int kPollIntervalMs = 1000;
// The largest foil size accepted, itself included; advanceSizeSet uses one more than this to mark
// an entry as too large.
constexpr int kMaxFoilSize = 300;

}  // namespace

// The order matters: setupForm comes before any use of the widgets, and the timer and both workers
// must exist before makeConnections connects their signals. The size is fixed last, once the form
// is laid out.
MainDialog::MainDialog() : QDialog(nullptr) {
    registerResources();
    setupForm();
    // An icon built from a missing file is empty; the window opens regardless.
    setWindowIcon(QIcon(QPixmap(QStringLiteral("logo.jpg"))));
    pBUpdate->setEnabled(false);
    comboBoxController->showCurrent(currentEntry());
    detectAtConstruction();
    pollTimer_ = new QTimer(this);
    pollTimer_->start(kPollIntervalMs);
    applyTabStyleSheet();
    calibrateArea = new CalibrateArea(this);
    calibrateArea->touchTestOpener = [this](QSize desktop, int rotation) { openTouchTest(false, desktop, rotation); };
    updateCheckThread = new UpdateCheckThread();
    // Reads shown_ when it is called, not when it is set up, so each check asks about the versions
    // last seen.
    updateCheckStarter_ = [this] {
        updateCheckThread->request({shown_.userVersionMajor, shown_.userVersionMinor, shown_.connection});
    };
    updateThread = new UpdateThread();
    makeConnections();
    setFixedSize(size());
    sizeEditing_ = false;
}

// calibrateArea is a child of this window, but deleting it here is sound: a deleted child leaves
// its parent's list. A standalone touch test has no parent, so this is what removes one still
// open; its subject source also uses this window, which must therefore outlive it.
MainDialog::~MainDialog() {
    delete pollTimer_;
    delete calibrateArea;
    delete touchTest_.data();
    // A worker is never destroyed while it runs: a running transfer is
    // cancelled, and the update (which the window does not let close) ends first.
    serverRequestsCancelled().store(true);
    updateThread->join();
    updateCheckThread->join();
    // Cleared only after both joins. Earlier, a worker still in a transfer could miss the
    // cancellation; left set, it would stay on after this window is gone.
    serverRequestsCancelled().store(false);
    delete updateThread;
    delete updateCheckThread;
}

// Returns true when closing must not go on, after telling the user why. closeEvent, reject and
// openTouchTest ask it first.
bool MainDialog::refuseToCloseWhileUpdating() {
    if (!updateThread->isRunning()) {
        return false;
    }
    QMessageBox::warning(nullptr, tr("Warning"),
                         tr("The controller's firmware is being updated. Please wait until the update "
                            "has finished: closing or unplugging now can leave the controller in its "
                            "loader."));
    return true;
}

void MainDialog::closeEvent(QCloseEvent* event) {
    if (refuseToCloseWhileUpdating()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape reaches a dialog through reject() without a close event, so the check in closeEvent alone
// would let the window vanish during an update.
void MainDialog::reject() {
    if (!refuseToCloseWhileUpdating()) {
        QDialog::reject();
    }
}

// Needs the tabs in place, since it divides by their count. Both results are cut to whole pixels:
// a width of 802 with four tabs gives 200 each, and a height of 400 gives a font of 16 (16.8 cut).
void MainDialog::applyTabStyleSheet() {
    // Four equal tabs that together fill the tab widget's width.
    const int tabWidth = tabWidget->width() / tabWidget->count();
    const int fontPixels = static_cast<int>(tabWidget->height() * 0.042);
    // The fixed text takes 35 characters and two ints at most 11 each, so with the final zero 58
    // bytes are enough.
    char styleSheet[64] = {};
    std::snprintf(styleSheet, sizeof styleSheet, "QTabBar::tab{width:%dpx;font-size:%dpx}", tabWidth,
                  fontPixels);
    setStyleSheet(QString::fromLatin1(styleSheet));
}

void MainDialog::makeConnections() {
    connect(tabWidget, &QTabWidget::currentChanged, this, &MainDialog::switchSet);
    connect(pollTimer_, &QTimer::timeout, this, &MainDialog::detectDriverStatus);
    connect(pollTimer_, &QTimer::timeout, this, &MainDialog::reSetFPS);
    // clicked, unlike toggled, is not emitted when code sets the box, so showing the controller's
    // state in it sends no command back.
    connect(checkBoxEnableUSB, &QCheckBox::clicked, this, &MainDialog::checkBoxUSBClicked);
    connect(pushButtonRaw, &QPushButton::clicked, this, &MainDialog::newRaw);
    connect(pushButtonGraph, &QPushButton::clicked, this, &MainDialog::newGraph);
    connect(pushButtonCalib, &QPushButton::clicked, this, &MainDialog::startCalibration);
    connect(pushButtonTouchTest, &QPushButton::clicked, this, [this] { openTouchTest(); });
    connect(pBUpdate, &QPushButton::clicked, this, &MainDialog::UpdateFWStart);
    connect(updateThread, &UpdateThread::done, this, &MainDialog::UpdateFWEnd);
    connect(updateThread, &UpdateThread::progress, this, &MainDialog::updateProgress);
    connect(updateCheckThread, &UpdateCheckThread::done, this, &MainDialog::UpdateCheckEnd);
    // Reacts to every index change, also those made by refreshAdvancedTab.
    connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainDialog::AdvancedSelectFilter);
    connect(pushButtonSizeSet, &QPushButton::clicked, this, &MainDialog::advanceSizeSet);
    connect(settingsButton, &QPushButton::clicked, this, &MainDialog::settingsButtonClicked);
    connect(comboBoxController, &ControllerChooser::listWanted, this, &MainDialog::listControllers);
    connect(comboBoxController, &ControllerChooser::chosen, this,
            [this](const QString& device) { chooseController(device.toStdString()); });
}

// The state is atomic, so UpdateCheckEnd can read it without borrowing the record from the device
// thread.
std::atomic<std::int32_t>& MainDialog::updateStateOf() { return ControllerState::instance().updateState; }

// The change and the snapshot are made in one job, so shown_ receives the state right after the
// change. The change runs with the device thread's record and must not touch widgets: callers read
// those first and capture the values.
void MainDialog::changeSettings(std::function<void(ControllerState&)> change) {
    DeviceThread::current().post(
        this,
        [change = std::move(change)](ControllerState& s) {
            change(s);
            return takeSnapshot(s, ControllerLink::instance());
        },
        [this](const ControllerSnapshot& snapshot) { shown_ = snapshot; });
}

void MainDialog::UpdateCheckEnd() {
    if (shown_.inLoader()) {
        offerToFinishUpdate();  // whatever the server said: only an update ends the loader
        return;
    }
    switch (updateStateOf().load()) {
    case kUpdateAvailable:
        pBUpdate->setText(tr("Download Firmware"));
        pBUpdate->setEnabled(true);
        break;
    case kUpdateUpToDate:
        pBUpdate->setText(tr("Firmware Up To Date"));
        pBUpdate->setEnabled(false);
        break;
    case kUpdateNetworkError:
        pBUpdate->setText(tr("Network Error"));
        pBUpdate->setEnabled(false);
        break;
    // Any other state leaves the button's text and enabling as they were.
    default:
        break;
    }
}

// Polling stops before the worker starts, so the timer asks nothing of the controller during the
// update. The controller is handed over before start(), and the progress bar is set back to 0 from
// an earlier run.
void MainDialog::UpdateFWStart() {
    pBUpdate->setEnabled(false);
    pollTimer_->stop();
    // The update is for the controller shown now; the line waits for its end.
    comboBoxController->setEnabled(false);
    updateThread->setController(DeviceThread::current().windowController());
    updateProgress(QString(), 0);
    updateThread->start();
}

// Example: the step "writing" at 40 gives the format "Writing %p%", which the bar shows as
// "Writing 40%". An empty step shows the percentage alone, and the check for it also guards the
// access to the first character.
void MainDialog::updateProgress(const QString& step, int percent) {
    QString shown = step;
    if (!shown.isEmpty()) {
        shown[0] = shown[0].toUpper();
    }
    // "%" is the bar's own placeholder mark in its format.
    updateProgressBar->setFormat(shown.isEmpty() ? QStringLiteral("%p%") : shown + QStringLiteral(" %p%"));
    updateProgressBar->setValue(percent);
    updateProgressBar->setToolTip(shown);
    updateProgressBar->show();
    updateProgressBar->raise();
}

void MainDialog::UpdateFWEnd() {
    updateProgressBar->hide();
    // Polling resumes before the message box below, whose own event loop lets the timer go on
    // while the user reads.
    pollTimer_->start(kPollIntervalMs);
    std::optional<UpdateOutcome> outcome = updateThread->takeOutcome();
    if (!outcome) {
        // Called without a worker's update behind it: the record tells.
        DeviceThread::Borrow record;
        // The record is borrowed only within this block, so it is given back before the message
        // box waits for the user.
        outcome = updateOutcome(ControllerState::instance());
    }
    // An empty text means there is nothing to report, and then no box appears. Only the fixed part
    // is translated; the suffix and the fact are added as they are.
    if (*outcome->text != '\0') {
        QString text = tr(outcome->text) + QString::fromStdString(outcome->suffix);
        if (!outcome->fact.empty()) {
            text += QStringLiteral("\n\n") + QString::fromStdString(outcome->fact);
        }
        if (outcome->leftInLoader) {
            text += QStringLiteral("\n\n") +
                    tr("The controller is in its loader now: Download Firmware finishes the update.");
        }
        QMessageBox::warning(nullptr, tr("Warning"), text);
    }
    pBUpdate->setText(tr(outcome->button));
    comboBoxController->setEnabled(true);
    if (outcome->leftInLoader) {
        offerToFinishUpdate();
    }
}

// exec() returns once the graph is closed, so it can be deleted right after. The threshold is the
// one last seen when the graph is opened.
void MainDialog::newGraph() {
    auto* graph = new Graph(shown_.threshold);
    graph->exec();
    delete graph;
}

// Returns the open test, or null when it is refused or can start only later. The screen is settled
// in order: a calibration's own, then a known one, then, after the first poll, the one
// withFrameScreen supplies. A caller must not take null as a failure.
TouchTestScreen* MainDialog::openTouchTest(bool standalone, QSize desktop, int rotation) {
    if (touchTest_ != nullptr) {
        return touchTest_;
    }
    // Once set, this stays set: a later request from within the window does not clear it.
    standaloneTouchTest_ = standaloneTouchTest_ || standalone;
    if (refuseToCloseWhileUpdating()) {
        return nullptr;  // the window stays while firmware is written
    }
    if (desktop.isValid()) {
        // From a calibration: its screen, size and rotation.
        return openTouchTestOn(standalone, calibrateArea->frameScreen(), desktop, rotation);
    }
    QScreen* screen = nullptr;
    if (knownFrameScreen(&screen)) {
        return openTouchTestOn(standalone, screen, desktop, rotation);
    }
    if (!polled_) {
        // The controller, and the screen remembered for it, are known after the first poll.
        deferredTouchTest_ = [this, standalone] { openTouchTest(standalone); };
        return nullptr;
    }
    // The second function reports that no screen was obtained. In a run for the touch test alone,
    // main ends only on touchTestEnded, since closing the last window does not quit there; without
    // this signal the program would keep running with no test.
    withFrameScreen([this, standalone](QScreen* chosen) { openTouchTestOn(standalone, chosen, QSize(), -1); },
                    [this] { emit touchTestEnded(TouchTestScreen::NotFinished); });
    return nullptr;
}

// Looks for an open test again, because it can be called from a callback long after openTouchTest
// made its own check.
TouchTestScreen* MainDialog::openTouchTestOn(bool standalone, QScreen* screen, QSize desktop, int rotation) {
    if (touchTest_ != nullptr) {
        return touchTest_;
    }
    // In a standalone run main does not show this window, so the test gets no parent there.
    auto* test = new TouchTestScreen(standalone ? nullptr : this);
    test->setAttribute(Qt::WA_DeleteOnClose);
    test->setFrameScreen(screen);
    if (desktop.isValid()) {
        test->setDesktopSource([desktop] { return desktop; });
    }
    // A negative rotation means none was given, and the test keeps its own source. The value is
    // captured by copy, as the source is used after this function returns.
    if (rotation >= 0) {
        test->setOrientationSource([rotation] { return rotation; });
    }
    // The controller's own view of each touch, from a controller that can
    // give it (not a loader; one not found yet is watched once it is).
    if (!shown_.inLoader()) {
        test->watchController(DeviceThread::current().windowController());
    }
    // The controller as this window shows it when the log is written.
    test->setSubjectSource([this] {
        TouchTestSubject subject;
        // Not there: the log names the controller the test was meant for.
        subject.location = QString::fromStdString(DeviceThread::current().windowController().device);
        if (shown_.present) {
            subject.location = QString::fromStdString(shown_.location);
            subject.product = QString::fromStdString(shown_.productLine + shown_.productRelease);
            // A loader runs no firmware of its own: no versions to log.
            subject.firmware = shown_.inLoader() ? QStringLiteral("loader")
                                                 : QStringLiteral("U%1.%2+C%3.%4")
                                                       .arg(shown_.userVersionMajor)
                                                       .arg(shown_.userVersionMinor)
                                                       .arg(shown_.coreVersionMajor)
                                                       .arg(shown_.coreVersionMinor);
        }
        return subject;
    });
    test->setLimits(loadTouchTestLimits());
    // Connected and stored before start(), so that an end reported during the start is not lost
    // and a second request finds this test.
    connect(test, &TouchTestScreen::ended, this, &MainDialog::touchTestEnded);
    touchTest_ = test;
    test->start(loadTouchTestGrid(), loadTouchTestLines());
    return test;
}

void MainDialog::newRaw() {
    auto* raw = new RawGraph();
    raw->exec();
    delete raw;
}

// The filter is stored counting from one: the first row gives 1, the third gives 3.
void MainDialog::AdvancedSelectFilter() {
    const int filter = comboBox->currentIndex() + 1;
    changeSettings([filter](ControllerState& s) {
        changeConfiguration(s, [filter](ControllerState& fresh) { fresh.noiseFilter = filter; });
    });
}

// One button with two uses: the first click unlocks the fields and turns it into "Save", the next
// checks the entry and sends it. A refused entry returns early with the fields still unlocked, so
// the user can correct it.
void MainDialog::advanceSizeSet() {
    if (!sizeEditing_) {
        sizeEditing_ = true;
        comboBoxLayout->setEnabled(true);
        textFoilSize->setEnabled(true);
        pushButtonSizeSet->setText(tr("Save"));
        return;
    }
    const QString text = textFoilSize->toPlainText();
    // Only the digits 0 to 9 pass, so a sign, a space or a line break is refused. An empty text
    // passes and counts as 0.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            QMessageBox::warning(nullptr, tr("Warning"), tr("Foil Size is invalid."));
            return;
        }
    }
    // Leading zeros do not count; any value of four significant digits is too large.
    QString digits = text;
    while (digits.startsWith(QLatin1Char('0'))) {
        digits.remove(0, 1);
    }
    // "0012" has become "12" and gives 12, "000" is empty by now and gives 0, and "1000" gives
    // 301, which is refused below. The length is tested before toInt(), which returns 0 for a
    // number too large for an int and would let it through as a valid size.
    const int size = digits.isEmpty() ? 0 : (digits.size() > 3 ? kMaxFoilSize + 1 : digits.toInt());
    if (size > kMaxFoilSize) {
        QMessageBox::warning(nullptr, tr("Warning"), tr("Foil Size exceeds the supportted range."));
        return;
    }
    sizeEditing_ = false;
    comboBoxLayout->setEnabled(false);
    textFoilSize->setEnabled(false);
    pushButtonSizeSet->setText(tr("Set"));

    const int layoutIndex = comboBoxLayout->currentIndex();
    changeSettings([layoutIndex, size](ControllerState& s) {
        // What the controller holds now, not what the last poll saw; without
        // it the record takes the change and nothing stale is written.
        const bool fresh = readStatus(s) == 1;
        // Taken after readStatus, so the comparison below is with what was just read, and an
        // unchanged setting causes no write.
        const char oldLayout = s.foilLayout;
        const std::int32_t oldSize = s.foilSize;
        // Any other index, such as -1 for no selection, leaves the layout as it is.
        if (layoutIndex == 0) {
            s.foilLayout = 'B';
        } else if (layoutIndex == 1) {
            s.foilLayout = 'S';
        }
        s.foilSize = size;
        if (fresh && (s.foilLayout != oldLayout || s.foilSize != oldSize)) {
            writeConfiguration(s);
        }
    });
}

// The wanted state goes into the record first, because setTouchOutput is given nothing but the
// record.
void MainDialog::checkBoxUSBClicked() {
    const bool enabled = checkBoxEnableUSB->isChecked();
    changeSettings([enabled](ControllerState& s) {
        s.touchOutputEnabled = enabled;
        setTouchOutput(s);
    });
}

void MainDialog::settingsButtonClicked() {
    ParamDialog* dialog = new ParamDialog();
    centreOnDesktop(dialog);
    dialog->exec();
    delete dialog;
}

}  // namespace qv
