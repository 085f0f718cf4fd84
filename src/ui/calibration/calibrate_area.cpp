#include "ui/calibration/calibrate_area.h"

#include "ui/calibration/pointer_position.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QSignalBlocker>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "device/controller_link.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "ui/dialogs/message.h"
#include "ui/dialogs/prompt.h"
#include "ui/calibration/display_orientation.h"
#include "ui/calibration/frame_screen.h"
#include "ui/device/device_thread.h"

namespace qv {

namespace {

constexpr int kTickMs = 80;
constexpr int kFinished = 4;
constexpr int kFullProgress = 150;
constexpr int kMinimumDragWidth = 80;

QString areaHint() { return CalibrateArea::tr(" use the left\n button to draw\n touch area"); }

// The target a status names, or -1.
int targetForStatus(int status) {
    switch (status) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return 3;
    case 10:
        return 2;
    default:
        return -1;
    }
}

}  // namespace

void sendCalibrationResult(ControllerState& state) {
    writeCalibrationArea(state);
    setTouchOutput(state);
}

namespace {

// An end that did not reach its controller: what it would have sent, and to
// which controller. Device thread only.
struct PendingEnd {
    std::string controller;
    std::int32_t mode = 0;
    std::int32_t area[6] = {};  // screen width, height, left, right, top, bottom
    bool touchOutput = false;
};
std::optional<PendingEnd>& pendingEnd() {
    static std::optional<PendingEnd> pending;
    return pending;
}

// Sends the end to `controller` when the link takes it now; otherwise, or
// when it does not arrive, keeps it for the poll that finds it again.
void endOrKeep(ControllerState& s, const std::string& controller) {
    if (!ControllerLink::instance().commandsRefused()) {
        writeCalibrationArea(s);
        if (setTouchOutput(s) == 1) {
            pendingEnd().reset();
            return;
        }
    }
    PendingEnd end;
    end.controller = controller.empty() ? ControllerLink::instance().wantedDevice() : controller;
    end.mode = s.calibrateMode;
    const std::int32_t area[6] = {s.screenWidth,   s.screenHeight, s.calibrateLeft,
                                  s.calibrateRight, s.calibrateTop, s.calibrateBottom};
    std::copy(area, area + 6, end.area);
    end.touchOutput = s.touchOutputEnabled;
    pendingEnd() = end;
}

}  // namespace

bool sendPendingCalibrationEnd(ControllerState& s) {
    std::optional<PendingEnd>& pending = pendingEnd();
    if (!pending || pending->controller != ControllerLink::instance().wantedDevice()) {
        return false;
    }
    s.calibrateMode = pending->mode;
    s.screenWidth = pending->area[0];
    s.screenHeight = pending->area[1];
    s.calibrateLeft = pending->area[2];
    s.calibrateRight = pending->area[3];
    s.calibrateTop = pending->area[4];
    s.calibrateBottom = pending->area[5];
    s.touchOutputEnabled = pending->touchOutput;
    endOrKeep(s, pending->controller);
    return !pendingEnd().has_value();
}

CalibrationTick readCalibrationTick(ControllerState& state) {
    CalibrationTick tick;
    tick.ok = readCalibrationProgress(state) == 1;
    tick.status = state.calibrationStatus;
    tick.progress = state.calibrationProgress;
    return tick;
}

