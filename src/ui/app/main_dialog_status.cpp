// Detection of the controller and the display of what is known about it.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "ui/app/main_dialog.h"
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


}  // namespace

void MainDialog::detectAtConstruction() {
    if (readStatus(*controller_) > 0 && readIdentity(*controller_) > 0) {
        controller_->present = true;
        controller_->framesPerSecond = 0;
        writeStartupLog();
        showInfoText();
    }
    refreshSettingsTab();
}

void MainDialog::showInfoText() {
    if (readInfoText(*controller_) > 0) {
        const char* text = reinterpret_cast<const char*>(controller_->infoReport + 1);
        const void* end = std::memchr(text, 0, sizeof controller_->infoReport - 1);
        const int length = end != nullptr ? static_cast<int>(static_cast<const char*>(end) - text)
                                          : static_cast<int>(sizeof controller_->infoReport - 1);
        label_ID->setText(QString::fromLatin1(text, length));
    }
}

void MainDialog::detectDriverStatus() {
    const int rc = readStatus(*controller_);
    tellOpenProblem();
    if (controller_->present) {
        if (rc < 0) {
            loseController();
            return;
        }
    } else if (rc >= 0 && readIdentity(*controller_) > 0) {
        controller_->present = true;
        refreshAllTabs();
        showInfoText();
        return;
    }
    if (controller_->updateState.load() == 0 && tabWidget->currentIndex() == kAdvancedTab &&
        controller_->present) {
        controller_->updateState.store(1);
        if (updateCheckStarter_) {
            updateCheckStarter_();
        }
    }
}

void MainDialog::tellOpenProblem() {
    const ControllerLink& link = ControllerLink::instance();
    const OpenErrorKind problem = openWarnings_.update(link.lastDiscovery(), link.isOpen());
    if (problem == OpenErrorKind::None) {
        return;
    }
    const QString path = QString::fromLocal8Bit(link.lastDiscovery().path.c_str());
    // Shown from the event loop, never inside a tick (the first one runs in
    // the constructor); the latch is already closed, so later ticks stay quiet.
    QTimer::singleShot(0, this, [problem, path] { showOpenProblem(problem, path); });
}

void MainDialog::showOpenProblem(OpenErrorKind problem, const QString& path) {
    if (problem == OpenErrorKind::Permission) {
        QMessageBox::warning(
            nullptr, tr("Controller not accessible"),
            tr("A touch controller is connected (%1), but this user is not allowed to open it.\n\n"
               "Install the udev rule 70-qvctrl.rules and replug the controller: see \"Linux "
               "permissions\" in the README.")
                .arg(path));
    } else {
        QMessageBox::warning(nullptr, tr("Controller busy"),
                             tr("A touch controller is connected (%1), but another program holds "
                                "it open.\n\nClose that program; the controller is found again "
                                "by itself.")
                                 .arg(path));
    }
}

void MainDialog::loseController() {
    ControllerState& s = *controller_;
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
    pBUpdate->setEnabled(false);
    pBUpdate->setText(QString());
    label_ID->setText(QString());
    refreshAllTabs();
}

void MainDialog::refreshAllTabs() {
    refreshSettingsTab();
    refreshAdvancedTab();
    refreshCustomTab();
    refreshAboutTab();
}

QString MainDialog::fpsText() const {
    return controller_->present ? QString::number(controller_->framesPerSecond) + tr(" FPS") : tr("N/A");
}

void MainDialog::reSetFPS() {
    if (tabWidget->currentIndex() == kSettingsTab) {
        labelFPS->setText(fpsText());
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
    labelGraph->setPixmap(QPixmap(controller_->present ? QStringLiteral(":/USB/USB_ACTIVE")
                                                      : QStringLiteral(":/USB/USB_INACTIVE")));
    labelFPS->setText(fpsText());
    // Programmatic: emits no clicked(), so nothing is sent.
    checkBoxEnableUSB->setChecked(controller_->touchOutputEnabled);
}

void MainDialog::refreshAdvancedTab() {
    comboBox->setCurrentIndex(controller_->noiseFilter == 2 ? 1 : 0);
    if (controller_->present) {
        comboBoxLayout->setCurrentIndex(controller_->foilLayout == 'B' ? 0 : 1);
        textFoilSize->setPlainText(QString::number(controller_->foilSize));
    } else {
        comboBoxLayout->setCurrentIndex(-1);
        textFoilSize->setPlainText(QString());
    }
}

QString MainDialog::customerText() const {
    return controller_->present ? QString::fromStdString(customerDisplayName(*controller_))
                                : QStringLiteral("Disabled");
}

void MainDialog::refreshCustomTab() { labelUart->setText(customerText()); }

void MainDialog::refreshAboutTab() {
    const ControllerState& s = *controller_;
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
}

void MainDialog::writeStartupLog() {
    // The window opens regardless of whether the log could be written.
    qv::writeStartupLog(*controller_, "Rvn.log");
}

}  // namespace qv
