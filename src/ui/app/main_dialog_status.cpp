// Detection of the controller and the display of what is known about it.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "ui/app/main_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/update/update_threads.h"
#include "ui/calibration/touch_test_screen.h"
#include "ui/device/device_thread.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/customer_name.h"
#include "device/device_table.h"
#include "diagnostics/startup_log.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"

namespace qv {

namespace {

constexpr int kSettingsTab = 0;
constexpr int kAdvancedTab = 1;
constexpr int kCustomTab = 2;
constexpr int kAboutTab = 3;

// How wide the window shows a widget: its own width, cut by every parent up
// to the window. A hidden tab's page has no size yet: then its own width.
int shownWidth(const QWidget* widget) {
    QRect shown = widget->rect();
    if (!widget->isVisible()) {
        return shown.width();
    }
    for (const QWidget* w = widget; !w->isWindow() && w->parentWidget() != nullptr; w = w->parentWidget()) {
        shown = shown.translated(w->pos()).intersected(w->parentWidget()->rect());
    }
    return shown.width();
}

// A text the window cuts gets its whole self as tooltip; one it shows whole
// needs none.
void tipWhenCut(QLabel* label) {
    if (QLayout* placing = label->parentWidget()->layout()) {
        placing->activate();  // the label's width before the window is first shown
    }
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->margin();
    label->setToolTip(needed > shownWidth(label) ? label->text() : QString());
}


}  // namespace

// What one poll found, as copies for the window.
struct MainDialog::PollResult {
    bool found = false;  // the controller (re)appeared
    bool lost = false;
    bool infoRead = false;
    // Made for a controller the technician has chosen away from since: it
    // read nothing, and shows nothing.
    bool refused = false;
    bool touchOutputBack = false;  // a calibration's end reached it only now
    std::string info;
    ControllerSnapshot snapshot;
};

namespace {

// What the window shows of a controller's status goes back to nothing.
void clearStatusShown(ControllerState& s) {
    s.touchPointNum = 0;
    s.userVersionMajor = 0;
    s.userVersionMinor = 0;
    s.coreVersionMajor = 0;
    s.coreVersionMinor = 0;
    s.sensorCountX = 0;
    s.sensorCountY = 0;
    s.framesPerSecond = 0;
}

// A new connection: an update check of the last one decides nothing.
void newConnection(ControllerState& s) {
    s.updateState.store(0);
    ++s.connection;
}

// Forgets the controller: what the window shows of it goes back to nothing.
void loseController(ControllerState& s) {
    s.present = false;
    clearStatusShown(s);
    newConnection(s);
}

// A loader has no status: what the record holds of one is another
// firmware's (or another controller's), so it is not shown as its own.
void forgetStatus(ControllerState& s) {
    clearStatusShown(s);
    s.touchOutputEnabled = false;
    s.noiseFilter = 0;
    s.foilLayout = 0;
    s.foilSize = 0;
    s.customerCode = 0;
    s.customerName.clear();
    std::memset(s.infoReport, 0, sizeof s.infoReport);
}

}  // namespace

void MainDialog::readInfo(PollResult& result, ControllerState& s) {
    if (isLoader(s)) {
        return;  // a loader has no information text
    }
    result.infoRead = readInfoText(s) > 0;
    result.info = infoText(s);
}

void MainDialog::identifyFound(PollResult& result, ControllerState& s, std::string& identifiedPath) {
    ControllerLink& link = ControllerLink::instance();
    s.present = true;
    result.found = true;
    // The first controller found, with none chosen, is the window's from now
    // on: it stays on it through an unplug, its loader or another program.
    if (link.wantedDevice().empty()) {
        link.stayOnOpenController();
    }
    if (isLoader(s)) {
        forgetStatus(s);
    } else if (sendPendingCalibrationEnd(s)) {
        readStatus(s);  // shown as the end left it
    }
    readInfo(result, s);
    identifiedPath = link.openInterface().path;
}

void MainDialog::detectAtConstruction() {
    polls_.post(
        this,
        [identified = identifiedPath_](ControllerState& s) {
            PollResult result;
            if (readStatus(s) > 0 && readIdentity(s) > 0) {
                identifyFound(result, s, *identified);
                s.framesPerSecond = 0;
                // The window opens regardless of whether the log could be
                // written; a loader has no frames to log.
                if (!isLoader(s)) {
                    writeStartupLog(s, "Rvn.log");
                }
            }
            result.snapshot = takeSnapshot(s, ControllerLink::instance());
            return result;
        },
        [this](const PollResult& result) {
            if (!forShownController(result)) {
                detectDriverStatus();
                return;
            }
            shown_ = result.snapshot;
            applyChoice();
            if (result.infoRead) {
                showInfoText(result.info);
            }
            refreshSettingsTab();
            tellChosenMissing();
            openDeferredTouchTest();
            detectDriverStatus();
        });
}

void MainDialog::showInfoText(const std::string& text) {
    label_ID->setText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
    tipWhenCut(label_ID);
}

void MainDialog::detectDriverStatus() {
    polls_.post(
        this,
        [identified = identifiedPath_](ControllerState& s) {
            PollResult result;
            ControllerLink& link = ControllerLink::instance();
            if (link.commandsRefused()) {
                result.refused = true;
                return result;
            }
            const int rc = readStatus(s);
            if (s.present) {
                if (rc < 0) {
                    loseController(s);
                    result.lost = true;
                } else if (!identified->empty() && link.openInterface().path != *identified) {
                    // Back at its place under another path (a replug), or
                    // another unit there: its identity is read afresh.
                    newConnection(s);
                    if (readIdentity(s) > 0) {
                        identifyFound(result, s, *identified);
                    } else {
                        loseController(s);
                        result.lost = true;
                    }
                }
            } else if (rc >= 0 && readIdentity(s) > 0) {
                identifyFound(result, s, *identified);
            }
            // Back after a calibration ended without it (a quick replug,
            // which no poll saw as a loss, included).
            if (s.present && !result.found && !isLoader(s) && sendPendingCalibrationEnd(s)) {
                readStatus(s);
                result.touchOutputBack = true;
            }
            result.snapshot = takeSnapshot(s, link);
            return result;
        },
        [this](const PollResult& result) { applyPoll(result); });
}

void MainDialog::chooseController(const std::string& device) {
    if (device.empty() || device == DeviceThread::current().windowController().device ||
        updateThread->isRunning()) {
        return;
    }
    DeviceThread::current().choose(
        this, device,
        [identified = identifiedPath_](ControllerState& s) {
            // Nothing of the last controller stays: this one is read afresh.
            PollResult result;
            loseController(s);
            identified->clear();
            if (readStatus(s) >= 0 && readIdentity(s) > 0) {
                identifyFound(result, s, *identified);
            } else {
                result.lost = true;
            }
            result.snapshot = takeSnapshot(s, ControllerLink::instance());
            return result;
        },
        [this](const PollResult& result) {
            // The last controller's firmware texts do not belong to this one.
            pBUpdate->setEnabled(false);
            pBUpdate->setText(QString());
            showInfoText(std::string());
            applyPoll(result);
        });
}

bool MainDialog::forShownController(const PollResult& result) const {
    // A poll made before the technician chose another controller read the
    // last one: it is not shown under the new one's name.
    const std::string& chosen = DeviceThread::current().windowController().device;
    return !result.refused && (chosen.empty() || result.snapshot.controller == chosen);
}

void MainDialog::applyPoll(const PollResult& result) {
    if (!forShownController(result)) {
        return;
    }
    if (!result.snapshot.backendEnded.empty()) {
        // A replay past its recording: no controller was unplugged, so the
        // window keeps what it showed and says so once.
        tellReplayEnded(QString::fromStdString(result.snapshot.backendEnded));
        return;
    }
    shown_ = result.snapshot;
    applyChoice();
    openDeferredTouchTest();
    tellOpenProblem();
    if (result.lost) {
        if (touchTest_ != nullptr) {
            touchTest_->controllerLost();  // its controller went: the test ends
        }
        pBUpdate->setEnabled(false);
        pBUpdate->setText(QString());
        showInfoText(std::string());
        refreshAllTabs();
        return;
    }
    if (result.found) {
        showInfoText(std::string());  // another controller's, or none
        refreshAllTabs();
        if (result.infoRead) {
            showInfoText(result.info);
        }
        return;
    }
    if (result.touchOutputBack) {
        refreshSettingsTab();
    }
    if (shown_.inLoader()) {
        offerToFinishUpdate();  // after an update that left it there, too
        return;
    }
    if (updateStateOf().load() == 0 && tabWidget->currentIndex() == kAdvancedTab && shown_.present) {
        updateStateOf().store(1);
        if (updateCheckStarter_) {
            updateCheckStarter_();
        }
    }
}

void MainDialog::tellOpenProblem() {
    if (shown_.present && openProblemBox_ != nullptr) {
        openProblemBox_->done(QMessageBox::Ok);  // usable again: the box has nothing left to say
    }
    const OpenErrorKind problem = openWarnings_.update(shown_.discovery, shown_.linkOpen);
    if (problem == OpenErrorKind::None) {
        return;
    }
    const QString path = QString::fromLocal8Bit(shown_.discovery.path.c_str());
    // Shown from the event loop, never inside a tick; the latch is already
    // closed, so later ticks stay quiet.
    const QString holder = QString::fromStdString(shown_.discovery.holder);
    QTimer::singleShot(0, this, [this, problem, path, holder] { showOpenProblem(problem, path, holder); });
}

void MainDialog::tellReplayEnded(const QString& why) {
    if (replayEndTold_) {
        return;
    }
    replayEndTold_ = true;
    pollTimer()->stop();
    QTimer::singleShot(0, this, [why] {
        QMessageBox::warning(nullptr, tr("Replay ended"),
                             tr("The recording being replayed has no answer for what the tool asked next:\n%1\n\n"
                                "The window keeps what the recording showed; nothing more is replayed. Start "
                                "qvctrl again to replay the recording from its beginning.")
                                 .arg(why));
    });
}

void MainDialog::showOpenProblem(OpenErrorKind problem, const QString& path, const QString& holder) {
    QString title;
    QString text;
    if (problem == OpenErrorKind::Permission) {
        title = tr("Controller not accessible");
        text = tr("A touch controller is connected (%1), but this user is not allowed to open it.\n\n"
                  "Install the udev rule 70-qvctrl.rules and replug the controller: see \"Linux "
                  "permissions\" in the README.")
                   .arg(path);
    } else if (!holder.isEmpty()) {
        title = tr("Controller busy");
        text = tr("A touch controller is connected (%1), but %2 holds it open.\n\n"
                  "Close that program or let it finish; the controller is found "
                  "again by itself.")
                   .arg(path, holder);
    } else {
        title = tr("Controller busy");
        text = tr("A touch controller is connected (%1), but another program holds "
                  "it open.\n\nClose that program; the controller is found again "
                  "by itself.")
                   .arg(path);
    }
    // As QMessageBox::warning shows it (no parent, one OK button), kept so
    // that a poll that finds the controller usable can close it.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    openProblemBox_ = &box;
    box.exec();
    openProblemBox_ = nullptr;
}

void MainDialog::refreshAllTabs() {
    refreshSettingsTab();
    refreshAdvancedTab();
    refreshCustomTab();
    refreshAboutTab();
}

QString MainDialog::fpsText() const {
    if (shown_.inLoader()) {
        return tr("in its loader");
    }
    return shown_.present ? QString::number(shown_.framesPerSecond) + tr(" FPS") : tr("N/A");
}

void MainDialog::reSetFPS() {
    if (tabWidget->currentIndex() == kSettingsTab) {
        labelFPS->setText(fpsText());
        showStatusTip();
    }
}

void MainDialog::switchSet() {
    switch (tabWidget->currentIndex()) {
    case kSettingsTab:
        refreshSettingsTab();
        break;
    case kAdvancedTab:
        refreshAdvancedTab();
        break;
    case kCustomTab:
        refreshCustomTab();
        break;
    case kAboutTab:
        refreshAboutTab();
        break;
    default:
        break;
    }
}

void MainDialog::refreshSettingsTab() {
    labelGraph->setPixmap(QPixmap(shown_.present ? QStringLiteral(":/USB/USB_ACTIVE")
                                                      : QStringLiteral(":/USB/USB_INACTIVE")));
    labelFPS->setText(fpsText());
    // Programmatic: emits no clicked(), so nothing is sent. A loader gives
    // no touches, and takes no switch for them.
    checkBoxEnableUSB->setChecked(shown_.touchOutputEnabled && !shown_.inLoader());
    checkBoxEnableUSB->setEnabled(!shown_.inLoader());
    showStatusTip();
    showFrameScreen();
}

void MainDialog::showStatusTip() {
    // The box runs past the window's edge: its whole status in words.
    QString tip;
    if (shown_.inLoader()) {
        tip = tr("Controller connected, in its loader: Download Firmware on the Advanced tab finishes its update");
    } else if (shown_.present) {
        tip = tr("Controller connected, %1, touch output %2")
                  .arg(fpsText(), shown_.touchOutputEnabled ? tr("enabled") : tr("disabled"));
    } else if (!shown_.discovery.holder.empty()) {
        tip = tr("Controller held by %1; the window waits for it")
                  .arg(QString::fromStdString(shown_.discovery.holder));
    } else {
        tip = tr("No controller connected");
    }
    groupBox->setToolTip(tip);
}

void MainDialog::refreshAdvancedTab() {
    if (shown_.inLoader()) {
        // No filter of its own: the box keeps its choice, and nothing is
        // written to a loader.
        comboBoxLayout->setCurrentIndex(-1);
        textFoilSize->setPlainText(QString());
        offerToFinishUpdate();
        return;
    }
    comboBox->setCurrentIndex(shown_.noiseFilter == 2 ? 1 : 0);
    if (shown_.present) {
        comboBoxLayout->setCurrentIndex(shown_.foilLayout == 'B' ? 0 : 1);
        textFoilSize->setPlainText(QString::number(shown_.foilSize));
    } else {
        comboBoxLayout->setCurrentIndex(-1);
        textFoilSize->setPlainText(QString());
    }
}

QString MainDialog::customerText() const {
    return shown_.present ? QString::fromStdString(shown_.customerDisplay)
                                : QStringLiteral("Disabled");
}

void MainDialog::refreshCustomTab() { labelUart->setText(customerText()); }

void MainDialog::refreshAboutTab() {
    const ControllerSnapshot& s = shown_;
    labelControllerVersion->setText(QStringLiteral("2.4"));
    if (!s.present) {
        label_product_name->setText(tr("N/A"));
        labelTouchPoints->setText(tr("N/A"));
        labelFirmwareVersion->setText(tr("N/A"));
        labelLayout->setText(tr("N/A"));
        return;
    }
    label_product_name->setText(QString::fromStdString(s.productLine + s.productRelease));
    if (s.inLoader()) {
        labelTouchPoints->setText(tr("N/A"));
        labelFirmwareVersion->setText(tr("in its loader"));
        labelLayout->setText(tr("N/A"));
        return;
    }
    labelTouchPoints->setText(QString::number(s.touchPointNum));
    labelFirmwareVersion->setText(QStringLiteral("U%1.%2 + C%3.%4")
                                      .arg(s.userVersionMajor)
                                      .arg(s.userVersionMinor)
                                      .arg(s.coreVersionMajor)
                                      .arg(s.coreVersionMinor));
    labelLayout->setText(QStringLiteral("RX:%1 TX:%2").arg(s.sensorCountY).arg(s.sensorCountX));
    tipWhenCut(label_ID);  // now shown: measured where the window cuts it
}


}  // namespace qv
