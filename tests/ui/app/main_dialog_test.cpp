/*
 * Drives MainDialog against a simulated controller and checks what a user would see: widget
 * layout, tab contents, status labels, message boxes and the start-up log. A typical test sets up
 * the simulator first, builds the window, lets the start-up poll come back with test::settle(),
 * stops the poll timer and then polls by hand with detectDriverStatus() and another settle(). The
 * order matters, because the window reads the controller while starting and shows a change only
 * after a later poll has returned. Expectations are read from the window's widgets, from the
 * ControllerState, from the simulator's request log or from files in the working directory. The
 * link to the controller is one instance for the whole process, so a test that swaps its backend
 * has to put it back.
 */
#include "ui/app/main_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QTest>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "backends/recorded_backend.h"
#include "device/controller_link.h"
#include "device/device_lock.h"
#include "device/status_commands.h"
#include "support/platform_codes.h"
#include "support/render_at.h"
#include "support/modal_answerer.h"
#include "support/device_settle.h"
#include "support/same_image.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/device/device_thread.h"
#include "ui/diagnostics/graph.h"

namespace qv {
namespace {

using test::SimulatedController;

// One expected row of the widget tree. A null text means the text is not compared, while an empty
// string demands an empty text. A pointSize of 0 demands that the widget has no font of its own.
struct WidgetCase {
    const char* name;
    const char* className;
    const char* parent;
    QRect geometry;
    const char* text;  // text, title, or null
    int pointSize;     // 0: default font
};

// Reads the visible text by trying one widget kind after another. Check boxes and push buttons
// both match QAbstractButton. Another kind, such as a combo box, gives an empty string, so its row
// in the table carries null instead of a text.
QString widgetText(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    if (auto* edit = qobject_cast<QTextEdit*>(widget)) return edit->toPlainText();
    return QString();
}

using test::sameImage;

// Tests use bare names such as logo.jpg and Rvn.log as well as paths under dir, so they depend on
// starting without files from an earlier test: one of them expects no icon as long as no logo has
// been written.
class MainDialogTest : public ::testing::Test {
protected:
    test::TempWorkDir dir;
};

TEST_F(MainDialogTest, WidgetTreeAsDesigned) {
    SimulatedController controller;
    // Unplugged before the window exists, so the texts compared below are the ones shown without a
    // controller, such as N/A for the frame rate.
    controller.simulator().unplug();
    MainDialog window;
    test::settle();
    // Geometry is relative to the parent, so moving a group box changes its own row but not those
    // of the widgets inside it. In groupBox_3, for example, pushButtonCalib starts at 100 and is
    // 81 wide, which ends it at 181, ten pixels before pushButtonGraph at 191.
    const WidgetCase cases[] = {
        {"tabWidget", "QTabWidget", "MainDialog", {0, 0, 311, 251}, nullptr, 0},
        {"groupBox", "QGroupBox", "tabSettings", {10, 20, 341, 111}, "Status", 0},
        {"checkBoxEnableUSB", "QCheckBox", "groupBox", {180, 26, 91, 20}, "Enabled", 8},
        {"labelFPS", "QLabel", "groupBox", {90, 26, 81, 20}, "N/A", 8},
        {"labelGraph", "QLabel", "groupBox", {13, 25, 61, 21}, "", 0},
        {"groupBox_3", "QGroupBox", "tabSettings", {10, 130, 281, 71}, "Test", 0},
        {"pushButtonRaw", "QPushButton", "groupBox_3", {10, 30, 81, 21}, "Raw", 8},
        {"pushButtonGraph", "QPushButton", "groupBox_3", {191, 30, 81, 23}, "Graph", 8},
        {"pushButtonCalib", "QPushButton", "groupBox_3", {100, 30, 81, 23}, "Calibrate", 8},
        {"groupBox_5", "QGroupBox", "tabAdvanced", {10, 3, 281, 51}, "Noise Rejection", 8},
        {"comboBox", "QComboBox", "groupBox_5", {40, 19, 211, 22}, nullptr, 0},
        {"groupBox_6", "QGroupBox", "tabAdvanced", {10, 54, 281, 51}, "Firmware Upgrade", 0},
        {"pBUpdate", "QPushButton", "groupBox_6", {38, 19, 211, 23}, "", 7},
        {"groupBox_7", "QGroupBox", "tabAdvanced", {10, 107, 281, 61}, "Firmware Supported Foil Size", 8},
        {"pushButtonSizeSet", "QPushButton", "groupBox_7", {212, 27, 61, 23}, "Set", 0},
        {"textFoilSize", "QTextEdit", "groupBox_7", {40, 27, 41, 21}, "", 0},
        {"label_6", "QLabel", "groupBox_7", {10, 29, 31, 16}, "Size", 8},
        {"comboBoxLayout", "QComboBox", "groupBox_7", {138, 27, 61, 22}, nullptr, 0},
        {"label_7", "QLabel", "groupBox_7", {98, 30, 41, 16}, "Layout", 8},
        {"groupBox_8", "QGroupBox", "tabAdvanced", {10, 170, 281, 51}, "Advanced Parameters Settings", 8},
        {"settingsButton", "QPushButton", "groupBox_8", {40, 20, 211, 23}, "Settings", 0},
        {"groupBox_2", "QGroupBox", "tabCustom", {10, 20, 281, 61}, "UART", 0},
        {"labelUart", "QLabel", "groupBox_2", {20, 19, 201, 31}, nullptr, 0},
        {"verticalLayoutWidget", "QWidget", "tabAbout", {10, 10, 141, 206}, nullptr, 0},
        {"verticalLayoutWidget_2", "QWidget", "tabAbout", {160, 10, 141, 201}, nullptr, 0},
    };
    for (const WidgetCase& c : cases) {
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(c.name));
        // Has to be an ASSERT: the lines below dereference the pointer, and a missing widget would
        // crash the run instead of naming the row.
        ASSERT_NE(widget, nullptr) << c.name;
        // Compares the exact class name, so replacing a widget by a subclass with its own
        // meta-object fails here even if it looks the same.
        EXPECT_STREQ(widget->metaObject()->className(), c.className) << c.name;
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.parent)) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        if (c.text != nullptr) {
            EXPECT_EQ(widgetText(widget), QString::fromLatin1(c.text)) << c.name;
        }
        // Only the marked widgets set a font of their own; the rest inherit.
        EXPECT_EQ(widget->testAttribute(Qt::WA_SetFont), c.pointSize != 0) << c.name;
        if (c.pointSize != 0) {
            EXPECT_EQ(widget->font().pointSize(), c.pointSize) << c.name;
        }
    }
    EXPECT_EQ(window.objectName(), QStringLiteral("MainDialog"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Velquor Controller"));
    EXPECT_EQ(window.comboBox->itemText(0), QStringLiteral("Filter 1"));
    EXPECT_EQ(window.comboBox->itemText(1), QStringLiteral("Filter 2"));
    EXPECT_EQ(window.comboBoxLayout->itemText(0), QStringLiteral("Base"));
    EXPECT_EQ(window.comboBoxLayout->itemText(1), QStringLiteral("Side"));
    EXPECT_EQ(window.textFoilSize->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(window.textFoilSize->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(MainDialogTest, TabsWindowSizeAndStyle) {
    SimulatedController controller;
    controller.simulator().unplug();
    MainDialog window;
    test::settle();
    window.show();
    // Minimum and maximum are equal, which is what fixes the size. The resize to 600 x 500 further
    // down is therefore clamped back to 308 x 280.
    EXPECT_EQ(window.size(), QSize(308, 280));
    EXPECT_EQ(window.minimumSize(), QSize(308, 280));
    EXPECT_EQ(window.maximumSize(), QSize(308, 280));
    EXPECT_FALSE(window.isSizeGripEnabled());
    EXPECT_TRUE(window.isModal());
    EXPECT_EQ(window.tabWidget->currentIndex(), 0);
    ASSERT_EQ(window.tabWidget->count(), 4);
    const char* titles[] = {"Settings", "Advanced", "Custom", "About"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(window.tabWidget->tabText(i), QString::fromLatin1(titles[i]));
        EXPECT_TRUE(window.tabWidget->isTabEnabled(i));
    }
    // The four tabs at 77 pixels each make 308, exactly the window's width. A change to the tab
    // count, the tab width or the window width has to keep these in step.
    EXPECT_EQ(window.styleSheet(), QStringLiteral("QTabBar::tab{width:77px;font-size:10px}"));
    window.resize(600, 500);
    EXPECT_EQ(window.size(), QSize(308, 280));
    EXPECT_EQ(window.pollTimer()->interval(), 1000);
    EXPECT_TRUE(window.pollTimer()->isActive());
    // With no controller attached, the firmware button and the foil size and layout fields stay
    // disabled.
    EXPECT_FALSE(window.pBUpdate->isEnabled());
    EXPECT_FALSE(window.textFoilSize->isEnabled());
    EXPECT_FALSE(window.comboBoxLayout->isEnabled());
}

TEST_F(MainDialogTest, IconFromLogoFileOrEmptyWithoutIt) {
    SimulatedController controller;
    {
        // The first window lives in its own scope and is gone before the logo is written, so the
        // two windows differ only in whether logo.jpg existed when they were built.
        MainDialog window;
        test::settle();
        EXPECT_TRUE(window.windowIcon().isNull());
    }
    QImage logo(32, 32, QImage::Format_RGB32);
    logo.fill(Qt::red);
    // The save reports false if Qt has no JPEG writer available. Stopping here keeps that from
    // looking like a fault in the window's icon handling.
    ASSERT_TRUE(logo.save(QStringLiteral("logo.jpg")));
    MainDialog window;
    test::settle();
    EXPECT_FALSE(window.windowIcon().isNull());
}

TEST_F(MainDialogTest, StartWithoutControllerThenAttachDetachAndReattach) {
    SimulatedController controller("qvb-r3");
    controller.simulator().unplug();
    MainDialog window;
    test::settle();
    // From here on only the explicit detectDriverStatus() calls poll. A timer tick between two
    // steps could otherwise notice a plug or unplug too early.
    window.pollTimer()->stop();
    ControllerState& s = controller.state();

    EXPECT_FALSE(s.present);
    EXPECT_TRUE(sameImage(window.labelGraph->pixmap(Qt::ReturnByValue), ":/USB/USB_INACTIVE"));
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.label_ID->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.labelControllerVersion->text(), QStringLiteral("N/A"));  // About not refreshed yet
    // Visiting a tab refreshes it. The controller version changes from N/A to 2.4 this way even
    // without a controller, while the product name and firmware version stay N/A because they come
    // from the device.
    for (int tab = 1; tab < 4; ++tab) {
        window.tabWidget->setCurrentIndex(tab);
    }
    EXPECT_EQ(window.labelUart->text(), QStringLiteral("Disabled"));
    EXPECT_EQ(window.label_product_name->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.labelFirmwareVersion->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.labelControllerVersion->text(), QStringLiteral("2.4"));
    // An index of -1 is Qt's value for no selection: without a controller no layout is claimed.
    EXPECT_EQ(window.comboBoxLayout->currentIndex(), -1);

    // Attach.
    window.tabWidget->setCurrentIndex(0);
    controller.simulator().plug();
    // The call only starts a poll. settle() lets its result arrive, and reSetFPS() then writes the
    // frame rate that came back into the label, so the three steps have to stay in this order.
    window.detectDriverStatus();
    test::settle();
    window.reSetFPS();
    EXPECT_TRUE(s.present);
    EXPECT_TRUE(sameImage(window.labelGraph->pixmap(Qt::ReturnByValue), ":/USB/USB_ACTIVE"));
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("60 FPS"));
    EXPECT_TRUE(window.checkBoxEnableUSB->isChecked());
    // The Settings tab is current here, so finding the controller fills the labels of the other
    // tabs without a visit to them.
    EXPECT_EQ(window.label_product_name->text(), QStringLiteral("QVBR3"));
    EXPECT_EQ(window.labelTouchPoints->text(), QStringLiteral("10"));
    EXPECT_EQ(window.labelFirmwareVersion->text(), QStringLiteral("U1.5 + C2.3"));
    EXPECT_EQ(window.labelLayout->text(), QStringLiteral("RX:142 TX:80"));
    EXPECT_EQ(window.label_ID->text(), QString::fromStdString(controller.simulator().profile().infoText));
    EXPECT_EQ(window.comboBoxLayout->currentIndex(), 0);
    EXPECT_EQ(window.textFoilSize->toPlainText(), QStringLiteral("120"));
    EXPECT_EQ(window.labelUart->text(), QStringLiteral("Disabled"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("Rvn.log")));  // only written at start-up

    // Detach: everything falls back, filter and touch output keep their values.
    window.comboBox->setCurrentIndex(1);
    controller.simulator().unplug();
    // Puts the button and the update state into values a detach has to undo. Without this the
    // checks below would pass on a button that was disabled and empty all along, and on a state
    // that never left 0.
    window.pBUpdate->setEnabled(true);
    window.pBUpdate->setText(QStringLiteral("Download Firmware"));
    s.updateState = 3;
    window.detectDriverStatus();
    test::settle();
    EXPECT_FALSE(s.present);
    EXPECT_TRUE(sameImage(window.labelGraph->pixmap(Qt::ReturnByValue), ":/USB/USB_INACTIVE"));
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.label_product_name->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.labelTouchPoints->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.labelLayout->text(), QStringLiteral("N/A"));
    // Unlike the labels around it, label_ID becomes empty on a detach. It reads N/A only before a
    // controller has been seen.
    EXPECT_EQ(window.label_ID->text(), QString());
    EXPECT_FALSE(window.pBUpdate->isEnabled());
    EXPECT_EQ(window.pBUpdate->text(), QString());
    EXPECT_EQ(window.labelUart->text(), QStringLiteral("Disabled"));
    EXPECT_EQ(window.comboBox->currentIndex(), 1);
    EXPECT_TRUE(window.checkBoxEnableUSB->isChecked());
    EXPECT_EQ(s.updateState.load(), 0);
    EXPECT_EQ(s.sensorCountX, 0);
    EXPECT_EQ(s.userVersionMajor, 0);
    EXPECT_EQ(s.framesPerSecond, 0);

    // Re-attach.
    controller.simulator().plug();
    // A second attach has to fill the labels again from the reset state, and it must not write the
    // log either.
    window.detectDriverStatus();
    test::settle();
    EXPECT_TRUE(s.present);
    EXPECT_EQ(window.label_product_name->text(), QStringLiteral("QVBR3"));
    EXPECT_EQ(window.label_ID->text(), QString::fromStdString(controller.simulator().profile().infoText));
    EXPECT_FALSE(QFile::exists(QStringLiteral("Rvn.log")));
}

TEST_F(MainDialogTest, StartupLogOfASmallController) {
    SimulatedController controller("qvm-r1");  // 24 x 48
    // One touch at X line 3, Y line 40 of the raw frame.
    controller.simulator().setTouches({{3 * 4096 / 24 + 10, 40 * 4096 / 48 + 10}});
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    ASSERT_TRUE(controller.state().present);

    std::ifstream in("Rvn.log");
    ASSERT_TRUE(in.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // The log has 99 lines: the size at index 0, the raw block at 1 to 48, an empty line at 49,
    // the signal block at 50 to 97 and an empty line at 98.
    ASSERT_EQ(lines.size(), 1u + 48 + 1 + 48 + 1);
    EXPECT_EQ(lines[0], "  24  48");
    EXPECT_EQ(lines[49], "");
    EXPECT_EQ(lines[98], "");
    // Cuts a line into fields of four characters instead of splitting at blanks, since a value
    // that fills its field leaves no blank before it. std::stoi skips leading blanks and accepts a
    // minus sign. A rest shorter than four characters is dropped, so the callers check the line
    // length first.
    auto numbers = [](const std::string& line) {
        std::vector<int> values;
        for (std::size_t at = 0; at + 4 <= line.size(); at += 4) {
            values.push_back(std::stoi(line.substr(at, 4)));
        }
        return values;
    };
    // Raw block: line i holds X line j's value at Y line i; the touch is low.
    for (int i = 1; i <= 48; ++i) {
        // 24 values of four characters each make 96. This has to hold before row[j] is read, or a
        // short line would be indexed past its end.
        ASSERT_EQ(lines[i].size(), 96u) << i;
        const std::vector<int> row = numbers(lines[i]);
        for (int j = 0; j < 24; ++j) {
            const bool touched = std::abs(j - 3) <= 1 && std::abs((i - 1) - 40) <= 1;
            if (touched) {
                EXPECT_LT(row[j], 150) << "raw line " << i - 1 << " x " << j;
            } else if (std::abs(j - 3) > 3 || std::abs((i - 1) - 40) > 3) {
                EXPECT_GE(row[j], 190) << "raw line " << i - 1 << " x " << j;
            }
        }
    }
    // Signal block: signed values, the peak at the touch, small noise elsewhere.
    bool negativeSeen = false;
    for (int j = 1; j <= 48; ++j) {
        // j counts from 1, so the first signal line is lines[50], right after the empty line at
        // 49.
        const std::string& line = lines[49 + j];
        ASSERT_EQ(line.size(), 96u) << j;
        const std::vector<int> row = numbers(line);
        for (int k = 1; k <= 24; ++k) {
            const int value = row[k - 1];
            negativeSeen = negativeSeen || value < 0;
            // The peak is at k = 4 and j = 41, which is the fourth field of lines[90]. Only this
            // cell has to exceed 22. Its neighbours within three lines are left unchecked.
            if (k - 1 == 3 && j - 1 == 40) {
                EXPECT_GT(value, 22);
            } else if (std::abs(k - 1 - 3) > 3 || std::abs(j - 1 - 40) > 3) {
                EXPECT_LE(std::abs(value), 2) << j << "," << k;
            }
        }
    }
    // At least one value below zero proves that the block is printed as signed numbers. Printed
    // unsigned, small negative noise would show up as large values.
    EXPECT_TRUE(negativeSeen);
    // The printed signal bytes are cleared in the frame.
    const ControllerState& s = controller.state();
    for (int k = 1; k <= 24; ++k) {
        for (int j = 1; j <= 48; ++j) {
            // Both indices count from 1 and one step in k is 50 entries, more than the 48 Y lines.
            // The peak at k = 4, j = 41 is entry 241, and the last one checked is 24 * 50 + 48 =
            // 1248.
            ASSERT_EQ(s.frame[k * 50 + j], 0) << k << "," << j;
        }
    }
}

struct CustomerCase {
    int code;
    int userMajor, userMinor;
    const char* expected;
};

TEST_F(MainDialogTest, CustomerNameAndItsVersionGate) {
    // Major and minor are compared as two whole numbers. For code 1 version 1.4 is too old and 1.5
    // is enough. Version 1.10 also passes, though as a decimal it would be less than 1.5, and 2.0
    // passes although its minor number is below 5. Codes 5 and 0 have no name and stay Disabled at
    // any version tried here.
    const CustomerCase cases[] = {
        {1, 1, 4, "Disabled"}, {1, 1, 5, "HALBERN"}, {2, 2, 0, "TJ"},     {3, 1, 10, "MRW"},
        {4, 3, 1, "NPL"},      {99, 1, 5, "ABC"},    {5, 1, 5, "Disabled"}, {0, 9, 9, "Disabled"},
        {99, 1, 4, "Disabled"},
    };
    for (const CustomerCase& c : cases) {
        sim::SimulatorProfile profile = test::profileNamed("qvb-r3-abc");
        profile.customerCode = c.code;
        profile.userVersionMajor = c.userMajor;
        profile.userVersionMinor = c.userMinor;
        // Simulator and window are built anew for each row after the profile is complete, so no
        // label text is carried over from the row before.
        SimulatedController controller(profile);
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        window.tabWidget->setCurrentIndex(2);
        EXPECT_EQ(window.labelUart->text(), QString::fromLatin1(c.expected))
            << c.code << " " << c.userMajor << "." << c.userMinor;
    }
}

// Texts from the controller are shown as they are, never as markup.
TEST_F(MainDialogTest, ControllerTextsAreShownAsPlainText) {
    // If the label took the markup as rich text, the row of wide letters would be drawn in pure
    // red and leave many red pixels to count. The text comparison alone cannot show this, since
    // text() returns the same string either way.
    sim::SimulatorProfile profile = test::profileNamed("qvb-r3-abc");
    profile.infoText = "<font color=#ff0000>WWWWWWWW</font>";
    profile.identityText = "QVBR3_<u>AB</u>";
    SimulatedController controller(profile);
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    window.show();
    EXPECT_EQ(window.label_ID->text(), QString::fromLatin1(profile.infoText.c_str()));
    // The About tab has to be current before the label is rendered, so that the picture is taken
    // from a label that is on show.
    window.tabWidget->setCurrentIndex(3);
    const QImage shot = test::renderAt(*window.label_ID);
    int red = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Counts only strong red: 255, 0, 0 counts, while a pale edge such as 255, 128, 128
            // does not.
            red += (c.red() > 200 && c.green() < 80 && c.blue() < 80) ? 1 : 0;
        }
    }
    EXPECT_EQ(red, 0) << "the markup was rendered";
    window.tabWidget->setCurrentIndex(2);
    // The Custom tab shows the part of identityText after the underscore, markup characters
    // included.
    EXPECT_EQ(window.labelUart->text(), QStringLiteral("<u>AB</u>"));
    EXPECT_EQ(window.labelUart->textFormat(), Qt::PlainText);
}

