#pragma once
// The raw data view: the live sensor frame as grey cells with the touches as
// red dots; it also hosts the sensor test ("Test TP").

#include <QDialog>
#include <QString>
#include <memory>
#include <string>
#include <vector>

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
    int testPhase = 0;  // 0 idle, 1 start requested, 2 waiting, 3 read test frame, 127 done
    QString resultText;
    QString resultStyle;
    int savedScanSetting = 0;
    int qvbScanSetting = 0;

    // Runs the range check and the line analysis on the test frame shown,
    // writes the data log, keeps the test log's text in analysed_ and sets
    // resultText and resultStyle.
    void analyseTestFrame();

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
        int phase = 0;
        LiveTick frame;
        TestStart start;
        TestPoll poll;
    };
    static Tick runTick(ControllerState& s, int phase, int savedScanSetting, TestScanHold& hold);
    void applyRawTick(const Tick& tick);
    // The controller went: a test under way says it was interrupted.
    void abortTestDisplay();
    void applyTestStart(const TestStart& start);
    void applyTestPoll(const TestPoll& poll);
    void applyTestFrame(const LiveTick& tick);
    // Ends a test whose frame never got ready: "Failed", the reason logged.
    void giveUpWaiting();
    // Shows the test's findings and how to test again.
    void showNotes(const std::vector<std::string>& found, const std::vector<std::string>& tokens);
    // Posts the step that gives the controller back what a test under way
    // changed; it runs after any tick still in flight.
    void giveBackController();
    std::shared_ptr<TestScanHold> hold_ = std::make_shared<TestScanHold>();
    int readyPolls_ = 0;
    bool frameLost_ = false;    // the test frame's read failed: the next tick aborts
    bool testStarted_ = false;  // "Test TP" was pressed in this view
    std::string analysed_;  // what the last analysis wrote to the log
    std::vector<std::string> findingWords_;  // its findings in words
};

}  // namespace qv
