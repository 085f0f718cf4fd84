// Which controller the main window works on: the chooser line under the
// tabs, and what the window says about a chosen controller it cannot use.
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui/app/controller_chooser.h"
#include "ui/app/main_dialog.h"
#include "ui/device/device_thread.h"
#include "ui/update/update_threads.h"

namespace qv {

ChooserEntry MainDialog::currentEntry() const {
    return entryOfSnapshot(DeviceThread::current().windowController().device, shown_);
}

void MainDialog::applyChoice() {
    DeviceThread& device = DeviceThread::current();
    // The first controller found with none chosen: the window stays on it.
    if (device.windowController().device.empty() && !shown_.controller.empty()) {
        device.noteWindowController(shown_.controller);
    }
    comboBoxController->showCurrent(currentEntry());
}

void MainDialog::listControllers() {
    DeviceThread::current().post(
        this, [](ControllerState&) { return readControllerList(); },
        [this](const std::vector<ChooserEntry>& listed) { comboBoxController->showList(listed, currentEntry()); });
}

void MainDialog::offerToFinishUpdate() {
    if (updateThread->isRunning()) {
        return;
    }
    pBUpdate->setText(tr("Download Firmware"));
    pBUpdate->setEnabled(true);
}

void MainDialog::tellChosenMissing() {
    const std::string& chosen = DeviceThread::current().windowController().device;
    const DiscoveryReport& seen = shown_.discovery;
    // Held or refused is said by the open problem's own box.
    if (chosenMissingTold_ || chosen.empty() || shown_.present || !seen.holder.empty() ||
        !seen.lockProblem.empty() || seen.openFailure != OpenErrorKind::None) {
        return;
    }
    chosenMissingTold_ = true;
    const QString device = QString::fromStdString(chosen);
    QString text;
    if (!seen.listProblem.empty()) {
        text = tr("The controllers could not be listed: %1.").arg(QString::fromStdString(seen.listProblem));
    } else if (seen.wantedListed) {
        text = tr("%1 is listed, but is no controller's configuration interface (qvctrl-cli list shows which "
                  "are).")
                   .arg(device);
    } else {
        text = tr("No supported controller is connected at %1 (qvctrl-cli list shows what there is).").arg(device);
    }
    QTimer::singleShot(0, this, [this, text, device]() mutable {
        // Said as the mode it is in by the time it shows: the touch test alone has no line to choose in.
        text += QStringLiteral("\n\n") +
                (standaloneTouchTest_
                     ? tr("The touch test works on %1 only: it waits for it there and uses no other controller.")
                           .arg(device)
                     : tr("The window works on %1 only: it waits for it there and uses no other "
                          "controller. Another one can be chosen in the line under the tabs.")
                           .arg(device));
        // As QMessageBox::warning shows it, but the words from the command line as they are.
        QMessageBox box(QMessageBox::Warning, tr("Controller not found"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

}  // namespace qv
