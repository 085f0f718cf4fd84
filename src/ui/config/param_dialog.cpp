/*
 * Shows the controller's parameters in an editable table and moves values between that table,
 * .conf files and the controller. Work on the controller is posted as a pair of functions: the
 * first runs on the ControllerState and returns a plain result, the second takes that result and
 * updates the dialog. The map texts_ ties the parts together: it holds the texts the controller
 * last reported, and colouring, restoring a rejected cell and picking the cells to send all
 * compare against it. The opening read and each download replace it, while loading a file changes
 * the table alone.
 */
#include "ui/config/param_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include "config/config_file.h"
#include "config/parameter_ranges.h"
#include "config/parameter_registry.h"
#include "config/parameter_rules.h"
#include "device/controller_state.h"
#include "device/status_commands.h"
#include "ui/device/device_thread.h"

namespace qv {

namespace {

constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;

const QColor kChanged(255, 0, 0);
const QColor kUnchanged(255, 255, 255);

// Keys and values go from Qt to the std::string maps as Latin-1; stateText and fillTable convert
// back the same way, so a key survives the round trip and still finds its entry.
std::string latin1(const QString& text) { return text.toLatin1().toStdString(); }

// Paths go to the C library in the file system's own encoding, so names
// outside Latin-1 still open.
std::string filePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Copies the texts out of the state, so that the window can go on using them after the device step
// has ended.
std::map<std::string, std::string> parameterTexts(ControllerState& state) {
    std::map<std::string, std::string> texts;
    for (const std::string& key : parameterKeys()) {
        texts[key] = state.parameterText(key);
    }
    return texts;
}

enum class FileUse { Open, Save };

// Asks for a .conf file; an empty result (the dialog was cancelled) is
// reported to the user here.
QString chooseConfigurationFile(QWidget* parent, FileUse use) {
    const QString filter = ParamDialog::tr("Configuration Files(*.conf)");
    const QString path =
        use == FileUse::Open
            ? QFileDialog::getOpenFileName(parent, ParamDialog::tr("Open Configuration File."),
                                           QStringLiteral("."), filter)
            : QFileDialog::getSaveFileName(parent, ParamDialog::tr("Save Configuration File."),
                                           QStringLiteral("."), filter);
    if (path.isEmpty()) {
        QMessageBox::information(nullptr, ParamDialog::tr("Path"),
                                 ParamDialog::tr("You didn't select any Configuration File."));
    }
    return path;
}

}  // namespace

ParamDialog::ParamDialog(QWidget* parent)
    : QDialog(parent), controller_(DeviceThread::current().windowController()) {
    // Has to come first: the lines below use the table and the buttons it creates.
    setupForm();
    setWindowModality(Qt::WindowModal);
    model_ = new QStandardItemModel(this);
    model_->setHorizontalHeaderLabels(QStringLiteral("Parameter,Value").split(QLatin1Char(',')));
    tableView->setModel(model_);
    tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Without a controller the table shows what the record already holds.
    // Until the values are in, there is nothing to compare with, send or save.
    for (QPushButton* button : {loadButton, downloadButton, exportButton}) {
        button->setEnabled(false);
    }
    DeviceThread::current().post(
        this, controller_,
        [](ControllerState& s) {
            // Comes before the texts are copied, so that whatever it brings into the state reaches
            // the table.
            readStatus(s);
            return parameterTexts(s);
        },
        [this](const std::map<std::string, std::string>& texts) {
            // Set before fillTable, which takes the value column from texts_ as long as no file is
            // loaded.
            texts_ = texts;
            fillTable();
            for (QPushButton* button : {loadButton, downloadButton, exportButton}) {
                button->setEnabled(true);
            }
            // Connected after the first fill: filling is not an edit.
            connect(model_, &QStandardItemModel::dataChanged, this, &ParamDialog::editConfiguration);
        });

    connect(loadButton, &QPushButton::clicked, this, &ParamDialog::loadConfiguration);
    connect(downloadButton, &QPushButton::clicked, this, &ParamDialog::downloadConfiguration);
    connect(exportButton, &QPushButton::clicked, this, &ParamDialog::exportConfiguration);
}

// Defined here because the header only forward-declares ConfigFile, and destroying the unique_ptr
// needs the complete type.
ParamDialog::~ParamDialog() = default;

void ParamDialog::setupForm() {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ParamDialog"));
    }
    resize(521, 395);
    loadButton = new QPushButton(this);
    loadButton->setObjectName(QStringLiteral("loadButton"));
    loadButton->setGeometry(430, 20, 75, 23);
    downloadButton = new QPushButton(this);
    downloadButton->setObjectName(QStringLiteral("downloadButton"));
    downloadButton->setGeometry(430, 70, 75, 23);
    exportButton = new QPushButton(this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setGeometry(430, 120, 75, 23);
    tableView = new QTableView(this);
    tableView->setObjectName(QStringLiteral("tableView"));
    tableView->setGeometry(7, 6, 401, 381);

    setWindowTitle(tr("ParamDialog"));
    loadButton->setText(tr("Load"));
    downloadButton->setText(tr("DownLoad"));
    exportButton->setText(tr("Export"));
}

QString ParamDialog::stateText(const QString& key) const {
    const auto found = texts_.find(latin1(key));
    return QString::fromLatin1(found != texts_.end() ? found->second.c_str() : "N/A");
}

// Writes one row per parameter key, with values from the loaded file if there is one and from
// texts_ otherwise. Once the constructor's step has connected dataChanged, each setItem also
// triggers editConfiguration, so values from a file pass the same check as typed ones.
void ParamDialog::fillTable() {
    const std::vector<std::string> keys = parameterKeys();
    for (int row = 0; row < static_cast<int>(keys.size()); ++row) {
        const QString key = QString::fromLatin1(keys[row].c_str());
        auto* name = new QStandardItem(key);
        // The name cell is the key by which the other methods find the parameter, so it must not
        // be edited.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        model_->setItem(row, kNameColumn, name);
        const QString value = loadedFile_ != nullptr
                                  ? QString::fromLatin1(loadedFile_->value(keys[row]).c_str())
                                  : stateText(key);
        model_->setItem(row, kValueColumn, new QStandardItem(value));
    }
}

// Compares texts, not numbers: if the controller reported "10", a cell reading "12" turns red, and
// so does "010". editedEntries compares in the same way, so the red cells are the ones a download
// would hand over.
void ParamDialog::markChangedValues() {
    for (int row = 0; row < model_->rowCount(); ++row) {
        QStandardItem* name = model_->item(row, kNameColumn);
        QStandardItem* value = model_->item(row, kValueColumn);
        if (name == nullptr || value == nullptr) {
            continue;
        }
        // An equal colour emits nothing, which is what ends the re-entry.
        const bool same = value->text() == stateText(name->text());
        value->setBackground(same ? kUnchanged : kChanged);
    }
}

// Runs for any change of a cell, including the colour changes and restored texts that this method
// itself causes, so each path through it has to settle. Only topLeft is looked at, as an item
// reports its own change as a single cell.
void ParamDialog::editConfiguration(const QModelIndex& topLeft, const QModelIndex&) {
    QStandardItem* changed = model_->itemFromIndex(topLeft);
    if (changed == nullptr) {
        return;
    }
    QStandardItem* name = model_->item(changed->row(), changed->column() - 1);
    if (changed->column() == kNameColumn || name == nullptr) {
        return;
    }
    const ParameterCheck check = checkParameterValue(latin1(name->text()), latin1(changed->text()));
    if (!check.ok) {
        // The rule messages are shown as they stand, untranslated.
        QMessageBox::warning(nullptr, tr("Input invalid"), QString::fromLatin1(check.message.c_str()));
        restoreValue(name->text());
    }
    markChangedValues();
}

// Puts back the controller's last reported text, not the one the cell showed before the edit: with
// 10 reported, a cell changed to 20 and then to a rejected value returns to 10.
void ParamDialog::restoreValue(const QString& key) {
    for (int row = 0; row < model_->rowCount(); ++row) {
        QStandardItem* name = model_->item(row, kNameColumn);
        QStandardItem* value = model_->item(row, kValueColumn);
        if (name == nullptr || value == nullptr || name->text() != key) {
            continue;
        }
        const QString wanted = stateText(key);
        // setText triggers editConfiguration again. If the controller's own text fails the check
        // too, the second pass finds the cell already equal here and stops, instead of warning
        // without end.
        if (value->text() != wanted) {
            value->setText(wanted);
        }
    }
}

std::vector<std::pair<std::string, std::string>> ParamDialog::tableEntries() const {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int row = 0; row < model_->rowCount(); ++row) {
        QStandardItem* name = model_->item(row, kNameColumn);
        QStandardItem* value = model_->item(row, kValueColumn);
        if (name != nullptr && value != nullptr) {
            entries.emplace_back(latin1(name->text()), latin1(value->text()));
        }
    }
    return entries;
}

