/*
 * Drives the parameter dialog against a simulated controller and checks what the table shows, what
 * is sent and what is written to disk. Each dialog opens with a status read that fills the value
 * column; typing or loading changes cells, and a download moves the cells into the shared
 * controller record and on to the controller. Cell colours compare the table with that record, so
 * most checks look at both. Reads and writes run on the device thread, so a test has to settle
 * after opening a dialog or pressing a button before it looks at results. Message boxes and file
 * dialogs are answered by the fixture, which also keeps the boxes for inspection.
 */
#include "ui/config/param_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <fstream>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include "config/parameter_registry.h"
#include "device/status_commands.h"
#include "support/modal_answerer.h"
#include "support/device_settle.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/device/device_thread.h"

#ifdef _WIN32
#include <windows.h>
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
// Headers without this flag get it here, so that makeLink compiles and can ask for a link without
// elevated rights where the system permits that.
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
#endif

namespace qv {
namespace {

using test::ModalAnswerer;
using test::SimulatedController;

// Red marks a value cell whose text differs from what the record would print; white marks one that
// agrees.
const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);

// The fixture's members are complete before its constructor body runs, and a dialog local to a
// test is destroyed before any of them.
class ParamDialogTest : public ::testing::Test {
protected:
    ParamDialogTest() {
        // The controller holds ERASER_AREA 10 and CALIBRATE_X1 100.
        sim::SimSettings settings = controller.simulator().settings();
        // The settings are a copy, so the edit takes effect with setSettings. Index 8 is
        // ERASER_AREA: a later test downloads 60 and finds it in this slot.
        settings.edgeAndEraser[8] = 10;
        controller.simulator().setSettings(settings);
    }

    // The row is the key's position in parameterKeys(), matched exactly and with case. An unknown
    // key gives the number of keys, one past the last row, where the model has no item and cell()
    // would hand back null.
    int rowOf(const char* key) {
        const std::vector<std::string> keys = parameterKeys();
        return static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    }
    QStandardItem* cell(ParamDialog& dialog, const char* key) {
        return dialog.model()->item(rowOf(key), 1);
    }
    QString text(ParamDialog& dialog, const char* key) { return cell(dialog, key)->text(); }
    // A cell that has not been marked yet has a default brush, whose colour is black, so it equals
    // neither kRed nor kWhite.
    QColor background(ParamDialog& dialog, const char* key) {
        return cell(dialog, key)->background().color();
    }
    bool hasBackground(ParamDialog& dialog, const char* key) {
        return cell(dialog, key)->data(Qt::BackgroundRole).isValid();
    }
    // Writes to the model item directly, without an editor or delegate. The dialog reacts to the
    // change before setText returns, which is why tests can check colours and boxes on the next
    // line. Call it after the table has filled, since the item must exist.
    void type(ParamDialog& dialog, const char* key, const char* value) {
        cell(dialog, key)->setText(QString::fromLatin1(value));
    }
    // Settling after the click lets the posted device steps and their follow-up on the GUI thread
    // finish, so callers see the final colours, boxes and request log.
    void click(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        test::settle();
    }
    QString path(const char* name) { return QString::fromStdString(dir.path() + "/" + name); }