// A text the window cuts is whole in its tooltip; a short one needs none. The
// Status box, which runs past the window's edge, tells its status in words.
TEST_F(MainDialogTest, CutTextsAreWholeInATooltip) {
    const struct {
        const char* info;
        bool cut;
    } cases[] = {
        {"QVB", false},
        {"Simulated QVBR3 touch controller, serial 0042-7781", true},
    };
    for (const auto& c : cases) {
        sim::SimulatorProfile profile = test::profileNamed("qvb-r3");
        profile.infoText = c.info;
        SimulatedController controller(profile);
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        window.show();
        window.tabWidget->setCurrentIndex(3);
        // Gives the event loop time to lay out and show the tab before the visible width is
        // measured.
        QTest::qWait(10);
        // What the window shows of the label, against what the text needs.
        const int shown = window.label_ID->visibleRegion().boundingRect().width();
        const int needed = window.label_ID->fontMetrics().horizontalAdvance(QString::fromLatin1(c.info));
        // Confirms the case itself under the font in use. If the long text happened to fit, the
        // tooltip check after it would prove nothing about cut texts.
        EXPECT_EQ(needed > shown, c.cut) << c.info;
        EXPECT_EQ(window.label_ID->toolTip(), c.cut ? QString::fromLatin1(c.info) : QString()) << c.info;
        window.tabWidget->setCurrentIndex(0);
        EXPECT_EQ(window.groupBox->toolTip(), QStringLiteral("Controller connected, 60 FPS, touch output enabled"));
        controller.simulator().unplug();
        window.detectDriverStatus();
        test::settle();
        // The tooltip has to go together with the text, or hovering would still show the details
        // of a controller that is gone.
        EXPECT_EQ(window.label_ID->toolTip(), QString()) << c.info;
        EXPECT_EQ(window.groupBox->toolTip(), QStringLiteral("No controller connected"));
    }
}

