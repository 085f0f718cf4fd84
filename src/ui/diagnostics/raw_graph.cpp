#include "ui/diagnostics/raw_graph.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "device/protocol.h"
#include "device/transfer_commands.h"

namespace qv {

namespace {
constexpr int kTickMs = 80;
}

RawGraph::RawGraph() : state(&ControllerState::instance()) {
    resize(830, 685);
    setWindowTitle(tr("Raw Graph"));
    testPhase = 0;
    testButton = new QPushButton(this);
    testButton->setText(tr("Test TP"));
    testButton->setGeometry(15, 15, 80, 40);
    resultLabel = new QLabel(this);
    resultLabel->setGeometry(115, 15, 200, 40);
    refreshTimer = new QTimer(this);
    refreshTimer->start(kTickMs);
    connect(testButton, &QPushButton::clicked, this, &RawGraph::TP_Test);
    connect(refreshTimer, &QTimer::timeout, this, &RawGraph::rePaint);
}

RawGraph::~RawGraph() {
    if (testLog.is_open()) {
        testLog.close();
    }
}

void RawGraph::rePaint() {
    if (!state->present) {
        if (testPhase != 0) {
            abortTestDisplay();
        }
        return;
    }
    if (testPhase == 0) {
        applyTick(readLiveTick(*state, 'S'));
    }
    // Phases 1 to 3 belong to the sensor test; 127 keeps the analysed picture.
}

void RawGraph::TP_Test() {
    // The sensor test is not built yet: the button starts nothing.
}

void RawGraph::abortTestDisplay() {
    testButton->setEnabled(true);
    testPhase = 0;
    resultLabel->setText(QString());
    resultLabel->setStyleSheet(QStringLiteral("color:black"));
}

void RawGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    const int countX = shown_.sensorCountX;
    const int countY = shown_.sensorCountY;
    if (countX > 0 && countY > 0 && shown_.frame.size() >= liveFrameBytes(countX, countY, 'S')) {
        for (int i = 0; i < countX; ++i) {
            for (int j = 0; j < countY; ++j) {
                const int value = shown_.frame[static_cast<std::size_t>(i) * countY + j];
                painter.fillRect(plotCell(i, j, countX, countY), QColor(value, value, value));
            }
        }
    }
    paintTouchDots(painter, shown_, false);
}

void RawGraph::closeEvent(QCloseEvent* event) {
    // A test under way has the controller in its test scan: give it back.
    if (testPhase >= 1 && testPhase <= 3) {
        scanControl(kScanPrepareTest, *state);
    }
    event->accept();
}

}  // namespace qv
