#pragma once
// The 30 parameters as a name/value table: edit, load from and export to
// .conf files, and send to the controller ("DownLoad").

#include <QDialog>
#include <memory>

class QModelIndex;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace qv {

class ConfigFile;
struct ControllerState;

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

private:
    void setupForm();
    void fillTable();
    void markChangedValues();
    void restoreValue(const QString& key);
    // Applies every changed cell; returns the keys whose text gave no number.
    QStringList applyTableToState();
    QString stateText(const QString& key) const;

    ControllerState* controller_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    std::unique_ptr<ConfigFile> loadedFile_;
};

}  // namespace qv