// A controller that is there but cannot be opened is told once per run of
// failed ticks, and again only after it was opened or unplugged.
TEST_F(MainDialogTest, AControllerThatCannotBeOpenedIsToldOncePerRun) {
    SimulatedController controller;
    // Set before the window is built, so the start-up poll is the first failure of the run.
    controller.simulator().setOpenError(test::kDeniedCode);
    // Answers the modal boxes and records them in boxes. Without it a box would wait for a click
    // that never comes.
    test::ModalAnswerer answerer;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    // Together with the start-up poll this makes four failures in a row, and they may produce only
    // one box.
    for (int tick = 0; tick < 3; ++tick) {
        window.detectDriverStatus();
        test::settle();
    }
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return answerer.boxes.size() == 1; }));
    // waitFor returns as soon as the first box is there. The extra 50 ms give a wrongly repeated
    // box time to appear before the count is checked again.
    QTest::qWait(50);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Controller not accessible"));
    EXPECT_TRUE(answerer.boxes[0].text.contains(QStringLiteral("70-qvctrl.rules")));
    EXPECT_TRUE(answerer.boxes[0].text.contains(QStringLiteral("Linux permissions")));
    EXPECT_FALSE(controller.state().present);

    // A successful open ends the run of failures without a box of its own, so the count stays at
    // 1.
    controller.simulator().setOpenError(0);
    window.detectDriverStatus();
    test::settle();
    EXPECT_TRUE(controller.state().present);
    EXPECT_EQ(answerer.boxes.size(), 1u);

    // Replugged, now held by another program.
    controller.simulator().unplug();
    window.detectDriverStatus();
    test::settle();
    controller.simulator().setOpenError(test::kBusyCode);
    controller.simulator().plug();
    // The first of these ticks starts a new run and brings the second box. The other two belong to
    // the same run and stay silent.
    for (int tick = 0; tick < 3; ++tick) {
        window.detectDriverStatus();
        test::settle();
    }
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return answerer.boxes.size() == 2; }));
    QTest::qWait(50);
    ASSERT_EQ(answerer.boxes.size(), 2u);
    EXPECT_EQ(answerer.boxes[1].title, QStringLiteral("Controller busy"));
    EXPECT_TRUE(answerer.boxes[1].text.contains(QStringLiteral("another program")));
}

