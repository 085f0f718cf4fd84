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
        // Named on the command line: that screen, or the question when it names none.
        *screen = findScreen(screenOption_);
        return *screen != nullptr;
    }
    if (*screen == nullptr) {
        // The controller shown, or the one named with --device before it is found.
        *screen = rememberedFrameScreen(shown_.present ? shown_.location
                                                       : DeviceThread::current().windowController().device);
    }
    return *screen != nullptr;
}

void MainDialog::openDeferredTouchTest() {
    // A controller found, or none after a few polls (held a moment by a program that is ending, say).
    polled_ = polled_ || shown_.present || ++pollsWithout_ >= 3;
    if (polled_ && deferredTouchTest_) {
        const std::function<void()> open = std::move(deferredTouchTest_);
        deferredTouchTest_ = nullptr;
        open();
    }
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
    if (!screenOption_.isEmpty()) {
        prompt->setIntro(tr("--screen %1 names no screen here.").arg(screenOption_));
    }
    connect(prompt, &FrameScreenPrompt::chosen, this, [this, prompt, go](QScreen* chosen, const QString&) {
        // For the controller as the window knows it by now (qvctrl
        // --touch-test asks before its first poll has found it).
        rememberFrameScreen(shown_.present ? shown_.location : DeviceThread::current().windowController().device,
                            chosen);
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
