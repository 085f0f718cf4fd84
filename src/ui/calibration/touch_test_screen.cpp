/*
 * Runs the touch test from the first press to the logged verdict, as a full-screen dialog that
 * stands in for its owner. Touch and mouse events are reduced to fingerDown, fingerMoved and
 * fingerUp; the first finger on an empty screen also drives the primary methods, which gather hold
 * samples or line strokes. completeTarget and completeLine measure these and move on until
 * finish() judges. Alongside, polled touches of the frame are gathered and can complete a target
 * alone. start() must come first, as it sets the sizes and ratio_, which links the widget's
 * logical pixels to the screen pixels used for measuring.
 */
#include "ui/calibration/touch_test_screen.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QTouchEvent>
#include <algorithm>
#include <cmath>

#include "diagnostics/touch_test_log.h"
#include "ui/calibration/display_orientation.h"
#include "ui/calibration/frame_screen.h"
#include "ui/calibration/pointer_position.h"

namespace qv {

namespace {

// The mouse shares fingers_ with the touches as one more finger; this id is how the handlers tell
// it apart.
constexpr int kMouseId = -1;
// A finger held perfectly still sends no move events, so a timer has to notice that the hold is
// complete and keep its ring growing.
constexpr int kHoldTickMs = 40;

enum class Phase { Down, Moved, Up };

// One changed point, in the widget's logical pixels; it lets the code after changedPoints ignore
// the Qt version.
struct PointUpdate {
    int id = 0;
    QPointF at;
    Phase phase = Phase::Moved;
};

// The points that changed, as each Qt version names them.
std::vector<PointUpdate> changedPoints(const QTouchEvent* event) {
    std::vector<PointUpdate> points;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    for (const QEventPoint& point : event->points()) {
        // A touch event lists the resting fingers too; passing them on would add repeated points
        // to their traces and repeated samples to a hold.
        if (point.state() == QEventPoint::Stationary) continue;
        const Phase phase = point.state() == QEventPoint::Pressed    ? Phase::Down
                            : point.state() == QEventPoint::Released ? Phase::Up
                                                                     : Phase::Moved;
        points.push_back({point.id(), point.position(), phase});
    }
#else
    for (const QTouchEvent::TouchPoint& point : event->touchPoints()) {
        if (point.state() == Qt::TouchPointStationary) continue;
        const Phase phase = point.state() == Qt::TouchPointPressed    ? Phase::Down
                            : point.state() == Qt::TouchPointReleased ? Phase::Up
                                                                      : Phase::Moved;
        points.push_back({point.id(), point.pos(), phase});
    }
#endif
    return points;
}

// A mouse event the system made from a touch, which the touch events
// already brought.
bool madeFromTouch(const QMouseEvent* event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // In Qt 6 a mouse event made from a touch still names the touch screen as its device.
    return event->pointingDevice() != nullptr &&
           event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen;
#else
    return event->source() != Qt::MouseEventNotSynthesized;
#endif
}

const char* const kStyle = "QLabel{background:rgba(255,255,255,225);color:black;padding:4px;}";

}  // namespace

// Built without a parent, with the owner just remembered: start() closes the owner while this
// window stays, and leave() shows it again.
TouchTestScreen::TouchTestScreen(QWidget* owner) : QDialog(nullptr), owner_(owner) {
    // Without this attribute Qt delivers touches to the widget as mouse events, and a second
    // finger would not be seen.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setObjectName(QStringLiteral("TouchTestScreen"));
    setWindowTitle(tr("Touch test"));
    // Stands until setFrameScreen puts a particular screen's orientation in its place.
    orientationSource_ = primaryScreenQuarterTurns;
    elapsed_.start();

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("touchTestPanel"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    gridBox = new QComboBox(panel);
    // The order of the entries matters: the change handler below and start() both refer to them by
    // index, 0 for 3 × 3, 1 for 5 × 5 and 2 for targets only.
    gridBox->addItem(tr("3 × 3 targets"));
    gridBox->addItem(tr("5 × 5 targets"));
    gridBox->addItem(tr("3 × 3, targets only"));
    nextLineButton = new QPushButton(tr("Next line"), panel);
    againButton = new QPushButton(tr("Start again"), panel);
    freeButton = new QPushButton(tr("Free drawing"), panel);
    clearButton = new QPushButton(tr("Clear"), panel);
    closeButton = new QPushButton(tr("Close"), panel);
    for (QWidget* control : std::initializer_list<QWidget*>{gridBox, nextLineButton, againButton, freeButton,
                                                            clearButton, closeButton}) {
        row->addWidget(control);
    }
    // Enter chooses nothing: a stray key press restarts no test.
    for (QPushButton* button : {nextLineButton, againButton, freeButton, clearButton, closeButton}) {
        button->setAutoDefault(false);
    }
    hintLabel = new QLabel(this);
    hintLabel->setObjectName(QStringLiteral("touchTestHint"));
    resultLabel = new QLabel(this);
    resultLabel->setObjectName(QStringLiteral("touchTestResult"));
    for (QLabel* label : {hintLabel, resultLabel}) {
        label->setTextFormat(Qt::PlainText);  // reasons and names come from outside
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setStyleSheet(QString::fromLatin1(kStyle));
    }

    holdTimer_ = new QTimer(this);
    // Once the hold is long enough checkHold completes the target, which also stops this timer.
    connect(holdTimer_, &QTimer::timeout, this, [this] {
        checkHold();
        update();  // the hold's ring grows
    });
    // Connected after the entries are added, because the first addItem already changes the current
    // index and restart() needs the screen size that start() sets.
    connect(gridBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        perSide_ = index == 1 ? 5 : 3;
        lines_ = index != 2;
        restart();
    });
    connect(nextLineButton, &QPushButton::clicked, this, [this] { completeLine(); });
    connect(againButton, &QPushButton::clicked, this, [this] { restart(); });
    connect(freeButton, &QPushButton::clicked, this, [this] { enterFreeDrawing(); });
    connect(clearButton, &QPushButton::clicked, this, [this] {
        freeTraces_.clear();
        update();
    });
    connect(closeButton, &QPushButton::clicked, this, [this] { leave(); });
    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, [this] {
        // Started before the window found its controller (qvctrl --touch-test): the one it finds.
        const ForController target =
            controller_.device.empty() ? DeviceThread::current().windowController() : controller_;
        pollGate_.post(this, target, [](ControllerState& s) { return pollTouches(s); },
                       [this](const PolledTouches& touches) { applyPolledTouches(touches); });
    });
}