CalibrateArea::CalibrateArea(QWidget* ownerWindow)
    : QDialog(nullptr), owner(ownerWindow), orientationSource_(primaryScreenQuarterTurns) {
    std::tie(screenWidth, screenHeight) = ControllerState::desktopSize();
    const int w = screenWidth;
    const int h = screenHeight;
    pressX = pressY = 0;
    dragWidth = w;
    dragHeight = h;
    areaLeft = areaTop = 0;
    areaRight = w;
    areaBottom = h;
    mode = 0;
    drawing = false;
    modeBox = new QComboBox(this);
    hintLabel = new QLabel(this);
    quitButton = new QPushButton(tr("Quit"), this);
    touchTestButton = new QPushButton(tr("Touch test"), this);
    doneButton = new QPushButton(tr("Done"), this);
    placeControls(w, h);
    touchTestButton->hide();
    doneButton->hide();
    connect(touchTestButton, &QPushButton::clicked, this, [this] { takeOffer(true); });
    connect(doneButton, &QPushButton::clicked, this, [this] { takeOffer(false); });
    modeBox->addItem(tr("Normal mode"));
    modeBox->addItem(tr("Erea mode"));
    refreshTimer = new QTimer(this);
    // Connected after the items: building the list selects no mode.
    connect(refreshTimer, &QTimer::timeout, this, &CalibrateArea::rePaint);
    connect(quitButton, &QPushButton::clicked, this, &CalibrateArea::calStop);
    quitButton->installEventFilter(this);
    connect(modeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CalibrateArea::comboxSelect);
}

void CalibrateArea::placeControls(int w, int h) {
    const int hw = w / 2, hh = h / 2, uw = w / 40, uh = h / 40;
    modeBox->setGeometry(hw - 2 * uw, hh - 2 * uh, 4 * uw, uh);
    hintLabel->setGeometry(hw - 2 * uw, hh - uh, 4 * uw, 2 * uh);
    quitButton->setGeometry(hw - uw, hh + uh, 2 * uw, 2 * uh);
    // The offer after a stored calibration, either side of where Quit is,
    // each as wide as its words (a narrow portrait screen cuts them else).
    const int offerWidth = std::max({2 * uw, touchTestButton->sizeHint().width(), doneButton->sizeHint().width()});
    const int offerHeight = std::max(2 * uh, touchTestButton->sizeHint().height());
    touchTestButton->setGeometry(hw - offerWidth - uw / 4, hh + uh, offerWidth, offerHeight);
    doneButton->setGeometry(hw + uw / 4, hh + uh, offerWidth, offerHeight);
    hintPlace_ = hintLabel->geometry();
}

void CalibrateArea::setFrameScreen(QScreen* screen) {
    if (screen == nullptr) {
        // Back to the primary screen, where a frame's screen was set.
        if (frameScreen_ != nullptr) {
            desktopSource_ = nullptr;
            orientationSource_ = primaryScreenQuarterTurns;
            const auto [width, height] = ControllerState::desktopSize();
            placeControls(width, height);
        }
        frameScreen_ = nullptr;
        return;
    }
    frameScreen_ = screen;
    const QPointer<QScreen> kept(screen);
    // Its own pixels from its top-left corner: the area is the frame's screen's.
    desktopSource_ = [kept] { return kept ? QRect(QPoint(0, 0), kept->geometry().size()) : QRect(); };
    orientationSource_ = [kept] { return kept ? quarterTurnsOf(kept) : 0; };
    placeControls(screen->geometry().width(), screen->geometry().height());
}

namespace {

// The mode box's index for a stored mode: an unknown mode selects nothing.
int modeIndex(int mode) { return mode == 0 || mode == 1 ? mode : -1; }

}  // namespace

void CalibrateArea::calStart() {
    if (starting_ || calibrating_) {
        return;  // a second click on Calibrate starts nothing
    }
    starting_ = true;
    controller_ = DeviceThread::current().windowController();
    const int shownIndex = modeBox->currentIndex();
    // One step, so the controller sees the start as one sequence: touch
    // output off, the stored mode when the box shows another, then start.
    DeviceThread::current().post(
        this, controller_,
        [shownIndex, kept = kept_](ControllerState& s) {
            Start start;
            start.savedTouchOutput = s.touchOutputEnabled;
            s.touchOutputEnabled = false;
            setTouchOutput(s);
            start.mode = s.calibrateMode;
            const int index = modeIndex(start.mode);
            if (index != shownIndex && index >= 0) {
                selectCalibrationMode(static_cast<std::uint8_t>(index), s);
            }
            startCalibration(s);
            // No other program between the start and the area written back.
            kept->emplace(ControllerLink::instance());
            start.screenWidth = s.screenWidth;
            start.screenHeight = s.screenHeight;
            return start;
        },
        [this](const Start& start) { applyStart(start); });
}

