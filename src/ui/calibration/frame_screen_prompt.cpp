/*
 * Asks on every screen at once and settles on one pane, either from a finger held on the frame or
 * from a press on the prompting pane. A timer posts device-thread reads, their results come back
 * to controllerTouched(), and a held finger sets decided_ and leaves a short wait before decide().
 * That step compares where the controller and the system saw the touch, shows a note if there is
 * something to say, and otherwise goes on. The panes keep no state of the question: they pass
 * keys, presses and closing to the prompt, whose prompting_, decided_, noteShown_ and closed_ tell
 * which input still counts. The question ends through close() before either signal is emitted, so
 * chosen and cancelled exclude each other.
 */
#include "ui/calibration/frame_screen_prompt.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>

#include "device/transfer_commands.h"
#include "ui/calibration/display_orientation.h"
#include "ui/calibration/frame_screen.h"

namespace qv {

namespace {

// A system event this recent belongs to the frame's touch.
constexpr qint64 kSameTouchMs = 1500;

ScreenPoint onDesktop(QPointF global) { return {global.x(), global.y()}; }

}  // namespace

// Runs on the device thread and copies the points out of the state, so the receiver works on its
// own snapshot. The area is filled in even when the read fails; controllerTouched() drops such a
// result by its ok flag.
PolledTouches pollTouches(ControllerState& state) {
    PolledTouches polled;
    polled.ok = readTouchPoints(state) == 1;
    if (polled.ok) {
        polled.points.assign(state.touchPoints, state.touchPoints + state.touchCount);
    }
    polled.area = {double(state.calibrateLeft),  double(state.calibrateTop), double(state.calibrateRight),
                   double(state.calibrateBottom), double(state.screenWidth), double(state.screenHeight)};
    return polled;
}

FrameScreenPane::FrameScreenPane(FrameScreenPrompt* prompt, QScreen* screen, int number)
    : QWidget(nullptr, Qt::FramelessWindowHint), prompt_(prompt), screen_(screen), number_(number) {
    setObjectName(QStringLiteral("frameScreenPane%1").arg(number));
    setWindowTitle(tr("Which screen has the touch frame?"));
    // Without this attribute Qt does not deliver TouchBegin to the widget, and event() would have
    // nothing to take the position from.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("frameScreenText"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    // The intro and the note are shown literally, even if they contain something that looks like
    // markup.
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_);
    showPrompt(false);
}

void FrameScreenPane::showPrompt(bool prompting) {
    QPalette colours = palette();
    colours.setColor(QPalette::Window, prompting ? QColor(255, 255, 255) : QColor(0, 0, 0));
    colours.setColor(QPalette::WindowText, prompting ? QColor(0, 0, 0) : QColor(110, 110, 110));
    setPalette(colours);
    label_->setPalette(colours);
    QFont big = font();
    const int height = screen_ != nullptr ? screen_->geometry().height() : 600;
    // On a screen 1080 high the prompt gets 77 pixels (1080 / 14) and the bare number 135 (1080 /
    // 8); the floor of 16 keeps text legible on very low screens.
    big.setPixelSize(std::max(16, height / (prompting ? 14 : 8)));
    label_->setFont(big);
    const QString intro = prompt_->intro().isEmpty() ? QString() : prompt_->intro() + QStringLiteral("\n\n");
    label_->setText(prompting ? intro + tr("Touch this screen\n%1\n\nEnter: the next screen    Escape: none").arg(number_)
                              : QString::number(number_));
    // Enter and Escape reach the pane that has the keyboard focus, so the focus moves along with
    // the prompt.
    if (prompting) {
        activateWindow();
        setFocus();
    }
}

void FrameScreenPane::showNote(const QString& note) {
    QFont text = font();
    const int height = screen_ != nullptr ? screen_->geometry().height() : 600;
    text.setPixelSize(std::max(14, height / 30));
    label_->setFont(text);
    label_->setText(tr("The touch frame is on screen %1.\n\n%2\n\nEnter or a click: go on").arg(number_).arg(note));
    activateWindow();
    setFocus();
}

