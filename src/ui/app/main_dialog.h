#pragma once
// The tool's main window: four tabs (Settings, Advanced, Custom, About), the
// one-second controller detection and the settings actions.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/controller_snapshot.h"
#include "device/open_warning.h"
#include "ui/calibration/frame_screen_prompt.h"
#include "ui/calibration/touch_test_screen.h"
#include "ui/device/device_thread.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QScreen;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace qv {

class CalibrateArea;
class ControllerChooser;
struct ChooserEntry;
class UpdateCheckThread;
class UpdateThread;

class MainDialog : public QDialog {
    Q_OBJECT

public:
    MainDialog();
    ~MainDialog() override;

    // Started by a tick on the Advanced tab once per present period, after
    // updateState has been set to 1. The firmware server check installs itself
    // here; until it does, nothing is checked and the button stays disabled.
    void setUpdateCheckStarter(std::function<void()> starter) { updateCheckStarter_ = std::move(starter); }

    QTimer* pollTimer() const { return pollTimer_; }
    // Opens the touch test over the desktop (this window hides until it
    // ends; `standalone`: nothing comes back, for qvctrl --touch-test). An
    // empty `desktop` is the primary screen's; a calibration hands in its own.
    // With more than one screen the test goes to the frame's screen, which
    // is asked for first when it is not known: then nothing is returned now,
    // and the test opens once a screen is chosen.
    TouchTestScreen* openTouchTest(bool standalone = false, QSize desktop = QSize(), int rotation = -1);
    TouchTestScreen* touchTest() const { return touchTest_; }
    // The Calibrate button: the calibration on the frame's screen (asked for
    // first when it is not known).
    void startCalibration();
    // qvctrl --screen NAME|NUMBER: the frame's screen for this run.
    void setScreenOption(const QString& nameOrNumber);
    // The question open now, if any.
    FrameScreenPrompt* frameScreenPrompt() const { return prompt_; }
    // The frame's screen for the controller shown now: true with it (none
    // with a single screen, which needs no choice), false while not known.
    bool knownFrameScreen(QScreen** screen) const;
    // What the window shows: the copy the last device step handed back.
    const ControllerSnapshot& shown() const { return shown_; }

