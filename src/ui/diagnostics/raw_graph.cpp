#include "ui/diagnostics/raw_graph.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <sstream>

#include "device/controller_link.h"
#include "diagnostics/line_analysis.h"
#include "diagnostics/sensor_test.h"
#include "diagnostics/sensor_test_steps.h"
#include "files/user_file.h"

namespace qv {

namespace {
constexpr int kTickMs = 80;
constexpr std::size_t kNoteLines = 3;
}

RawGraph::RawGraph() {
    resize(830, 685);
    setWindowTitle(tr("Raw Graph"));
    testPhase = kTestIdle;
    testButton = new QPushButton(this);
    testButton->setText(tr("Test TP"));
    testButton->setGeometry(15, 15, 80, 40);
    resultLabel = new QLabel(this);
    resultLabel->setGeometry(115, 15, 200, 40);
    notesLabel = new QLabel(this);
    notesLabel->setGeometry(320, 8, 395, 58);
    notesLabel->setTextFormat(Qt::PlainText);
    notesLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont small = notesLabel->font();
    small.setPointSize(8);
    notesLabel->setFont(small);
    refreshTimer = new QTimer(this);
    refreshTimer->start(kTickMs);
    connect(testButton, &QPushButton::clicked, this, &RawGraph::TP_Test);
    connect(refreshTimer, &QTimer::timeout, this, &RawGraph::rePaint);
    catchUpTicks(refreshTimer, [this] { rePaint(); });
}

RawGraph::~RawGraph() {
    // The test's last reference goes on the device thread, where its steps
    // run (it may keep the controller's lock).
    if (DeviceThread::exists()) {
        postStep([test = std::move(test_)](ControllerState&) { (void)test; });
    }
}

void RawGraph::rePaint() {
    const int phase = testPhase;
    std::shared_ptr<SensorTestProcedure> test = test_;
    postTick([phase, test](ControllerState& s) { return runTick(s, phase, *test); },
             [this](const Tick& tick) { applyRawTick(tick); });
}

// The live frame while no test runs, else the test's step of this phase.
RawGraph::Tick RawGraph::runTick(ControllerState& s, int phase, SensorTestProcedure& test) {
    Tick tick;
    tick.phase = phase;
    tick.present = s.present;
    if (!s.present) {
        return tick;
    }
    // A test lost earlier gives back what it changed before anything else.
    if (test.lost()) {
        test.settle(s);
    }
    if (phase == kTestIdle) {
        tick.frame = readLiveTick(s, 'S');
    } else if (phase != kTestDone) {
        tick.step = test.run(phase, s);
        s.present = tick.step.answered;
    }
    return tick;
}

void RawGraph::applyRawTick(const Tick& tick) {
    if (!tick.present) {
        if (testPhase != kTestIdle) {
            abortTestDisplay();
        }
        applyTick(LiveTick{});  // the last picture stays, and says that nothing comes
        return;
    }
    if (tick.phase != testPhase) {
        return;  // "Test TP" was pressed while a live frame was read
    }
    switch (tick.phase) {
    case kTestIdle:
        applyTick(tick.frame);
        break;
    case kTestStart:
        applyTestStart(tick.step);
        break;
    case kTestWaiting:
        applyTestPoll(tick.step);
        break;
    case kTestReadFrame:
        applyTestFrame(tick.step);
        break;
    default:
        break;  // done: the analysed picture stays
    }
}

void RawGraph::TP_Test() {
    testButton->setEnabled(false);
    resultLabel->setText(tr("Wait"));
    resultLabel->setStyleSheet(QStringLiteral("color:red"));
    notesLabel->clear();
    notesLabel->setToolTip(QString());
    testPhase = kTestStart;
    frameLost_ = false;
    testStarted_ = true;
}

void RawGraph::applyTestStart(const SensorTestProcedure::Step& step) {
    if (step.outcome == SelfTestRun::InLoader) {
        // Nothing was sent: the button may be pressed again once the
        // firmware runs.
        testPhase = kTestIdle;
        testButton->setEnabled(true);
        resultLabel->setText(tr("In its loader"));
        resultLabel->setStyleSheet(QStringLiteral("color:red"));
        notesLabel->setText(tr("The controller is in its loader and needs a firmware update\n"
                               "(Download Firmware on the Advanced tab). Nothing was sent."));
        return;
    }
    savedScanSetting = step.start.savedScanSetting;
    if (step.start.scanSettingSent) {
        qvbScanSetting = kQvbTestScanSetting;
    }
    if (step.start.accepted) {
        resultText.clear();
        testPhase = kTestWaiting;
        return;
    }
    // The button stays disabled: the abort acts only while a test is under way.
    testPhase = kTestIdle;
    resultLabel->setText(tr("No device"));
    resultLabel->setStyleSheet(QStringLiteral("color:red"));
}

void RawGraph::applyTestPoll(const SensorTestProcedure::Step& step) {
    if (!step.answered) {
        return;  // the next tick finds the controller gone and says so
    }
    testPhase = step.next;
    if (step.outcome == SelfTestRun::NeverReady) {
        resultText = tr("Failed");
        resultStyle = QStringLiteral("color:red");
        resultLabel->setText(resultText);
        resultLabel->setStyleSheet(resultStyle);
        showNotes(step.run, {kTestNeverReadyLine}, {kTestNeverReadyLine});
    }
}

void RawGraph::giveBackController() {
    std::shared_ptr<SensorTestProcedure> test = test_;
    // A test this window's steps never started but whose phase says it runs
    // (set from outside) ends as a close does: 0x3F with 2.
    const bool saidToRun = testPhase == kTestWaiting || testPhase == kTestReadFrame;
    postStep([test, saidToRun](ControllerState& s) { test->giveBack(s, saidToRun); });
}

void RawGraph::applyTestFrame(const SensorTestProcedure::Step& step) {
    testPhase = kTestDone;
    if (!step.frame.ok) {
        frameLost_ = true;  // the next tick aborts
        return;
    }
    shown_ = step.frame.data;
    update();
    switch (step.run.outcome) {
    case SelfTestRun::Failed:
        resultText = tr("Failed");
        resultStyle = QStringLiteral("color:red");
        break;
    case SelfTestRun::Pass:
        resultText = tr("Pass");
        resultStyle = QStringLiteral("color:green");
        break;
    default:
        break;  // not analysed: the label is cleared
    }
    resultLabel->setText(resultText);
    resultLabel->setStyleSheet(resultStyle);
    const std::vector<std::string> tokens = sensorTestFindings(step.run.log);
    showNotes(step.run, step.run.findings.size() == tokens.size() ? step.run.findings : tokens, tokens);
}

void RawGraph::showNotes(const SelfTestRun& run, const std::vector<std::string>& found,
                         const std::vector<std::string>& tokens) {
    // A passed test has no findings: only the hint shows then. The note
    // says them in words; the tip adds the log's token beside each.
    QStringList all;
    for (std::size_t k = 0; k < found.size(); ++k) {
        all << QString::fromStdString(k < tokens.size() && tokens[k] != found[k] ? found[k] + "  [" + tokens[k] + "]"
                                                                                 : found[k]);
    }
    QStringList shown;
    for (const std::string& line : foldedFindings(found, kNoteLines)) {
        shown << QString::fromStdString(line);
    }
    // A log the technician would look for and not find is said, with why.
    if (!run.logsWritten) {
        const QString why = QString::fromStdString(run.logProblem);
        shown << tr("The test's log could not be written: %1").arg(why);
        all << tr("The test's log could not be written: %1").arg(why);
    }
    // The test runs once per view: another test needs a new view.
    shown << tr("To test again, close this view and open Raw again.");
    notesLabel->setText(shown.join(QLatin1Char('\n')));
    notesLabel->setToolTip(all.join(QLatin1Char('\n')));
}

void RawGraph::abortTestDisplay() {
    // A test under way says that it was cut short; a finished one goes
    // quietly, its result no longer about the controller there now.
    const bool started = testPhase == kTestWaiting || testPhase == kTestReadFrame || frameLost_;
    const bool underWay = started || testPhase == kTestStart;
    testButton->setEnabled(true);
    testPhase = kTestIdle;
    frameLost_ = false;
    notesLabel->setToolTip(QString());
    if (!underWay) {
        resultLabel->setText(QString());
        resultLabel->setStyleSheet(QStringLiteral("color:black"));
        notesLabel->clear();
        return;
    }
    resultLabel->setText(tr("No device"));
    resultLabel->setStyleSheet(QStringLiteral("color:red"));
    notesLabel->setText((started ? tr("The test was interrupted: the controller stopped answering.")
                                 : tr("The test did not start: no controller answers.")) +
                        QLatin1Char('\n') + tr("To test again, press Test TP once the controller is back."));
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
    // A test under way has the controller in its test scan, and a lost one
    // may have left it there: give it back.
    if (testStarted_ || (testPhase != kTestIdle && testPhase != kTestDone)) {
        giveBackController();
    }
    event->accept();
}

void RawGraph::done(int result) {
    if (testStarted_ || (testPhase != kTestIdle && testPhase != kTestDone)) {
        giveBackController();
    }
    LiveView::done(result);
}

}  // namespace qv
