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
#include "ui/calibration/touch_test_screen.h"
#include "ui/device/device_thread.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/customer_name.h"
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
    std::string info;
    ControllerSnapshot snapshot;
};

namespace {

// Forgets the controller: what the window shows of it goes back to nothing.
void loseController(ControllerState& s) {
    s.present = false;
    s.touchPointNum = 0;
    s.userVersionMajor = 0;
    s.userVersionMinor = 0;
    s.coreVersionMajor = 0;
    s.coreVersionMinor = 0;
    s.sensorCountX = 0;
    s.sensorCountY = 0;
    s.framesPerSecond = 0;
    s.updateState.store(0);
    ++s.connection;
}

}  // namespace

void MainDialog::readInfo(PollResult& result, ControllerState& s) {
    result.infoRead = readInfoText(s) > 0;
    result.info = infoText(s);
}

void MainDialog::detectAtConstruction() {
    polls_.post(
        this,
        [](ControllerState& s) {
            PollResult result;
            if (readStatus(s) > 0 && readIdentity(s) > 0) {
                s.present = true;
                s.framesPerSecond = 0;
                // The window opens regardless of whether the log could be written.
                writeStartupLog(s, "Rvn.log");
                readInfo(result, s);
            }
            result.snapshot = takeSnapshot(s, ControllerLink::instance());
            return result;
        },
        [this](const PollResult& result) {
            shown_ = result.snapshot;
            if (result.infoRead) {
                showInfoText(result.info);
            }
            refreshSettingsTab();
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
        [](ControllerState& s) {
            PollResult result;
            const int rc = readStatus(s);
            if (s.present) {
                if (rc < 0) {
                    loseController(s);
                    result.lost = true;
                }
            } else if (rc >= 0 && readIdentity(s) > 0) {
                s.present = true;
                result.found = true;
                readInfo(result, s);
            }
            result.snapshot = takeSnapshot(s, ControllerLink::instance());
            return result;
        },
        [this](const PollResult& result) { applyPoll(result); });
}

void MainDialog::applyPoll(const PollResult& result) {
    if (!result.snapshot.backendEnded.empty()) {
        // A replay past its recording: no controller was unplugged, so the
        // window keeps what it showed and says so once.
        tellReplayEnded(QString::fromStdString(result.snapshot.backendEnded));
        return;
    }
    shown_ = result.snapshot;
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
        refreshAllTabs();
        if (result.infoRead) {
            showInfoText(result.info);
        }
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
    // Programmatic: emits no clicked(), so nothing is sent.
    checkBoxEnableUSB->setChecked(shown_.touchOutputEnabled);
    showStatusTip();
}

void MainDialog::showStatusTip() {
    // The box runs past the window's edge: its whole status in words.
    groupBox->setToolTip(shown_.present ? tr("Controller connected, %1, touch output %2")
                                              .arg(fpsText(), shown_.touchOutputEnabled ? tr("enabled") : tr("disabled"))
                                        : tr("No controller connected"));
}

void MainDialog::refreshAdvancedTab() {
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