    // Members are destroyed in reverse order, so the directory outlasts the controller and the
    // answerer.
    test::TempWorkDir dir;
    SimulatedController controller;
    // Outlives every dialog of a test, so a box raised while one closes is answered too.
    ModalAnswerer answerer;
};

TEST_F(ParamDialogTest, FormTableAndInitialValues) {
    controller.state().eraserArea = 77;  // replaced by the fresh status read
    ParamDialog dialog;
    // The table is still empty when the constructor returns; this runs the status read and fills
    // it.
    test::settle();
    EXPECT_EQ(dialog.objectName(), QStringLiteral("ParamDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ParamDialog"));
    EXPECT_EQ(dialog.size(), QSize(521, 395));
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.loadButton->text(), QStringLiteral("Load"));
    EXPECT_EQ(dialog.loadButton->geometry(), QRect(430, 20, 75, 23));
    EXPECT_EQ(dialog.downloadButton->text(), QStringLiteral("DownLoad"));
    EXPECT_EQ(dialog.downloadButton->geometry(), QRect(430, 70, 75, 23));
    EXPECT_EQ(dialog.exportButton->text(), QStringLiteral("Export"));
    EXPECT_EQ(dialog.exportButton->geometry(), QRect(430, 120, 75, 23));
    EXPECT_EQ(dialog.tableView->geometry(), QRect(7, 6, 401, 381));
    EXPECT_EQ(dialog.tableView->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(dialog.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Parameter"));
    EXPECT_EQ(dialog.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    // Fatal on purpose: the loop below indexes the keys and dereferences an item for each of the
    // 30 rows.
    ASSERT_EQ(dialog.model()->rowCount(), 30);
    const std::vector<std::string> keys = parameterKeys();
    for (int row = 0; row < 30; ++row) {
        QStandardItem* name = dialog.model()->item(row, 0);
        EXPECT_EQ(name->text(), QString::fromStdString(keys[row]));
        EXPECT_FALSE(name->flags() & Qt::ItemIsEditable) << keys[row];
        QStandardItem* value = dialog.model()->item(row, 1);
        EXPECT_TRUE(value->flags() & Qt::ItemIsEditable) << keys[row];
        EXPECT_EQ(value->text(), QString::fromStdString(controller.state().parameterText(keys[row])));
        EXPECT_FALSE(value->data(Qt::BackgroundRole).isValid()) << "no colour before the first marking";
    }
    EXPECT_EQ(text(dialog, "ERASER_AREA"), QStringLiteral("10"));
    // Opening the dialog costs exactly one status read.
    EXPECT_EQ(controller.requestCount(0x50), 1);
}

// Goes through a real editor, unlike type(), so the delegate's commit and the refusal that follows
// it are covered together.
TEST_F(ParamDialogTest, TypingARefusedValueWarnsAndRestores) {
    ParamDialog dialog;
    test::settle();
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    const QModelIndex index = dialog.model()->index(rowOf("EDGE_ENHANCE_ENABLE"), 1);
    dialog.tableView->setCurrentIndex(index);
    dialog.tableView->edit(index);
    // indexWidget also returns the delegate's open editor, so null here would mean that editing
    // did not start.
    QWidget* editor = dialog.tableView->indexWidget(index);
    ASSERT_NE(editor, nullptr);
    // Selects the old text so that the 2 replaces it. Appended to the present 0 it would read 02,
    // a different input.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("2"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits on its next turn of the event loop.
    ASSERT_TRUE(ModalAnswerer::waitFor([&] { return !answerer.boxes.empty(); }));
    // Exactly one box: putting the old value back must not raise a second one.
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Input invalid"));
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Integer range from 0 or 1"));
    EXPECT_EQ(text(dialog, "EDGE_ENHANCE_ENABLE"), QStringLiteral("0"));
    // The restored 0 agrees with the record again, so the cell is marked white rather than left
    // red.
    EXPECT_EQ(background(dialog, "EDGE_ENHANCE_ENABLE"), kWhite);
}

TEST_F(ParamDialogTest, NameCellsCannotBeEdited) {
    ParamDialog dialog;
    test::settle();
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    const QModelIndex name = dialog.model()->index(3, 0);
    const QRect rect = dialog.tableView->visualRect(name);
    auto editorsOpen = [&] {
        int open = 0;
        // Counts visible editors only, because a closed one can remain a child of the viewport
        // until its deferred deletion runs.
        for (QLineEdit* editor : dialog.tableView->viewport()->findChildren<QLineEdit*>()) {
            open += editor->isVisible() ? 1 : 0;
        }
        return open;
    };
    // As a real double click arrives: click, then the double-click event.
    auto doubleClick = [&](const QPoint& at) {
        QTest::mouseClick(dialog.tableView->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(dialog.tableView->viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(rect.center());
    EXPECT_EQ(editorsOpen(), 0);
    // Asks for an editor in code, which bypasses the mouse triggers; the missing ItemIsEditable
    // flag has to refuse this as well.
    dialog.tableView->edit(name);
    EXPECT_EQ(editorsOpen(), 0);
    // A value cell does open an editor the same way.
    const QModelIndex value = dialog.model()->index(3, 1);
    // The control case: without it, the two zero counts above could simply mean that the clicks
    // miss their cells.
    doubleClick(dialog.tableView->visualRect(value).center());
    EXPECT_EQ(editorsOpen(), 1);
    EXPECT_EQ(dialog.model()->item(3, 0)->text(), QStringLiteral("EDGE_ENHANCE_TOP"));
}

TEST_F(ParamDialogTest, AcceptedValueTurnsRedAndIsNotAppliedUntilDownload) {
    ParamDialog dialog;
    test::settle();
    type(dialog, "ERASER_AREA", "50");
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(background(dialog, "ERASER_AREA"), kRed);
    // Untouched, yet white: the first edit marks the whole table, not just the edited row.
    EXPECT_EQ(background(dialog, "ERASER_THRESH"), kWhite);
    EXPECT_EQ(controller.state().eraserArea, 10);

    // Queues the answer for the next file dialog, so it has to be in place before the click that
    // opens one.
    answerer.files.push_back(path("exported.conf"));
    click(dialog.exportButton);
    // Binary mode keeps the \r\n line ends as written; text mode on Windows would turn them into
    // \n and the search below would fail.
    std::ifstream in(dir.path() + "/exported.conf", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Export writes the record, not the table: the cell shows 50 but the file still says 10.
    EXPECT_NE(content.find("ERASER_AREA = 10\r\n"), std::string::npos) << content;
    EXPECT_EQ(controller.requestCount(0x0F), 0);
}

TEST_F(ParamDialogTest, AnExportNamedWithoutASuffixGetsConf) {
    ParamDialog dialog;
    test::settle();
    // A name without a suffix gets .conf, any suffix already typed is kept, and a name that
    // matches an existing file is taken as it is.
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {{"plain", "plain.conf"}, {"kept.conf", "kept.conf"}, {"other.txt", "other.txt"},
                 {"existing", "existing"}};
    // Has to exist before the loop, since that is what separates this case from "plain". It starts
    // empty so that the final check can tell it was written to.
    dir.writeFile("existing", "");
    for (const auto& c : cases) {
        answerer.files.push_back(path(c.typed));
        click(dialog.exportButton);
        test::settle();
        EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.path() + "/" + c.written))) << c.typed;
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path() + "/plain")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path() + "/existing.conf")));
    EXPECT_NE(dir.readFile("existing").find("ERASER_AREA = "), std::string::npos);
}

TEST_F(ParamDialogTest, LoadWarnsOnceForARefusedValueAndMarksTheRest) {
    // Covers a value over its limit (150 where 100 is the most), spaces around the equals sign, a
    // key in lower case, and values equal to what the controller holds, which must not turn red.
    dir.writeFile("set.conf",
                  "ERASER_THRESH=150\nERASER_AREA = 12\nedge_enhance_left=20\nCALIBRATE_X1=100\n"
                  "PARAM_DEFAULT_THRESAHOLD=30\n");
    ParamDialog dialog;
    test::settle();
    answerer.files.push_back(path("set.conf"));
    click(dialog.loadButton);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Input invalid"));
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Integer range from 0 to 100"));
    // The refused 150 is replaced by the record's own value, which is why the cell ends up white.
    EXPECT_EQ(text(dialog, "ERASER_THRESH"), QString::number(controller.state().eraserThresh));
    EXPECT_EQ(background(dialog, "ERASER_THRESH"), kWhite);
    EXPECT_EQ(text(dialog, "ERASER_AREA"), QStringLiteral("12"));
    EXPECT_EQ(background(dialog, "ERASER_AREA"), kRed);
    EXPECT_EQ(text(dialog, "EDGE_ENHANCE_LEFT"), QStringLiteral("20"));
    EXPECT_EQ(background(dialog, "EDGE_ENHANCE_LEFT"), kRed);
    EXPECT_EQ(background(dialog, "CALIBRATE_X1"), kWhite);
    EXPECT_EQ(background(dialog, "PARAM_DEFAULT_THRESAHOLD"), kWhite);
    // Keys the file lacks: empty and red, without a box.
    EXPECT_EQ(text(dialog, "USERPARAM1"), QString());
    EXPECT_EQ(background(dialog, "USERPARAM1"), kRed);
    EXPECT_EQ(text(dialog, "TOUCH_POINT_NUM"), QString());
    EXPECT_EQ(background(dialog, "TOUCH_POINT_NUM"), kRed);
}

TEST_F(ParamDialogTest, LoadingAnEmptyFileRaisesNoBoxes) {
    dir.writeFile("empty.conf", "");
    ParamDialog dialog;
    test::settle();
    answerer.files = {path("empty.conf")};
    click(dialog.loadButton);
    // Proves that the dialog opened and took the path; otherwise the absence of boxes would say
    // nothing.
    EXPECT_EQ(answerer.fileDialogs, 1);
    EXPECT_TRUE(answerer.boxes.empty());
    // Every key is missing from the file, so each cell becomes empty and differs from the record.
    // Emptiness raises no range warning, even for keys with a numeric range.
    for (int row = 0; row < 30; ++row) {
        EXPECT_EQ(dialog.model()->item(row, 1)->text(), QString());
        EXPECT_EQ(dialog.model()->item(row, 1)->background().color(), kRed);
    }
}

// A fresh read (0x50) first: the edits go on top of what the controller
// holds now.
TEST_F(ParamDialogTest, DownloadSendsTheSetAndTheControllerReportsIt) {
    ParamDialog dialog;
    test::settle();
    // Drops the read made on opening, so the log below holds the download's requests alone.
    controller.clearLog();
    type(dialog, "ERASER_AREA", "50");
    type(dialog, "CALIBRATE_Y2", "65535");
    type(dialog, "PARAM_DEFAULT_THRESAHOLD", "44");
    click(dialog.downloadButton);
    // The order matters: a fresh read, then 0x04 with the threshold, then 0x0F with the rest.
    // Reading later would overwrite the edits just applied.
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x50, 0x04, 0x0F}));
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(background(dialog, "ERASER_AREA"), kWhite);

    type(dialog, "PARAM_CALIBRATE_MODE", "1");
    controller.clearLog();
    click(dialog.downloadButton);
    // Changing the calibration mode adds a 0x03 at the end; the download before it, with the mode
    // untouched, had none.
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x50, 0x04, 0x0F, 0x03}));

    // Reads back into a new record, so the values come from the controller and not from the one
    // the dialog edited.
    auto fresh = std::make_unique<ControllerState>();
    fresh->screenWidth = controller.state().screenWidth;
    fresh->screenHeight = controller.state().screenHeight;
    ASSERT_EQ(readStatus(*fresh), 1);
    EXPECT_EQ(fresh->eraserArea, 50);
    EXPECT_EQ(fresh->calibratePoints[3], 65535);  // the most that 16 bits carry
    EXPECT_EQ(fresh->threshold, 44);
    EXPECT_EQ(fresh->calibrateMode, 1);
}