// To be called before start(), which reads both sources and the screen once. A null screen leaves
// the sources as they were.
void TouchTestScreen::setFrameScreen(QScreen* screen) {
    frameScreen_ = screen;
    if (screen == nullptr) {
        return;
    }
    // The sources can be asked after the screen is unplugged; the guarded pointer is null by then,
    // and they fall back to 800 by 600 and no rotation.
    const QPointer<QScreen> kept(screen);
    desktopSource_ = [kept] { return kept ? kept->geometry().size() : QSize(800, 600); };
    orientationSource_ = [kept] { return kept ? quarterTurnsOf(kept) : 0; };
}

// Takes in one poll of the frame: follows a touch from contact to lift in screen pixels, as
// evidence beside the system's touch or, if the system delivers none, in its place. A failed poll
// changes nothing, so it is not mistaken for a lift, and one that arrives after leaving is
// dropped.
void TouchTestScreen::applyPolledTouches(const PolledTouches& touches) {
    if (!touches.ok || left_) {
        return;
    }
    std::optional<ScreenPoint> at;
    // The first point alone is followed. From here on an empty position means that the frame is
    // not being touched.
    if (!touches.points.empty()) {
        at = controllerToScreen(touches.points.front().x, touches.points.front().y, touches.area, rotation_,
                                screenPixels_.width(), screenPixels_.height());
    }
    // A touch there before the test (the one that chose its screen, say)
    // completes no target until it is lifted.
    if (!frameAsked_ && at) {
        frameUsed_ = true;
    }
    // Set by the first good poll and not cleared by restart(); completeTarget adds the frame's
    // figures just when it is set.
    frameAsked_ = true;
    if (!at) {
        // Lifted: a touch the system never delivered ends with it.
        frameSamples_.clear();
        // A negative time means no touch on the frame; completeTarget reads it that way too.
        frameSince_ = -1;
        frameUsed_ = false;
        return;
    }
    // Without the system's touch, a touch of the frame counts from where it
    // is held still: one that wanders starts again.
    const double still = kStillShare * std::hypot(screenPixels_.width(), screenPixels_.height());
    // Compared with the first sample kept, not the previous one, so a slow drift adds up and
    // counts as moving.
    const bool moved = !frameSamples_.empty() &&
                       std::hypot(at->x - frameSamples_.front().x, at->y - frameSamples_.front().y) > still;
    // A new touch starts the clock, and so does one that wanders while the system reports no hold.
    // During a hold the system's touch decides the timing, and the frame's samples simply collect.
    if (frameSince_ < 0 || (moved && !holding_)) {
        frameSince_ = now();
        // A touch of the system's already running keeps what it gathered.
        if (!holding_) frameSamples_.clear();
    }
    frameSamples_.push_back(*at);
    // Held on the frame as long as a target asks, with nothing from the
    // system: the target is done, with the system's figure missing.
    if (stage_ == Stage::Targets && !holding_ && !frameUsed_ && fingers_.empty() &&
        current_ < static_cast<int>(targets_.size()) && now() - frameSince_ >= kHoldMs) {
        // Measured with an empty list, the target gets no figures from the system; those of the
        // frame are added by completeTarget.
        samples_.clear();
        completeTarget();
    }
}