void CalibrateArea::applyStart(const Start& start) {
    starting_ = false;
    offering_ = false;
    showCalibrationControls();
    calibrating_ = true;
    savedTouchOutput = start.savedTouchOutput;
    screenWidth = start.screenWidth;
    screenHeight = start.screenHeight;
    mode = start.mode;
    const int index = modeIndex(mode);
    if (index != modeBox->currentIndex()) {
        // The step has already sent the mode: only the screen follows.
        const QSignalBlocker quiet(modeBox);
        modeBox->setCurrentIndex(index);
        showMode(index);
    }
    resetArea();
    shownStatus = 0;
    shownProgress = 0;
    refreshTimer->start(kTickMs);
    setWindowFlags(Qt::FramelessWindowHint);
    placeOnScreen(this, frameScreen_);
    showFullScreen();
    shownFor_.start();
    // The screen is up before the owner goes, so the application never runs
    // without a visible window and does not quit.
    if (owner != nullptr) {
        owner->close();
    }
}

void CalibrateArea::comboxSelect(int index) {
    showMode(index);
    if (index == 0 || index == 1) {
        DeviceThread::current().post(
            controller_, [index](ControllerState& s) { selectCalibrationMode(static_cast<std::uint8_t>(index), s); });
    }
}

void CalibrateArea::showMode(int index) {
    resetArea();
    if (index == 0) {
        mode = 0;
        hintLabel->setText(QString());
    } else if (index == 1) {
        mode = 1;
        hintLabel->setText(areaHint());
    }
}

void CalibrateArea::resetArea() {
    rotation = orientationSource_ ? orientationSource_() : 0;
    pressX = pressY = dragWidth = dragHeight = 0;
    areaLeft = areaTop = 0;
    QRect desktop(0, 0, screenWidth, screenHeight);
    if (desktopSource_) {
        desktop = desktopSource_();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        desktop = screen->geometry();
    }
    desktopWidth = areaRight = desktop.right() - desktop.left() + 1;
    desktopHeight = areaBottom = desktop.bottom() - desktop.top() + 1;
    placeTargets();
}

void CalibrateArea::placeTargets() {
    const int w = areaRight - areaLeft;
    const int h = areaBottom - areaTop;
    const int cornerX[4] = {areaLeft + w / 10, areaLeft + 9 * w / 10, areaLeft + 9 * w / 10, areaLeft + w / 10};
    const int cornerY[4] = {areaTop + h / 10, areaTop + h / 10, areaTop + 9 * h / 10, areaTop + 9 * h / 10};
    for (int corner = 0; corner < 4; ++corner) {
        const int target = ((corner - rotation) % 4 + 4) % 4;
        targetX[target] = cornerX[corner];
        targetY[target] = cornerY[corner];
    }
}

void CalibrateArea::rePaint() {
    ticks_.post(this, controller_, [](ControllerState& s) { return readCalibrationTick(s); },
                [this](const CalibrationTick& tick) {
                    // A tick that comes back after Quit or the finish shows nothing.
                    if (calibrating_) {
                        applyTick(tick);
                    }
                });
}

void CalibrateArea::applyTick(const CalibrationTick& tick) {
    if (!tick.ok) {
        if (!away_) {
            away_ = true;
            // Said where the hint is, wide enough to read.
            hintLabel->setGeometry(hintPlace_.adjusted(-hintPlace_.width() / 2, 0, hintPlace_.width() / 2, 0));
            hintLabel->setWordWrap(true);
            hintLabel->setText(tr("The controller does not answer (unplugged?). Plug it back in to go on, or Quit."));
            update();
        }
        return;
    }
    if (away_) {
        away_ = false;
        hintLabel->setGeometry(hintPlace_);
        hintLabel->setText(mode == 1 ? areaHint() : QString());
        // Back from a replug, it starts afresh: the calibration is started again.
        if (targetForStatus(tick.status) < 0 && tick.status != kFinished) {
            const int index = modeIndex(mode);
            DeviceThread::current().post(controller_, [index](ControllerState& s) {
                s.touchOutputEnabled = false;
                setTouchOutput(s);
                if (index >= 0) {
                    selectCalibrationMode(static_cast<std::uint8_t>(index), s);
                }
                startCalibration(s);
            });
        }
    }
    shownStatus = tick.status;
    shownProgress = tick.progress;
    // Finishing leaves the screen and writes to the controller: that belongs
    // to the tick, never to a paint, which the platform may ask for any time.
    if (shownStatus == kFinished) {
        finish();
        return;
    }
    update();
}

void CalibrateArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::blue));
    painter.setBrush(Qt::NoBrush);
    // A pen outline covers x .. x + width: this puts the edges on the
    // inclusive corners (areaLeft, areaTop) and (areaRight - 1, areaBottom - 1).
    painter.drawRect(areaLeft, areaTop, areaRight - 1 - areaLeft, areaBottom - 1 - areaTop);
    // No target while the controller, which decides it, does not answer.
    const int target = away_ ? -1 : targetForStatus(shownStatus);
    if (target >= 0) {
        const int tx = targetX[target];
        const int ty = targetY[target];
        const int r = std::min(areaRight - areaLeft, areaBottom - areaTop) / 15;
        const int p = r * shownProgress / kFullProgress;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(Qt::green));
        painter.drawEllipse(QRect(QPoint(tx - p, ty - p), QPoint(tx + p - 1, ty + p - 1)));
        painter.setPen(QPen(Qt::black));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(tx - r, ty, tx + r, ty);
        painter.drawLine(tx, ty - r, tx, ty + r);
        painter.drawEllipse(tx - r, ty - r, 2 * r - 1, 2 * r - 1);
    }
    if (drawing) {
        painter.setBrush(QBrush(Qt::red));
        painter.drawRect(pressX, pressY, dragWidth, dragHeight);
    }
}

void CalibrateArea::finish() {
    shownStatus = 0;
    shownProgress = 0;
    endCalibration(true);
}

void CalibrateArea::calStop() { endCalibration(false); }