    // The technician picked the controller at `device` (a location, or a
    // path where none is known): the window leaves its controller and works
    // on that one only, from one fresh read.
    void chooseController(const std::string& device);
    // Reads the list of controllers afresh for the chooser line (what
    // opening its list does).
    void listControllers();

signals:
    // The touch test has gone (or was never opened: its screen was not chosen).
    void touchTestEnded(int outcome);

public slots:
    void switchSet();
    void detectDriverStatus();
    void checkBoxUSBClicked();
    void reSetFPS();
    void newGraph();
    void newRaw();
    void UpdateFWStart();
    void UpdateFWEnd();
    void UpdateCheckEnd();
    // The update's step and share, shown in the button's place while it runs.
    void updateProgress(const QString& step, int percent);
    void AdvancedSelectFilter();
    void advanceSizeSet();
    void settingsButtonClicked();

private:
    void setupForm();
    void applyTabStyleSheet();
    void makeConnections();
    void detectAtConstruction();
    struct PollResult;
    // The information text of a controller just found (a device step's part).
    static void readInfo(PollResult& result, ControllerState& s);
    // A device step's part: what the poll found, read in one go; the first
    // controller found when none was chosen becomes the window's.
    static void identifyFound(PollResult& result, ControllerState& s, std::string& identifiedPath);
    void applyPoll(const PollResult& result);
    bool forShownController(const PollResult& result) const;
    // The chooser line and the window's controller, from what is shown now.
    void applyChoice();
    ChooserEntry currentEntry() const;
    // Said once at start when --device names no controller that is there.
    void tellChosenMissing();
    // The firmware button of a controller in its loader: an update finishes it.
    void offerToFinishUpdate();
    // Runs `change` on the record on the device thread; the window then
    // shows the record as the change left it.
    void changeSettings(std::function<void(ControllerState&)> change);
    void refreshAllTabs();
    void refreshSettingsTab();
    void refreshAdvancedTab();
    void refreshCustomTab();
    void refreshAboutTab();
    void showInfoText(const std::string& text);
    void showStatusTip();
    // The one field of the record the window reads directly: it is atomic.
    static std::atomic<std::int32_t>& updateStateOf();
    void tellOpenProblem();
    // A replay past its recording: one box, the window as it was.
    void tellReplayEnded(const QString& why);
    bool refuseToCloseWhileUpdating();
    // `holder`: who holds a busy controller, when the system names one. The
    // box closes by itself once a poll finds the controller usable again.
    void showOpenProblem(OpenErrorKind problem, const QString& path, const QString& holder);
    QString fpsText() const;
    QString customerText() const;

public:
    // The form's widgets, under their object names.
    QTabWidget* tabWidget = nullptr;
    QWidget* tabSettings = nullptr;
    QGroupBox* groupBox = nullptr;
    QCheckBox* checkBoxEnableUSB = nullptr;
    QLabel* labelFPS = nullptr;
    QLabel* labelGraph = nullptr;
    QGroupBox* groupBox_3 = nullptr;
    QPushButton* pushButtonRaw = nullptr;
    QPushButton* pushButtonGraph = nullptr;
    QPushButton* pushButtonCalib = nullptr;
    // In the Status box's free space: the Test box's row is full.
    QPushButton* pushButtonTouchTest = nullptr;
    QWidget* tabAdvanced = nullptr;
    QGroupBox* groupBox_5 = nullptr;
    QComboBox* comboBox = nullptr;
    QGroupBox* groupBox_6 = nullptr;
    QPushButton* pBUpdate = nullptr;
    // Stands over the disabled button while an update runs.
    QProgressBar* updateProgressBar = nullptr;
    QGroupBox* groupBox_7 = nullptr;
    QPushButton* pushButtonSizeSet = nullptr;
    QTextEdit* textFoilSize = nullptr;
    QLabel* label_6 = nullptr;
    QComboBox* comboBoxLayout = nullptr;
    QLabel* label_7 = nullptr;
    QGroupBox* groupBox_8 = nullptr;
    QPushButton* settingsButton = nullptr;
    QWidget* tabCustom = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QLabel* labelUart = nullptr;
    QWidget* tabAbout = nullptr;
    QWidget* verticalLayoutWidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label_13 = nullptr;
    QLabel* label_product_name = nullptr;
    QLabel* label_16 = nullptr;
    QLabel* label_17 = nullptr;
    QLabel* labelFirmwareVersion = nullptr;
    QLabel* label_19 = nullptr;
    QLabel* label_20 = nullptr;
    QLabel* labelControllerVersion = nullptr;
    QWidget* verticalLayoutWidget_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QLabel* labelTouchPoints = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_2 = nullptr;
    QLabel* labelLayout = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* label_5 = nullptr;
    QLabel* label_ID = nullptr;
    // Under the tabs: which controller the window works on, and the others.
    ControllerChooser* comboBoxController = nullptr;

    // Built once with this window as its owner; started by the Calibrate button.
    CalibrateArea* calibrateArea = nullptr;
    UpdateCheckThread* updateCheckThread = nullptr;
    UpdateThread* updateThread = nullptr;

protected:
    // While firmware is being written the window stays: unplugging now could
    // leave the controller in its loader.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    ControllerSnapshot shown_;
    // A poll still under way on a slow controller: the next one waits.
    TickGate polls_;
    QTimer* pollTimer_ = nullptr;
    bool sizeEditing_ = false;
    std::function<void()> updateCheckStarter_;
    OpenWarningLatch openWarnings_;
    // Device thread only: the path the shown identity was read on; another
    // path at the same place is read afresh.
    std::shared_ptr<std::string> identifiedPath_ = std::make_shared<std::string>();
    bool chosenMissingTold_ = false;
    QPointer<QMessageBox> openProblemBox_;  // while one is shown
    bool replayEndTold_ = false;
    QPointer<TouchTestScreen> touchTest_;  // while one is open
    // The frame's screen: as named on the command line, and the question.
    QString screenOption_;
    bool standaloneTouchTest_ = false;  // qvctrl --touch-test: no window to choose in
    QPointer<FrameScreenPrompt> prompt_;
    TouchTestScreen* openTouchTestOn(bool standalone, QScreen* screen, QSize desktop, int rotation);
    // Runs `go` with the frame's screen, asking for it first when needed;
    // `none` when the question was left.
    void withFrameScreen(std::function<void(QScreen*)> go, std::function<void()> none);
    void showFrameScreen();
    // A touch test asked for before the first poll knew the controller (and
    // so the screen remembered for it): opened once that poll is in.
    std::function<void()> deferredTouchTest_;
    bool polled_ = false;
    int pollsWithout_ = 0;
    void openDeferredTouchTest();
public:
    QLabel* labelFrameScreen = nullptr;
};

}  // namespace qv