void TouchTestScreen::start(int perSide, bool lines) {
    // Five by five exists only together with lines, as in the box: start(5, false) gives 3 × 3.
    perSide_ = lines && perSide == 5 ? 5 : 3;
    lines_ = lines;
    {
        // Setting the index would otherwise run the change handler, and with it restart(), before
        // the screen's size is known.
        const QSignalBlocker quiet(gridBox);
        gridBox->setCurrentIndex(!lines_ ? 2 : perSide_ == 5 ? 1 : 0);
    }
    rotation_ = orientationSource_ ? orientationSource_() : 0;
    const QScreen* primary = QGuiApplication::primaryScreen();
    desktop_ = desktopSource_ ? desktopSource_() : primary != nullptr ? primary->geometry().size() : QSize(800, 600);
    setWindowFlags(Qt::FramelessWindowHint);
    // The window is placed before it goes full screen, so that it fills the chosen screen, and its
    // pixel ratio is read after that, since the ratio belongs to the screen it is on.
    placeOnScreen(this, frameScreen_);
    resize(desktop_);
    showFullScreen();
    if (watching_) {
        pollTimer_->start(kPollMs);
    }
    ratio_ = devicePixelRatioF();
    // Physical size from logical size: 1536 by 864 at a ratio of 1.25 is 1920 by 1080. Targets,
    // guides and limits are all laid out on this.
    screenPixels_ = QSize(qRound(desktop_.width() * ratio_), qRound(desktop_.height() * ratio_));
    restart();
    // Up before the owner goes: the application never runs without a window.
    if (owner_ != nullptr) {
        owner_->close();
    }
}

// Clears everything one run gathers and begins again at the first target. Size, ratio and rotation
// stay as start() read them.
void TouchTestScreen::restart() {
    const double width = screenPixels_.width(), height = screenPixels_.height();
    targets_ = touchTargets(perSide_, width, height);
    results_.clear();
    mapping_ = MappingVerdict{};
    frameSamples_.clear();
    frameSince_ = -1;
    current_ = 0;
    holding_ = false;
    tooShort_ = false;
    samples_.clear();
    holdTimer_->stop();
    // Targets only: no lines to draw, none to judge.
    guides_ = lines_ ? guideLines(width, height) : std::vector<GuideLine>();
    // One entry per guide in both lists, so that currentLine_ indexes guides, strokes and results
    // alike, here and when painting.
    strokes_.assign(guides_.size(), {});
    lineResults_.assign(guides_.size(), LineResult{});
    currentLine_ = 0;
    drawingLine_ = false;
    freeTraces_.clear();
    summary_ = AccuracySummary{};
    verdict_ = TouchVerdict{};
    logWritten_ = false;
    logProblem_.clear();
    // Besides being what ended() reports on an early exit, this tells enterFreeDrawing whether
    // there is a verdict to go back to.
    outcome_ = NotFinished;
    stage_ = Stage::Targets;
    // A finger still down belongs to no target: the next press starts one.
    primaryDown_ = false;
    showStage();
    update();
}

