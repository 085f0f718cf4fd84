/*
 * Shows live signal frames and lets the user change the touch threshold. A timer calls rePaint,
 * which posts a read to the device thread; the result comes back through applyTick, which stores
 * it in shown_ and schedules the paintEvent that draws it. Slider and buttons meet in
 * thresholdChanged, which posts the write as a separate step.
 */
#include "ui/diagnostics/graph.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "device/status_commands.h"

namespace qv {

namespace {
constexpr int kTickMs = 80;
}

Graph::Graph(int threshold) {
    resize(830, 685);
    thresholdSlider = new QSlider(this);
    minusButton = new QPushButton(this);
    plusButton = new QPushButton(this);
    thresholdLabel = new QLabel(this);
    setWindowTitle(tr("Graph"));
    minusButton->setText(QStringLiteral("-"));
    plusButton->setText(QStringLiteral("+"));
    thresholdLabel->setText(tr("Threshold:") + QString::number(threshold));
    thresholdSlider->setMinimum(4);
    thresholdSlider->setMaximum(30);
    thresholdSlider->setPageStep(1);
    thresholdSlider->setOrientation(Qt::Horizontal);
    thresholdSlider->setValue(threshold);
    thresholdLabel->setGeometry(15, 15, 120, 40);
    minusButton->setGeometry(150, 15, 40, 40);
    thresholdSlider->setGeometry(205, 15, 420, 40);
    plusButton->setGeometry(640, 15, 40, 40);
    refreshTimer = new QTimer(this);
    refreshTimer->start(kTickMs);
    // Connected last: building the window writes nothing to the controller.
    connect(refreshTimer, &QTimer::timeout, this, &Graph::rePaint);
    catchUpTicks(refreshTimer, [this] { rePaint(); });
    connect(thresholdSlider, &QSlider::valueChanged, this, &Graph::thresholdChanged);
    connect(minusButton, &QPushButton::clicked, this, &Graph::subThreshold);
    connect(plusButton, &QPushButton::clicked, this, &Graph::addThreshold);
}

void Graph::thresholdChanged() {
    const int threshold = thresholdSlider->value();
    thresholdLabel->setText(tr("Threshold:") + QString::number(threshold));
    // The number is captured by value because the step runs on the device thread, where no widget
    // may be touched. Unlike ticks, writes are not dropped while another step is under way; they
    // queue in order.
    postStep([threshold](ControllerState& s) {
        s.threshold = threshold;
        writeThreshold(s);
    });
}

// QSlider keeps the value within 4 to 30: at 30 another press changes nothing, so valueChanged is
// not emitted and no write is posted.
void Graph::addThreshold() { thresholdSlider->setValue(thresholdSlider->value() + 1); }

void Graph::subThreshold() { thresholdSlider->setValue(thresholdSlider->value() - 1); }

void Graph::rePaint() {
    postTick([](ControllerState& s) { return readLiveTick(s, 'R'); },
             [this](const LiveTick& tick) { applyTick(tick); });
}

void Graph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    const int countX = shown_.sensorCountX;
    const int countY = shown_.sensorCountY;
    if (countX > 0 && countY > 0 &&
        shown_.frame.size() >= liveFrameBytes(countX, countY, 'R')) {
        // Each row carries one extra cell at either end, which the loops skip by starting at 1.
        // With countY 10 a row is 12 bytes, and the first cell drawn is at 1 * 12 + 1 = 13.
        const int rowBytes = countY + 2;
        for (int i = 1; i <= countX; ++i) {
            for (int j = 1; j <= countY; ++j) {
                // The bytes are signed: 0xFF is -1 here, not 255.
                const auto value = static_cast<std::int8_t>(shown_.frame[i * rowBytes + j]);
                const int grey = signalGrey(value);
                painter.fillRect(plotCell(i - 1, j - 1, countX, countY), QColor(grey, grey, grey));
            }
        }
    }
    paintTouchDots(painter, shown_, true);
}

}  // namespace qv