// The controller locked as a device of the system is, on a file that stands
// for its node, and that lock taken as another program would (a descriptor
// of its own).
std::unique_ptr<DeviceLock> heldElsewhere(SimulatedController& controller, const std::string& node) {
    // The temporary stream creates the file and closes it at the end of the statement, so the node
    // exists before a lock is taken on it.
    std::ofstream(node).flush();
    controller.lockAt(node);
    std::unique_ptr<DeviceLock> other = systemDeviceLock(node);
    other->take();
    // The caller owns the lock and decides when to give it back. The result of take() is not
    // looked at here, so callers check held() before relying on it.
    return other;
}

// Another program holds the controller: the window names it as the system
// does, finds the controller once it is free, and then holds it in turn.
TEST_F(MainDialogTest, AControllerHeldByAnotherProgramIsNamed) {
    SimulatedController controller;
    // Taken before the window exists, so that the start-up poll already finds the controller busy.
    const std::unique_ptr<DeviceLock> other = heldElsewhere(controller, dir.path() + "/hidraw0");
    ASSERT_TRUE(other->held());
    test::ModalAnswerer answerer;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return answerer.boxes.size() == 1; }));
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Controller busy"));
    // The other lock is taken by this same test process, so the process the window names is the
    // test program with its own id.
    EXPECT_TRUE(answerer.boxes[0].text.contains(
        QStringLiteral("but qvwidgets_tests (process %1) holds it open").arg(QCoreApplication::applicationPid())))
        << answerer.boxes[0].text.toStdString();
    EXPECT_FALSE(controller.state().present);

    other->give();
    window.detectDriverStatus();
    test::settle();
    EXPECT_TRUE(controller.state().present);
    // The window lends it between its polls; during one it is the window's.
    bool heldDuringAPoll = false;
    // Runs as one piece of work on the device thread. After readStatus() the controller has to be
    // held, so the other descriptor's take() must answer Busy. The lambda writes a local variable
    // by reference, so settle() has to follow before the variable is read or goes out of scope.
    DeviceThread::current().post(&window, [&](ControllerState& s) {
        readStatus(s);
        heldDuringAPoll = other->take() == DeviceLock::Result::Busy;
        return 0;
    }, [](int) {});
    test::settle();
    EXPECT_TRUE(heldDuringAPoll);
}