// Places the buttons and the words in logical pixels. It depends on the texts already being set,
// because the labels' heights follow from them.
void TouchTestScreen::layoutControls() {
    const int w = desktop_.width(), h = desktop_.height();
    QWidget* panel = gridBox->parentWidget();
    panel->adjustSize();
    // At least three tenths of the width, more if the buttons need it, but no wider than the
    // screen.
    const int panelWidth = std::min(w, std::max(panel->sizeHint().width(), w * 3 / 10));
    // Starts at 55 % unless that would push the row off the right edge: at width 800 with a panel
    // of 500 it moves from 440 to 300.
    const int left = std::max(0, std::min(w * 55 / 100, w - panelWidth));
    const int top = h * 15 / 100;
    panel->setGeometry(left, top, panelWidth, panel->sizeHint().height());
    // The words reach down past the middle row: they stay between the middle
    // and the right column of targets (50 and 90 %), rings included, so that
    // none is covered.
    const int ring = std::min(w, h) / 40 + 4;
    // On 1920 by 1080 the ring is 31, so the words may start at 995; a panel that starts at 1056
    // moves them there. They must end by 1693, which leaves 637 for the width.
    const int wordsLeft = std::max(left, w / 2 + ring + 4);
    const int wordsWidth = std::max(40, std::min(panelWidth, w * 9 / 10 - ring - 4 - wordsLeft));
    // Room for three lines of text at least, so the hint's box does not shrink and grow as short
    // and long hints alternate.
    const int hintHeight = hintLabel->fontMetrics().lineSpacing() * 3 + 10;
    hintLabel->setGeometry(wordsLeft, panel->geometry().bottom() + 6, wordsWidth,
                           std::max(hintHeight, hintLabel->heightForWidth(wordsWidth) + 8));
    // The verdict where the hint was, as tall as its text.
    resultLabel->setGeometry(wordsLeft, panel->geometry().bottom() + 6, wordsWidth,
                             std::min(resultLabel->heightForWidth(wordsWidth) + 8, h * 70 / 100));
}

// Brings buttons, labels and hint in line with stage_ and the counters. Whoever changes the stage,
// the current target or line, or tooShort_ calls it afterwards; repainting the test itself is left
// to update().
void TouchTestScreen::showStage() {
    const bool free = stage_ == Stage::FreeDrawing;
    gridBox->setVisible(stage_ == Stage::Targets || stage_ == Stage::Results);
    nextLineButton->setVisible(stage_ == Stage::Lines);
    clearButton->setVisible(free);
    freeButton->setText(free ? tr("Back to the test") : tr("Free drawing"));
    resultLabel->setVisible(stage_ == Stage::Results);
    hintLabel->setVisible(stage_ != Stage::Results);
    QString hint;
    switch (stage_) {
    case Stage::Targets:
        hint = tooShort_ ? tr("Hold the target a little longer, until the next one lights.")
                         : tr("Touch the red target and hold it until the next one lights (target %1 of %2).")
                               .arg(current_ + 1)
                               .arg(static_cast<int>(targets_.size()));
        break;
    case Stage::Lines:
        hint = tr("Draw along the %1 line, from one end to the other (a ruler helps). Line %2 of %3; "
                  "Next line takes it as drawn.")
                   .arg(QString::fromStdString(guides_[static_cast<std::size_t>(currentLine_)].name))
                   .arg(currentLine_ + 1)
                   .arg(static_cast<int>(guides_.size()));
        break;
    case Stage::Results:
        // The text reports on the log as well, so finish() writes the log before it comes here.
        resultLabel->setText(resultText());
        // The border is a second rule after the basic style, so colour and padding stay and just
        // the frame tells pass from fail.
        resultLabel->setStyleSheet(QString::fromLatin1(kStyle) +
                                   (verdict_.pass ? QStringLiteral("QLabel{border:3px solid green;}")
                                                  : QStringLiteral("QLabel{border:3px solid red;}")));
        break;
    case Stage::FreeDrawing:
        hint = tr("Free drawing: every touch leaves its trace, each finger in its own colour.");
        break;
    }
    hintLabel->setText(hint);
    // Last, because both labels are sized from the text they now hold.
    layoutControls();
}