// After a file is loaded, its values count as edits wherever they differ from the controller's.
// With A=10 and B=20 in texts_ and a file giving A=10 and B=25, only B is returned.
std::vector<std::pair<std::string, std::string>> ParamDialog::editedEntries() const {
    std::vector<std::pair<std::string, std::string>> edited;
    for (const auto& [key, text] : tableEntries()) {
        const auto known = texts_.find(key);
        if (known == texts_.end() || known->second != text) {
            edited.emplace_back(key, text);
        }
    }
    return edited;
}

void ParamDialog::loadConfiguration() {
    const QString path = chooseConfigurationFile(this, FileUse::Open);
    if (path.isEmpty()) {
        return;
    }
    // Replaced only after a file was chosen, so cancelling keeps the earlier file and the table.
    // The values stay in the table until a download sends them.
    loadedFile_ = std::make_unique<ConfigFile>(filePath(path));
    fillTable();
    markChangedValues();
}

void ParamDialog::exportConfiguration() {
    QString path = chooseConfigurationFile(this, FileUse::Save);
    if (path.isEmpty()) {
        return;
    }
    // A new name typed without a suffix gets .conf, so that Load's filter
    // shows it; a file chosen as it is stays that file.
    if (QFileInfo(path).suffix().isEmpty() && !QFileInfo::exists(path)) {
        // For example, a new "panel" becomes "panel.conf", while "panel.txt" is left alone.
        path += QStringLiteral(".conf");
    }
    // The step receives only the file name and writes from the controller's state, so table edits
    // that were not downloaded do not get into the file.
    DeviceThread::current().post(
        this, controller_,
        [file = filePath(path)](ControllerState& s) {
            std::string problem;
            return s.writeConfigFile(file, &problem) ? std::string() : problem;
        },
        [path](const std::string& problem) {
            if (!problem.empty()) {
                QMessageBox::warning(nullptr, tr("Warning"),
                                     tr("The configuration file %1 could not be written.").arg(path) + "\n" +
                                         QString::fromLocal8Bit(problem.c_str()));
            }
        });
}

