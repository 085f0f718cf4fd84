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
    testPhase = 0;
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

RawGraph::~RawGraph() = default;

void RawGraph::rePaint() {
    const int phase = testPhase;
    const int saved = savedScanSetting;
    std::shared_ptr<TestScanHold> hold = hold_;
    postTick([phase, saved, hold](ControllerState& s) { return runTick(s, phase, saved, *hold); },
             [this](const Tick& tick) { applyRawTick(tick); });
}

// One phase per tick: the device step here, what it means for the view in
// applyRawTick.
RawGraph::Tick RawGraph::runTick(ControllerState& s, int phase, int savedScanSetting, TestScanHold& hold) {
    Tick tick;
    tick.phase = phase;
    tick.present = s.present;
    if (!s.present) {
        return tick;
    }
    ControllerLink& link = ControllerLink::instance();
    // A test lost earlier gives back what it changed before anything else.
    if (hold.scan == TestScanHold::Scan::Lost && settleLostTest(s, hold)) {
        link.keepLockBetweenSteps(false);
    }
    bool requestSent = false;
    switch (phase) {
    case 0:
        tick.frame = readLiveTick(s, 'S');
        break;
    case 1:
        tick.start = requestTestFrame(s);
        s.present = tick.start.accepted;
        hold.start = tick.start;
        hold.scan = TestScanHold::Scan::Active;
        // No other program while the controller is in its test scan.
        link.keepLockBetweenSteps(tick.start.accepted);
        if (!tick.start.accepted) {
            loseTest(s, hold, false);  // the scan setting back, where it was sent
        }
        break;
    case 2:
        tick.poll = pollTestReady(s);
        s.present = tick.poll.statusRead;
        if (!tick.poll.statusRead) {
            loseTest(s, hold, true);
        }
        break;
    case 3:
        tick.frame = readTestFrame(s, &requestSent);
        s.present = tick.frame.ok;
        if (!tick.frame.ok) {
            // A controller other than "QVB" ends its scan with the frame's request.
            loseTest(s, hold, takesTestScanSetting(s) || !requestSent);
            break;
        }
        hold.scan = TestScanHold::Scan::Ended;
        // Straight after the frame, as the analysis needs nothing more from
        // the controller.
        if (takesTestScanSetting(s)) {
            restoreScanAfterTest(s, savedScanSetting);
        }
        break;
    default:
        break;  // 127: the analysed picture stays
    }
    // Kept while the test scan runs, and while a lost one is not yet given back.
    if (hold.scan == TestScanHold::Scan::Ended) {
        link.keepLockBetweenSteps(false);
    }
    return tick;
}

void RawGraph::applyRawTick(const Tick& tick) {
    if (!tick.present) {
        if (testPhase != 0) {
            abortTestDisplay();
        }
        applyTick(LiveTick{});  // the last picture stays, and says that nothing comes
        return;
    }
    if (tick.phase != testPhase) {
        return;  // "Test TP" was pressed while a live frame was read
    }
    switch (tick.phase) {
    case 0:
        applyTick(tick.frame);
        break;
    case 1:
        applyTestStart(tick.start);
        break;
    case 2:
        applyTestPoll(tick.poll);
        break;
    case 3:
        applyTestFrame(tick.frame);
        break;
    default:
        break;
    }
}

void RawGraph::TP_Test() {
    testButton->setEnabled(false);
    resultLabel->setText(tr("Wait"));
    resultLabel->setStyleSheet(QStringLiteral("color:red"));
    notesLabel->clear();
    notesLabel->setToolTip(QString());
    testPhase = 1;
    readyPolls_ = 0;
    frameLost_ = false;
    testStarted_ = true;
}

void RawGraph::applyTestStart(const TestStart& start) {
    savedScanSetting = start.savedScanSetting;
    if (start.scanSettingSent) {
        qvbScanSetting = kQvbTestScanSetting;
    }
    if (start.accepted) {
        resultText.clear();
        testPhase = 2;
        return;
    }
    // The button stays disabled: the abort acts only while a test is under way.
    testPhase = 0;
    resultLabel->setText(tr("No device"));
    resultLabel->setStyleSheet(QStringLiteral("color:red"));
}