// Milliseconds from the clock_ function if one is set, else since construction. Only differences
// are used, so the starting point does not matter, but both ends must come from the same clock.
qint64 TouchTestScreen::now() const { return clock_ ? clock_() : elapsed_.elapsed(); }

// At a ratio of 1.25 the logical point (100, 40) is (125, 50) on the screen; toLogical is the
// reverse.
ScreenPoint TouchTestScreen::toScreen(QPointF logical) const { return {logical.x() * ratio_, logical.y() * ratio_}; }

QPointF TouchTestScreen::toLogical(ScreenPoint screen) const { return {screen.x / ratio_, screen.y / ratio_}; }

// Limits are shares of the screen's diagonal, in screen pixels: 1 % on 1920 by 1080, with a
// diagonal of about 2203, is about 22.
double TouchTestScreen::limitPixels(double percent) const {
    return percent / 100.0 * std::hypot(screenPixels_.width(), screenPixels_.height());
}

bool TouchTestScreen::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        const std::vector<PointUpdate> points = changedPoints(touch);
        // A touch that begins on a button is the button's: left to the
        // system, which makes a click of it.
        if (event->type() == QEvent::TouchBegin && !points.empty() && childAt(points.front().at.toPoint()) != nullptr) {
            // Ignoring the event declines the touch, so Qt turns it into mouse events for the
            // button; returning true ends its handling here.
            event->ignore();
            return true;
        }
        for (const PointUpdate& p : points) {
            if (p.phase == Phase::Down) {
                fingerDown(p.id, p.at);
            } else if (p.phase == Phase::Up) {
                fingerUp(p.id, p.at);
            } else {
                fingerMoved(p.id, p.at);
            }
        }
        event->accept();
        return true;
    }
    case QEvent::TouchCancel: {
        // Ids are collected first because fingerUp erases from fingers_, which would break a loop
        // running over that map.
        std::vector<int> down;
        for (const auto& [id, finger] : fingers_) {
            if (id != kMouseId) down.push_back(id);
        }
        for (int id : down) {
            // A cancelled touch brings no position of its own, so it ends where it was last seen
            // and closes its hold or stroke just as a lift would.
            fingerUp(id, fingers_[id].trace.back());
        }
        event->accept();
        return true;
    }
    default:
        return QDialog::event(event);
    }
}

void TouchTestScreen::mousePressEvent(QMouseEvent* event) {
    const bool touching = std::any_of(fingers_.begin(), fingers_.end(), [](const auto& f) { return f.first != kMouseId; });
    // While a touch is down the mouse is left out, so the same contact is not counted as two
    // fingers.
    if (madeFromTouch(event) || touching || event->button() != Qt::LeftButton || fingers_.count(kMouseId) != 0) {
        return;
    }
    fingerDown(kMouseId, pointerAt(event));
}

void TouchTestScreen::mouseMoveEvent(QMouseEvent* event) {
    // A mouse whose press was not taken is not in fingers_, so its moves and its release have no
    // effect.
    if (!madeFromTouch(event) && fingers_.count(kMouseId) != 0) {
        fingerMoved(kMouseId, pointerAt(event));
    }
}

void TouchTestScreen::mouseReleaseEvent(QMouseEvent* event) {
    if (!madeFromTouch(event) && fingers_.count(kMouseId) != 0 && event->button() == Qt::LeftButton) {
        fingerUp(kMouseId, pointerAt(event));
    }
}

