// The screen the touch frame is mounted on, for the calibration and the
// touch test: named on the command line, remembered for the controller, or
// asked for with a touch.

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "ui/app/main_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/calibration/frame_screen.h"

namespace qv {

void MainDialog::setScreenOption(const QString& nameOrNumber) {
    screenOption_ = nameOrNumber;
    showFrameScreen();
}

bool MainDialog::knownFrameScreen(QScreen** screen) const {
    *screen = nullptr;
    if (frameScreenCandidates().size() <= 1) {
        return true;  // one screen: nothing to choose
    }
    if (!screenOption_.isEmpty()) {
        *screen = findScreen(screenOption_);
    }
    if (*screen == nullptr && shown_.present) {
        *screen = rememberedFrameScreen(shown_.location);
    }
    return *screen != nullptr;
}

void MainDialog::withFrameScreen(std::function<void(QScreen*)> go, std::function<void()> none) {
    QScreen* screen = nullptr;
    if (knownFrameScreen(&screen)) {
        go(screen);
        return;
    }
    if (prompt_ != nullptr) {
        return;  // already asking
    }
    auto* prompt = new FrameScreenPrompt(DeviceThread::current().windowController(), this);
    prompt_ = prompt;
    const std::string location = shown_.present ? shown_.location : std::string();
    connect(prompt, &FrameScreenPrompt::chosen, this, [this, prompt, location, go](QScreen* chosen, const QString&) {
        rememberFrameScreen(location, chosen);
        prompt->deleteLater();
        showFrameScreen();
        go(chosen);
    });
    connect(prompt, &FrameScreenPrompt::cancelled, this, [prompt, none] {
        prompt->deleteLater();
        none();
    });
    prompt->start();
}

void MainDialog::startCalibration() {
    withFrameScreen(
        [this](QScreen* screen) {
            calibrateArea->setFrameScreen(screen);
            calibrateArea->calStart();
        },
        [] {});
}

void MainDialog::showFrameScreen() {
    if (labelFrameScreen == nullptr) {
        return;
    }
    QScreen* screen = nullptr;
    const bool known = knownFrameScreen(&screen);
    if (frameScreenCandidates().size() <= 1) {
        labelFrameScreen->hide();
        return;
    }
    labelFrameScreen->setText(known ? tr("frame on %1").arg(screenWords(screen))
                                    : tr("frame's screen: asked at the next test"));
    labelFrameScreen->show();
}

}  // namespace qv
