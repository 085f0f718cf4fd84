#pragma once
// Asks which screen carries the touch frame: every screen shows its number,
// dark, and one at a time shows "Touch this screen". A touch the controller
// reports (readTouchPoints, polled through the device thread) names the
// screen prompting at that moment (a finger held still there a moment),
// whatever the system does with the touch;
// a mouse click on the prompt names it too (a frame that reports nothing).
// Enter moves the prompt on, Escape leaves; nothing is sent to the controller.

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "device/controller_state.h"
#include "diagnostics/touch_mapping.h"
#include "ui/device/device_thread.h"

class QLabel;
class QScreen;
class QTimer;

namespace qv {

// What a poll of the controller's touches saw.
struct PolledTouches {
    bool ok = false;
    std::vector<TouchPoint> points;
    StoredTouchArea area;
};
// Device thread: one readTouchPoints, with the touch area the record holds.
PolledTouches pollTouches(ControllerState& state);

class FrameScreenPrompt;

// One screen's pane: dark with its number, or the prompt.
class FrameScreenPane : public QWidget {
    Q_OBJECT

public:
    FrameScreenPane(FrameScreenPrompt* prompt, QScreen* screen, int number);
    QScreen* screen() const { return screen_; }
    void showPrompt(bool prompting);
    void showNote(const QString& note);
    QLabel* label() const { return label_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    // Closed by the window system (Alt+F4): the question is left, as with Escape.
    void closeEvent(QCloseEvent* event) override;

private:
    FrameScreenPrompt* prompt_;
    QScreen* screen_;
    int number_;
    QLabel* label_ = nullptr;
};

class FrameScreenPrompt : public QObject {
    Q_OBJECT

public:
    explicit FrameScreenPrompt(const ForController& controller, QObject* parent = nullptr);
    ~FrameScreenPrompt() override;

    // Shows a pane on every screen, the prompt on the first.
    void start();
    // Said on the prompt above its question (why it is asked).
    void setIntro(const QString& intro) { intro_ = intro; }
    const QString& intro() const { return intro_; }
    int prompting() const { return prompting_; }
    const std::vector<QPointer<FrameScreenPane>>& panes() const { return panes_; }
    // What the system did with the frame's touch, when it was not where the
    // finger was; shown on the chosen screen before going on.
    QString note() const { return note_; }

    static constexpr int kPollMs = 50;
    // After the controller's touch: how long the system's own event may take.
    static constexpr int kSettleMs = 300;
    // How long, and how still (controller units), a finger is held to name a screen.
    static constexpr int kStillMs = 300;
    static constexpr int kStillUnits = 100;
    // A touch farther than this from the last poll's began anew.
    static constexpr int kJumpUnits = 400;

    // The pane's input.
    void nextScreen();
    void leave();
    void systemPress(FrameScreenPane* pane, QPointF global);
    void goOn();

signals:
    void chosen(QScreen* screen, const QString& note);
    void cancelled();

private:
    void poll();
    void controllerTouched(const PolledTouches& touches);
    void decide();
    void close();

    ForController controller_;
    std::vector<QPointer<FrameScreenPane>> panes_;
    QTimer* pollTimer_ = nullptr;
    TickGate ticks_;
    int prompting_ = 0;
    int decided_ = -1;       // the pane chosen, waiting for the system's event
    bool noteShown_ = false;  // the note is up: Enter or a click goes on
    bool closed_ = false;
    QString note_;
    QString intro_;
    std::optional<ScreenPoint> controllerAt_;  // desktop position of the frame's touch
    // The last event the system delivered, on any pane, and when.
    std::optional<ScreenPoint> systemAt_;
    QElapsedTimer sinceSystem_;
    // The controller's touch now, and since when it has been held there.
    TouchPoint anchor_;
    QElapsedTimer still_;
    bool polledOnce_ = false;
    std::size_t lastCount_ = 0;
    TouchPoint last_;
};

}  // namespace qv