// Pressing the button with no red cell is not a no-op: the same requests go out as for an edited
// table.
TEST_F(ParamDialogTest, DownloadWithoutChangesStillSendsTheWholeSet) {
    ParamDialog dialog;
    test::settle();
    controller.clearLog();
    click(dialog.downloadButton);
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x50, 0x04, 0x0F}));
}

// The value is applied as a number but coloured as text: 05 is stored as 5, the record prints "5",
// and "05" still differs from it.
TEST_F(ParamDialogTest, LeadingZeroStaysRedAfterDownload) {
    ParamDialog dialog;
    test::settle();
    type(dialog, "ERASER_AREA", "05");
    click(dialog.downloadButton);
    EXPECT_EQ(controller.state().eraserArea, 5);
    EXPECT_EQ(background(dialog, "ERASER_AREA"), kRed);
    controller.clearLog();
    click(dialog.downloadButton);
    EXPECT_EQ(controller.state().eraserArea, 5);
    // A cell that remains red does not block or repeat the write; the second download sends one
    // set again.
    EXPECT_EQ(controller.requestCount(0x0F), 1);
}

TEST_F(ParamDialogTest, CancelledFileDialogsShowThePathBox) {
    ParamDialog dialog;
    test::settle();
    // An empty path stands for a cancelled dialog, one for the load and one for the export.
    answerer.files = {QString(), QString()};
    click(dialog.loadButton);
    click(dialog.exportButton);
    ASSERT_EQ(answerer.boxes.size(), 2u);
    for (const test::SeenBox& box : answerer.boxes) {
        EXPECT_EQ(box.title, QStringLiteral("Path"));
        EXPECT_EQ(box.text, QStringLiteral("You didn't select any Configuration File."));
    }
    // A cancelled load leaves the table alone, unlike an empty file, which clears it.
    EXPECT_EQ(text(dialog, "ERASER_AREA"), QStringLiteral("10"));
}

