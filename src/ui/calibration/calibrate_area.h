#pragma once
// The full-screen calibration screen: shows the target the controller waits
// for and the progress of the current touch; in touch-area mode the user
// draws the area with the mouse.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>

#include "device/controller_state.h"
#include "device/link_guards.h"
#include "ui/device/device_thread.h"

class QComboBox;
class QLabel;
class QPushButton;
#include <QScreen>
class QTimer;

namespace qv {

// What one tick read: the controller's calibration status and progress.
struct CalibrationTick {
    bool ok = false;
    int status = 0;
    int progress = 0;
};
CalibrationTick readCalibrationTick(ControllerState& state);
// The device step that ends a calibration, finished or quit: the area (mode,
// screen size, edges as the record holds them), then touch output as it was.
void sendCalibrationResult(ControllerState& state);
// Device thread. An end that could not reach its controller (unplugged by
// then) is kept, and sent when the poll finds that controller again, so that
// its touch output comes back; true when one was sent now.
bool sendPendingCalibrationEnd(ControllerState& state);

class CalibrateArea : public QDialog {
    Q_OBJECT

public:
    explicit CalibrateArea(QWidget* owner);
    ~CalibrateArea() override;

    // Where resetArea() takes the display orientation and the desktop from:
    // the primary screen unless set (tests set them).
    void setOrientationSource(std::function<int()> source) { orientationSource_ = std::move(source); }
    void setDesktopSource(std::function<QRect()> source) { desktopSource_ = std::move(source); }
    // The screen the frame is mounted on: the next start covers it alone,
    // with its size and orientation (none: the primary screen).
    void setFrameScreen(QScreen* screen);
    QScreen* frameScreen() const { return frameScreen_; }

    // Set by the window that can run the touch test: once the area is
    // stored, the screen offers it, on this desktop and rotation.
    std::function<void(QSize desktop, int rotation)> touchTestOpener;
    bool offeringTouchTest() const { return offering_; }

    void resetArea();
    void placeTargets();
    // The tick's second half: repaints on success, finishes on status 4.
    void applyTick(const CalibrationTick& tick);
    // The controller did not answer the last tick (unplugged, say).
    bool controllerAway() const { return away_; }

    QWidget* owner = nullptr;
    QTimer* refreshTimer = nullptr;
    QPushButton* quitButton = nullptr;
    QComboBox* modeBox = nullptr;
    QLabel* hintLabel = nullptr;
    // Shown once the area is stored, where a window offers the touch test.
    QPushButton* touchTestButton = nullptr;
    QPushButton* doneButton = nullptr;
    bool drawing = false;
    bool savedTouchOutput = false;
    int mode = 0;
    int rotation = 0;
    int areaLeft = 0, areaTop = 0, areaRight = 0, areaBottom = 0;
    int desktopWidth = 0, desktopHeight = 0;
    // The record's screen size as the last start read it (a finished
    // calibration may have swapped it for a rotated screen).
    int screenWidth = 0, screenHeight = 0;
    int pressX = 0, pressY = 0;
    int dragWidth = 0, dragHeight = 0;
    int targetX[4] = {};
    int targetY[4] = {};
    // Status and progress as the last successful tick read them.
    int shownStatus = 0;
    int shownProgress = 0;

public slots:
    void calStart();
    void calStop();
    void comboxSelect(int index);
    void rePaint();

public:
    // Escape and the window's close end a calibration as Quit does, so the
    // controller never stays in calibration with its touch output off. (An
    // override, not a slot of this class: its own slots stay the four above.)
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Start {
        bool savedTouchOutput = false;
        int mode = 0;
        int screenWidth = 0;
        int screenHeight = 0;
    };
    void applyStart(const Start& start);
    // The mode box, the hint and the buttons at the centre of a w x h screen.
    void placeControls(int w, int h);

    // What choosing a mode changes on the screen (the write is the caller's).
    void showMode(int index);
    // Posts the step that ends a calibration: the area (stored first when
    // `store`), then touch output as it was.
    void endCalibration(bool store);
    void finish();
    void leave();
    // The stored calibration's end: the touch test, or Done.
    void offerTouchTest();
    void takeOffer(bool test);
    void showCalibrationControls();
    // An open question is answered Cancel (its OK would act on a screen
    // whose calibration has ended).
    void dropQuestion();
    // Runs a question over the screen; it ends as Cancel when the calibration
    // ends under it. False when this screen went while it was open.
    bool ask(QDialog* question);
    QPointer<QDialog> asking_;  // the question open over the screen
    // The controller the running calibration took the touch output from:
    // every step of it, its end included, goes there or nowhere.
    ForController controller_;
    // The controller's lock, kept from the start to the area written back;
    // made and reset by the device thread's steps alone.
    std::shared_ptr<std::optional<KeptLock>> kept_ = std::make_shared<std::optional<KeptLock>>();
    TickGate ticks_;
    bool calibrating_ = false;
    bool away_ = false;  // the last tick did not reach the controller
    bool starting_ = false;  // a start posted and not yet applied
    bool offering_ = false;  // the area stored, the touch test offered
    QRect hintPlace_;
    QElapsedTimer shownFor_;
    bool swallowRelease_ = false;
    std::function<int()> orientationSource_;
    std::function<QRect()> desktopSource_;
    QPointer<QScreen> frameScreen_;
};

}  // namespace qv