bool CalibrateArea::eventFilter(QObject* watched, QEvent* event) {
    // The second click of a double click on Calibrate arrives as a double
    // click on Quit, which sits where Calibrate was: it and its release are
    // dropped while the screen is new. A single click on Quit always quits.
    if (watched == quitButton) {
        if (event->type() == QEvent::MouseButtonDblClick && shownFor_.isValid() &&
            shownFor_.elapsed() < QApplication::doubleClickInterval()) {
            swallowRelease_ = true;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && swallowRelease_) {
            swallowRelease_ = false;
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CalibrateArea::reject() {
    if (calibrating_) {
        calStop();
        return;
    }
    if (offering_) {
        takeOffer(false);
        return;
    }
    QDialog::reject();
}

// The kept lock is made and reset by the device thread's steps alone: the
// end step, which every way out of a calibration posts, resets it there, and
// the screen never goes while a calibration runs (the window is hidden then).
CalibrateArea::~CalibrateArea() = default;

void CalibrateArea::closeEvent(QCloseEvent* event) {
    // Quit's own close comes back here once calibrating_ is clear.
    if (calibrating_) {
        calStop();
    } else if (offering_) {
        // Closed while the touch test is offered: as Done.
        offering_ = false;
        showCalibrationControls();
        if (owner != nullptr) {
            owner->show();
        }
    }
    event->accept();
}

void CalibrateArea::endCalibration(bool store) {
    calibrating_ = false;
    refreshTimer->stop();
    const bool touchOutput = savedTouchOutput;
    const int area[7] = {rotation, areaLeft, areaTop, areaRight, areaBottom, desktopWidth, desktopHeight};
    const int chosenMode = mode;
    DeviceThread::current().post(controller_, [store, touchOutput, area, chosenMode, kept = kept_,
                                                controller = controller_.device](ControllerState& s) {
        if (store) {
            s.calibrationStatus = 0;
            s.calibrationProgress = 0;
            s.calibrateMode = chosenMode;
            s.setCalibrationArea(area[0], area[1], area[2], area[3], area[4], area[5], area[6]);
        }
        s.touchOutputEnabled = touchOutput;
        endOrKeep(s, controller);
        kept->reset();
    });
    dropQuestion();
    if (store && touchTestOpener) {
        offerTouchTest();
        return;
    }
    leave();
}

void CalibrateArea::offerTouchTest() {
    offering_ = true;
    modeBox->hide();
    quitButton->hide();
    // Wide enough for the question, centred where the hint was.
    const QRect wide(hintPlace_.center().x() - hintPlace_.width() * 3 / 2, hintPlace_.top() - hintPlace_.height(),
                     hintPlace_.width() * 3, hintPlace_.height() * 2);
    hintLabel->setGeometry(wide);
    hintLabel->setAlignment(Qt::AlignCenter);
    hintLabel->setText(tr("The area is stored.\nCheck where touches land now?"));
    touchTestButton->show();
    doneButton->show();
    update();
}

void CalibrateArea::takeOffer(bool test) {
    if (!offering_) {
        return;
    }
    offering_ = false;
    showCalibrationControls();
    if (test && touchTestOpener) {
        // The test is up first and brings the owner back when it ends.
        touchTestOpener(QSize(desktopWidth, desktopHeight), rotation);
        close();
        return;
    }
    leave();
}

void CalibrateArea::showCalibrationControls() {
    touchTestButton->hide();
    doneButton->hide();
    modeBox->show();
    quitButton->show();
    hintLabel->setGeometry(hintPlace_);
    hintLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hintLabel->setText(mode == 1 ? areaHint() : QString());
}

void CalibrateArea::dropQuestion() {
    if (asking_ == nullptr) {
        return;
    }
    if (auto* confirm = qobject_cast<Message*>(asking_.data())) {
        confirm->clkCancel();
    } else {
        asking_->reject();
    }
}

bool CalibrateArea::ask(QDialog* question) {
    asking_ = question;
    const QPointer<CalibrateArea> self(this);
    question->exec();
    if (self == nullptr) {
        return false;
    }
    asking_ = nullptr;
    return true;
}

void CalibrateArea::leave() {
    // No question outlives the screen.
    dropQuestion();
    // The owner comes back first: closing the last visible window would quit.
    if (owner != nullptr) {
        owner->show();
    }
    close();
}

void CalibrateArea::mousePressEvent(QMouseEvent* event) {
    pressX = qRound(pointerAt(event).x());
    pressY = qRound(pointerAt(event).y());
    dragWidth = dragHeight = 0;
    if (modeBox->currentIndex() == 1) {
        drawing = true;
    }
}

void CalibrateArea::mouseMoveEvent(QMouseEvent* event) {
    dragWidth = qRound(pointerAt(event).x()) - pressX;
    dragHeight = qRound(pointerAt(event).y()) - pressY;
}

void CalibrateArea::mouseReleaseEvent(QMouseEvent* event) {
    mouseMoveEvent(event);
    if (modeBox->currentIndex() == 0) {
        return;
    }
    if (std::abs(dragWidth) < kMinimumDragWidth) {
        drawing = false;
        return;
    }
    if (std::abs(dragWidth) < screenWidth / 10 || std::abs(dragHeight) < screenHeight / 10) {
        auto* prompt = new Prompt(tr("area is too small!"));
        const bool stillHere = ask(prompt);
        delete prompt;
        if (stillHere) {
            drawing = false;
        }
        return;
    }
    auto* confirm = new Message();
    if (!ask(confirm)) {
        delete confirm;
        return;
    }
    if (messageAccepted) {
        areaLeft = std::min(pressX, pressX + dragWidth);
        areaRight = std::max(pressX, pressX + dragWidth);
        areaTop = std::min(pressY, pressY + dragHeight);
        areaBottom = std::max(pressY, pressY + dragHeight);
        placeTargets();
    }
    delete confirm;
    drawing = false;
}

}  // namespace qv