TEST_F(ParamDialogTest, NonNumericCellsAreNotAppliedAndNamed) {
    ParamDialog dialog;
    test::settle();
    type(dialog, "CALIBRATE_X1", "abc");
    type(dialog, "USERPARAM2", "");
    type(dialog, "ERASER_AREA", "60");
    // Typing text that is no number raises nothing for these keys; the complaint comes with the
    // download.
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_EQ(background(dialog, "CALIBRATE_X1"), kRed);
    // Taken before the download to show afterwards that "abc" left the field as it was.
    const std::int32_t x1 = controller.state().calibratePoints[0];
    controller.clearLog();
    click(dialog.downloadButton);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Warning"));
    EXPECT_NE(answerer.boxes[0].text.indexOf(QStringLiteral("CALIBRATE_X1")), -1);
    EXPECT_NE(answerer.boxes[0].text.indexOf(QStringLiteral("USERPARAM2")), -1);
    EXPECT_EQ(answerer.boxes[0].text.indexOf(QStringLiteral("ERASER_AREA")), -1);
    EXPECT_EQ(controller.state().calibratePoints[0], x1);
    EXPECT_EQ(controller.state().eraserArea, 60);
    EXPECT_EQ(controller.simulator().settings().edgeAndEraser[8], 60);
    // Two unusable cells do not stop the download: the full sequence still goes out, carrying the
    // 60.
    EXPECT_EQ(controller.requestCodes(), (std::vector<int>{0x50, 0x04, 0x0F}));
    // These cells still differ from the record, so they stay red and show what was left out.
    EXPECT_EQ(background(dialog, "CALIBRATE_X1"), kRed);
    EXPECT_EQ(background(dialog, "USERPARAM2"), kRed);
    EXPECT_EQ(background(dialog, "ERASER_AREA"), kWhite);
}