void FrameScreenPane::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        prompt_->leave();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        prompt_->nextScreen();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void FrameScreenPane::mousePressEvent(QMouseEvent* event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    prompt_->systemPress(this, event->globalPosition());
#else
    prompt_->systemPress(this, QPointF(event->globalPos()));
#endif
}

void FrameScreenPane::closeEvent(QCloseEvent* event) {
    prompt_->leave();
    event->accept();
}

bool FrameScreenPane::event(QEvent* event) {
    if (event->type() == QEvent::TouchBegin) {
        const auto* touch = static_cast<QTouchEvent*>(event);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        if (!touch->points().isEmpty()) {
            prompt_->systemPress(this, touch->points().first().globalPosition());
        }
#else
        if (!touch->touchPoints().isEmpty()) {
            prompt_->systemPress(this, touch->touchPoints().first().screenPos());
        }
#endif
        // An accepted touch is not turned into a mouse press by Qt, so one finger does not reach
        // systemPress() twice.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

FrameScreenPrompt::FrameScreenPrompt(const ForController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, [this] { poll(); });
}

FrameScreenPrompt::~FrameScreenPrompt() {
    // Gone with the question, also when no event loop runs any more to
    // take them later.
    for (const QPointer<FrameScreenPane>& pane : panes_) {
        // The panes have no parent widget, so they are deleted here; a pane that deleteLater()
        // already took reads as null, and deleting null does nothing.
        delete pane.data();
    }
}

void FrameScreenPrompt::start() {
    int number = 0;
    for (QScreen* screen : frameScreenCandidates()) {
        auto* pane = new FrameScreenPane(this, screen, ++number);
        placeOnScreen(pane, screen);
        pane->showFullScreen();
        panes_.push_back(pane);
    }
    prompting_ = 0;
    if (!panes_.empty()) {
        panes_.front()->showPrompt(true);
    }
    pollTimer_->start(kPollMs);
}

void FrameScreenPrompt::poll() {
    // A read posted before the decision can still answer after it, which is why
    // controllerTouched() repeats this test.
    if (decided_ >= 0 || closed_) {
        return;
    }
    // Asked before the window found its controller (qvctrl --touch-test): the one it finds.
    const ForController target =
        controller_.device.empty() ? DeviceThread::current().windowController() : controller_;
    ticks_.post(this, target, [](ControllerState& s) { return pollTouches(s); },
                [this](const PolledTouches& touches) { controllerTouched(touches); });
}

void FrameScreenPrompt::controllerTouched(const PolledTouches& touches) {
    if (!touches.ok || decided_ >= 0 || closed_) {
        return;
    }
    // A finger put on the frame while the question shows, and held still a
    // moment, names the screen: not a brush, not a touch that was there
    // before (a resting palm, a stuck point), not one that wanders (the
    // simulator's demo). A touch begins where none was, or where another
    // number of touches, or one far away, was before.
    const std::size_t count = touches.points.size();
    const bool first = !polledOnce_;
    polledOnce_ = true;
    if (count == 0) {
        still_.invalidate();
        lastCount_ = 0;
        return;
    }
    const TouchPoint finger = touches.points.front();
    // With a jump limit of 400, a finger seen at x 1000 and then at 1500 began anew, while one at
    // 1300 is the same touch moving. The first poll only records what is there, so a touch already
    // resting begins nothing.
    const bool began = !first && (count != lastCount_ || std::abs(finger.x - last_.x) > kJumpUnits ||
                                  std::abs(finger.y - last_.y) > kJumpUnits);
    lastCount_ = count;
    last_ = finger;
    if (began) {
        anchor_ = finger;
        still_.start();
        return;
    }
    if (!still_.isValid()) {
        return;  // no touch that began here
    }
    // Measured from where the touch began, not from the last poll, so slow drift adds up: 30 units
    // a poll passes the limit of 100 on the fourth. After that the finger has to lift or jump to
    // count again.
    if (std::abs(finger.x - anchor_.x) > kStillUnits || std::abs(finger.y - anchor_.y) > kStillUnits) {
        still_.invalidate();  // it wandered off: not a finger held
        return;
    }
    if (still_.elapsed() < kStillMs) {
        return;
    }
    // From here on polling posts nothing more and Enter no longer moves the prompt, so the pane
    // stays the one that was prompting during the hold.
    decided_ = prompting_;
    QScreen* screen = panes_[decided_]->screen();
    const QRect g = screen->geometry();
    const std::optional<ScreenPoint> at = controllerToScreen(touches.points.front().x, touches.points.front().y,
                                                             touches.area, quarterTurnsOf(screen), g.width(),
                                                             g.height());
    if (at) {
        // The conversion gives a position within the screen; adding the screen's origin makes it
        // comparable with the system's. At 300 on a screen that starts at x 1920 the desktop
        // position is 2220.
        controllerAt_ = ScreenPoint{g.x() + at->x, g.y() + at->y};
    }
    // The system's own event may come a moment later.
    QTimer::singleShot(kSettleMs, this, [this] { decide(); });
}

void FrameScreenPrompt::systemPress(FrameScreenPane* pane, QPointF global) {
    if (closed_) {
        return;
    }
    if (noteShown_) {
        goOn();
        return;
    }
    // Kept whichever pane it lands on: a press on the wrong screen is what shows that the system
    // maps the frame elsewhere.
    systemAt_ = onDesktop(global);
    sinceSystem_.start();
    // A click on the prompt names that screen, when no touch of the frame did.
    if (decided_ < 0 && pane == panes_[prompting_]) {
        decided_ = prompting_;
        decide();
    }
}

void FrameScreenPrompt::decide() {
    if (closed_ || noteShown_ || decided_ < 0) {
        return;
    }
    pollTimer_->stop();
    // The press usually comes as the finger lands, so after a hold of 300 ms and a wait of 300 ms
    // it is some 600 ms old, well inside the limit. A click from two seconds ago is left out.
    const bool systemSeen = systemAt_ && sinceSystem_.isValid() && sinceSystem_.elapsed() <= kSameTouchMs;
    if (controllerAt_ && systemSeen) {
        const TouchSighting touch{*controllerAt_, controllerAt_, systemAt_};
        // Where the finger is: a system off by a twentieth of the screen is mapping it elsewhere.
        const QRect g = panes_[decided_]->screen()->geometry();
        // For a 1920 x 1080 screen the diagonal is about 2203, so the limit is about 110 pixels.
        const double limit = std::hypot(g.width(), g.height()) / 20;
        const MappingVerdict verdict = judgeSighting(touch, screenAreas(), decided_, limit);
        note_ = QString::fromStdString(verdict.words);
    }
    if (!note_.isEmpty()) {
        noteShown_ = true;
        // The order matters: showPrompt() writes the question into the label, and showNote() then
        // replaces its text and font.
        panes_[decided_]->showPrompt(true);
        panes_[decided_]->showNote(note_);
        return;
    }
    goOn();
}

void FrameScreenPrompt::goOn() {
    if (closed_ || decided_ < 0) {
        return;
    }
    QScreen* screen = panes_[decided_]->screen();
    const QString note = note_;
    close();
    emit chosen(screen, note);
}

void FrameScreenPrompt::nextScreen() {
    if (noteShown_) {
        goOn();
        return;
    }
    if (decided_ >= 0 || panes_.empty()) {
        return;
    }
    panes_[prompting_]->showPrompt(false);
    // Wraps round: with three panes the prompt goes 0, 1, 2 and back to 0.
    prompting_ = (prompting_ + 1) % static_cast<int>(panes_.size());
    panes_[prompting_]->showPrompt(true);
}

// Works at any stage, also during the wait or with the note up; a decide() still pending then
// returns on closed_.
void FrameScreenPrompt::leave() {
    if (closed_) {
        return;
    }
    close();
    emit cancelled();
}

void FrameScreenPrompt::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    pollTimer_->stop();
    for (const QPointer<FrameScreenPane>& pane : panes_) {
        if (pane != nullptr) {
            pane->hide();
            // Often reached from a pane's own key, mouse or close handler, so the deletion waits
            // for the event loop instead of destroying the widget under its running handler.
            pane->deleteLater();
        }
    }
}

}  // namespace qv