void TouchTestScreen::fingerDown(int id, QPointF at) {
    // A press for an id already down is taken as a move; replacing the entry would lose its trace
    // and start a second hold.
    if (fingers_.count(id) != 0) {
        fingerMoved(id, at);
        return;
    }
    // The lowest colour no finger down has.
    int slot = 0;
    // With slots 0 and 2 in use the next finger gets 1, so two fingers that are down together do
    // not share a slot.
    while (std::any_of(fingers_.begin(), fingers_.end(), [slot](const auto& f) { return f.second.slot == slot; })) {
        ++slot;
    }
    // Read before the insertion below. Just a finger that lands on an empty screen is measured;
    // when it lifts, the others do not take over its role.
    const bool first = fingers_.empty();
    fingers_[id] = Finger{slot, {at}};
    if (first) {
        primaryId_ = id;
        primaryDown_ = true;
        primaryDown(at);
    }
    update();
}

void TouchTestScreen::fingerMoved(int id, QPointF at) {
    const auto found = fingers_.find(id);
    if (found == fingers_.end()) {
        return;
    }
    found->second.trace.push_back(at);
    // restart() clears primaryDown_, so a finger still down from the previous run goes on leaving
    // its trace but adds no samples.
    if (primaryDown_ && id == primaryId_) {
        primaryMoved(at);
    }
    update();
}

void TouchTestScreen::fingerUp(int id, QPointF at) {
    const auto found = fingers_.find(id);
    if (found == fingers_.end()) {
        return;
    }
    found->second.trace.push_back(at);
    if (stage_ == Stage::FreeDrawing) {
        // The trace is copied before the erase below, which destroys the finger and makes the
        // iterator invalid.
        freeTraces_.push_back({found->second.slot, found->second.trace});
    }
    fingers_.erase(found);
    if (primaryDown_ && id == primaryId_) {
        primaryDown_ = false;
        primaryUp(at);
    }
    update();
}

void TouchTestScreen::primaryDown(QPointF at) {
    if (stage_ == Stage::Targets && current_ < static_cast<int>(targets_.size())) {
        holding_ = true;
        holdStart_ = now();
        samples_ = {toScreen(at)};
        holdTimer_->start(kHoldTickMs);
    } else if (stage_ == Stage::Lines) {
        const ScreenPoint p = toScreen(at);
        const GuideLine& guide = guides_[static_cast<std::size_t>(currentLine_)];
        const double reach = kLineReachShare * std::hypot(screenPixels_.width(), screenPixels_.height());
        // A stroke must start near the guide, anywhere along it; a press farther away than this
        // reach is not recorded at all.
        if (distanceFromSegment(guide, p) <= reach) {
            drawingLine_ = true;
            // Each press opens a stroke of its own, so a line can be drawn in several pieces.
            strokes_[static_cast<std::size_t>(currentLine_)].push_back({p});
        }
    }
}

void TouchTestScreen::primaryMoved(QPointF at) {
    if (stage_ == Stage::Targets && holding_) {
        samples_.push_back(toScreen(at));
        // A move can complete the target between two ticks. holding_ is then false, and the rest
        // of this contact is not sampled for the next target.
        checkHold();
    } else if (stage_ == Stage::Lines && drawingLine_) {
        strokes_[static_cast<std::size_t>(currentLine_)].back().push_back(toScreen(at));
    }
}

void TouchTestScreen::primaryUp(QPointF at) {
    if (stage_ == Stage::Targets && holding_) {
        // Asked once more before the hold is called too short: a finger lifted after the full time
        // but before the next tick still counts.
        checkHold();
        if (holding_) {
            // Lifted too soon: nothing is measured, the target stays lit.
            holding_ = false;
            samples_.clear();
            holdTimer_->stop();
            tooShort_ = true;
            showStage();
        }
    } else if (stage_ == Stage::Lines && drawingLine_) {
        drawingLine_ = false;
        const auto line = static_cast<std::size_t>(currentLine_);
        strokes_[line].back().push_back(toScreen(at));
        // All the strokes of the line so far are measured together, so a piece added later can
        // fill what an earlier one left open.
        lineResults_[line] = measureLine(guides_[line], strokes_[line],
                                         std::hypot(screenPixels_.width(), screenPixels_.height()));
        // If the line is not whole yet it stays current, waiting for another stroke or for the
        // Next line button.
        if (lineDrawnWhole(lineResults_[line])) {
            completeLine();
        }
    }
}

