#pragma once
// The threshold graph: the signal frame as grey cells, the touches as red
// dots, and a slider that writes the touch threshold live.

#include <QDialog>

#include "ui/diagnostics/live_plot.h"

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace qv {

class Graph : public LiveView {
    Q_OBJECT

public:
    // Opens at the record's threshold as the owner last saw it.
    explicit Graph(int threshold);

    QTimer* refreshTimer = nullptr;
    QSlider* thresholdSlider = nullptr;
    QPushButton* minusButton = nullptr;
    QPushButton* plusButton = nullptr;
    QLabel* thresholdLabel = nullptr;

public slots:
    void thresholdChanged();
    void addThreshold();
    void subThreshold();
    void rePaint();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qv