namespace {

// Carries the outcome of a download from the device step back to the window, which turns it into
// messages and new comparison texts.
struct Download {
    std::vector<std::string> notApplied;  // keys whose text gave no number
    std::vector<std::string> notHeld;     // "KEY=VALUE is outside ...": its field cannot hold it
    bool sent = false;
    std::map<std::string, std::string> texts;
};

// Whether the controller would hold `text` for `key` as it is; else `why`
// says so. A number outside its field would arrive as another number.
bool fitsField(const ControllerState& state, const std::string& key, const std::string& text, std::string& why) {
    std::int32_t number = 0;
    ParameterRange range;
    // Text that is no number passes here and is left for setParameter to refuse, so it ends up in
    // notApplied rather than notHeld. A key without a known range passes as well. For a field of 0
    // to 255, 300 is refused and 200 passes. The order matters: number and range must be filled
    // before contains is asked.
    if (!readParameterNumber(text, number) || !fieldRange(state, key, range) || range.contains(number)) {
        return true;
    }
    why = key + "=" + std::to_string(number) + " is outside " + rangeText(range);
    return false;
}

// The edited cells on top of what the controller holds now: a value another
// program set while the dialog was open stays unless its cell was edited.
Download applyAndSend(ControllerState& state, const std::vector<std::pair<std::string, std::string>>& edited) {
    Download result;
    // The edits are made inside the callback, on the state it is handed. A refused entry is only
    // noted and the loop goes on, so one bad value does not hold back the others.
    result.sent = changeConfiguration(state, [&](ControllerState& fresh) {
                      for (const auto& [key, text] : edited) {
                          std::string why;
                          // Already what the controller holds, perhaps because another program set
                          // it meanwhile, so there is nothing to apply.
                          if (text == fresh.parameterText(key)) {
                              continue;
                          }
                          if (!fitsField(fresh, key, text, why)) {
                              result.notHeld.push_back(why);
                          } else if (!fresh.setParameter(key, text)) {
                              result.notApplied.push_back(key);
                          }
                      }
                  }) > 0;
    // Read after the change, so that the window compares its cells with what the state holds now,
    // whether or not the sending worked.
    result.texts = parameterTexts(state);
    return result;
}

QString joined(const std::vector<std::string>& texts, const QString& separator) {
    QStringList list;
    for (const std::string& text : texts) {
        list << QString::fromLatin1(text.c_str());
    }
    return list.join(separator);
}

}  // namespace

void ParamDialog::downloadConfiguration() {
    // The edited cells are collected before the step is posted, so the step works on its own copy
    // and never touches the table.
    DeviceThread::current().post(
        this, controller_, [edited = editedEntries()](ControllerState& s) { return applyAndSend(s, edited); },
        [this](const Download& result) {
            // Only the comparison texts are replaced; the cells keep what they show. An edit the
            // controller now holds as the same text turns white, while a refused one stays red and
            // is offered again by the next download. The checks below are independent, so one
            // click can bring up several messages.
            texts_ = result.texts;
            markChangedValues();
            if (!result.notApplied.empty()) {
                QMessageBox::warning(nullptr, tr("Warning"),
                                     tr("These parameters were not applied because their values are "
                                        "not numbers: %1")
                                         .arg(joined(result.notApplied, QStringLiteral(", "))));
            }
            if (!result.notHeld.empty()) {
                QMessageBox::warning(nullptr, tr("Warning"),
                                     tr("These values were not sent: the controller cannot hold them "
                                        "and would keep another number.\n%1")
                                         .arg(joined(result.notHeld, QStringLiteral("\n"))));
            }
            if (!result.sent) {
                QMessageBox::warning(nullptr, tr("Warning"),
                                     tr("The parameters were not sent to the controller. Check that it "
                                        "is connected and try again."));
            }
        });
}

}  // namespace qv
