#pragma once
// Painting shared by the live views: the red touch dots over the plot.

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <functional>

#include "diagnostics/live_frame.h"
#include "diagnostics/refresh_rate.h"
#include "ui/device/device_thread.h"

namespace qv {

// Fills the dot of each touch in the 16 x 16 square at (px + 7, py + 62);
// `clamp` keeps px within 0..800 and py within 0..600.
inline void paintTouchDots(QPainter& painter, const LiveFrame& data, bool clamp) {
    painter.setBrush(QColor(255, 0, 0));
    for (const TouchPoint& touch : data.touches) {
        int px = plotX(touch.x);
        int py = plotY(touch.y);
        if (clamp) {
            px = qBound(0, px, kPlotWidth);
            py = qBound(0, py, kPlotHeight);
        }
        painter.drawEllipse(QRect(px + 7, py + 62, 16, 16));
    }
}

inline QRect plotCell(int i, int j, int countX, int countY) {
    const CellSpan columns = plotCellSpan(i, countX, kPlotLeft, kPlotWidth);
    const CellSpan rows = plotCellSpan(j, countY, kPlotTop, kPlotHeight);
    return QRect(QPoint(columns.start, rows.start), QPoint(columns.end, rows.end));
}

// The part the live views share: they paint only the copy the last successful
// tick handed over.
class LiveView : public QDialog {
public:
    LiveView() : QDialog(nullptr), controller_(DeviceThread::current().windowController()) {
        // The refresh rate actually reached, small, at the top right.
        rateLabel = new QLabel(this);
        rateLabel->setGeometry(720, 25, 95, 20);
        rateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont small = rateLabel->font();
        small.setPointSize(8);
        rateLabel->setFont(small);
        clock_.start();
    }

    // A tick's second half: takes what the device step read and repaints; a
    // failed read keeps the last picture, but the rate says that nothing
    // arrives (it never counts more than was painted), until frames come
    // again.
    void applyTick(const LiveTick& tick) {
        if (tick.ok) {
            ++framesShown_;
            shown_ = tick.data;
            const qint64 now = clock_.elapsed();
            rate_.frameAt(now);
            rateLabel->setText(QStringLiteral("%1 FPS").arg(rate_.perSecond(now)));
            update();
        } else {
            rate_ = RefreshRate();
            rateLabel->setText(QCoreApplication::translate("LiveView", "no controller"));
        }
    }
    const LiveFrame& shown() const { return shown_; }
    int framesShown() const { return framesShown_; }
    // A tick posted and not yet applied: the timer posts no other meanwhile.
    bool tickInFlight() const { return ticks_.inFlight(); }

    QLabel* rateLabel = nullptr;

protected:
    // Posts one tick's device step unless one is still under way; `apply`
    // gets its result on the GUI thread.
    template <typename Step, typename Apply>
    void postTick(Step step, Apply apply) {
        ticks_.post(this, controller_, std::move(step), std::move(apply));
    }
    // A step whose outcome the view does not wait for (a write, giving the
    // controller back).
    void postStep(std::function<void(ControllerState&)> step) {
        DeviceThread::current().post(controller_, std::move(step));
    }
    // A tick that `timer` asked for while the last was under way is posted as
    // soon as that one is back, while the timer still runs.
    template <typename Tick>
    void catchUpTicks(QTimer* timer, Tick tick) {
        ticks_.setCatchUp([timer, tick] {
            if (timer->isActive()) {
                tick();
            }
        });
    }

    LiveFrame shown_;

private:
    // The controller the view was opened for: its steps go to it or nowhere.
    ForController controller_;
    TickGate ticks_;
    int framesShown_ = 0;
    QElapsedTimer clock_;
    RefreshRate rate_;
};

}  // namespace qv
