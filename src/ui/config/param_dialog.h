#pragma once
// The 30 parameters as a name/value table: edit, load from and export to
// .conf files, and send to the controller ("DownLoad").

#include <QDialog>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/device/device_thread.h"

class QModelIndex;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace qv {

class ConfigFile;

class ParamDialog : public QDialog {
    Q_OBJECT

public:
    explicit ParamDialog(QWidget* parent = nullptr);
    ~ParamDialog() override;

    QPushButton* loadButton = nullptr;
    QPushButton* downloadButton = nullptr;
    QPushButton* exportButton = nullptr;
    QTableView* tableView = nullptr;
    QStandardItemModel* model() const { return model_; }

public slots:
    void loadConfiguration();
    void downloadConfiguration();
    void exportConfiguration();
    void editConfiguration(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    // The controller's parameter texts as the last device step read them.
    const std::map<std::string, std::string>& shownTexts() const { return texts_; }

private:
    void setupForm();
    void fillTable();
    void markChangedValues();
    void restoreValue(const QString& key);
    // The table's key/text pairs, for the device step that applies them.
    std::vector<std::pair<std::string, std::string>> tableEntries() const;
    // The cells whose text differs from what the controller held when last read.
    std::vector<std::pair<std::string, std::string>> editedEntries() const;
    QString stateText(const QString& key) const;

    // The controller the dialog was opened for: its steps go to it or nowhere.
    ForController controller_;
    std::map<std::string, std::string> texts_;
    QStandardItemModel* model_ = nullptr;
    std::unique_ptr<ConfigFile> loadedFile_;
};

}  // namespace qv