void TouchTestScreen::checkHold() {
    if (stage_ == Stage::Targets && holding_ && now() - holdStart_ >= kHoldMs) {
        completeTarget();
    }
}

// Turns the gathered samples into a result and lights the next target. Reached from checkHold or
// from the frame's own hold; both see to it that current_ is a valid index.
void TouchTestScreen::completeTarget() {
    TargetResult result = measureTarget(targets_[static_cast<std::size_t>(current_)], samples_);
    if (frameAsked_) {
        result.frameSamples = static_cast<int>(frameSamples_.size());
        if (!frameSamples_.empty()) {
            ScreenPoint sum;
            for (const ScreenPoint& p : frameSamples_) {
                sum.x += p.x;
                sum.y += p.y;
            }
            // The plain mean of the frame's samples: x values of 100, 102 and 104 give 102.
            result.frameAt = {sum.x / frameSamples_.size(), sum.y / frameSamples_.size()};
            result.frameDistance =
                std::hypot(result.frameAt.x - result.target.x, result.frameAt.y - result.target.y);
        }
    }
    frameSamples_.clear();
    frameUsed_ = frameSince_ >= 0;  // the finger still down completes no other target
    // Appended before current_ moves on, so that a result has the same index as its target;
    // painting relies on it.
    results_.push_back(result);
    holding_ = false;
    tooShort_ = false;
    samples_.clear();
    holdTimer_->stop();
    ++current_;
    if (current_ >= static_cast<int>(targets_.size())) {
        // Targets only: no line stage to pass through, and finish() does its own showing and
        // repainting.
        if (guides_.empty()) {
            finish();
            return;
        }
        stage_ = Stage::Lines;
    }
    showStage();
    update();
}

// Takes the current line as drawn and goes to the next one. The button can get here at any time
// during the line stage, even with nothing drawn, so the line is measured here again.
void TouchTestScreen::completeLine() {
    if (stage_ != Stage::Lines) {
        return;
    }
    const auto line = static_cast<std::size_t>(currentLine_);
    lineResults_[line] =
        measureLine(guides_[line], strokes_[line], std::hypot(screenPixels_.width(), screenPixels_.height()));
    // Cleared before strokes go to another line: a finger still down would otherwise have
    // primaryMoved call back() on the next line's empty list.
    drawingLine_ = false;
    ++currentLine_;
    if (currentLine_ >= static_cast<int>(guides_.size())) {
        finish();
        return;
    }
    showStage();
    update();
}

// The order matters: the mapping's words join the verdict before the outcome is taken from it, and
// the log is written before the label that tells where it went.
void TouchTestScreen::finish() {
    const double width = screenPixels_.width(), height = screenPixels_.height();
    summary_ = summarise(results_, width, height);
    verdict_ = judgeTouchTest(results_, guides_, lineResults_, limits_, width, height);
    mapping_ = judgeMapping();
    if (!mapping_.words.empty()) {
        // Whose fault it is comes before what was off.
        verdict_.reasons.insert(verdict_.reasons.begin(), mapping_.words);
        // A fault in the mapping fails the test even if the targets and lines were all within
        // their limits.
        verdict_.pass = false;
    }
    outcome_ = verdict_.pass ? Passed : Failed;
    stage_ = Stage::Results;
    writeLog();
    showStage();
    update();
}

