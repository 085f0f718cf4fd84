#pragma once
// The raw data view: the live sensor frame as grey cells with the touches as
// red dots; it also hosts the sensor test ("Test TP").

#include <QDialog>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "device/controller_link.h"
#include "diagnostics/sensor_test_steps.h"
#include "ui/diagnostics/live_plot.h"

class QLabel;
class QPushButton;
class QTimer;

namespace qv {

class RawGraph : public LiveView {
    Q_OBJECT

public:
    RawGraph();
    ~RawGraph() override;

    QTimer* refreshTimer = nullptr;
    QPushButton* testButton = nullptr;
    QLabel* resultLabel = nullptr;
    // After a test: the first findings beside "Failed" (all of them in its
    // tooltip) and how to run another test.
    QLabel* notesLabel = nullptr;
    int testPhase = kTestIdle;  // a TestPhase
    QString resultText;
    QString resultStyle;
    int savedScanSetting = 0;
    int qvbScanSetting = 0;

public slots:
    void rePaint();
    void TP_Test();

public:
    // Escape ends the view through here, without a close event.
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // What one tick did, whichever phase it ran.
    struct Tick {
        bool present = false;
        int phase = kTestIdle;
        LiveTick frame;                 // idle: the live frame
        SensorTestProcedure::Step step;  // the test's step of this phase
    };
    static Tick runTick(ControllerState& s, int phase, SensorTestProcedure& test);
    void applyRawTick(const Tick& tick);
    // The controller went: a test under way says it was interrupted.
    void abortTestDisplay();
    void applyTestStart(const SensorTestProcedure::Step& step);
    void applyTestPoll(const SensorTestProcedure::Step& step);
    void applyTestFrame(const SensorTestProcedure::Step& step);
    // Shows the test's findings, a log it could not write, and how to test again.
    void showNotes(const SelfTestRun& run, const std::vector<std::string>& found,
                   const std::vector<std::string>& tokens);
    // Posts the step that gives the controller back what a test under way
    // changed; it runs after any tick still in flight.
    void giveBackController();
    // Device side: only the device thread's steps use it.
    std::shared_ptr<SensorTestProcedure> test_ =
        std::make_shared<SensorTestProcedure>(ControllerLink::instance());
    bool frameLost_ = false;    // the test frame's read failed: the next tick aborts
    bool testStarted_ = false;  // "Test TP" was pressed in this view
};

}  // namespace qv