// The dialog's rules take any text for these keys; a number their field
// cannot hold is said and not sent, where the controller would keep another.
TEST_F(ParamDialogTest, AValueItsFieldCannotHoldIsSaidAndNotSent) {
    ParamDialog dialog;
    test::settle();
    // A copy taken before the edits, the reference for the fields that must not move.
    const sim::SimSettings before = controller.simulator().settings();
    // Cut to one byte, 300 would arrive as 44 (300 - 256); in the same way -40 in 16 bits would
    // arrive as 65496.
    type(dialog, "USERPARAM1", "300");
    type(dialog, "CALIBRATE_Y2", "-40");
    type(dialog, "PARAM_CALIBRATE_TOP", "99999");
    // The largest value one byte holds, so it must pass while its neighbours are refused.
    type(dialog, "USERPARAM2", "255");
    EXPECT_TRUE(answerer.boxes.empty());
    controller.clearLog();
    click(dialog.downloadButton);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Warning"));
    for (const char* said : {"USERPARAM1=300 is outside 0 to 255 (one byte)",
                             "CALIBRATE_Y2=-40 is outside 0 to 65535 (16 bits)", "PARAM_CALIBRATE_TOP=99999"}) {
        EXPECT_NE(answerer.boxes[0].text.indexOf(QString::fromLatin1(said)), -1) << answerer.boxes[0].text.toStdString();
    }
    EXPECT_EQ(answerer.boxes[0].text.indexOf(QStringLiteral("USERPARAM2")), -1);
    // What the controller holds: the value that fits, the others as they were.
    const sim::SimSettings after = controller.simulator().settings();
    EXPECT_EQ(after.userParams[1], 255);
    EXPECT_EQ(after.userParams[0], before.userParams[0]);
    EXPECT_EQ(after.calibratePoints[3], before.calibratePoints[3]);
    EXPECT_EQ(after.areaTop, before.areaTop);
    EXPECT_EQ(background(dialog, "USERPARAM1"), kRed);
    EXPECT_EQ(background(dialog, "CALIBRATE_Y2"), kRed);
    EXPECT_EQ(background(dialog, "USERPARAM2"), kWhite);
}