void TouchTestScreen::writeLog() {
    TouchTestRecord record;
    record.date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    // The subject is optional; without a source these fields keep the record's defaults.
    if (subjectSource_) {
        const TouchTestSubject subject = subjectSource_();
        record.location = subject.location.toStdString();
        record.product = subject.product.toStdString();
        record.firmware = subject.firmware.toStdString();
    }
    if (frameScreen_ != nullptr) {
        const QRect g = frameScreen_->geometry();
        record.screenNumber = screenNumber(frameScreen_);
        record.screenName = frameScreen_->name().toStdString();
        record.screenModel = frameScreen_->model().trimmed().toStdString();
        // Size first, then position on the desktop: 1920x1080+1920+0 is a screen that starts 1920
        // pixels to the right of the origin.
        record.screenGeometry = QStringLiteral("%1x%2+%3+%4").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y())
                                    .toStdString();
    }
    record.width = screenPixels_.width();
    record.height = screenPixels_.height();
    record.ratio = ratio_;
    record.rotation = rotation_;
    record.perSide = perSide_;
    record.limits = limits_;
    record.targets = results_;
    record.guides = guides_;
    record.lines = lineResults_;
    // The outcome is kept for resultText, which tells the user the folder, or the problem if
    // writing failed.
    const FileWrite written = appendTouchTestLog(kTouchTestLogName, touchTestLogText(record, summary_, verdict_));
    logWritten_ = written.ok();
    logProblem_ = written.problem;
}

MappingVerdict TouchTestScreen::judgeMapping() const {
    // On the desktop, in logical pixels: the screens as the system lays them out.
    const QScreen* screen = frameScreen_ != nullptr ? frameScreen_.data() : this->screen();
    const QPointF origin = screen != nullptr ? QPointF(screen->geometry().topLeft()) : QPointF();
    // Back to logical pixels, then moved by the screen's corner: (1250, 500) at a ratio of 1.25 on
    // a screen at (1920, 0) becomes (2920, 400).
    const auto onDesktop = [&](ScreenPoint p) {
        return ScreenPoint{origin.x() + p.x / ratio_, origin.y() + p.y / ratio_};
    };
    std::vector<TouchSighting> sightings;
    for (const TargetResult& r : results_) {
        TouchSighting sighting;
        sighting.target = onDesktop(r.target);
        // Set just when samples exist, so a touch that was not reported stays distinct from one
        // reported at some position.
        if (r.frameSamples > 0) sighting.controller = onDesktop(r.frameAt);
        if (r.samples > 0) sighting.system = onDesktop(r.landed);
        sightings.push_back(sighting);
    }
    // Divided by the ratio like the positions, so that limit and distances are in the same unit.
    const double limit = limitPixels(limits_.maxDistancePercent) / ratio_;
    return judgeSightings(sightings, screenAreas(), screenIndex(screen), limit);
}

// One button goes both ways. Entering in the middle of a run gives that run up: with no verdict
// reached, coming back starts a fresh one.
void TouchTestScreen::enterFreeDrawing() {
    if (stage_ == Stage::FreeDrawing) {
        // Back: to the verdict when there is one, else a fresh run.
        if (outcome_ != NotFinished) {
            stage_ = Stage::Results;
            showStage();
            update();
        } else {
            restart();
        }
        return;
    }
    // A hold or stroke under way is dropped, so the finger still down simply goes on as a free
    // trace.
    holding_ = false;
    drawingLine_ = false;
    holdTimer_->stop();
    freeTraces_.clear();
    stage_ = Stage::FreeDrawing;
    showStage();
    update();
}

void TouchTestScreen::controllerLost() { leave(); }

// Escape arrives here. Going through leave() instead of the base class brings the owner back and
// reports the outcome.
void TouchTestScreen::reject() { leave(); }

// The window may be closed directly or by leave() itself; in the second case left_ makes the inner
// call return at once.
void TouchTestScreen::closeEvent(QCloseEvent* event) {
    leave();
    event->accept();
}

void TouchTestScreen::leave() {
    if (left_) {
        return;
    }
    // Set before anything else, because close() below comes back through closeEvent; it also makes
    // late polls be ignored.
    left_ = true;
    holdTimer_->stop();
    // The owner comes back first: closing the last visible window would quit.
    if (owner_ != nullptr) {
        owner_->show();
    }
    // Reports NotFinished if the test is left before finish() has judged it, and does so while the
    // window is still open.
    emit ended(outcome_);
    close();
}

}  // namespace qv