void RawGraph::applyTestPoll(const TestPoll& poll) {
    if (poll.ready) {
        testPhase = 3;
    } else if (++readyPolls_ >= kTestReadyPolls) {
        giveUpWaiting();
    }
}

void RawGraph::giveUpWaiting() {
    giveBackController();
    testPhase = 127;
    replaceFile(kTestLogName, std::string(kTestNeverReadyLine) + "\n", LineEnds::Text);
    resultText = tr("Failed");
    resultStyle = QStringLiteral("color:red");
    resultLabel->setText(resultText);
    resultLabel->setStyleSheet(resultStyle);
    showNotes({kTestNeverReadyLine}, {kTestNeverReadyLine});
}

void RawGraph::giveBackController() {
    std::shared_ptr<TestScanHold> hold = hold_;
    // A test this window's steps never started but whose phase says it runs
    // (set from outside) ends as a close always did: 0x3F with 2.
    const bool saidToRun = testPhase == 2 || testPhase == 3;
    postStep([hold, saidToRun](ControllerState& s) {
        if (s.present && hold->scan == TestScanHold::Scan::Active) {
            s.present = giveBackTestScan(s, hold->start);
        } else if (s.present && hold->scan == TestScanHold::Scan::Unknown && saidToRun) {
            s.present = giveBackTestScan(s, TestStart{});
        } else if (s.present && hold->scan == TestScanHold::Scan::Lost) {
            settleLostTest(s, *hold);
        }
        hold->scan = TestScanHold::Scan::Ended;
        ControllerLink::instance().keepLockBetweenSteps(false);
    });
}

void RawGraph::applyTestFrame(const LiveTick& tick) {
    testPhase = 127;
    if (!tick.ok) {
        frameLost_ = true;  // the next tick aborts
        return;
    }
    shown_ = tick.data;
    analysed_.clear();
    analyseTestFrame();
    replaceFile(kTestLogName, analysed_, LineEnds::Text);
    update();
    resultLabel->setText(resultText);
    resultLabel->setStyleSheet(resultStyle);
    showNotes(findingWords_, sensorTestFindings(analysed_));
}

void RawGraph::showNotes(const std::vector<std::string>& found, const std::vector<std::string>& tokens) {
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
    // The test runs once per view: another test needs a new view.
    shown << tr("To test again, close this view and open Raw again.");
    notesLabel->setText(shown.join(QLatin1Char('\n')));
    notesLabel->setToolTip(all.join(QLatin1Char('\n')));
}

void RawGraph::analyseTestFrame() {
    const int x = shown_.sensorCountX;
    const int y = shown_.sensorCountY;
    if (shown_.frame.size() < liveFrameBytes(x, y, 'U')) {
        return;
    }
    // Into the log and kept for the notes beside the result.
    std::ostringstream written;
    findingWords_.clear();
    const SensorTestVerdict verdict = analyseSensorFrame(shown_.frame.data(), x, y, written, nullptr, &findingWords_);
    analysed_ = written.str();
    switch (verdict) {
    case SensorTestVerdict::Failed:
        resultText = tr("Failed");
        resultStyle = QStringLiteral("color:red");
        break;
    case SensorTestVerdict::Pass:
        resultText = tr("Pass");
        resultStyle = QStringLiteral("color:green");
        break;
    case SensorTestVerdict::NotAnalysed:
        break;  // the label is cleared
    }
}

void RawGraph::abortTestDisplay() {
    // A test under way says that it was cut short; a finished one goes
    // quietly, its result no longer about the controller there now.
    const bool started = testPhase == 2 || testPhase == 3 || frameLost_;
    const bool underWay = started || testPhase == 1;
    testButton->setEnabled(true);
    testPhase = 0;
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
    if (testStarted_ || (testPhase != 0 && testPhase != 127)) {
        giveBackController();
    }
    event->accept();
}

void RawGraph::done(int result) {
    if (testStarted_ || (testPhase != 0 && testPhase != 127)) {
        giveBackController();
    }
    LiveView::done(result);
}

}  // namespace qv
