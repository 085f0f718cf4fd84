#pragma once
// The touch test: a full-screen check, after a calibration or at any time,
// of where touches land. It lights one target at a time, then asks for
// lines to be drawn, and ends in a verdict written to "touch test.log".
// It measures the touch (or mouse) events the system delivers. Given its
// controller, it also polls where the controller itself puts each touch
// (readTouchPoints, a read that changes nothing), to tell a frame that is
// off from a system that maps the frame onto the wrong place.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "diagnostics/touch_accuracy.h"
#include "diagnostics/touch_mapping.h"
#include "ui/calibration/frame_screen_prompt.h"
#include "ui/device/device_thread.h"

class QComboBox;
class QLabel;
class QPushButton;
#include <QScreen>
class QTimer;
class QWidget;

namespace qv {

// What the log says of the controller: what the window already knows.
struct TouchTestSubject {
    QString location;
    QString product;
    QString firmware;
};

class TouchTestScreen : public QDialog {
    Q_OBJECT

public:
    enum class Stage { Targets, Lines, Results, FreeDrawing };
    // How the test ended, as `qvctrl --touch-test` exits.
    enum Outcome { Passed = 0, Failed = 1, NotFinished = 2 };

    // `owner` is hidden while the test covers the desktop and shown again
    // when it ends; none: nothing is shown afterwards.
    explicit TouchTestScreen(QWidget* owner);

    // The desktop and its orientation as the calibration takes them (the
    // primary screen unless set; a calibration hands in its own).
    void setDesktopSource(std::function<QSize()> source) { desktopSource_ = std::move(source); }
    void setOrientationSource(std::function<int()> source) { orientationSource_ = std::move(source); }
    // Milliseconds, for how long a touch is held (tests drive it).
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    // Asked when the log is written, so that it names the controller as the
    // window knows it by then.
    void setSubjectSource(std::function<TouchTestSubject()> source) { subjectSource_ = std::move(source); }
    void setLimits(const TouchTestLimits& limits) { limits_ = limits; }
    // The screen the frame is mounted on: the test covers it alone, with its
    // size, ratio and orientation (none: the primary screen).
    void setFrameScreen(QScreen* screen);
    QScreen* frameScreen() const { return frameScreen_; }
    // Polls the controller's own touches while the test runs.
    void watchController(const ForController& controller) {
        controller_ = controller;
        watching_ = true;
    }
    // What was said of the frame and the system (empty: nothing to say).
    const MappingVerdict& mapping() const { return mapping_; }
    // The controller reports a touch now (as the last poll saw it).
    bool frameTouched() const { return frameSince_ >= 0; }
    // A poll's result, as the device thread hands it back (tests hand it in).
    void applyPolledTouches(const PolledTouches& touches);
    static constexpr int kPollMs = 40;
    // How far (a share of the diagonal) the frame's touch may wander and
    // still be held on one target.
    static constexpr double kStillShare = 0.02;

    // Covers the desktop and lights the first of perSide x perSide targets.
    // `lines`: the straightness lines follow the targets (else targets only).
    void start(int perSide, bool lines = true);
    // The controller went: the test ends, as Escape ends it.
    void controllerLost();
    // The hold timer's tick: a touch held long enough completes its target.
    void checkHold();

    Stage stage() const { return stage_; }
    int perSide() const { return perSide_; }
    bool linesDrawn() const { return lines_; }
    int currentTarget() const { return current_; }
    int currentLine() const { return currentLine_; }
    // In the screen's own pixels (logical pixels times the device pixel ratio).
    QSize screenPixels() const { return screenPixels_; }
    int rotation() const { return rotation_; }
    const std::vector<ScreenPoint>& targets() const { return targets_; }
    const std::vector<TargetResult>& targetResults() const { return results_; }
    const std::vector<GuideLine>& guides() const { return guides_; }
    const std::vector<LineResult>& lineResults() const { return lineResults_; }
    const AccuracySummary& summary() const { return summary_; }
    const TouchVerdict& verdict() const { return verdict_; }
    bool logWritten() const { return logWritten_; }
    Outcome outcome() const { return outcome_; }
    // The colour of the n-th finger down at once (0: the one measured).
    static QColor fingerColour(int slot);