// A replay that runs past its recording is said once, in a box; the window
// keeps what the recording showed instead of showing an unplugged controller.
TEST_F(MainDialogTest, AReplayPastItsRecordingIsSaidOnceNotAsAnUnplug) {
    const std::string file = dir.path() + "/session.rec";
    QString recordedRate;
    {
        // Records one window's start-up. The scope ends before the file is loaded, so the
        // recording window and its controller are gone by then.
        SimulatedController controller;
        controller.recordTo(std::fopen(file.c_str(), "wb"));
        MainDialog window;
        test::settle();
        // No further poll is recorded after start-up, so the polls made during the replay run past
        // the end of the recording.
        window.pollTimer()->stop();
        recordedRate = window.labelFPS->text();
        ASSERT_TRUE(recordedRate.endsWith(QStringLiteral(" FPS"))) << recordedRate.toStdString();
    }
    std::string problem;
    std::unique_ptr<ReplayBackend> replay = ReplayBackend::load(file, false, problem);
    ASSERT_NE(replay, nullptr) << problem;
    SimulatedController resetsTheRecord;  // a clean process record; its backend is replaced below
    ControllerLink::instance().setBackend(std::move(replay));
    test::ModalAnswerer answerer;
    {
        // The window has its own scope so that it is destroyed before the backend it uses is taken
        // away at the end of the test.
        MainDialog window;
        test::settle();
        window.pollTimer()->stop();
        EXPECT_EQ(window.labelFPS->text(), recordedRate);
        for (int poll = 0; poll < 3; ++poll) {
            window.detectDriverStatus();
            test::settle();
        }
        ASSERT_TRUE(test::ModalAnswerer::waitFor([&] { return !answerer.boxes.empty(); }));
        QTest::qWait(50);
        ASSERT_EQ(answerer.boxes.size(), 1u) << "said once";
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Replay ended"));
        EXPECT_TRUE(answerer.boxes[0].text.contains(QStringLiteral("of the recording"))) << answerer.boxes[0].text.toStdString();
        EXPECT_EQ(window.labelFPS->text(), recordedRate) << "not N/A: nothing was unplugged";
        EXPECT_TRUE(sameImage(window.labelGraph->pixmap(Qt::ReturnByValue), ":/USB/USB_ACTIVE"));
        // The test stopped the timer itself. The polls made since then must not have started it
        // again.
        EXPECT_FALSE(window.pollTimer()->isActive());
    }
    // The link is shared by the whole process, so the replay must not stay installed for later
    // tests.
    ControllerLink::instance().setBackend(nullptr);
}

