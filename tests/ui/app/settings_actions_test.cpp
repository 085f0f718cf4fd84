/*
 * Drives the size, layout, filter, touch-output and settings controls of the main window against a
 * simulated controller. The fixture stops the poll timer, so the window rereads the controller
 * when a test calls detectDriverStatus, not on a timer. Actions are followed by a settle before
 * results are read. Results are judged in three places: the shared state record, the simulator's
 * own settings, and the log of request codes, which set-up empties last so that counts cover the
 * test's own actions.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "ui/app/main_dialog.h"
#include "ui/config/param_dialog.h"
#include "support/modal_answerer.h"
#include "support/device_settle.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::SimulatedController;

constexpr const char* kInvalid = "Foil Size is invalid.";
constexpr const char* kTooLarge = "Foil Size exceeds the supportted range.";

// Member order matters: the controller is built before the window that talks to it and destroyed
// after it.
class SettingsActions : public ::testing::Test {
protected:
    SettingsActions() : window_() {
        window_.pollTimer()->stop();
        test::settle();
        window_.tabWidget->setCurrentIndex(1);
        test::settle();
        controller.clearLog();
    }

    // The same button opens the fields for editing and saves them, so tests call this in pairs:
    // the first click turns "Set" into "Save", the second stores.
    void clickSet() {
        QTest::mouseClick(window_.pushButtonSizeSet, Qt::LeftButton);
        test::settle();
    }

    test::TempWorkDir dir;
    SimulatedController controller;
    MainDialog window_;
};

struct FoilCase {
    const char* text;
    const char* warning;  // null: accepted
    // Compared only when warning is null; for a refused text the test expects the earlier 120 to
    // remain.
    int stored;
};

// Accepted texts are plain digits up to 300, or nothing at all, which stores 0. Leading zeros
// don't count against the range: "0300" gives 300 and fifteen characters ending in 42 give 42.
// "99999999999" doesn't fit a 32-bit int, yet it must be reported as too large, not as invalid.
TEST_F(SettingsActions, FoilSizeTexts) {
    const FoilCase cases[] = {
        {"12a", kInvalid, 0},   {"-5", kInvalid, 0},        {" 12", kInvalid, 0},
        {"1\n2", kInvalid, 0},  {"+7", kInvalid, 0},        {"300", nullptr, 300},
        {"0300", nullptr, 300}, {"301", kTooLarge, 0},      {"99999999999", kTooLarge, 0},
        {"", nullptr, 0},       {"0", nullptr, 0},          {"7", nullptr, 7},
        {"000000000000042", nullptr, 42},
    };
    ControllerState& s = controller.state();
    for (const FoilCase& c : cases) {
        // No row stores 120, so finding it afterwards proves that a refused save wrote nothing.
        s.foilSize = 120;
        test::ModalAnswerer answerer;
        clickSet();
        ASSERT_EQ(window_.pushButtonSizeSet->text(), QStringLiteral("Save"));
        ASSERT_TRUE(window_.textFoilSize->isEnabled());
        ASSERT_TRUE(window_.comboBoxLayout->isEnabled());
        window_.textFoilSize->setPlainText(QString::fromLatin1(c.text));
        clickSet();
        if (c.warning != nullptr) {
            ASSERT_EQ(answerer.boxes.size(), 1u) << c.text;
            EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Warning"));
            EXPECT_EQ(answerer.boxes[0].text, QString::fromLatin1(c.warning)) << c.text;
            EXPECT_EQ(s.foilSize, 120) << c.text;
            EXPECT_EQ(window_.pushButtonSizeSet->text(), QStringLiteral("Save")) << c.text;
            EXPECT_TRUE(window_.textFoilSize->isEnabled()) << c.text;
            // Leave editing with the unchanged value so the next case starts clean.
            window_.textFoilSize->setPlainText(QStringLiteral("120"));
            // A refused save leaves the button on "Save", so this one click stores and closes the
            // fields, and the checks below hold for both branches.
            clickSet();
        } else {
            EXPECT_TRUE(answerer.boxes.empty()) << c.text;
            EXPECT_EQ(s.foilSize, c.stored) << c.text;
        }
        EXPECT_EQ(window_.pushButtonSizeSet->text(), QStringLiteral("Set")) << c.text;
        EXPECT_FALSE(window_.textFoilSize->isEnabled()) << c.text;
        EXPECT_FALSE(window_.comboBoxLayout->isEnabled()) << c.text;
    }
}

// Saving reads what the controller holds now (another program may have
// changed it) and writes nothing when the user changed nothing.
TEST_F(SettingsActions, SetAndSaveWithoutAChangeWritesNothing) {
    clickSet();
    clickSet();
    // Compares the whole log: both clicks together may cause one 0x50 request and no other.
    EXPECT_EQ(controller.requestCodes(), std::vector<int>{0x50});
    EXPECT_EQ(window_.pushButtonSizeSet->text(), QStringLiteral("Set"));
}

TEST_F(SettingsActions, SetSizeAndSideThenSaveSendsOneConfigurationWrite) {
    clickSet();
    window_.textFoilSize->setPlainText(QStringLiteral("120"));
    // Makes the typed 120 differ from the record, so size and layout both change and must still
    // share one write.
    controller.state().foilSize = 100;
    window_.comboBoxLayout->setCurrentIndex(1);
    clickSet();
    EXPECT_EQ(controller.state().foilLayout, 'S');
    EXPECT_EQ(controller.state().foilSize, 120);
    EXPECT_EQ(controller.requestCount(0x0F), 1);
    EXPECT_EQ(controller.requestCount(0x04), 1);
    EXPECT_EQ(controller.simulator().settings().foilLayout, 'S');
    EXPECT_EQ(controller.simulator().settings().foilSize, 120);
    EXPECT_FALSE(window_.textFoilSize->isEnabled());
    EXPECT_FALSE(window_.comboBoxLayout->isEnabled());
    EXPECT_EQ(window_.pushButtonSizeSet->text(), QStringLiteral("Set"));
}

TEST_F(SettingsActions, SavingWithNoLayoutSelectedKeepsTheLayout) {
    controller.simulator().unplug();
    window_.detectDriverStatus();  // lost: the layout box shows nothing
    test::settle();
    ASSERT_EQ(window_.comboBoxLayout->currentIndex(), -1);
    // Changed after the box went blank, so a save that turned index -1 into a layout, or used a
    // remembered one, would show.
    controller.state().foilLayout = 'S';
    clickSet();
    window_.textFoilSize->setPlainText(QStringLiteral("55"));
    clickSet();
    EXPECT_EQ(controller.state().foilLayout, 'S');
    EXPECT_EQ(controller.state().foilSize, 55);  // stored without a controller
}

TEST_F(SettingsActions, ChoosingAFilterSendsOneWriteAndTheSameItemNone) {
    // Starting from item 0 makes the later choice of item 1 a real change; the log is then cleared
    // of whatever this step sent.
    window_.comboBox->setCurrentIndex(0);
    test::settle();
    controller.clearLog();
    window_.comboBox->setCurrentIndex(1);
    test::settle();
    // The stored value isn't the index: item 1 stores 2.
    EXPECT_EQ(controller.state().noiseFilter, 2);
    EXPECT_EQ(controller.requestCount(0x0F), 1);
    EXPECT_EQ(controller.simulator().settings().noiseFilter, 2);
    // Qt emits no currentIndexChanged when the index stays the same.
    window_.comboBox->setCurrentIndex(1);
    test::settle();
    EXPECT_EQ(controller.requestCount(0x0F), 1);
}

TEST_F(SettingsActions, TouchOutputClickWithAndWithoutController) {
    window_.tabWidget->setCurrentIndex(0);
    ASSERT_TRUE(window_.checkBoxEnableUSB->isChecked());
    QTest::mouseClick(window_.checkBoxEnableUSB, Qt::LeftButton);
    test::settle();
    EXPECT_FALSE(controller.state().touchOutputEnabled);
    EXPECT_FALSE(controller.simulator().settings().touchOutput);
    EXPECT_EQ(controller.requestCount(0x01), 1);

    controller.simulator().unplug();
    test::ModalAnswerer answerer;
    QTest::mouseClick(window_.checkBoxEnableUSB, Qt::LeftButton);
    test::settle();
    EXPECT_TRUE(controller.state().touchOutputEnabled);
    EXPECT_TRUE(window_.checkBoxEnableUSB->isChecked());
    // Keeps the event loop running a little longer, so a warning that opens late is still caught.
    QTest::qWait(20);
    EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(SettingsActions, RefreshFromTheControllerDoesNotSendTouchOutput) {
    sim::SimSettings settings = controller.simulator().settings();
    settings.touchOutput = false;
    // Changed behind the window's back: the refresh must untick the box without treating that as a
    // user's click and sending 0x01.
    controller.simulator().setSettings(settings);
    window_.detectDriverStatus();
    test::settle();
    window_.tabWidget->setCurrentIndex(0);
    EXPECT_FALSE(window_.checkBoxEnableUSB->isChecked());
    EXPECT_EQ(controller.requestCount(0x01), 0);
}

TEST_F(SettingsActions, SettingsButtonOpensTheParameterDialogCentred) {
    test::ModalAnswerer answerer;
    QString title;
    QPoint position;
    // Title and position are copied out before reject closes the dialog.
    answerer.other = [&](QWidget* modal) {
        if (auto* dialog = qobject_cast<ParamDialog*>(modal)) {
            title = dialog->windowTitle();
            position = dialog->pos();
            dialog->reject();
        }
    };
    QTest::mouseClick(window_.settingsButton, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("ParamDialog"));
    const QSize desktop = QGuiApplication::primaryScreen()->virtualGeometry().size();
    // Integer division drops halves: a 1920 by 1080 desktop gives (699, 342).
    EXPECT_EQ(position, QPoint((desktop.width() - 521) / 2, (desktop.height() - 395) / 2));
}

}  // namespace
}  // namespace qv
