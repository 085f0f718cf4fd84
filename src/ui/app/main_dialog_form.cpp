// The main window's widget tree at its fixed pixel positions.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/app/controller_chooser.h"
#include "ui/app/main_dialog.h"

namespace qv {

namespace {

// Starts from the application's default font, so family and weight follow the desktop and only the
// size is fixed.
QFont pointSizeFont(int points) {
    QFont font;
    font.setPointSize(points);
    return font;
}

// Creates a child widget owned by its parent, so nothing here has to delete it. The position
// counts from the parent's top left corner, not the window's: a box moved on its tab takes its
// contents with it.
template <typename Widget>
Widget* make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// As make, with its own font size: 8 points unless the caller passes another. Qt hands a group
// box's font down to children without one of their own, so a plain make inside a small box comes
// out small too.
template <typename Widget>
Widget* makeSmall(QWidget* parent, const char* name, int x, int y, int w, int h, int points = 8) {
    Widget* widget = make<Widget>(parent, name, x, y, w, h);
    widget->setFont(pointSizeFont(points));
    return widget;
}

// Takes no position: the layout places the label below those added before it, so the order of the
// calls is the order of the rows.
QLabel* columnLabel(QWidget* parent, QVBoxLayout* layout, const char* name, bool small = true) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    if (small) {
        label->setFont(pointSizeFont(8));
    }
    layout->addWidget(label);
    return label;
}

// Constructing the layout with the holder installs it there. tipWhenCut relies on this: it reaches
// the layout through the label's parent and activates it before measuring. Zero margins let the
// labels use the holder's full width.
QVBoxLayout* aboutColumn(QWidget* holder, const char* layoutName) {
    auto* layout = new QVBoxLayout(holder);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

}  // namespace

// Fills the public widget pointers, which are null until this has run, so it must come before
// anything that refreshes a tab. It is meant for one call: a second would build another set of
// widgets over the first. All widgets are created first and given their texts afterwards, because
// the tab titles and combo box entries need their tab or item to exist.
void MainDialog::setupForm() {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("MainDialog"));
    }
    // The tabs keep their places; a line below them shows the controller.
    resize(308, 280);
    setSizeGripEnabled(false);
    setModal(true);
    // Must follow setModal, which sets application modality; this narrows it to window modality,
    // and the later call wins.
    setWindowModality(Qt::WindowModal);
    setWindowIcon(QIcon(QStringLiteral(":/ICO/ICO_TITLE")));

    // Ends at y 251, which leaves the strip from 255 to 277 of the 280 pixel high window for the
    // controller line.
    tabWidget = make<QTabWidget>(this, "tabWidget", 0, 0, 311, 251);

    // Made without a parent: addTab below hands the page to the tab widget, which owns it from
    // then on.
    tabSettings = new QWidget();
    tabSettings->setObjectName(QStringLiteral("tabSettings"));
    // Reaches x 351 on its page, beyond the 308 pixel wide window, so its children stay within the
    // first 271 pixels of the box to remain visible.
    groupBox = make<QGroupBox>(tabSettings, "groupBox", 10, 20, 341, 111);
    checkBoxEnableUSB = makeSmall<QCheckBox>(groupBox, "checkBoxEnableUSB", 180, 26, 91, 20);
    labelFPS = makeSmall<QLabel>(groupBox, "labelFPS", 90, 26, 81, 20);
    // Gets no text: refreshSettingsTab puts the active or inactive USB picture here.
    labelGraph = make<QLabel>(groupBox, "labelGraph", 13, 25, 61, 21);
    pushButtonTouchTest = makeSmall<QPushButton>(groupBox, "pushButtonTouchTest", 180, 58, 91, 23);
    // Under the touch test: the screen the frame is on, where there is a choice.
    labelFrameScreen = makeSmall<QLabel>(groupBox, "labelFrameScreen", 20, 84, 251, 16, 7);
    // The right edge is 20 + 251 = 271, the same as the touch test button's 180 + 91, so the text
    // lines up under the button.
    labelFrameScreen->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelFrameScreen->setTextFormat(Qt::PlainText);
    // Stays hidden until showFrameScreen finds more than one candidate screen.
    labelFrameScreen->hide();
    groupBox_3 = make<QGroupBox>(tabSettings, "groupBox_3", 10, 130, 281, 71);
    pushButtonRaw = makeSmall<QPushButton>(groupBox_3, "pushButtonRaw", 10, 30, 81, 21);
    pushButtonGraph = makeSmall<QPushButton>(groupBox_3, "pushButtonGraph", 191, 30, 81, 23);
    pushButtonCalib = makeSmall<QPushButton>(groupBox_3, "pushButtonCalib", 100, 30, 81, 23);
    // The order of the addTab calls fixes the indexes 0 to 3, which switchSet and the kSettingsTab
    // to kAboutTab constants in main_dialog_status.cpp depend on. A tab inserted or moved here
    // needs those changed too.
    tabWidget->addTab(tabSettings, QString());

    tabAdvanced = new QWidget();
    tabAdvanced->setObjectName(QStringLiteral("tabAdvanced"));
    groupBox_5 = makeSmall<QGroupBox>(tabAdvanced, "groupBox_5", 10, 3, 281, 51);
    comboBox = make<QComboBox>(groupBox_5, "comboBox", 40, 19, 211, 22);
    // Empty entries, named further down; setItemText does nothing for an index that does not
    // exist. The position carries the meaning: refreshAdvancedTab selects index 1 for noise filter
    // 2 and index 0 for any other value.
    comboBox->addItem(QString());
    comboBox->addItem(QString());
    groupBox_6 = make<QGroupBox>(tabAdvanced, "groupBox_6", 10, 54, 281, 51);
    pBUpdate = makeSmall<QPushButton>(groupBox_6, "pBUpdate", 38, 19, 211, 23, 7);
    // Same rectangle as pBUpdate and created after it, so it is stacked on top and covers the
    // button when shown. Move or resize both together.
    updateProgressBar = makeSmall<QProgressBar>(groupBox_6, "updateProgressBar", 38, 19, 211, 23, 7);
    updateProgressBar->setRange(0, 100);
    updateProgressBar->setAlignment(Qt::AlignCenter);
    updateProgressBar->hide();
    groupBox_7 = makeSmall<QGroupBox>(tabAdvanced, "groupBox_7", 10, 107, 281, 61);
    pushButtonSizeSet = make<QPushButton>(groupBox_7, "pushButtonSizeSet", 212, 27, 61, 23);
    textFoilSize = make<QTextEdit>(groupBox_7, "textFoilSize", 40, 27, 41, 21);
    // The user cannot type here at first; refreshAdvancedTab can still fill it, since setPlainText
    // works on a disabled field.
    textFoilSize->setEnabled(false);
    // A field of 41 by 21 pixels has no room for scroll bars beside its number.
    textFoilSize->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textFoilSize->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    label_6 = makeSmall<QLabel>(groupBox_7, "label_6", 10, 29, 31, 16);
    comboBoxLayout = make<QComboBox>(groupBox_7, "comboBoxLayout", 138, 27, 61, 22);
    // Index 0 stands for foil layout 'B' and index 1 for any other; refreshAdvancedTab selects -1,
    // an empty box, with no controller or one in its loader.
    comboBoxLayout->addItem(QString());
    comboBoxLayout->addItem(QString());
    comboBoxLayout->setEnabled(false);
    label_7 = makeSmall<QLabel>(groupBox_7, "label_7", 98, 30, 41, 16);
    groupBox_8 = makeSmall<QGroupBox>(tabAdvanced, "groupBox_8", 10, 170, 281, 51);
    settingsButton = make<QPushButton>(groupBox_8, "settingsButton", 40, 20, 211, 23);
    tabWidget->addTab(tabAdvanced, QString());

    tabCustom = new QWidget();
    tabCustom->setObjectName(QStringLiteral("tabCustom"));
    groupBox_2 = make<QGroupBox>(tabCustom, "groupBox_2", 10, 20, 281, 61);
    labelUart = make<QLabel>(groupBox_2, "labelUart", 20, 19, 201, 31);
    tabWidget->addTab(tabCustom, QString());

    tabAbout = new QWidget();
    tabAbout->setObjectName(QStringLiteral("tabAbout"));
    verticalLayoutWidget = make<QWidget>(tabAbout, "verticalLayoutWidget", 10, 10, 141, 206);
    verticalLayout = aboutColumn(verticalLayoutWidget, "verticalLayout");
    label_13 = columnLabel(verticalLayoutWidget, verticalLayout, "label_13");
    label_product_name = columnLabel(verticalLayoutWidget, verticalLayout, "label_product_name");
    // Never given a text: label_16, label_19, label_4 and label_3 are blank rows that separate the
    // heading and value pairs.
    label_16 = columnLabel(verticalLayoutWidget, verticalLayout, "label_16");
    label_17 = columnLabel(verticalLayoutWidget, verticalLayout, "label_17");
    labelFirmwareVersion = columnLabel(verticalLayoutWidget, verticalLayout, "labelFirmwareVersion");
    label_19 = columnLabel(verticalLayoutWidget, verticalLayout, "label_19");
    label_20 = columnLabel(verticalLayoutWidget, verticalLayout, "label_20");
    labelControllerVersion = columnLabel(verticalLayoutWidget, verticalLayout, "labelControllerVersion");
    // Takes up the leftover height, so the labels stay together at the top instead of spreading
    // over the column.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    verticalLayoutWidget_2 = make<QWidget>(tabAbout, "verticalLayoutWidget_2", 160, 10, 141, 201);
    verticalLayout_2 = aboutColumn(verticalLayoutWidget_2, "verticalLayout_2");
    label = columnLabel(verticalLayoutWidget_2, verticalLayout_2, "label");
    labelTouchPoints = columnLabel(verticalLayoutWidget_2, verticalLayout_2, "labelTouchPoints");
    label_4 = columnLabel(verticalLayoutWidget_2, verticalLayout_2, "label_4");
    label_2 = columnLabel(verticalLayoutWidget_2, verticalLayout_2, "label_2");
    labelLayout = columnLabel(verticalLayoutWidget_2, verticalLayout_2, "labelLayout");
    label_3 = columnLabel(verticalLayoutWidget_2, verticalLayout_2, "label_3");
    // The one heading in the two columns that keeps the default font size.
    label_5 = columnLabel(verticalLayoutWidget_2, verticalLayout_2, "label_5", false);
    label_ID = columnLabel(verticalLayoutWidget_2, verticalLayout_2, "label_ID");
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    tabWidget->addTab(tabAbout, QString());

    // The whole width: a held controller's line names its holder and process.
    comboBoxController = makeSmall<ControllerChooser>(this, "comboBoxController", 4, 255, 300, 22);

    // Texts, through the translation lookup.
    setWindowTitle(tr("Velquor Controller"));
    groupBox->setTitle(tr("Status"));
    checkBoxEnableUSB->setText(tr("Enabled"));
    // Shown until the first device step is in and refreshSettingsTab replaces it; the other N/A
    // texts below are starting values in the same way.
    labelFPS->setText(tr("N/A"));
    groupBox_3->setTitle(tr("Test"));
    pushButtonRaw->setText(tr("Raw"));
    pushButtonGraph->setText(tr("Graph"));
    pushButtonCalib->setText(tr("Calibrate"));
    pushButtonTouchTest->setText(tr("Touch test"));
    pushButtonTouchTest->setToolTip(tr("Where touches land, across the whole screen"));
    // Looks the page up instead of using a number, so the title stays with its page if the tabs
    // are reordered.
    tabWidget->setTabText(tabWidget->indexOf(tabSettings), tr("Settings"));
    groupBox_5->setTitle(tr("Noise Rejection"));
    comboBox->setItemText(0, tr("Filter 1"));
    comboBox->setItemText(1, tr("Filter 2"));
    groupBox_6->setTitle(tr("Firmware Upgrade"));
    groupBox_7->setTitle(tr("Firmware Supported Foil Size"));
    pushButtonSizeSet->setText(tr("Set"));
    label_6->setText(tr("Size"));
    comboBoxLayout->setItemText(0, tr("Base"));
    comboBoxLayout->setItemText(1, tr("Side"));
    label_7->setText(tr("Layout"));
    groupBox_8->setTitle(tr("Advanced Parameters Settings"));
    settingsButton->setText(tr("Settings"));
    tabWidget->setTabText(tabWidget->indexOf(tabAdvanced), tr("Advanced"));
    groupBox_2->setTitle(tr("UART"));
    tabWidget->setTabText(tabWidget->indexOf(tabCustom), tr("Custom"));
    label_13->setText(tr("Hardware"));
    label_product_name->setText(tr("N/A"));
    label_17->setText(tr("Firmware Version"));
    labelFirmwareVersion->setText(tr("N/A"));
    label_20->setText(tr("Controller Version"));
    labelControllerVersion->setText(tr("N/A"));
    label->setText(tr("Touch Points"));
    labelTouchPoints->setText(tr("N/A"));
    label_2->setText(tr("Layout"));
    labelLayout->setText(tr("N/A"));
    label_5->setText(tr("ID"));
    label_ID->setText(tr("N/A"));
    tabWidget->setTabText(tabWidget->indexOf(tabAbout), tr("About"));
    comboBoxController->setAccessibleName(tr("Controller"));

    // These show texts that come from the controller: never interpret markup in them.
    for (QLabel* fromController : {label_ID, label_product_name, labelUart}) {
        // A QLabel otherwise guesses the format from the text: an ID of "<b>7</b>" would appear as
        // a bold 7 instead of its nine characters... as sent.
        fromController->setTextFormat(Qt::PlainText);
    }

    tabWidget->setCurrentIndex(0);
    comboBox->setCurrentIndex(0);
    comboBoxLayout->setCurrentIndex(0);
}

}  // namespace qv