// The "Controller busy" box closes by itself once a poll finds the
// controller free again: nobody has to click away news that is no longer true.
TEST_F(MainDialogTest, TheBusyBoxClosesItselfWhenTheControllerIsFree) {
    SimulatedController controller;
    const std::unique_ptr<DeviceLock> other = heldElsewhere(controller, dir.path() + "/hidraw1");
    ASSERT_TRUE(other->held());
    MainDialog window;
    window.pollTimer()->stop();
    QString title;
    bool closedByItself = false;
    // While the modal box is up, the test cannot go on step by step. This timer keeps firing
    // meanwhile and plays the rest of the scenario from its callback.
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The title doubles as the mark that the box has been seen. It keeps this branch from
        // running twice, and it keeps the time before the box appears, when no modal widget exists
        // either, from counting as closed.
        if (modal != nullptr && title.isEmpty()) {
            title = modal->windowTitle();
            other->give();
            window.detectDriverStatus();  // the next poll, while the box is up
        } else if (modal == nullptr && !title.isEmpty()) {
            closedByItself = true;
        }
    });
    // Has to run before the poll that brings up the box, since nothing else would free the
    // controller afterwards.
    driver.start(50);
    window.detectDriverStatus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closedByItself; }, 20000));
    driver.stop();
    EXPECT_EQ(title, QStringLiteral("Controller busy"));
    EXPECT_TRUE(window.shown().present);
}