TEST_F(ParamDialogTest, ExportToAnUnwritablePathIsReported) {
    ParamDialog dialog;
    test::settle();
#ifdef _WIN32
    GTEST_SKIP() << "under Wine, run as root here, every file takes a write";
    // Never reached, as GTEST_SKIP returns from the test; the declaration lets the shared lines
    // below compile on Windows.
    const QString unwritable;
#else
    // A device that refuses every write, even root's.
    const QString unwritable = QStringLiteral("/dev/full");
#endif
    // On Linux /dev/full opens normally and fails when data is written, so success at opening the
    // file does not settle the matter.
    answerer.files.push_back(unwritable);
    click(dialog.exportButton);
    ASSERT_FALSE(answerer.boxes.empty());
    EXPECT_EQ(answerer.boxes.back().title, QStringLiteral("Warning"));
    EXPECT_NE(answerer.boxes.back().text.indexOf(unwritable), -1) << answerer.boxes.back().text.toStdString();
}

// A symbolic link at `link`. On Windows QFile::link makes a shortcut, which
// every program but Explorer takes for a plain file, so the system's own call
// is used, and a link is believed only once it is there (Wine says yes and
// makes none).
bool makeLink(const QString& target, const QString& link) {
#ifdef _WIN32
    const std::wstring at = QDir::toNativeSeparators(link).toStdWString();
    // The target's text is stored in the link as given, so it needs backslashes to resolve later.
    // The target itself need not exist, which the dangling case relies on.
    if (!CreateSymbolicLinkW(at.c_str(), QDir::toNativeSeparators(target).toStdWString().c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(at.c_str());
    // GetFileAttributesW describes the link itself, so a dangling one counts too. The first test
    // must stay: INVALID_FILE_ATTRIBUTES has all bits set, so a missing file would otherwise pass
    // as a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    // Fails if something already exists at the link's path, so callers remove the old one first.
    return QFile::link(target, link);
#endif
}

// Export never writes through a link chosen as the file (a dangling one
// neither): the warning says why, and what it points at stays as it was.
TEST_F(ParamDialogTest, ExportThroughALinkIsRefusedAndSaid) {
    ParamDialog dialog;
    test::settle();
    dir.writeFile("precious.conf", "precious\n");
    // Relative targets resolve from the link's own directory, so the first leads to the file just
    // written and the second to nothing.
    for (const char* target : {"precious.conf", "nowhere.conf"}) {
        // Removes the previous round's link, not the file behind it. In the first round there is
        // nothing to remove and the result is ignored.
        QFile::remove(path("link.conf"));
        if (!makeLink(QString::fromLatin1(target), path("link.conf"))) GTEST_SKIP() << "no symbolic links on this system";
        // Without this, back() could return the warning of the round before and hide a missing
        // one.
        answerer.boxes.clear();
        answerer.files.push_back(path("link.conf"));
        click(dialog.exportButton);
        // (The file dialog may ask first whether to replace what is there.)
        ASSERT_FALSE(answerer.boxes.empty()) << target;
        EXPECT_EQ(answerer.boxes.back().title, QStringLiteral("Warning"));
        EXPECT_NE(answerer.boxes.back().text.indexOf(QStringLiteral("link.conf is a link")), -1)
            << answerer.boxes.back().text.toStdString();
        EXPECT_EQ(dir.readFile("precious.conf"), "precious\n");
        EXPECT_FALSE(QFileInfo::exists(path("nowhere.conf")));
        // The link must survive as a link: saving to a temporary file and renaming it over the
        // path would leave both targets intact but replace the link.
        EXPECT_TRUE(QFileInfo(path("link.conf")).isSymLink());
    }
}

TEST_F(ParamDialogTest, DownloadWithoutControllerWarnsButKeepsTheAppliedValues) {
    ParamDialog dialog;
    test::settle();
    // Unplugged only after the table has filled, so that the download is what fails and not the
    // opening read.
    controller.simulator().unplug();
    type(dialog, "ERASER_AREA", "70");
    click(dialog.downloadButton);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Warning"));
    EXPECT_NE(answerer.boxes[0].text.indexOf(QStringLiteral("not sent")), -1);
    EXPECT_EQ(controller.state().eraserArea, 70);
    // White although nothing reached the controller: colours compare with the record, which
    // already holds 70.
    EXPECT_EQ(background(dialog, "ERASER_AREA"), kWhite);
}

TEST_F(ParamDialogTest, StateValueOutsideItsRuleWarnsAtTheFirstMarking) {
    sim::SimSettings settings = controller.simulator().settings();
    // Set before the dialog exists, so that its opening read brings in a value outside the 0 to
    // 100 rule.
    settings.edgeAndEraser[8] = 150;
    controller.simulator().setSettings(settings);
    ParamDialog dialog;
    test::settle();
    // Edits an unrelated cell. The first marking checks every row, and that is where ERASER_AREA's
    // 150 draws the warning.
    type(dialog, "USERPARAM1", "7");
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Integer range from 0 to 100"));
    // Restoring takes the record's value, here the same 150, so a bad value from the controller
    // stays visible.
    EXPECT_EQ(text(dialog, "ERASER_AREA"), QStringLiteral("150"));
    type(dialog, "USERPARAM1", "8");
    EXPECT_EQ(answerer.boxes.size(), 1u);  // colours already set: not tested again
}

// On a slow controller the table fills when the values have been read; until
// then there is nothing to load against, send or export.
TEST_F(ParamDialogTest, TheButtonsWaitForTheValues) {
    // Declared outside the block so that the dialog outlives the borrow, whose end lets the
    // waiting read run.
    std::unique_ptr<ParamDialog> dialog;
    {
        DeviceThread::Borrow hold;  // the read cannot run yet
        dialog = std::make_unique<ParamDialog>();
        // The constructor returns without waiting for the read, so opening the window does not
        // block on the controller.
        EXPECT_EQ(dialog->model()->rowCount(), 0);
        for (QPushButton* button : {dialog->loadButton, dialog->downloadButton, dialog->exportButton}) {
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        }
    }
    // The borrow is over, so the read can run now and its result fills the table and enables the
    // buttons.
    test::settle();
    EXPECT_EQ(dialog->model()->rowCount(), 30);
    EXPECT_EQ(text(*dialog, "ERASER_AREA"), QStringLiteral("10"));
    for (QPushButton* button : {dialog->loadButton, dialog->downloadButton, dialog->exportButton}) {
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }
}

}  // namespace
}  // namespace qv