    // How long a target is held, and how close to a line a stroke must start.
    static constexpr qint64 kHoldMs = 600;
    static constexpr double kLineReachShare = 0.05;

    QComboBox* gridBox = nullptr;
    QPushButton* nextLineButton = nullptr;
    QPushButton* againButton = nullptr;
    QPushButton* freeButton = nullptr;
    QPushButton* clearButton = nullptr;
    QPushButton* closeButton = nullptr;
    QLabel* hintLabel = nullptr;
    QLabel* resultLabel = nullptr;

signals:
    // Once, when the test has gone (Escape, Close, closing, an unplug).
    void ended(int outcome);

public:
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // One finger (or the mouse) from down to up, in logical pixels.
    struct Finger {
        int slot = 0;
        std::vector<QPointF> trace;
    };
    // A finished trace of the free drawing.
    struct Trace {
        int slot = 0;
        std::vector<QPointF> points;
    };

    void restart();
    void layoutControls();
    void showStage();
    void fingerDown(int id, QPointF at);
    void fingerMoved(int id, QPointF at);
    void fingerUp(int id, QPointF at);
    void primaryDown(QPointF at);
    void primaryMoved(QPointF at);
    void primaryUp(QPointF at);
    void completeTarget();
    void completeLine();
    void finish();
    void writeLog();
    MappingVerdict judgeMapping() const;
    void enterFreeDrawing();
    void leave();
    qint64 now() const;
    ScreenPoint toScreen(QPointF logical) const;
    QPointF toLogical(ScreenPoint screen) const;
    double limitPixels(double percent) const;
    QString resultText() const;
    // Painting, from the data held here.
    void paintTargets(QPainter& painter) const;
    void paintLines(QPainter& painter) const;
    void paintFingers(QPainter& painter) const;

    QPointer<QWidget> owner_;
    std::function<QSize()> desktopSource_;
    std::function<int()> orientationSource_;
    std::function<qint64()> clock_;
    std::function<TouchTestSubject()> subjectSource_;
    TouchTestLimits limits_;
    QElapsedTimer elapsed_;
    QTimer* holdTimer_ = nullptr;

    Stage stage_ = Stage::Targets;
    int perSide_ = 3;
    bool lines_ = true;  // the lines follow the targets
    QSize desktop_;  // logical pixels
    QSize screenPixels_;
    double ratio_ = 1;
    int rotation_ = 0;

    std::vector<ScreenPoint> targets_;
    std::vector<TargetResult> results_;
    int current_ = 0;
    bool holding_ = false;
    qint64 holdStart_ = 0;
    std::vector<ScreenPoint> samples_;
    bool tooShort_ = false;  // the last touch was lifted before its hold ended

    std::vector<GuideLine> guides_;
    std::vector<std::vector<Stroke>> strokes_;  // per guide line
    std::vector<LineResult> lineResults_;
    int currentLine_ = 0;
    bool drawingLine_ = false;

    // The fingers down now, by the system's id (-1: the mouse); which one
    // the test measures.
    std::map<int, Finger> fingers_;
    int primaryId_ = 0;
    bool primaryDown_ = false;
    std::vector<Trace> freeTraces_;

    AccuracySummary summary_;
    TouchVerdict verdict_;
    bool logWritten_ = false;
    std::string logProblem_;  // why the log was not written
    Outcome outcome_ = NotFinished;
    bool left_ = false;

    // The screen and the controller's own view of the touches.
    QPointer<QScreen> frameScreen_;
    ForController controller_;
    bool watching_ = false;
    QTimer* pollTimer_ = nullptr;
    TickGate pollGate_;
    std::vector<ScreenPoint> frameSamples_;  // the controller's, during the current touch
    qint64 frameSince_ = -1;                 // when it began reporting this touch (-1: not touched)
    bool frameUsed_ = false;                  // this touch of the frame completed a target
    bool frameAsked_ = false;                 // a poll has answered
    MappingVerdict mapping_;
};

}  // namespace qv