// The Raw and Graph buttons open their views modally, a new one each time.
TEST_F(MainDialogTest, RawAndGraphButtonsOpenTheirViews) {
    SimulatedController controller;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    test::ModalAnswerer answerer;
    QStringList opened;
    // Called for modal windows other than message boxes. It has to close the view, because the
    // click that opened it returns only after that.
    answerer.other = [&](QWidget* modal) {
        opened.push_back(QString::fromLatin1(modal->metaObject()->className()) + ":" +
                         modal->windowTitle());
        modal->close();
    };
    QTest::mouseClick(window.pushButtonRaw, Qt::LeftButton);
    QTest::mouseClick(window.pushButtonGraph, Qt::LeftButton);
    QTest::mouseClick(window.pushButtonRaw, Qt::LeftButton);
    // The order is reliable because each click has finished with its view before the next one
    // starts. The second Raw entry shows that the button works again after its view was closed.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("qv::RawGraph:Raw Graph"),
                                   QStringLiteral("qv::Graph:Graph"),
                                   QStringLiteral("qv::RawGraph:Raw Graph")}));
}

TEST_F(MainDialogTest, FpsRefreshesOnlyOnTheSettingsTab) {
    SimulatedController controller;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("0 FPS"));  // set to 0 at start-up
    window.detectDriverStatus();
    test::settle();
    window.reSetFPS();
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("60 FPS"));

    // The poll still fetches the new rate on another tab, but reSetFPS() leaves the label at 60.
    // Returning to Settings then shows 99 without another poll.
    window.tabWidget->setCurrentIndex(1);
    controller.simulator().setFramesPerSecond(99);
    window.detectDriverStatus();
    test::settle();
    window.reSetFPS();
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("60 FPS"));
    window.tabWidget->setCurrentIndex(0);
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("99 FPS"));
    controller.simulator().setFramesPerSecond(77);
    window.detectDriverStatus();
    test::settle();
    window.reSetFPS();
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("77 FPS"));
}

TEST_F(MainDialogTest, NoiseFilterTwoCausesOneConfigurationWriteOnFirstAdvancedRefresh) {
    SimulatedController controller;
    sim::SimSettings settings = controller.simulator().settings();
    settings.noiseFilter = 2;
    controller.simulator().setSettings(settings);
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    // Drops the start-up requests, so the counts below cover only what opening the tab sends.
    controller.clearLog();

    window.tabWidget->setCurrentIndex(1);
    // The setting counts from 1 and the box from 0, so filter 2 is index 1. Moving the box there
    // on the first visit sends one 0x0F request. The second visit finds the index already at 1 and
    // sends none.
    EXPECT_EQ(window.comboBox->currentIndex(), 1);
    EXPECT_EQ(controller.requestCount(0x0F), 1);
    window.tabWidget->setCurrentIndex(0);
    window.tabWidget->setCurrentIndex(1);
    EXPECT_EQ(controller.requestCount(0x0F), 1);
    // The request carries the value that was read, so the controller's own setting survives being
    // shown.
    EXPECT_EQ(controller.simulator().settings().noiseFilter, 2);
}

TEST_F(MainDialogTest, UpdateCheckStartsOncePerPresentPeriodFromTheAdvancedTab) {
    SimulatedController controller;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    int checks = 0;
    // Replaces the real check by a counter. The state has to be 1 already when the starter is
    // called, which the expectation inside it verifies.
    window.setUpdateCheckStarter([&] {
        ++checks;
        EXPECT_EQ(controller.state().updateState.load(), 1);
    });
    ControllerState& s = controller.state();

    window.detectDriverStatus();  // Settings tab: no check

    test::settle();
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(s.updateState.load(), 0);

    window.tabWidget->setCurrentIndex(1);
    EXPECT_EQ(checks, 0);  // opening the tab alone starts nothing
    // Only the first of these ticks may start a check, since by then updateState has left 0.
    // Leaving the tab and coming back does not reset it; the detach further down does, which
    // allows the second check.
    for (int tick = 0; tick < 3; ++tick) {
        window.detectDriverStatus();
        test::settle();
    }
    EXPECT_EQ(checks, 1);
    window.tabWidget->setCurrentIndex(2);
    window.tabWidget->setCurrentIndex(1);
    window.detectDriverStatus();
    test::settle();
    EXPECT_EQ(checks, 1);

    controller.simulator().unplug();
    window.detectDriverStatus();
    test::settle();
    EXPECT_EQ(s.updateState.load(), 0);
    controller.simulator().plug();
    window.detectDriverStatus();  // found: no check on this tick
    test::settle();
    EXPECT_EQ(checks, 1);
    window.detectDriverStatus();
    test::settle();
    EXPECT_EQ(checks, 2);
}

