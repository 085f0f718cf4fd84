#include "ui/calibration/calibrate_area.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "device/status_commands.h"
#include "device/transfer_commands.h"
#include "ui/app/message.h"
#include "ui/app/prompt.h"
#include "ui/calibration/display_orientation.h"

namespace qv {

namespace {

constexpr int kTickMs = 80;
constexpr int kFinished = 4;
constexpr int kFullProgress = 150;
constexpr int kMinimumDragWidth = 80;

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

CalibrationTick readCalibrationTick(ControllerState& state) {
    CalibrationTick tick;
    tick.ok = readCalibrationProgress(state) == 1;
    tick.status = state.calibrationStatus;
    tick.progress = state.calibrationProgress;
    return tick;
}

CalibrateArea::CalibrateArea(QWidget* ownerWindow)
    : QDialog(nullptr), state(&ControllerState::instance()), owner(ownerWindow),
      orientationSource_(primaryScreenQuarterTurns) {
    const int w = state->screenWidth;
    const int h = state->screenHeight;
    pressX = pressY = 0;
    dragWidth = w;
    dragHeight = h;
    areaLeft = areaTop = 0;
    areaRight = w;
    areaBottom = h;
    mode = 0;
    drawing = false;
    const int hw = w / 2, hh = h / 2, uw = w / 40, uh = h / 40;
    modeBox = new QComboBox(this);
    modeBox->setGeometry(hw - 2 * uw, hh - 2 * uh, 4 * uw, uh);
    hintLabel = new QLabel(this);
    hintLabel->setGeometry(hw - 2 * uw, hh - uh, 4 * uw, 2 * uh);
    quitButton = new QPushButton(tr("Quit"), this);
    quitButton->setGeometry(hw - uw, hh + uh, 2 * uw, 2 * uh);
    modeBox->addItem(tr("Normal mode"));
    modeBox->addItem(tr("Erea mode"));
    refreshTimer = new QTimer(this);
    // Connected after the items: building the list selects no mode.
    connect(refreshTimer, &QTimer::timeout, this, &CalibrateArea::rePaint);
    connect(quitButton, &QPushButton::clicked, this, &CalibrateArea::calStop);
    connect(modeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CalibrateArea::comboxSelect);
}

void CalibrateArea::calStart() {
    savedTouchOutput = state->touchOutputEnabled;
    state->touchOutputEnabled = false;
    setTouchOutput(*state);
    mode = state->calibrateMode;
    modeBox->setCurrentIndex(mode);  // a change runs comboxSelect at once
    startCalibration(*state);
    resetArea();
    shownStatus = 0;
    shownProgress = 0;
    refreshTimer->start(kTickMs);
    setWindowFlags(Qt::FramelessWindowHint);
    showFullScreen();
    // The screen is up before the owner goes, so the application never runs
    // without a visible window and does not quit.
    if (owner != nullptr) {
        owner->close();
    }
}

void CalibrateArea::comboxSelect(int index) {
    resetArea();
    if (index == 0) {
        mode = 0;
        hintLabel->setText(QString());
        selectCalibrationMode(0, *state);
    } else if (index == 1) {
        mode = 1;
        hintLabel->setText(tr(" use the left\n button to draw\n touch area"));
        selectCalibrationMode(1, *state);
    }
}

void CalibrateArea::resetArea() {
    rotation = orientationSource_ ? orientationSource_() : 0;
    pressX = pressY = dragWidth = dragHeight = 0;
    areaLeft = areaTop = 0;
    QRect desktop(0, 0, state->screenWidth, state->screenHeight);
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

void CalibrateArea::rePaint() { applyTick(readCalibrationTick(*state)); }

void CalibrateArea::applyTick(const CalibrationTick& tick) {
    if (!tick.ok) {
        return;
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
    const int target = targetForStatus(shownStatus);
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
    state->calibrationStatus = 0;
    state->calibrationProgress = 0;
    state->calibrateMode = mode;
    state->setCalibrationArea(rotation, areaLeft, areaTop, areaRight, areaBottom, desktopWidth,
                              desktopHeight);
    calStop();  // the rest is Quit's: the stored area now is the new one
}

void CalibrateArea::calStop() {
    state->touchOutputEnabled = savedTouchOutput;
    refreshTimer->stop();
    sendCalibrationResult(*state);
    leave();
}

void CalibrateArea::leave() {
    // The owner comes back first: closing the last visible window would quit.
    if (owner != nullptr) {
        owner->show();
    }
    close();
}

void CalibrateArea::mousePressEvent(QMouseEvent* event) {
    pressX = qRound(event->localPos().x());
    pressY = qRound(event->localPos().y());
    dragWidth = dragHeight = 0;
    if (modeBox->currentIndex() == 1) {
        drawing = true;
    }
}

void CalibrateArea::mouseMoveEvent(QMouseEvent* event) {
    dragWidth = qRound(event->localPos().x()) - pressX;
    dragHeight = qRound(event->localPos().y()) - pressY;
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
    if (std::abs(dragWidth) < state->screenWidth / 10 || std::abs(dragHeight) < state->screenHeight / 10) {
        auto* prompt = new Prompt(tr("area is too small!"));
        prompt->exec();
        delete prompt;
        drawing = false;
        return;
    }
    auto* confirm = new Message();
    confirm->exec();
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