TEST_F(MainDialogTest, TimerDrivesDetection) {
    SimulatedController controller;
    controller.simulator().unplug();
    MainDialog window;
    test::settle();
    controller.simulator().plug();
    // Shortens the one-second interval so that the test need not wait for real ticks. The 20000 ms
    // below are only an upper limit; the waits end as soon as the condition holds.
    window.pollTimer()->setInterval(10);
    // Only the event loop runs here: the timer posts the polls by itself.
    QTRY_VERIFY_WITH_TIMEOUT(window.shown().present, 20000);
    // The tick after the one that found it also refreshes the frame rate.
    QTRY_COMPARE_WITH_TIMEOUT(window.labelFPS->text(), QStringLiteral("60 FPS"), 20000);
}

// The connection image is painted where the Settings tab shows it.
TEST_F(MainDialogTest, ConnectionImageIsPainted) {
    SimulatedController controller;
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    window.show();
    const QImage shot = test::renderAt(window);
    // The picture covers the whole window, so the label's corner has to be converted from label to
    // window coordinates before pixels are looked up.
    const QPoint origin = window.labelGraph->mapTo(&window, QPoint(0, 0));
    const QImage active(QStringLiteral(":/USB/USB_ACTIVE"));
    const QPoint inImage(9, 11);  // the green lamp
    const QColor expected = active.pixelColor(inImage);
    // The label centres nothing: the image starts at its top-left corner or is
    // vertically centred; look for the lamp colour in the label's column.
    bool found = false;
    // Walks down one column, 9 pixels right of the label's left edge, and stops at the first
    // match. Each colour channel may differ by up to 7, which allows for small rounding in the
    // painting.
    for (int dy = 0; dy < window.labelGraph->height() && !found; ++dy) {
        const QColor seen = shot.pixelColor(origin + QPoint(inImage.x(), dy));
        found = std::abs(seen.red() - expected.red()) < 8 && std::abs(seen.green() - expected.green()) < 8 &&
                std::abs(seen.blue() - expected.blue()) < 8;
    }
    EXPECT_TRUE(found);
}

// On a slow controller the one-second poll waits for the last one to come
// back instead of queueing behind it.
TEST_F(MainDialogTest, PollsDoNotPileUpBehindASlowController) {
    SimulatedController controller;
    MainDialog window;
    window.pollTimer()->stop();
    // The start-up poll has to be back first. If it were still under way, the first tick below
    // would be skipped because of it.
    test::settle();
    controller.clearLog();
    {
        // Keeps the device thread occupied for the whole scope, so the poll started by the first
        // tick cannot come back while the other three follow.
        DeviceThread::Borrow hold;
        for (int tick = 0; tick < 4; ++tick) {
            window.detectDriverStatus();
        }
    }
    // Compares the complete request list, so four ticks must have led to one status request and
    // nothing else. The next tick polls again, which shows that the skipped ones did not block
    // later polls.
    EXPECT_EQ(controller.requestCodes(), std::vector<int>{0x50});
    window.detectDriverStatus();
    EXPECT_EQ(controller.requestCount(0x50), 2);
}

// What the window shows is the copy each poll hands back: a change on the
// controller appears after the next poll, not before.
TEST_F(MainDialogTest, TheWindowShowsWhatTheLastPollHandedBack) {
    SimulatedController controller;
    MainDialog window;
    window.pollTimer()->stop();
    test::settle();
    // The window's copy already has 60 after start-up while the label still says 0 FPS, because
    // the label is written separately and reSetFPS() brings it up to date.
    EXPECT_EQ(window.shown().framesPerSecond, 60);
    controller.simulator().setFramesPerSecond(30);
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("0 FPS"));
    window.detectDriverStatus();
    EXPECT_EQ(window.shown().framesPerSecond, 60);  // not back yet
    test::settle();
    EXPECT_EQ(window.shown().framesPerSecond, 30);
    window.reSetFPS();
    EXPECT_EQ(window.labelFPS->text(), QStringLiteral("30 FPS"));
}

// The Graph opens at the threshold the last poll read from the controller.
TEST_F(MainDialogTest, TheGraphOpensAtTheControllersThreshold) {
    SimulatedController controller;
    sim::SimSettings settings = controller.simulator().settings();
    settings.threshold = 35;
    controller.simulator().setSettings(settings);
    MainDialog window;
    window.pollTimer()->stop();
    test::settle();
    test::ModalAnswerer answerer;
    QString label;
    int slider = 0;
    // Label and slider are read while the view is still open, then the view is closed so that the
    // click can return.
    answerer.other = [&](QWidget* modal) {
        if (auto* graph = qobject_cast<Graph*>(modal)) {
            label = graph->thresholdLabel->text();
            slider = graph->thresholdSlider->value();
            graph->close();
        }
    };
    // Cleared right before the click, so the count of 0x04 requests covers only the opening of the
    // view.
    controller.clearLog();
    QTest::mouseClick(window.pushButtonGraph, Qt::LeftButton);
    EXPECT_EQ(label, QStringLiteral("Threshold:35"));
    // The slider stands at 30 while the label gives the exact 35. Opening the view must not send
    // the slider's position back to the controller in place of the threshold it holds.
    EXPECT_EQ(slider, 30);
    EXPECT_EQ(controller.requestCount(0x04), 0);  // opening writes nothing
}

}  // namespace
}  // namespace qv
